/*
 * The open-comment flags followed down many lines a leaf at a time, against
 * the classes of each line worked out one after another from the top: on
 * generated documents of several leaves for every language, with block
 * delimiters inside strings and behind line comments, lines held in
 * pieces, NUL bytes, walks that stop part way, and edits followed by a
 * new walk from the line changed.
 */
#include "document.h"
#include "highlight.h"
#include "zorva.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum lang { LANG_C, LANG_SH, LANG_JS, LANG_HTML, LANG_CSS, LANG_XML };

/* A small deterministic generator, so that a failure can be run again. */
struct rng {
    uint64_t s;
    unsigned below(unsigned n)
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>((s >> 33) % n);
    }
};

/* Makes the highlighter forget the flags it knows, by a change it is not
 * told of, and writes a wrong flag into every line, so that a walk which
 * skips a line it should have set shows. */
void forget_and_scramble(rng &g)
{
    ASSERT_EQ(doc_insert_line(ed.line_count, "", 0), DOC_OK);
    ASSERT_EQ(doc_remove_lines(ed.line_count - 1, 1), DOC_OK);
    for (int i = 0; i < ed.line_count; i++)
        doc_set_open_comment(i, static_cast<int>(g.below(2)));
}

/* The flags as each line's classes give them, the lines coloured one
 * after another from the top: every line's end flag comes from the scan
 * that writes its classes, none from the walk over leaves. */
std::string flags_line_by_line(rng &g)
{
    forget_and_scramble(g);
    std::string out;
    for (int i = 0; i < ed.line_count; i++) {
        EXPECT_NE(highlight_classes(i, 0, UINT64_MAX), nullptr);
        out += static_cast<char>('0' + doc_line(i).hl_open_comment);
    }
    return out;
}

/* The flags of lines 0 .. upto - 1 as they are stored now. */
std::string stored_flags(int upto)
{
    std::string out;
    for (int i = 0; i < upto; i++)
        out += static_cast<char>('0' + doc_line(i).hl_open_comment);
    return out;
}

/* Bits of text a line is made of: every language's delimiters, so that
 * each language meets its own and the others', quotes, escapes, line
 * comment starts, a preprocessor '#', halves of delimiters and (the empty
 * last one) a NUL byte. */
const char *const bits[] = {
    "/*", "*/", "<!--", "-->", "//", "#", "\"", "'", "\\", "\\\"", "*", "/", "-", "<!", "--", ">",
    "x", "int", "a b", "  ", "",
};

std::string make_line(rng &g, unsigned density, unsigned long_every)
{
    std::string line;
    unsigned words = g.below(12);
    if (long_every && g.below(long_every) == 0)
        words = 200 + g.below(600); /* a long line, held in pieces when they are small */
    for (unsigned w = 0; w < words; w++) {
        if (g.below(100) < density) {
            unsigned b = g.below(sizeof bits / sizeof bits[0]);
            line += b == sizeof bits / sizeof bits[0] - 1 ? std::string(1, '\0') : std::string(bits[b]);
        } else {
            line += "word ";
        }
    }
    return line;
}

/* Loads the lines as a file does (full leaves) where they can be, the
 * others inserted one by one. */
void build(const std::vector<std::string> &lines)
{
    doc_free_all();
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    size_t at = 0;
    int line = 0;
    while (at < text.size()) {
        int result = DOC_OK;
        size_t took = doc_append_lines(text.data() + at, text.size() - at, &result);
        ASSERT_EQ(result, DOC_OK);
        for (size_t k = at; k < at + took; k++)
            line += text[k] == '\n';
        at += took;
        if (took == 0) {
            const std::string &l = lines[static_cast<size_t>(line)];
            ASSERT_EQ(doc_insert_line(ed.line_count, l.data(), l.size()), DOC_OK);
            at += l.size() + 1;
            line++;
        }
    }
    doc_append_done();
    ASSERT_EQ(ed.line_count, static_cast<int>(lines.size()));
}

/* One random edit of the kinds typing makes, the highlighter told as the
 * editor tells it. */
