/*
 * The line highlighter: classes per byte for each language, block comments
 * carried down the document and back, search marks, failure of the hl
 * allocation.
 *
 * Classes are written one letter per byte: '.' normal, 'c' comment,
 * 'k' keyword1, 't' keyword2, 's' string, 'n' number, 'm' match,
 * 'p' preprocessor.
 */
#include "document.h"
#include "zalloc.h"
#include "zorva.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace {

const char class_letters[] = ".cktsnmp";

enum lang { LANG_C, LANG_SH, LANG_JS, LANG_HTML, LANG_CSS, LANG_XML };

std::string classes_of(int i)
{
    const unsigned char *hl = highlight_classes(i);
    if (!hl)
        return "<no hl>";
    std::string out;
    for (uint64_t j = 0; j < doc_line(i).size; j++)
        out += hl[j] < 8 ? class_letters[hl[j]] : '?';
    return out;
}

void add_line(const std::string &text)
{
    ASSERT_EQ(doc_insert_line(ed.line_count, text.data(), text.size()), DOC_OK);
}

class Highlight : public ::testing::Test {
  protected:
    void SetUp() override
    {
        doc_free_all();
        ed.syntax = nullptr;
        ed.search_active = false;
        ed.search_pattern = nullptr;
        ed.row_offset = 0;
        ed.text_rows = 20;
    }
    void TearDown() override
    {
        zalloc_fail_at(0);
        doc_free_all();
        ed.syntax = nullptr;
        ed.search_active = false;
        ed.search_pattern = nullptr;
    }
    /* Makes a document of the lines and highlights it first to last. */
    void load(lang l, std::initializer_list<std::string> lines)
    {
        doc_free_all();
        ed.syntax = syntax_table[l];
        for (const std::string &t : lines)
            add_line(t);
        for (int i = 0; i < ed.line_count; i++)
            update_line_highlight(i);
    }
};

struct line_case {
    lang language;
    const char *text;
    const char *classes;
};

/* Single lines, each in a fresh document. */
const line_case line_cases[] = {
    /* C family */
    {LANG_C, "int x = 10;", "ttt.....nn."},
    {LANG_C, "x1 = 2;", ".....n."},
    {LANG_C, "3.14", "n.nn"},
    {LANG_C, "0x1F", "n..."},
    {LANG_C, "double d;", "tttttt..."},
    {LANG_C, "do{", "..."}, /* a brace is not a separator */
    {LANG_C, "return;", "kkkkkk."},
    {LANG_C, "x else", "..kkkk"},
    {LANG_C, "returned", "........"},
    {LANG_C, "unsigned long n", "kkkkkkkk.tttt.."},
    {LANG_C, "#include <stdio.h>", "pppppppppppppppppp"},
    {LANG_C, " #include <a>", "............."},
    {LANG_C, "printf(\"a // b\");", ".......sssccccccc"},
    {LANG_C, "\"it\\\"s\" x", "sssssss.."},
    {LANG_C, "'a\\", "sss"},
    {LANG_C, "a /* b */ 1", "..ccccccc.n"},
    {LANG_C, "a/**/if", ".cccckk"},
    {LANG_C, "x // if 1", "..ccccccc"},
    {LANG_C, "\xc3\xa9if 1", ".....n"},
    {LANG_C, "12ab 3", "nn...n"},
    /* shell */
    {LANG_SH, "#!/bin/sh", "ccccccccc"},
    {LANG_SH, "echo \"a # b\"", "kkkk.ssscccc"},
    {LANG_SH, ". ./env", "k.k...."},
    {LANG_SH, "x=1 # c", "..n.ccc"},
    {LANG_SH, "/* no block */", ".............."},
    /* JavaScript */
    {LANG_JS, "const x = 'a'; // hi", "kkkkk.....sss..ccccc"},
    {LANG_JS, "index in instanceof", "......kk.kkkkkkkkkk"},
    {LANG_JS, "a /* b */ c", "..ccccccc.."},
    /* HTML */
    {LANG_HTML, "<div class=\"x\">", ".kkk.......sss."},
    {LANG_HTML, "don't stop", "...sssssss"},
    {LANG_HTML, "<p>a</p>", ".k.k..k."},
    {LANG_HTML, "<!-- x --> <b>", "cccccccccc..k."},
    {LANG_HTML, "// not a comment", ".......k........"},
    /* CSS */
    {LANG_CSS, "color: red;", "..........."},
    {LANG_CSS, "color : red;", "kkkkk......."},
    {LANG_CSS, "#main { }", "ppppppppp"},
    {LANG_CSS, "a !important;", "............."},
    {LANG_CSS, "z-index : 1;", "kkkkkkk...n."},
    {LANG_CSS, "/* c */ top", "ccccccc.kkk"},
    /* XML */
    {LANG_XML, "<note to=\"a\">", ".kkkk.kk.sss."},
    {LANG_XML, "<?xml version=\"1.0\"?>", "......kkkkkkk.sssss.."},
};

} // namespace

