/*
 * The line highlighter: classes per byte for each language, block comments
 * carried down the document and back, search marks, failure of the hl
 * allocation, lines read in pieces and coloured only as far as asked, and
 * the work a key typed in a long line costs.
 *
 * Classes are written one letter per byte: '.' normal, 'c' comment,
 * 'k' keyword1, 't' keyword2, 's' string, 'n' number, 'm' match,
 * 'p' preprocessor.
 */
#include "document.h"
#include "highlight.h"
#include "utf8.h"
#include "zalloc.h"
#include "zorva.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

const char class_letters[] = ".cktsnmp";

enum lang { LANG_C, LANG_SH, LANG_JS, LANG_HTML, LANG_CSS, LANG_XML };

std::string classes_of(int i)
{
    const unsigned char *hl = highlight_classes(i, 0, UINT64_MAX);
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
        doc_store_set_piece_max(0);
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
        update_all_highlights(); /* as a load ends: the screen's lines take the search marks */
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

TEST_F(Highlight, EndFlagsFollowOnlyTheDelimiterThatCanChangeThem)
{
    struct flag_case {
        const char *name;
        std::vector<std::string> lines;
        const char *flags; /* each line's end flag */
    } cases[] = {
        {"a start inside a comment does not end it", {"/* a", "b /* c", "d */"}, "110"},
        {"an end outside a comment does not open one", {"x */ y", "int z;"}, "00"},
        {"a start after a line comment opens nothing", {"x // a /* b", "c"}, "00"},
        {"a start escaped in a string opens nothing", {"s = \"\\/* x\";", "c"}, "00"},
        {"a start in a string opens a comment", {"s = \"/*\";", "c", "*/"}, "110"},
        {"a slash ending a line and a star starting the next are no start", {"a /", "* b", "c"}, "000"},
        {"an end that shares the start's star does not close", {"/*/", "x", "*/"}, "110"},
        {"a preprocessor line hides its start", {"#define X /*", "y"}, "00"},
    };
    for (const flag_case &c : cases) {
        doc_free_all();
        ed.syntax = syntax_table[LANG_C];
        for (const std::string &t : c.lines)
            add_line(t);
        update_all_highlights();
        std::string got;
        for (int i = 0; i < ed.line_count; i++)
            got += static_cast<char>('0' + highlight_open_comment(i));
        EXPECT_EQ(got, c.flags) << c.name;
    }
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

TEST_F(Highlight, SearchMarksOnlyOnTheLinesOnScreenAtTheLastRecolouringWithSearchOn)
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

    ed.row_offset = 2; /* the view scrolls down, the colouring stays on */
    EXPECT_EQ(classes_of(2), "mmmm") << "on screen at the recolouring";
    EXPECT_EQ(classes_of(3), "....") << "scrolled in afterwards: plain until the next recolouring";
    update_all_highlights();
    EXPECT_EQ(classes_of(3), "mmmm");
    EXPECT_EQ(classes_of(1), "....") << "off screen at the new recolouring";

    ed.search_active = false;
    update_all_highlights();
    EXPECT_EQ(classes_of(2), "....") << "search colouring off";
    ed.search_active = true;
    EXPECT_EQ(classes_of(2), "....") << "a recolouring with the search colouring off marks nothing";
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

namespace {

/* Makes the highlighter forget what it knows (flags and the classes it
 * holds) by a change it was not told of. */
void forget_highlights()
{
    ASSERT_EQ(doc_insert_line(ed.line_count, "", 0), DOC_OK);
    ASSERT_EQ(doc_remove_lines(ed.line_count - 1, 1), DOC_OK);
}

/* Every line's classes asked for in prefixes of growing length (each ask
 * a new scan), then whole, with its end flag after it. */
std::string colours_by_prefix(std::initializer_list<uint64_t> uptos)
{
    std::string out;
    for (int i = 0; i < ed.line_count; i++) {
        uint64_t size = doc_line(i).size;
        for (uint64_t upto : uptos) {
            if (upto > size)
                continue;
            const unsigned char *hl = highlight_classes(i, 0, upto);
            if (!hl)
                return "<no hl>";
            out += std::to_string(upto) + ":";
            for (uint64_t j = 0; j < upto; j++)
                out += hl[j] < 8 ? class_letters[hl[j]] : '?';
            out += ' ';
        }
        out += classes_of(i) + char('0' + highlight_open_comment(i)) + '\n';
    }
    return out;
}

/* Documents whose tokens fall across the joints of small pieces: long
 * keywords, every delimiter, escapes, numbers, multi-byte characters, NUL
 * bytes, and runs longer than the rules ever look ahead. */
struct piece_document {
    lang language;
    std::initializer_list<std::string> lines;
};

const std::string filler(100, 'z');

const piece_document piece_documents[] = {
    {LANG_C, {"#include <stdio.h>", "#define X /* not open", "unsigned long n = 12345; /* open", "still */ x//c", "\"a\\\"b\" 'c\\\\' 0x1F",
              "typedef struct { double d; } s; // if", "a/**/if 3.14 " + filler + " return 42;/*",
              filler + "*/continue", std::string("in\0t x = 1; /* \0 */", 20), "\xC3\xA9if \xE4\xB8\xAD 7",
              "", "x /* a */ /* b", "*/"}},
    {LANG_SH, {"#!/bin/sh", "echo \"a # b\" # c", ". ./env && source x", "function f { return 1; }"}},
    {LANG_JS, {"const x = a instanceof b; // hi", "/* a", "b */ typeof 'x\\'y' + 10", "debugger;/**/await"}},
    {LANG_HTML, {"<!-- a -- b", "--> <strong>x</strong>", "<button class=\"y\">", "<!---->br<!--"}},
    {LANG_CSS, {"background-color : red; font-family : x;", "/* c */ z-index : 1;", "#main{}", "text-align : 12"}},
    {LANG_XML, {"<?xml version=\"1.0\" encoding=\"x\"?>", "<!-- <note> -->", "<heading>1</heading>"}},
};

} // namespace

/* A line read in pieces of 1 to 7 bytes gets the classes and end flag it
 * gets read whole, asked for whole or only up to a byte. */
TEST_F(Highlight, PiecesGiveTheClassesOfTheWholeLine)
{
    for (const piece_document &d : piece_documents) {
        load(d.language, d.lines);
        doc_store_set_piece_max(0);
        forget_highlights();
        std::string whole = colours_by_prefix({});
        std::string whole_prefixes = colours_by_prefix({0, 1, 2, 3, 5, 8, 13, 21, 40, 120});
        for (uint64_t piece = 0; piece <= 7; piece++) {
            doc_store_set_piece_max(piece);
            forget_highlights();
            EXPECT_EQ(colours_by_prefix({}), whole) << "language " << d.language << ", pieces of " << piece;
            /* The end flags followed first, by the pass that writes no
             * classes, then the classes. */
            forget_highlights();
            highlight_open_comment(ed.line_count - 1);
            EXPECT_EQ(colours_by_prefix({}), whole) << "language " << d.language << ", pieces of " << piece;
            forget_highlights();
            EXPECT_EQ(colours_by_prefix({0, 1, 2, 3, 5, 8, 13, 21, 40, 120}), whole_prefixes)
                << "language " << d.language << ", pieces of " << piece;
        }
        doc_store_set_piece_max(0);
    }
}

namespace {

/* The classes of bytes from .. upto - 1 of line i, asked for as drawing
 * asks for them. */
std::string window_classes(int i, uint64_t from, uint64_t upto)
{
    const unsigned char *hl = highlight_classes(i, from, upto);
    if (!hl)
        return "<no hl>";
    std::string out;
    upto = std::min<uint64_t>(upto, doc_line(i).size);
    for (uint64_t j = from; j < upto; j++)
        out += hl[j - from] < 8 ? class_letters[hl[j - from]] : '?';
    return out;
}

/* A line of about `bytes` bytes of the tokens of language l, in an order
 * fixed by `seed`: every keyword of the language, its block comment
 * delimiters, strings with escapes, numbers, separators, other words and
 * UTF-8 characters - all but the line comment, which would decide the
 * rest of the line. */
std::string token_soup(lang l, size_t bytes, unsigned seed)
{
    const syntax_def *syn = syntax_table[l];
    std::vector<std::string> tokens = {" ", " ", "  ", "(", ")", ";", ",", ".", "=", "x", "abc", "i1", "12", "3.5",
                                       "0x7f", "\"s\\\"t\"", "'c'", "\"", "'", "\\", "\xC3\xA9", "\xE4\xB8\xAD",
                                       "\t", "/", "*", "-", "<", ">", "!", "1234567890123", "a_long_identifier",
                                       "\"a longer string // /* <!-- \\\" \""};
    for (const char *const *k = syn->keywords1; *k; k++)
        tokens.push_back(*k);
    for (const char *const *k = syn->keywords2; *k; k++)
        tokens.push_back(*k);
    if (syn->multiline_comment_start) {
        tokens.push_back(syn->multiline_comment_start);
        tokens.push_back(syn->multiline_comment_end);
        tokens.push_back(syn->multiline_comment_end);
    }
    std::string out;
    for (unsigned k = seed; out.size() < bytes; k = k * 1103515245u + 12345u)
        out += tokens[(k >> 16) % tokens.size()];
    return out;
}

/* Every window of `width` bytes of line i from byte 0 on in steps of
 * `step`, and the last one, against the classes of the whole line. */
void expect_windows(int i, const std::string &whole, uint64_t step, uint64_t width, const std::string &what)
{
    uint64_t size = doc_line(i).size;
    ASSERT_EQ(whole.size(), size);
    for (uint64_t from = 0;; from += step) {
        from = std::min(from, size);
        ASSERT_EQ(window_classes(i, from, from + width), whole.substr(from, width)) << what << ", from " << from;
        if (from == size)
            break;
    }
    ASSERT_EQ(window_classes(i, size - std::min(size, width), size), whole.substr(size - std::min(size, width)))
        << what << ", at the end";
}

} // namespace

/* Far into lines held in many pieces, every language: the classes of a
 * window equal those of the whole line, with tokens, strings and comments
 * across joints, the pieces' notes made on the first look and taken on
 * the next, and after an edit in one piece - which changes the state
 * every later piece is entered in, or does not. */
TEST_F(Highlight, WindowsFarIntoPiecedLinesGiveTheClassesOfTheWholeLine)
{
    /* The last two leave the state at the next joints as it was. */
    const std::string edits[] = {"/*", "*/", "\"", "<!--", "-->", "int ", "x", "9"};
    for (lang l : {LANG_C, LANG_SH, LANG_JS, LANG_HTML, LANG_CSS, LANG_XML}) {
        for (unsigned seed : {1u, 7u}) {
            std::string line = token_soup(l, 5000, seed);
            load(l, {line, "if x"});
            std::string whole = classes_of(0);
            std::string below = classes_of(1);
            int end_flag = highlight_open_comment(0);
            for (uint64_t piece : {16, 41, 100, 1000}) {
                std::string what = "language " + std::to_string(l) + ", seed " + std::to_string(seed)
                                   + ", pieces of " + std::to_string(piece);
                doc_store_set_piece_max(piece);
                forget_highlights();
                expect_windows(0, whole, 37, 80, what);
                /* The notes are kept: the same windows again. */
                forget_highlights();
                expect_windows(0, whole, 37, 80, what + ", again");
                forget_highlights();
                EXPECT_EQ(highlight_open_comment(0), end_flag) << what;
                EXPECT_EQ(classes_of(1), below) << what;
            }
            for (const std::string &edit : edits) {
                std::string edited = line;
                edited.insert(line.size() / 2, edit);
                load(l, {edited, "if x"});
                std::string edited_whole = classes_of(0);
                std::string edited_below = classes_of(1);
                for (uint64_t piece : {100, 400}) {
                    std::string what = "language " + std::to_string(l) + ", edit " + edit + ", pieces of "
                                       + std::to_string(piece);
                    load(l, {line, "if x"});
                    doc_store_set_piece_max(piece);
                    forget_highlights();
                    expect_windows(0, whole, 301, 80, what + ", before");
                    ASSERT_EQ(doc_splice(0, line.size() / 2, 0, edit.data(), edit.size()), DOC_OK);
                    update_line_highlight(0);
                    uint64_t before = highlight_bytes_scanned();
                    uint64_t size = edited.size();
                    EXPECT_EQ(window_classes(0, size - 80, size), edited_whole.substr(size - 80)) << what;
                    /* The pieces around the edit and the window are
                     * scanned, and a few bytes across every joint. */
                    if (edit == "x" || edit == "9") {
                        EXPECT_LT(highlight_bytes_scanned() - before, (size / piece + 1) * 40 + 3 * piece)
                            << what << ": notes taken";
                    }
                    expect_windows(0, edited_whole, 97, 80, what + ", after");
                    EXPECT_EQ(classes_of(1), edited_below) << what;
                }
                doc_store_set_piece_max(0);
            }
        }
    }
}

/* A line comment, or a preprocessor line, seen in a piece before the
 * window decides the window's classes; a line comment after it does not. */
TEST_F(Highlight, LineCommentsAndPreprocessorLinesBeforeAWindow)
{
    const std::string body = token_soup(LANG_C, 3000, 3);
    for (const std::string &line : {"#define X " + body, body + " // " + body, body + "/* " + body + " */ // x"}) {
        load(LANG_C, {line, "int"});
        std::string whole = classes_of(0);
        std::string below = classes_of(1);
        for (uint64_t piece : {23, 100}) {
            doc_store_set_piece_max(piece);
            forget_highlights();
            expect_windows(0, whole, 113, 60, line.substr(0, 12) + ", pieces of " + std::to_string(piece));
            forget_highlights();
            EXPECT_EQ(classes_of(1), below);
        }
        doc_store_set_piece_max(0);
    }
}

/* A piece, and a chunk of pieces, entered in the same state at another
 * byte: after a block comment start across the joint before it, then
 * inside a comment opened further back, when its first bytes close the
 * comment. The note made for the one entry must not answer for the other. */
TEST_F(Highlight, ANoteAnswersOnlyForTheByteItWasEnteredAt)
{
    const uint64_t size = 20000;
    load(LANG_C, {std::string(size, 'x')});
    doc_store_set_piece_max(100);
    const uint64_t piece_joint = doc_line_piece(0, 2550).from;
    const uint64_t chunk_joint = doc_line_chunk(0, 10050).from;
    ASSERT_NE(doc_line_chunk(0, piece_joint).from, piece_joint) << "a joint inside a chunk";
    for (uint64_t b : {piece_joint, chunk_joint}) {
        std::string what = "joint at " + std::to_string(b);
        /* A comment start across the joint, the piece after it starting
         * with a comment's end whose first byte the start takes. */
        std::string line(size, 'x');
        line.replace(b - 3, 5, "  /*/");
        line[b - 31] = ' ';
        std::string edited = line;
        edited.insert(b - 30, "/*");
        load(LANG_C, {edited});
        doc_store_set_piece_max(0);
        std::string edited_whole = classes_of(0);
        ASSERT_EQ(edited_whole.substr(b + 4, 3), "...") << what << ": the comment closes at the joint";

        load(LANG_C, {line});
        doc_store_set_piece_max(100);
        ASSERT_EQ(doc_line_piece(0, b).from, b) << what;
        const char *after = doc_line_piece(0, b).chars;
        const chunk_hl_note *chunk_after = doc_line_chunk(0, b).hl;
        forget_highlights();
        EXPECT_EQ(window_classes(0, size - 80, size), std::string(80, 'c')) << what;
        ASSERT_EQ(doc_splice(0, b - 30, 0, "/*", 2), DOC_OK);
        update_line_highlight(0);
        ASSERT_EQ(doc_line_piece(0, b + 2).chars, after) << what << ": the piece is kept";
        if (b == chunk_joint) {
            ASSERT_EQ(doc_line_chunk(0, b + 2).hl, chunk_after) << what << ": the chunk is kept";
        }
        EXPECT_EQ(window_classes(0, size + 2 - 80, size + 2), edited_whole.substr(size + 2 - 80)) << what;
        EXPECT_EQ(highlight_open_comment(0), 0) << what;
        doc_store_set_piece_max(0);
    }
}

/* A key typed at the far end of a 4 MiB line, with the view there,
 * costs what a key at its start costs: the pieces before the changed one
 * are taken from their notes, and of the changed piece only the bytes
 * from where the last look stopped in it - unless the key changed bytes
 * before that. */
TEST_F(Highlight, AKeyAtTheFarEndOfAHugeLineScansOnlyItsPiece)
{
    const uint64_t huge = 4 << 20;
    std::string body = "/* a */ x";
    while (body.size() < huge)
        body += "int v = 10; s = \"a\\\"b\"; /* c */ ";
    const uint64_t size = body.size();
    /* Keys at the end, and keys 3000 bytes before it, in the piece the
     * last look stopped in but before where it stopped: a line comment
     * there takes the rest of the line. */
    const struct {
        const char *text;
        uint64_t back;
    } keys[] = {{"x", 0}, {"\"", 0}, {"*/", 0}, {"/*", 0}, {"//", 3000}, {"x", 3000}};
    std::string tails[6];
    for (int k = 0; k < 6; k++) {
        std::string edited = body;
        edited.insert(size - keys[k].back, keys[k].text);
        load(LANG_C, {"int a;", edited, "int b;"});
        tails[k] = classes_of(1).substr(edited.size() - 80);
    }
    load(LANG_C, {"int a;", body, "int b;"});
    std::string tail = classes_of(1).substr(size - 80);
    forget_highlights();
    uint64_t before = highlight_bytes_scanned();
    EXPECT_EQ(window_classes(1, size - 80, size), tail);
    EXPECT_GE(highlight_bytes_scanned() - before, huge - (64 << 10)) << "the first look notes every piece";
    for (int k = 0; k < 6; k++) {
        std::string what = std::string(keys[k].text) + " at " + std::to_string(keys[k].back) + " from the end";
        uint64_t n = strlen(keys[k].text);
        ASSERT_EQ(doc_splice(1, size - keys[k].back, 0, keys[k].text, n), DOC_OK);
        update_line_highlight(1);
        before = highlight_bytes_scanned();
        EXPECT_EQ(window_classes(1, size + n - 80, size + n), tails[k]) << what;
        if (keys[k].back == 0) {
            EXPECT_LE(highlight_bytes_scanned() - before, 4096u) << what;
        } else {
            EXPECT_LE(highlight_bytes_scanned() - before, 2u * (64 << 10)) << what;
        }
        ASSERT_EQ(doc_splice(1, size - keys[k].back, n, nullptr, 0), DOC_OK);
        update_line_highlight(1);
        EXPECT_EQ(window_classes(1, size - 80, size), tail) << what << ", taken back";
    }
}

/* Search marks over pieces: occurrences straddling joints, whole
 * characters only, nothing after the first NUL, no overlaps, and only
 * within the part asked for. */
TEST_F(Highlight, SearchMarksAcrossPieceJointsAndOnlyWithinTheAskedPart)
{
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    utf8_locale = true;
    /* Runs of many chunks of small pieces, with and without a NUL
     * before them. */
    std::string ab_run, ab_marks;
    for (int k = 0; k < 200; k++) {
        ab_run += "ab ";
        ab_marks += "mm.";
    }
    struct mark_case {
        const char *pattern;
        std::string line;
        std::string classes;
    } cases[] = {
        {"abc", "xabcabcabx abc", ".mmmmmm....mmm"},
        {"aa", "aaaaa", "mmmm."},
        {"\xC3\xA9", "e\xC3\xA9" "e\xCC\x81\xC3\xA9", ".mm...mm"},
        {"e", "e\xCC\x81" "e", "...m"},
        {"ab", std::string("ab\0ab", 5), "mm..."},
        {"ab", std::string("x\0", 2) + ab_run, std::string(2 + ab_run.size(), '.')},
        {"ab", "x" + ab_run, "." + ab_marks},
        {"needle", filler + "needle" + filler + "needl", std::string(100, '.') + "mmmmmm" + std::string(105, '.')},
    };
    char pattern[16];
    for (const mark_case &c : cases) {
        strcpy(pattern, c.pattern);
        ed.search_pattern = pattern;
        ed.search_active = true;
        load(LANG_CSS, {c.line});
        for (uint64_t piece = 0; piece <= 7; piece++) {
            doc_store_set_piece_max(piece);
            forget_highlights();
            EXPECT_EQ(classes_of(0), c.classes) << c.pattern << " in pieces of " << piece;
            for (uint64_t upto = 0; upto <= c.line.size(); upto++) {
                const unsigned char *hl = highlight_classes(0, 0, upto);
                ASSERT_NE(hl, nullptr);
                std::string got;
                for (uint64_t j = 0; j < upto; j++)
                    got += class_letters[hl[j]];
                ASSERT_EQ(got, c.classes.substr(0, upto)) << c.pattern << " up to " << upto << ", pieces of " << piece;
            }
            /* Windows that start anywhere: an occurrence cut by their
             * left edge, or passed over for an overlapping one before it. */
            for (uint64_t from = 0; from <= c.line.size(); from++) {
                for (uint64_t width : {1, 4, 1000}) {
                    ASSERT_EQ(window_classes(0, from, from + width), c.classes.substr(from, width))
                        << c.pattern << " from " << from << ", pieces of " << piece;
                }
            }
        }
    }
    /* Long runs of a pattern that overlaps itself, windows entering
     * them at every phase: which occurrences are marked depends on where
     * the run starts, and, at a combining mark, on the locale. */
    for (bool utf8 : {true, false}) {
        ASSERT_NE(setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C"), nullptr);
        utf8_locale = utf8;
        for (const char *p : {"aba", "abab"}) {
            strcpy(pattern, p);
            for (int shift = 0; shift < 3; shift++) {
                std::string run = std::string(shift, 'x');
                while (run.size() < 600)
                    run += "ab";
                run += "a\xCC\x81" "ab\xC3\xA9" + run;
                load(LANG_CSS, {run});
                std::string whole = classes_of(0);
                ASSERT_NE(whole.find('m'), std::string::npos) << p;
                for (uint64_t piece : {3, 50}) {
                    doc_store_set_piece_max(piece);
                    forget_highlights();
                    for (uint64_t from = 0; from < run.size(); from += 7)
                        ASSERT_EQ(window_classes(0, from, from + 30), whole.substr(from, 30))
                            << p << " from " << from << ", shift " << shift << ", pieces of " << piece
                            << (utf8 ? ", UTF-8" : ", bytes");
                }
                doc_store_set_piece_max(0);
            }
        }
    }
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    utf8_locale = true;

    /* A line read through several search windows: occurrences, broken
     * ones and combining marks fall on every window edge somewhere. */
    std::string line;
    const char *bits[] = {"ab", "a", "b", "\xCC\x81", "\xC3\xA9", "x", " "};
    for (unsigned k = 1; line.size() < 12000; k = k * 1103515245u + 12345u)
        line += bits[(k >> 16) % 7];
    for (const char *p : {"ab", "b\xCC\x81", "\xC3\xA9", "aba"}) {
        strcpy(pattern, p);
        load(LANG_CSS, {line});
        doc_store_set_piece_max(0);
        forget_highlights();
        std::string whole = classes_of(0);
        ASSERT_NE(whole.find('m'), std::string::npos) << p;
        for (uint64_t piece : {3, 4096}) {
            doc_store_set_piece_max(piece);
            forget_highlights();
            EXPECT_EQ(classes_of(0), whole) << p << " in pieces of " << piece;
            for (uint64_t upto : {4000, 4100, 9000}) {
                const unsigned char *hl = highlight_classes(0, 0, upto);
                ASSERT_NE(hl, nullptr);
                std::string got;
                for (uint64_t j = 0; j < upto; j++)
                    got += class_letters[hl[j]];
                EXPECT_EQ(got, whole.substr(0, upto)) << p << " up to " << upto << ", pieces of " << piece;
            }
        }
    }

    /* An occurrence followed by a combining mark is no match, wherever
     * one of those windows ends. */
    strcpy(pattern, "ab");
    for (int shift = 0; shift < 4; shift++) {
        std::string marked = std::string(shift, 'x');
        while (marked.size() < 12000)
            marked += "ab\xCC\x81";
        load(LANG_CSS, {marked});
        for (uint64_t piece : {0, 4096}) {
            doc_store_set_piece_max(piece);
            forget_highlights();
            EXPECT_EQ(classes_of(0).find('m'), std::string::npos) << "shift " << shift << ", pieces of " << piece;
        }
    }
    utf8_locale = false;
    setlocale(LC_CTYPE, "C");
}

/* A key typed in a 4 MiB line costs what the screen shows of it: the
 * edit scans nothing, its row only what is asked, and the line's end flag
 * is followed (once) only when a line below it is coloured - or not at
 * all past a line comment. Following it the first time scans the line;
 * after the key, only the changed piece and the last one are scanned,
 * the others' notes taken as they are. */
TEST_F(Highlight, AKeyInAHugeLineScansOnlyWhatIsSeen)
{
    const uint64_t huge = 4 << 20;
    std::string body;
    while (body.size() < huge)
        body += "int v = 10; s = \"a\\\"b\"; ";
    load(LANG_C, {"int a;"});
    for (const std::string &first : {std::string("x = 1;"), std::string("// note")}) {
        SCOPED_TRACE(first);
        doc_free_all();
        add_line("int a;");
        add_line(first + body + "/*");
        add_line("int b;");
        for (uint64_t piece : {uint64_t(0), uint64_t(64 << 10)}) {
            doc_store_set_piece_max(piece);
            forget_highlights();
            bool ends_open = first[0] != '/';
            uint64_t first_look = highlight_bytes_scanned();
            ASSERT_EQ(classes_of(2), ends_open ? "cccccc" : "ttt...");
            first_look = highlight_bytes_scanned() - first_look;
            if (ends_open) {
                EXPECT_GE(first_look, huge) << "the line's end flag needs one pass over it";
            }

            ASSERT_EQ(doc_splice(1, 0, 0, "y", 1), DOC_OK);
            uint64_t before = highlight_bytes_scanned();
            update_line_highlight(1);
            EXPECT_EQ(highlight_bytes_scanned(), before) << "the edit itself scans nothing";

            const unsigned char *row = highlight_classes(1, 0, 80);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row[0], HL_NORMAL);
            uint64_t row_cost = highlight_bytes_scanned() - before;
            EXPECT_LE(row_cost, 100u) << "a screen row of the line";
            EXPECT_EQ(highlight_classes(1, 0, 40), row) << "the same buffer";
            EXPECT_EQ(highlight_bytes_scanned() - before, row_cost) << "a shorter ask costs nothing";

            EXPECT_EQ(classes_of(2), ends_open ? "cccccc" : "ttt...");
            uint64_t below_cost = highlight_bytes_scanned() - before - row_cost;
            if (ends_open) {
                EXPECT_GE(below_cost, 64u << 10) << "the changed piece and the last are scanned";
                EXPECT_LE(below_cost, 3u * (64 << 10)) << "the other pieces are taken whole";
            } else {
                EXPECT_LE(below_cost, 100u) << "the line comment decides the rest of the line";
            }
            uint64_t after = highlight_bytes_scanned();
            EXPECT_EQ(highlight_open_comment(1), ends_open ? 1 : 0);
            EXPECT_EQ(classes_of(2), ends_open ? "cccccc" : "ttt...");
            EXPECT_EQ(highlight_bytes_scanned(), after) << "the flag is not followed twice";
            ASSERT_EQ(doc_splice(1, 0, 1, nullptr, 0), DOC_OK);
        }
    }
}
