/*
 * Language choice by file name: the ending from the last dot of the whole
 * name must equal one of a language's endings exactly.
 */
#include "zorva.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct name_case {
    const char *name;
    // Rows with -1 expect a null syntax, not a table slot.
    int entry; /* index into syntax_table, -1 for none */
};

// The part from the last dot must match whole and in the same case: "archive.tar.sh" yields ".sh"
// and selects entry 1, while "src.old/README" yields ".old/README" and selects nothing, because
// the directory is not stripped first.
const name_case name_cases[] = {
    {"main.c", 0},        {"util.h", 0},          {"a.cpp", 0},         {"a.hpp", 0},
    {"a.cc", 0},          {"run.sh", 1},          {"app.js", 2},        {"index.html", 3},
    {"index.htm", 3},     {"site.css", 4},        {"data.xml", 5},      {"MAIN.C", -1},
    {"App.JS", -1},       {"x.Html", -1},         {"Makefile", -1},     {"notes.c.bak", -1},
    {"archive.tar.sh", 1}, {"src.old/README", -1}, {".c", 0},           {"app.jsx", -1},
    {"x.cxx", -1},        {"page.xhtml", -1},     {"dir.c/file", -1},   {"file.", -1},
};

} // namespace

TEST(SyntaxTable, SelectsLanguageByExactCaseSensitiveEnding)
{
    for (const name_case &c : name_cases) {
        // Holds the name for one pass only, so a new row may have at most 63 characters plus the
        // terminator.
        char name[64];
        strcpy(name, c.name);
        ed.filename = name;
        // Starting from a non-null entry makes the -1 rows prove that a miss clears the previous
        // selection.
        ed.syntax = syntax_table[0];
        select_syntax_for_file();
        const syntax_def *want = c.entry < 0 ? nullptr : syntax_table[c.entry];
        EXPECT_EQ(ed.syntax, want) << c.name;
    }
    ed.filename = nullptr;
    ed.syntax = syntax_table[0];
    select_syntax_for_file();
    EXPECT_EQ(ed.syntax, nullptr) << "a document without a name selects nothing";
}

TEST(SyntaxTable, HoldsSixLanguagesWithTheirListsInOrder)
{
    int count = 0;
    while (syntax_table[count])
        count++;
    // Stops the test on a mismatch, since the checks below index entries 0 to 5.
    ASSERT_EQ(count, 6);

    // Counts up to the null terminator, so even an empty list must be a real array and not a null
    // pointer.
    auto length = [](const char *const *list) {
        int n = 0;
        while (list[n])
            n++;
        return n;
    };
    const int kw1[] = {28, 30, 36, 37, 34, 14};
    for (int l = 0; l < 6; l++) {
        EXPECT_EQ(length(syntax_table[l]->keywords1), kw1[l]) << "language " << l;
        EXPECT_EQ(length(syntax_table[l]->keywords2), l == 0 ? 7 : 0) << "language " << l;
    }
    // Indexes are zero-based: 28 keywords put "typedef" at 27.
    EXPECT_STREQ(syntax_table[0]->keywords1[0], "switch");
    EXPECT_STREQ(syntax_table[0]->keywords1[27], "typedef");
    EXPECT_STREQ(syntax_table[0]->keywords2[6], "short");
    EXPECT_STREQ(syntax_table[1]->keywords1[29], ".");
    EXPECT_STREQ(syntax_table[2]->keywords1[30], "instanceof");
    EXPECT_STREQ(syntax_table[3]->keywords1[36], "pre");
    EXPECT_STREQ(syntax_table[4]->keywords1[33], "important");
    EXPECT_STREQ(syntax_table[5]->keywords1[13], "body");

    EXPECT_STREQ(syntax_table[1]->singleline_comment_start, "#");
    EXPECT_EQ(syntax_table[1]->multiline_comment_start, nullptr);
    EXPECT_EQ(syntax_table[3]->singleline_comment_start, nullptr);
    EXPECT_STREQ(syntax_table[5]->multiline_comment_end, "-->");
}
