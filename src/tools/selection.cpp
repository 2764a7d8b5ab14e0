/*
 * selection.cpp - selecting text and copying it.
 *
 * A selection runs from the anchor (where it was started) to the moving
 * end; either may come first in the document. Ctrl+K starts one at the
 * cursor and, pressed again, copies it to the clipboard; Ctrl+A and the
 * context menu's "Select All" select the whole document. The main loop
 * moves the end with the cursor keys and mouse drags.
 */
#include "clipboard.h"
#include "document.h"
#include "tools.h"


void selection_bounds(int *sl, int *sc, int *el, int *ec)
{
    int al = ed.sel_anchor_line, ac = ed.sel_anchor_col;
    int bl = ed.sel_end_line, bc = ed.sel_end_col;
    if (al > bl || (al == bl && ac > bc)) {
        *sl = bl, *sc = bc, *el = al, *ec = ac;
    } else {
        *sl = al, *sc = ac, *el = bl, *ec = bc;
    }
}

/* Where position (line, col) lies in the document's text as copies read
 * it (a line feed after every line); a line after the last one counts as
 * the end of the text, and one before the first as its start. */
static uint64_t selection_offset(int line, int col)
{
    if (line < 0)
        return 0;
    return doc_text_offset(line, col < 0 ? 0 : static_cast<uint64_t>(col));
}

size_t selection_span(doc_read_pos *from)
{
    int sl, sc, el, ec;
    selection_bounds(&sl, &sc, &el, &ec);
    uint64_t start = selection_offset(sl, sc);
    uint64_t end = selection_offset(el, ec);
    if (end <= start || sl >= ed.line_count)
        return 0;
    if (sl < 0) {
        *from = doc_read_pos{0, 0};
    } else {
        text_line line = doc_line(sl);
        uint64_t col = sc < 0 ? 0 : static_cast<uint64_t>(sc);
        *from = doc_read_pos{static_cast<uint64_t>(sl), col < line.size ? col : line.size};
    }
    return static_cast<size_t>(end - start);
}

/* Begins a selection at the cursor. */
void start_selection()
{
    ed.selecting = true;
    ed.sel_anchor_line = ed.sel_end_line = ed.cursor_line;
    ed.sel_anchor_col = ed.sel_end_col = ed.cursor_col;
    set_status_message("Selection mode active. Move cursor to select, press Ctrl+K to copy.");
}

/*
 * Copies the selected text to the clipboard and ends the selection. With
 * nothing selected the selection stays. The text is not gathered here:
 * the clipboard reads it from the document as the roads take it.
 */
void copy_selection()
{
    doc_read_pos from;
    size_t length = ed.selecting ? selection_span(&from) : 0;
    if (length == 0) {
        set_status_message("No text selected to copy.");
        return;
    }
    /* Tells on the message bar what became of the copy: copied, not
     * copied, or nothing yet while a program is being fed. */
    clipboard_copy(from, length);

    ed.selecting = false;
    update_all_highlights();
    refresh_screen();
}

/* Selects the whole document; the cursor stays where it is. */
void select_all()
{
    if (ed.line_count <= 0)
        return;
    text_line last = doc_line(ed.line_count - 1);
    ed.selecting = true;
    ed.sel_anchor_line = 0;
    ed.sel_anchor_col = 0;
    ed.sel_end_line = ed.line_count - 1;
    ed.sel_end_col = last.chars ? static_cast<int>(last.size) : 0;
    set_status_message("All text selected. Press Ctrl+K to copy.");
    update_all_highlights();
    refresh_screen();
}