void random_edit(rng &g)
{
    int i = static_cast<int>(g.below(static_cast<unsigned>(ed.line_count)));
    uint64_t size = doc_line(i).size;
    uint64_t at = size ? g.below(static_cast<unsigned>(size + 1)) : 0;
    switch (g.below(4)) {
    case 0: {
        const char *b = bits[g.below(8)]; /* a delimiter, a line comment start, '#' or a quote */
        ASSERT_EQ(doc_splice(i, at, 0, b, strlen(b)), DOC_OK);
        update_line_highlight(i);
        break;
    }
    case 1:
        ASSERT_EQ(doc_splice(i, at, size - at > 3 ? 3 : size - at, "", 0), DOC_OK);
        update_line_highlight(i);
        break;
    case 2:
        ASSERT_EQ(doc_split_line(i, at), DOC_OK);
        update_line_highlight(i);
        update_line_highlight(i + 1);
        break;
    default:
        if (i + 1 < ed.line_count) {
            ASSERT_EQ(doc_merge_lines(i, size, i + 1, 0), DOC_OK);
            update_line_highlight(i);
        }
        break;
    }
}

struct flags_case {
    const char *name;
    lang language;
    unsigned density;    /* percent of a line's bits that are not plain words */
    unsigned long_every; /* about one line in this many is long (0: none) */
    uint64_t piece_max;  /* pieces of lines held in pieces (0: the built-in size) */
    int lines;
};

class CommentFlags : public ::testing::TestWithParam<flags_case> {
  protected:
    void TearDown() override
    {
        doc_store_set_piece_max(0);
        doc_free_all();
        ed.syntax = nullptr;
    }
};

TEST_P(CommentFlags, WalkOverLeavesGivesTheFlagsOfTheLineByLineClasses)
{
    const flags_case &c = GetParam();
    for (uint64_t seed = 1; seed <= 3; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        rng g{seed};
        doc_store_set_piece_max(c.piece_max);
        std::vector<std::string> lines;
        for (int i = 0; i < c.lines; i++)
            lines.push_back(make_line(g, c.density, c.long_every));
        build(lines);
        ed.syntax = syntax_table[c.language];
        const std::string want = flags_line_by_line(g);
        ASSERT_EQ(static_cast<int>(want.size()), ed.line_count);

        /* One walk to the end, and walks that stop part way and go on. */
        forget_and_scramble(g);
        highlight_open_comment(ed.line_count - 1);
        EXPECT_EQ(stored_flags(ed.line_count), want);
        forget_and_scramble(g);
        int part = static_cast<int>(g.below(static_cast<unsigned>(ed.line_count)));
        highlight_open_comment(part);
        EXPECT_EQ(stored_flags(part + 1), want.substr(0, static_cast<size_t>(part) + 1));
        highlight_open_comment(ed.line_count - 1);
        EXPECT_EQ(stored_flags(ed.line_count), want);

        /* Edits: the walk goes on from the line changed, over the flags
         * it knows above it. */
        for (int e = 0; e < 6; e++) {
            random_edit(g);
            highlight_open_comment(ed.line_count - 1);
            std::string walked = stored_flags(ed.line_count);
            EXPECT_EQ(walked, flags_line_by_line(g)) << "after edit " << e;
            highlight_open_comment(ed.line_count - 1);
        }
    }
}

/* Several full leaves each (a leaf holds about 64 KiB of lines), so that
 * delimiters fall at the starts and ends of leaves and comments run
 * across them; dense documents change the flag on most lines, sparse ones
 * leave whole leaves without a delimiter. */
const flags_case flags_cases[] = {
    {"c_dense", LANG_C, 40, 0, 0, 9000},
    {"c_sparse", LANG_C, 1, 0, 0, 12000},
    {"c_long_lines_in_pieces", LANG_C, 20, 40, 64, 3000},
    {"js_dense", LANG_JS, 40, 0, 0, 6000},
    {"css_dense", LANG_CSS, 40, 0, 0, 6000},
    {"html_dense", LANG_HTML, 40, 0, 0, 6000},
    {"html_long_lines_in_pieces", LANG_HTML, 20, 40, 64, 3000},
    {"xml_sparse", LANG_XML, 2, 0, 0, 12000},
    {"sh_without_block_comments", LANG_SH, 40, 40, 64, 3000},
};

INSTANTIATE_TEST_SUITE_P(Languages, CommentFlags, ::testing::ValuesIn(flags_cases),
                         [](const testing::TestParamInfo<flags_case> &info) { return std::string(info.param.name); });

} // namespace
