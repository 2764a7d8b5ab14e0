/*
 * column_sum_test.cpp - the columns of a long line held in many pieces
 * and chunks, whose counts are kept with them and summed, against a plain
 * model: the line as one std::string walked a character at a time with
 * utf8.h. Random edits (typing, deleting, splitting and joining again,
 * undo snapshots restored) change the line; after each one the cursor's
 * column at character boundaries and at the end, and the byte under
 * screen cells far right, must be the model's.
 */
#include "doc_fixture.h"
#include "line_reader.h"
#include "utf8.h"

#include <algorithm>
#include <clocale>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

/* Pieces this small cut the line into hundreds of pieces and a dozen
 * chunks, and inside characters, marks and tab runs. */
const uint64_t tiny_piece = 4;

/* Bits of text the edits insert: tabs, wide characters, marks, stand-ins,
 * invalid bytes and plain runs longer than a piece. */
const char *const fragments[] = {
    "abc", "\t", "x\t\ty", "\xE4\xB8\xAD", "\xCC\x81", "e\xCC\x81\xCC\x81", "\x01", "\xE2\x80\x8E",
    "\xFF", "\xC3\xA9", "0123456789abcdefghij", "\t\t\t", "\xF0\x9F\x98\x80!",
};

/* The line as the model holds it, walked a character at a time: where
 * each character starts and the column it starts at (the end last). */
struct model_line {
    std::string text;
    std::vector<uint64_t> starts;
    std::vector<long> columns;

    void measure()
    {
        starts.clear();
        columns.clear();
        long x = 0;
        for (uint64_t at = 0; at < text.size();) {
            utf8_char c = utf8_char_at(text.data(), text.size(), at);
            starts.push_back(at);
            columns.push_back(x);
            x += columns_at(c, x);
            at += c.len;
        }
        starts.push_back(text.size());
        columns.push_back(x);
    }
    /* The character whose cells hold column `target`; the end past it. */
    uint64_t byte_at_column(long target) const
    {
        size_t k = static_cast<size_t>(std::upper_bound(columns.begin(), columns.end(), target) - columns.begin());
        return k == 0 ? 0 : k == columns.size() ? text.size() : starts[k - 1];
    }
};

class ColumnSum : public testing::Test {
  protected:
    bool saved_locale = utf8_locale;

    void SetUp() override
    {
        editor_reset();
        ed.show_line_numbers = false;
        ed.explorer_open = false;
        ed.text_rows = 20;
        ed.screen_cols = 80;
    }
    void TearDown() override
    {
        editor_reset();
        utf8_locale = saved_locale;
        setlocale(LC_CTYPE, "C");
    }
};

/* Compares the editor's columns on line 0 with the model's; says where
 * they first differ. */
void expect_columns(model_line &m, std::mt19937 &rng, const std::string &step)
{
    ASSERT_EQ(doc_store_check(), nullptr) << step;
    m.measure();
    /* The end first, so that the sums are made by a walk over everything. */
    ed.cursor_line = 0;
    ed.cursor_col = static_cast<int>(m.text.size());
    const long end_column = m.columns.back();
    ASSERT_EQ(cursor_display_column(), end_column) << step << ": the end's column";
    for (int k = 0; k < 24; k++) {
        const size_t c = rng() % m.starts.size();
        ed.cursor_col = static_cast<int>(m.starts[c]);
        ASSERT_EQ(cursor_display_column(), m.columns[c]) << step << ": column of byte " << m.starts[c];
    }
    for (int k = 0; k < 12; k++) {
        ed.col_offset = static_cast<int>(rng() % (end_column + 8));
        const int x = static_cast<int>(rng() % 80);
        int line = -1, col = -1;
        screen_to_document(x, 0, &line, &col);
        ASSERT_EQ(static_cast<uint64_t>(col), m.byte_at_column(ed.col_offset + x))
            << step << ": cell " << x << " with " << ed.col_offset << " columns scrolled out";
    }
    ed.col_offset = 0;
}

} // namespace

