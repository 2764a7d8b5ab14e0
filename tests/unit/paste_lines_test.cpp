/*
 * paste_lines_test.cpp - a paste's whole lines going into the document a
 * block at a time: the document, the cursor and one undo after pastes of
 * every shape (breaks of each kind, split over blocks, empty lines, lines
 * longer than a leaf, blocks filling many leaves) at the start, middle
 * and end of a document, against a model of the text.
 */
#include "document.h"
#include "zorva.h"

#include "doc_fixture.h"
#include "invariants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* The document after pasting `blocks` at (line, col) as plain strings:
 * each CR LF, CR and LF a line break. */
doc_state model_paste(const doc_lines &lines, int line, int col, const std::vector<std::string> &blocks)
{
    std::string pasted;
    for (const std::string &b : blocks)
        pasted += b;
    std::string text;
    for (size_t k = 0; k < pasted.size(); k++) {
        if (pasted[k] == '\r' && k + 1 < pasted.size() && pasted[k + 1] == '\n')
            continue;
        text += pasted[k] == '\r' ? '\n' : pasted[k];
    }
    doc_state out{{}, 0, 0, 1};
    for (int i = 0; i < line; i++)
        out.lines.push_back(lines[i]);
    std::string cur = lines[line].substr(0, col);
    for (char c : text) {
        if (c != '\n') {
            cur += c;
            continue;
        }
        out.lines.push_back(cur);
        cur.clear();
    }
    out.cursor_line = static_cast<int>(out.lines.size());
    out.cursor_col = static_cast<int>(cur.size());
    out.lines.push_back(cur + lines[line].substr(col));
    for (size_t i = line + 1; i < lines.size(); i++)
        out.lines.push_back(lines[i]);
    return out;
}

class PasteLines : public testing::Test {
  protected:
    void SetUp() override { editor_reset(); }
    void TearDown() override { editor_reset(); }
};

struct paste_case {
    const char *name;
    std::vector<std::string> blocks;
};

TEST_F(PasteLines, EveryShapeOfPasteGivesTheTextAndOneUndoTakesItOut)
{
    const std::string leaf_line(70000, 'L'); /* longer than a leaf */
    const paste_case cases[] = {
        {"whole lines", {"one\ntwo\nthree\n"}},
        {"a last line without its break", {"one\ntwo\nthree"}},
        {"one line's part", {"part"}},
        {"CR LF split over blocks", {"a\r", "\nb\r\nc\r", "\n", "d\r"}},
        {"lone CRs and empty lines", {"\n\n\r\r\n\rx\n\n"}},
        {"a block of CR LF lines filling several leaves", {numbered_text(5000, "\r\n")}},
        {"empty lines past one insertion's leaves", {std::string(120000, '\n') + "end"}},
        {"lines in blocks cut anywhere",
         [] {
             std::string all = numbered_text(3000, "\n");
             std::vector<std::string> b;
             for (size_t at = 0; at < all.size(); at += 7777)
                 b.push_back(all.substr(at, 7777));
             return b;
         }()},
        {"a line longer than a leaf among short ones", {"a\n" + leaf_line + "\nb\nc"}},
        {"a line longer than a leaf over blocks", {"a\n" + leaf_line.substr(0, 40000), leaf_line + "\nz\n"}},
    };
    const doc_lines doc = {"first line", "middle of it", "last"};
    const struct {
        const char *name;
        int line, col;
    } places[] = {{"start", 0, 0}, {"middle", 1, 6}, {"end", 2, 4}};
    for (const paste_case &c : cases) {
        for (const auto &p : places) {
            SCOPED_TRACE(std::string(c.name) + " at the " + p.name);
            doc_load(doc);
            ed.cursor_line = p.line;
            ed.cursor_col = p.col;
            const uint64_t edits = doc_edit_count();
            paste_begin();
            for (const std::string &b : c.blocks)
                paste_add(b.data(), b.size());
            paste_end();
            ASSERT_EQ(invariants::check(), "");
            EXPECT_EQ(state_now(), model_paste(doc, p.line, p.col, c.blocks));
            /* The lines of a block go in together: a few changes of the
             * document per block, whatever its number of lines. */
            EXPECT_LE(doc_edit_count() - edits, 8 * c.blocks.size()) << "lines went in one by one";
            undo();
            EXPECT_EQ(doc_read(), doc) << "one undo takes the paste out";
        }
    }
}

/* Lines held in pieces (a small piece size, so that short lines are long)
 * go in whole among the others, and their columns are counted as they go
 * in: the pieces of the pasted long line carry their notes. */
TEST_F(PasteLines, LongLinesAmongPastedLinesAreHeldInPieces)
{
    doc_load({"ab", "cd"});
    doc_store_set_piece_max(64);
    const std::string long_line(1000, 'x');
    const std::string text = "1\n" + long_line + "\n2\n" + long_line + "3";
    ed.cursor_line = 0;
    ed.cursor_col = 1;
    paste_text(text.data(), text.size());
    ASSERT_EQ(invariants::check(), "");
    EXPECT_EQ(state_now(), model_paste({"ab", "cd"}, 0, 1, {text}));
    for (int i : {1, 3}) {
        SCOPED_TRACE("line " + std::to_string(i));
        text_line ln = doc_line(i);
        ASSERT_LT(ln.piece_size, ln.size) << "the line is in pieces";
        for (uint64_t at = 0; at < ln.size; at += 64) {
            line_piece piece = doc_line_piece(i, at);
            ASSERT_NE(piece.note, nullptr);
            EXPECT_NE(piece.note->columns, 0u) << "piece at " << at << " has no columns counted";
        }
    }
}

/* The store's insertion on its own: a stop before a line too long for a
 * leaf, and `all` refusing a text it cannot take whole. */
TEST_F(PasteLines, TheBulkInsertionStopsWhereItMust)
{
    doc_load({"x"});
    doc_store_set_piece_max(16);
    const std::string text = "ab\r\ncd\r" + std::string(20, 'y') + "\ne\n";
    int r;
    EXPECT_EQ(doc_insert_lines(1, text.data(), text.size(), false, &r), 7u);
    EXPECT_EQ(r, DOC_OK);
    EXPECT_EQ(doc_read(), doc_lines({"x", "ab", "cd"}));
    EXPECT_EQ(doc_insert_lines(0, text.data(), text.size(), true, &r), 0u);
    EXPECT_EQ(r, DOC_TOO_LARGE);
    EXPECT_EQ(doc_insert_lines(4, "a\n", 2, false, &r), 0u);
    EXPECT_EQ(r, DOC_BAD_POSITION);
    EXPECT_EQ(doc_insert_lines(1, "no break", 8, false, &r), 0u);
    EXPECT_EQ(r, DOC_OK);
    EXPECT_EQ(doc_read(), doc_lines({"x", "ab", "cd"}));
    ASSERT_EQ(invariants::check(), "");
}

} // namespace
