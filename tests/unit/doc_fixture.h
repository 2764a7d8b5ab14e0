/*
 * doc_fixture.h - helpers for the tests of the document, editing and undo:
 * build a document from strings, read it back, and check that it is whole.
 */
#pragma once

#include "document.h"
#include "zalloc.h"
#include "zorva.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using doc_lines = std::vector<std::string>;

/* The whole editor state an edit or an undo can change. */
struct doc_state {
    doc_lines lines;
    int cursor_line, cursor_col, dirty;
    bool operator==(const doc_state &) const = default;
};

inline void PrintTo(const doc_state &s, std::ostream *os)
{
    *os << s.lines.size() << " lines, cursor (" << s.cursor_line << ", " << s.cursor_col << "), dirty " << s.dirty;
}

inline doc_lines doc_read()
{
    doc_lines out;
    for (int i = 0; i < ed.line_count; i++) {
        text_line ln = doc_line(i);
        if (!ln.chars) {
            out.emplace_back("<missing>");
            continue;
        }
        std::string text(ln.size, '\0');
        doc_line_read(i, 0, ln.size, text.data());
        out.push_back(text);
    }
    return out;
}

inline doc_state state_now()
{
    return doc_state{doc_read(), ed.cursor_line, ed.cursor_col, ed.dirty};
}

/* Empties the document, the history, the cursor, the selection and the
 * message. */
inline void editor_reset()
{
    zalloc_fail_at(0);
    doc_append_done();
    undo_clear();
    doc_free_all();
    doc_store_set_piece_max(0);
    ed.cursor_line = ed.cursor_col = 0;
    ed.row_offset = ed.col_offset = 0;
    ed.dirty = 0;
    ed.saved_version = ed.version; /* as after a load: the document is the file */
    ed.selecting = false;
    ed.sel_anchor_line = ed.sel_anchor_col = ed.sel_end_line = ed.sel_end_col = 0;
    ed.status_msg[0] = '\0';
    ed.syntax = nullptr;
}

/* A document of the given lines, nothing in the history. */
inline void doc_load(const doc_lines &lines)
{
    editor_reset();
    for (const std::string &s : lines)
        ASSERT_EQ(doc_insert_line(ed.line_count, s.data(), s.size()), DOC_OK);
}

/* n lines of about 40 bytes, each naming its number. */
inline doc_lines numbered_lines(int n)
{
    doc_lines out;
    for (int i = 0; i < n; i++)
        out.push_back("line " + std::to_string(i) + " of the numbered test document....");
    return out;
}

/* The text of n numbered lines, each ended by `brk`. */
inline std::string numbered_text(int n, const std::string &brk)
{
    std::string s;
    for (const std::string &l : numbered_lines(n))
        s += l + brk;
    return s;
}

/* The document is whole: line_count records, each readable, NUL-ended at
 * its size, and nothing readable past the end; no lines means no store. */
inline void expect_doc_valid()
{
    EXPECT_EQ(ed.line_count == 0, ed.lines == nullptr) << "a document without lines has no store";
    for (int i = 0; i < ed.line_count; i++) {
        text_line ln = doc_line(i);
        ASSERT_NE(ln.chars, nullptr) << "line " << i << " missing";
        EXPECT_EQ(ln.chars[ln.piece_size], '\0') << "line " << i << " size does not match its text";
    }
    EXPECT_EQ(doc_line(ed.line_count).chars, nullptr);
    if (ed.line_count > 0) {
        EXPECT_GE(ed.cursor_line, 0);
        EXPECT_LT(ed.cursor_line, ed.line_count) << "cursor off the document";
        text_line ln = doc_line(ed.cursor_line);
        if (ln.chars) {
            EXPECT_GE(ed.cursor_col, 0);
            EXPECT_LE(static_cast<uint64_t>(ed.cursor_col), ln.size) << "cursor past the end of its line";
        }
    }
}
