/*
 * selection.cpp - selecting text and copying it.
 *
 * A selection runs from the anchor (where it was started) to the moving
 * end; either may come first in the document. Ctrl+K starts one at the
 * cursor and, pressed again, copies it to the clipboard; Ctrl+A and the
 * context menu's "Select All" select the whole document. The main loop
 * moves the end with the cursor keys and mouse drags.
 */
#include "document.h"
#include "tools.h"
#include "zalloc.h"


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

/* The byte range [*from, *to) of line `idx` that lies in the selection
 * from (sl, sc) to (el, ec); empty when to <= from. */
static void selection_line_range(const text_line &line, int64_t idx, int sl, int sc, int el, int ec,
                                 int64_t *from, int64_t *to)
{
    int64_t size = static_cast<int64_t>(line.size);
    *from = idx == sl ? sc : 0;
    *to = idx == el ? ec : size;
    if (*to > size)
        *to = size;
    if (*from < 0)
        *from = 0;
}

/* Walks the selected bytes line by line, with one line break between
 * lines; lines outside the document add nothing, not even a line break.
 * Copies them into `out` when it is given. Returns the byte count. */
static size_t selection_walk(int sl, int sc, int el, int ec, char *out)
{
    size_t count = 0;
    for (int64_t i = sl; i <= el; i++) {
        text_line line = doc_line(static_cast<int>(i));
        if (!line.chars)
            continue;
        int64_t from, to;
        selection_line_range(line, i, sl, sc, el, ec, &from, &to);
        if (to > from) {
            if (out)
                doc_line_read(static_cast<int>(i), static_cast<uint64_t>(from), static_cast<uint64_t>(to - from),
                              out + count);
            count += static_cast<size_t>(to - from);
        }
        if (i < el) {
            if (out)
                out[count] = '\n';
            count++;
        }
    }
    return count;
}

int selection_text(char **text_out, size_t *length_out)
{
    int sl, sc, el, ec;
    selection_bounds(&sl, &sc, &el, &ec);

    size_t count = selection_walk(sl, sc, el, ec, nullptr);
    if (count == 0)
        return SELECTION_TEXT_EMPTY;
    char *text = static_cast<char *>(zmalloc(count + 1));
    if (!text)
        return SELECTION_TEXT_NOMEM;
    selection_walk(sl, sc, el, ec, text);
    text[count] = '\0';
    *text_out = text;
    *length_out = count;
    return SELECTION_TEXT_OK;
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
 * nothing selected, or no memory for the text, the selection stays.
 */
void copy_selection()
{
    if (!ed.selecting) {
        set_status_message("No text selected to copy.");
        return;
    }
    char *text = nullptr;
    size_t length = 0;
    int r = selection_text(&text, &length);
    if (r == SELECTION_TEXT_EMPTY) {
        set_status_message("No text selected to copy.");
        return;
    }
    if (r == SELECTION_TEXT_NOMEM) {
        set_status_message("Copy error: Out of memory for selected text.");
        return;
    }
    /* Takes the text over and tells on the message bar what became of
     * it: copied, still being handed over, or not copied. */
    clipboard_set_text(text, length);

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