TEST_F(Highlight, ClassesPerByteForEachLanguage)
{
    for (const line_case &c : line_cases) {
        load(c.language, {c.text});
        EXPECT_EQ(classes_of(0), c.classes) << "language " << c.language << ": " << c.text;
        EXPECT_EQ(highlight_open_comment(0), 0) << c.text;
    }
}

TEST_F(Highlight, EveryKeywordOfEveryLanguageIsFoundBetweenSeparators)
{
    for (int l = 0; syntax_table[l]; l++) {
        const syntax_def *syn = syntax_table[l];
        for (int list = 0; list < 2; list++) {
            char want = list == 0 ? 'k' : 't';
            for (const char *const *k = list == 0 ? syn->keywords1 : syn->keywords2; *k; k++) {
                std::string word = *k;
                load(static_cast<lang>(l), {word, "(" + word + ")", word + "x"});
                EXPECT_EQ(classes_of(0), std::string(word.size(), want)) << "language " << l << ": " << word;
                EXPECT_EQ(classes_of(1), "." + std::string(word.size(), want) + ".") << "language " << l << ": " << word;
                EXPECT_EQ(classes_of(2).find(want), std::string::npos) << "language " << l << ": " << word << "x";
            }
        }
    }
}

TEST_F(Highlight, IsSeparatorHoldsExactlyWhiteSpaceNulAndSixteenPunctuators)
{
    const char *expected = " \t\n\v\f\r,.()+-/*=~%<>[];";
    for (int c = 0; c < 256; c++) {
        bool want = c == 0 || strchr(expected, c) != nullptr;
        EXPECT_EQ(is_separator(c), want ? 1 : 0) << "byte " << c;
    }
}

TEST_F(Highlight, NoLanguageLeavesEverythingNormalAndKeepsTheFlag)
{
    load(LANG_C, {"/* open", "int x;"});
    ASSERT_EQ(highlight_open_comment(0), 1);
    ed.syntax = nullptr;
    char pattern[] = "int";
    ed.search_pattern = pattern;
    ed.search_active = true;
    update_line_highlight(0);
    update_line_highlight(1);
    EXPECT_EQ(classes_of(0), ".......");
    EXPECT_EQ(highlight_open_comment(0), 1) << "the flag keeps its value";
    EXPECT_EQ(classes_of(1), "......") << "no search marks without a language";
}

TEST_F(Highlight, StringOpeningABlockCommentColoursFollowingLines)
{
    load(LANG_C, {"s = \"/*\";", "int x;", "*/ int y;", "int z;"});
    EXPECT_EQ(classes_of(0), "....scccc");
    EXPECT_EQ(classes_of(1), "cccccc");
    EXPECT_EQ(classes_of(2), "cc.ttt...");
    EXPECT_EQ(classes_of(3), "ttt...");
    EXPECT_EQ(highlight_open_comment(0), 1);
    EXPECT_EQ(highlight_open_comment(1), 1);
    EXPECT_EQ(highlight_open_comment(2), 0);
}

TEST_F(Highlight, OpenBlockCommentCarriesOverEmptyLinesAndEndsAtDelimiter)
{
    load(LANG_C, {"a /*", "", "b */ int y;", "\"x"});
    EXPECT_EQ(classes_of(0), "..cc");
    EXPECT_EQ(highlight_open_comment(1), 1) << "an empty line passes the flag on";
    EXPECT_EQ(classes_of(2), "cccc.ttt...");
    EXPECT_EQ(classes_of(3), "ss") << "strings do not continue, the open one stays on its line";

    load(LANG_HTML, {"<!-- a", "-->x"});
    EXPECT_EQ(classes_of(1), "ccc.") << "the end delimiter counts at the first byte of a line";
}

TEST_F(Highlight, OpeningAndClosingABlockCommentRecolorsTheDocumentBelow)
{
    load(LANG_C, {});
    for (int i = 0; i < 2000; i++)
        add_line("int v = 1;");
    for (int i = 0; i < ed.line_count; i++)
        update_line_highlight(i);

    ASSERT_EQ(doc_splice(0, 0, 0, "/*", 2), DOC_OK);
    update_line_highlight(0);
    for (int i = 0; i < ed.line_count; i++) {
        ASSERT_EQ(classes_of(i), i == 0 ? "cccccccccccc" : "cccccccccc") << "line " << i;
        ASSERT_EQ(highlight_open_comment(i), 1) << "line " << i;
    }

    ASSERT_EQ(doc_splice(0, 0, 2, nullptr, 0), DOC_OK);
    update_line_highlight(0);
    for (int i = 0; i < ed.line_count; i++) {
        ASSERT_EQ(classes_of(i), "ttt.....n.") << "line " << i;
        ASSERT_EQ(highlight_open_comment(i), 0) << "line " << i;
    }
}

/* An edit recomputes its own line; the lines below it are recomputed
 * only when something looks at them, so opening a comment at the top of a
 * long document costs what the screen shows. */
