/*
 * invariants.h - what must hold of the editor state between any two
 * operations, whatever failed on the way.
 *
 * The document: `line_count` records, each readable, its text NUL-ended at
 * its size, the store's own invariants, and the classes of the lines on
 * screen `size` bytes long - every byte is touched, so that under
 * AddressSanitizer a record whose size does not match its blocks is
 * reported. The cursor, and the
 * selection while one is active, lie inside the document (a document
 * without lines has only position 0, 0). The undo history keeps
 * 0 <= undo_pos <= undo_count <= 20 with the slots above undo_count empty.
 * The search, sidebar and menu fields are in their ranges.
 *
 * Header only and free of GoogleTest, so the fuzz targets use it too.
 */
#pragma once

#include "document.h"
#include "utf8.h"
#include "zorva.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace invariants {

/* Whether (line, col) is a position of the document. */
inline bool position_inside(int line, int col)
{
    if (ed.line_count == 0)
        return line == 0 && col == 0;
    text_line ln = doc_line(line);
    return ln.chars && col >= 0 && static_cast<uint64_t>(col) <= ln.size;
}

/* Whether byte `at` of line i starts a character, judged on the bytes
 * around it (the line may be held in pieces). */
inline bool cursor_on_boundary(int i, uint64_t at, uint64_t size)
{
    const uint64_t context = 16;
    uint64_t from = at > context ? at - context : 0;
    char window[2 * context];
    uint64_t n = doc_line_read(i, from, size - from < 2 * context ? size - from : 2 * context, window);
    return at >= size || utf8_is_boundary(window, n, at - from);
}

/* Empty when every invariant holds; otherwise what broke. */
inline std::string check()
{
    if (ed.line_count < 0)
        return "negative line_count";
    if ((ed.line_count == 0) != (ed.lines == nullptr))
        return "line storage present without lines, or lines without storage";
    volatile unsigned char sink = 0;
    for (int i = 0; i < ed.line_count; i++) {
        text_line ln = doc_line(i);
        if (!ln.chars)
            return "line " + std::to_string(i) + " missing";
        for (uint64_t at = 0; at < ln.size;) {
            line_piece p = doc_line_piece(i, at);
            if (!p.chars || p.from != at || p.size == 0)
                return "line " + std::to_string(i) + ": no piece at byte " + std::to_string(at);
            for (uint64_t j = 0; j < p.size; j++)
                sink = sink ^ static_cast<unsigned char>(p.chars[j]);
            if (p.chars[p.size] != '\0' && p.from + p.size == ln.size)
                return "line " + std::to_string(i) + ": no NUL at its size";
            at += p.size;
        }
        if (ln.chars[ln.piece_size] != '\0')
            return "line " + std::to_string(i) + ": no NUL after its first piece";
    }
    if (doc_line(ed.line_count).chars != nullptr)
        return "a line past line_count is readable";
    if (const char *why = doc_store_check())
        return std::string("line storage: ") + why;
    /* The classes of the lines on screen, as drawing asks for them. */
    for (int i = ed.row_offset; i >= 0 && i < ed.line_count && i < ed.row_offset + ed.text_rows; i++) {
        const unsigned char *hl = highlight_classes(i, 0, UINT64_MAX);
        for (uint64_t j = 0; hl && j < doc_line(i).size; j++) {
            if (hl[j] > HL_PREPROC)
                return "line " + std::to_string(i) + ": highlight class out of range";
            sink = sink ^ hl[j];
        }
    }

    if (!position_inside(ed.cursor_line, ed.cursor_col))
        return "cursor " + std::to_string(ed.cursor_line) + ":" + std::to_string(ed.cursor_col) +
               " outside the document of " + std::to_string(ed.line_count) + " lines";
    if (text_line ln = doc_line(ed.cursor_line);
        ln.chars && !cursor_on_boundary(ed.cursor_line, static_cast<uint64_t>(ed.cursor_col), ln.size))
        return "cursor " + std::to_string(ed.cursor_line) + ":" + std::to_string(ed.cursor_col) +
               " inside a character";
    if (ed.selecting && !(position_inside(ed.sel_anchor_line, ed.sel_anchor_col) &&
                          position_inside(ed.sel_end_line, ed.sel_end_col)))
        return "selection end outside the document";
    if (ed.row_offset < 0 || ed.col_offset < 0)
        return "negative view offset";

    if (!(0 <= ed.undo_pos && ed.undo_pos <= ed.undo_count && ed.undo_count <= UNDO_SLOTS))
        return "undo counters " + std::to_string(ed.undo_pos) + "/" + std::to_string(ed.undo_count);
    for (int s = ed.undo_count; s < UNDO_SLOTS; s++)
        if (ed.undo_stack[s].lines)
            return "undo slot " + std::to_string(s) + " above undo_count holds lines";

    if ((ed.search_last_line == -1) != (ed.search_last_col == -1))
        return "only one of the last search position's fields is set";
    if (ed.search_active && !ed.search_pattern)
        return "search colouring on without a pattern";
    if (ed.search_pattern && ed.search_pattern[0] == '\0')
        return "empty search pattern";

    if (ed.explorer_visible_count < 0 || (ed.explorer_visible_count > 0 && !ed.explorer_visible))
        return "sidebar list count without a list";
    if (ed.explorer_visible_count > 0 &&
        (ed.explorer_selected < 0 || ed.explorer_selected >= ed.explorer_visible_count))
        return "sidebar highlight outside the list";
    if (ed.explorer_scroll < 0)
        return "negative sidebar scroll";
    for (int i = 0; i < ed.explorer_visible_count; i++)
        if (!ed.explorer_visible[i] || !ed.explorer_visible[i]->name)
            return "sidebar list entry " + std::to_string(i) + " missing";

    if (ed.menu_item < 0 || ed.menu_item > 1)
        return "menu item out of range";
    if (strnlen(ed.status_msg, sizeof ed.status_msg) >= sizeof ed.status_msg)
        return "message not NUL-terminated";
    (void)sink;
    return "";
}

} // namespace invariants