TEST_F(ColumnSum, RandomEditsOnALongLineKeepTheModelsColumns)
{
    for (bool utf8 : {true, false}) {
        utf8_locale = utf8;
        ASSERT_NE(setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C"), nullptr);
        editor_reset();
        std::mt19937 rng(utf8 ? 21 : 12);
        model_line m;
        for (int k = 0; k < 200; k++)
            m.text += fragments[rng() % std::size(fragments)];
        doc_load({m.text});
        doc_store_set_piece_max(tiny_piece);
        m.measure();
        ASSERT_GT(doc_line_chunk(0, m.text.size()).from, 0u) << "the line spans several chunks";
        undo_snapshot saved{};
        std::string saved_text;
        for (int step = 0; step < 250; step++) {
            const std::string where = std::string(utf8 ? "UTF-8" : "bytes") + ", step " + std::to_string(step);
            const uint64_t a = m.starts[rng() % m.starts.size()], b = m.starts[rng() % m.starts.size()];
            const uint64_t lo = a < b ? a : b, hi = a < b ? b : a;
            switch (rng() % 6) {
            case 0:
            case 1: {
                const std::string add = fragments[rng() % std::size(fragments)];
                ASSERT_EQ(doc_splice(0, lo, 0, add.data(), add.size()), DOC_OK) << where;
                m.text.insert(lo, add);
                break;
            }
            case 2:
                if (hi - lo < 200) {
                    ASSERT_EQ(doc_splice(0, lo, hi - lo, nullptr, 0), DOC_OK) << where;
                    m.text.erase(lo, hi - lo);
                }
                break;
            case 3:
                /* Split and join again: the halves share their pieces. */
                ASSERT_EQ(doc_split_line(0, lo), DOC_OK) << where;
                ASSERT_EQ(doc_merge_lines(0, lo, 1, 0), DOC_OK) << where;
                break;
            case 4:
                doc_store_release(&saved);
                doc_store_capture(&saved);
                saved_text = m.text;
                break;
            case 5:
                if (saved.lines) {
                    doc_store_restore(&saved);
                    m.text = saved_text;
                }
                break;
            }
            expect_columns(m, rng, where);
            if (HasFatalFailure())
                break;
        }
        doc_store_release(&saved);
    }
}

/* A line longer than a chunk, loaded in parts as a file is: its pieces
 * are noted on the way, and End, the columns far along it and the cells
 * far right are the model's. */
TEST_F(ColumnSum, LoadedLongLineIsNotedWithTheRightColumns)
{
    for (bool utf8 : {true, false}) {
        utf8_locale = utf8;
        ASSERT_NE(setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C"), nullptr);
        editor_reset();
        std::mt19937 rng(7);
        model_line m;
        /* Pieces of plain text and tabs, then pieces of every kind. */
        while (m.text.size() < 768 * 1024)
            m.text += "\tint x = 1;\t\tword ";
        while (m.text.size() < 1536 * 1024)
            m.text += "\tint x = 1; /* \xC3\xA9\xE4\xB8\xAD */ e\xCC\x81 \x01 word\t\tword ";
        doc_store_set_piece_max(4096); /* chunks of 256 KiB */
        ASSERT_EQ(doc_insert_line(0, "", 0), DOC_OK);
        for (uint64_t from = 0; from < m.text.size(); from += 100000) {
            const uint64_t n = std::min<uint64_t>(100000, m.text.size() - from);
            ASSERT_EQ(doc_splice(0, from, 0, m.text.data() + from, n), DOC_OK);
            walk_note_line(0, from);
        }
        ASSERT_GT(doc_line_chunk(0, m.text.size()).from, 0u) << "the line spans several chunks";
        expect_columns(m, rng, utf8 ? "UTF-8" : "bytes");
    }
}