TEST_F(Highlight, LinesBelowAnEditAreRecomputedWhenLookedAt)
{
    load(LANG_C, {});
    for (int i = 0; i < 1000; i++)
        add_line("int v;");
    EXPECT_EQ(highlight_open_comment(999), 0);
    ASSERT_EQ(doc_splice(0, 0, 0, "/*", 2), DOC_OK);
    update_line_highlight(0);
    EXPECT_EQ(doc_line(999).hl_open_comment, 0) << "the last line was recomputed without being looked at";
    EXPECT_EQ(classes_of(1), "cccccc");
    EXPECT_EQ(doc_line(999).hl_open_comment, 0);
    EXPECT_EQ(highlight_open_comment(999), 1);
    EXPECT_EQ(classes_of(999), "cccccc");

    ASSERT_EQ(doc_splice(0, 0, 2, nullptr, 0), DOC_OK);
    update_line_highlight(0);
    EXPECT_EQ(classes_of(999), "ttt...");
    EXPECT_EQ(highlight_open_comment(500), 0);
}

TEST_F(Highlight, LongPropagationRunsInConstantStackDepth)
{
    /* Deep enough that one nested call per line would exhaust the stack. */
    load(LANG_C, {});
    const int n = 300000;
    for (int i = 0; i < n; i++)
        add_line("x");
    update_all_highlights();
    ASSERT_EQ(doc_splice(0, 0, 0, "/*", 2), DOC_OK);
    update_line_highlight(0);
    EXPECT_EQ(classes_of(n - 1), "c");
    EXPECT_EQ(highlight_open_comment(n - 1), 1);
}

TEST_F(Highlight, UpdateAllEqualsUpdatingEachLineInOrder)
{
    const std::initializer_list<std::string> text = {"a /*", "x", "*/ /*", "", "*/ int", "/*", "b"};
    load(LANG_C, text);
    std::string per_line[7];
    for (int i = 0; i < 7; i++)
        per_line[i] = classes_of(i) + char('0' + highlight_open_comment(i));
    /* Stale flags from another language must not matter. */
    ed.syntax = syntax_table[LANG_SH];
    update_all_highlights();
    ed.syntax = syntax_table[LANG_C];
    update_all_highlights();
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(classes_of(i) + char('0' + highlight_open_comment(i)), per_line[i]) << "line " << i;
}

TEST_F(Highlight, SearchMarksOnScreenLinesWithoutOverlap)
{
    struct mark_case {
        const char *pattern;
        std::string line;
        const char *classes;
    } cases[] = {
        {"ab", "abab", "mmmm"},
        {"aa", "aaa", "mm."},
        {"nt", "int", "tmm"},
        {"ab", std::string("ab\0ab", 5), "mm..."},
        {"//", "x // y", "..mmcc"},
    };
    char pattern[8];
    for (const mark_case &c : cases) {
        strcpy(pattern, c.pattern);
        ed.search_pattern = pattern;
        ed.search_active = true;
        load(LANG_C, {c.line});
        EXPECT_EQ(classes_of(0), c.classes) << c.pattern << " in " << c.line;
    }
}

TEST_F(Highlight, NoSearchMarksOffScreenOrWhenSearchIsOff)
{
    char pattern[] = "ab";
    ed.search_pattern = pattern;
    ed.search_active = true;
    ed.row_offset = 1;
    ed.text_rows = 2;
    load(LANG_C, {"abab", "abab", "abab", "abab"});
    EXPECT_EQ(classes_of(0), "....") << "above the screen";
    EXPECT_EQ(classes_of(1), "mmmm");
    EXPECT_EQ(classes_of(2), "mmmm");
    EXPECT_EQ(classes_of(3), "....") << "below the screen";

    ed.search_active = false;
    update_line_highlight(1);
    EXPECT_EQ(classes_of(1), "....") << "search colouring off";
}

/* A line longer than the class buffer, whose growth fails: it shows
 * uncoloured, the lines around it keep their colours, and a later call
 * colours it. */
TEST_F(Highlight, FailedAllocationLeavesTheLineUncolouredAndTouchesNothingElse)
{
    const std::string longest = "/*" + std::string(4 << 20, 'x') + "*/";
    load(LANG_C, {"int a;"});
    add_line(longest); /* not coloured yet */
    add_line("int b;");
    EXPECT_EQ(classes_of(0), "ttt...");
    zalloc_fail_at(1);
    EXPECT_EQ(classes_of(1), "<no hl>");
    zalloc_fail_at(0);
    EXPECT_EQ(classes_of(2), "ttt...");
    EXPECT_EQ(classes_of(1), std::string(longest.size(), 'c')) << "a later call succeeds";
}

TEST_F(Highlight, OutOfRangeIndexDoesNothingAndEmptyLineGetsEmptyArray)
{
    load(LANG_C, {""});
    zalloc_reset_count();
    update_line_highlight(-1);
    update_line_highlight(1);
    EXPECT_EQ(zalloc_call_count(), 0);
    EXPECT_EQ(classes_of(0), "") << "a line of size 0 still gets its (empty) classes";
}
