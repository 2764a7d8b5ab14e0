/*
 * cursor.cpp - the cursor, the viewport and the screen geometry.
 *
 * The cursor is a document position (line index, byte index). This file
 * moves it for the cursor keys, keeps it visible by moving the viewport
 * (`row_offset`, `col_offset`), and maps screen cells to document positions
 * and back. Display columns expand a tab to the next multiple of TAB_STOP;
 * every other character (utf8.h) takes its own width, one or two columns.
 * The cursor only ever stands at a character boundary: the keys step over
 * whole characters, and every other move lands on the start of the
 * character it would fall inside. The text area starts right of the
 * sidebar (when open) and the line-number gutter (when shown). Lines are
 * read through line_reader.h, a piece at a time, never copied; a column
 * far along a long line costs a step per run of 64 pieces before it and
 * per piece of its run (their columns are counted once and kept with
 * them) and the bytes of one piece.
 */
#include "document.h"
#include "line_reader.h"
#include "utf8.h"
#include "zorva.h"

#include <curses.h>

#include <climits>

/* Byte count of line i as an int, 0 when the line does not exist. */
static int line_length(int i)
{
    text_line ln = doc_line(i);
    if (!ln.chars)
        return 0;
    return ln.size > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ln.size);
}

/* Display column of byte index `col` within line i: a walk over the
 * characters before it that takes every piece wholly before `col` in one
 * step (walk_piece_span). */
static int display_column(int i, int col)
{
    line_walk w;
    if (!walk_open(&w, i, 0))
        return 0;
    long p = 0;
    walk_columns(&w, &p, static_cast<uint64_t>(col), LONG_MAX);
    return static_cast<int>(p);
}

/* `col` cut to line i's length and moved back to the start of the
 * character it falls inside. */
int cursor_fit_column(int i, int col)
{
    line_reader r;
    if (!reader_open(&r, i) || col <= 0)
        return 0;
    int len = line_length(i);
    if (col > len)
        col = len;
    return static_cast<int>(reader_floor(&r, static_cast<uint64_t>(col)));
}

int sidebar_width()
{
    return ed.explorer_open ? EXPLORER_WIDTH : 0;
}

int gutter_width()
{
    if (!ed.show_line_numbers)
        return 0;
    int digits = 1;
    for (int n = ed.line_count; n >= 10; n /= 10)
        digits++;
    return digits + 1;
}

int cursor_display_column()
{
    if (ed.cursor_line >= ed.line_count)
        return 0;
    return display_column(ed.cursor_line, ed.cursor_col) + gutter_width();
}

void move_cursor(int key)
{
    bool has_line = ed.cursor_line >= 0 && ed.cursor_line < ed.line_count;
    int len = line_length(ed.cursor_line);

    switch (key) {
    case KEY_LEFT:
        if (ed.cursor_col > 0) {
            line_reader r;
            uint64_t at = static_cast<uint64_t>(ed.cursor_col);
            ed.cursor_col = reader_open(&r, ed.cursor_line) ? static_cast<int>(reader_prev(&r, at)) : 0;
        } else if (ed.cursor_line > 0) {
            ed.cursor_line--;
            ed.cursor_col = line_length(ed.cursor_line);
        }
        break;
    case KEY_RIGHT:
        if (has_line && ed.cursor_col < len) {
            line_reader r;
            if (reader_open(&r, ed.cursor_line))
                ed.cursor_col = static_cast<int>(reader_next(&r, static_cast<uint64_t>(ed.cursor_col)));
        } else if (has_line && ed.cursor_col == len && ed.cursor_line < ed.line_count - 1) {
            ed.cursor_line++;
            ed.cursor_col = 0;
        }
        break;
    case KEY_UP:
        if (ed.cursor_line > 0)
            ed.cursor_line--;
        break;
    case KEY_DOWN:
        if (ed.cursor_line < ed.line_count - 1)
            ed.cursor_line++;
        break;
    case KEY_HOME:
        ed.cursor_col = 0;
        break;
    case KEY_END:
        if (has_line)
            ed.cursor_col = len;
        break;
    case KEY_PPAGE:
        for (int n = 0; n < ed.text_rows && ed.cursor_line > 0; n++)
            ed.cursor_line--;
        break;
    case KEY_NPAGE:
        for (int n = 0; n < ed.text_rows && ed.cursor_line < ed.line_count - 1; n++)
            ed.cursor_line++;
        break;
    default:
        break;
    }

    ed.cursor_col = cursor_fit_column(ed.cursor_line, ed.cursor_col);
}

void scroll_to_cursor()
{
    if (ed.cursor_line < ed.row_offset)
        ed.row_offset = ed.cursor_line;
    else if (ed.cursor_line > ed.row_offset + ed.text_rows - 1)
        ed.row_offset = ed.cursor_line - ed.text_rows + 1;
    if (ed.row_offset < 0)
        ed.row_offset = 0;
    int limit = ed.line_count > ed.text_rows ? ed.line_count - ed.text_rows : 0;
    if (ed.row_offset > limit)
        ed.row_offset = limit;

    ed.cursor_col = cursor_fit_column(ed.cursor_line, ed.cursor_col);

    int p = display_column(ed.cursor_line, ed.cursor_col);
    int width = ed.screen_cols - sidebar_width() - gutter_width();
    if (width < 1)
        width = 1; /* no text column at all: keep the cursor's column in view */
    if (p < ed.col_offset)
        ed.col_offset = p;
    if (p >= ed.col_offset + width)
        ed.col_offset = p - width + 1;
}

void screen_to_document(int x, int y, int *line_out, int *col_out)
{
    int line = y + ed.row_offset;
    if (line < 0)
        line = 0;
    if (line >= ed.line_count)
        line = (ed.line_count > 0 ? ed.line_count : 1) - 1;

    int rel = x - (sidebar_width() + gutter_width());
    int column = 0;
    line_walk w;
    if (rel >= 0 && walk_open(&w, line, 0)) {
        long target = static_cast<long>(rel) + ed.col_offset;
        long width = 0;
        while (w.at < w.r.size) {
            /* A piece that ends left of the target holds no character
             * the target falls on. */
            long after;
            uint64_t end;
            if (walk_piece_span(&w, UINT64_MAX, target, width, &after, &end)) {
                width = after;
                w.at = end;
                continue;
            }
            const char *bytes;
            utf8_char c = walk_char(&w, &bytes);
            long cw = columns_at(c, width);
            if (target < width + cw)
                break; /* either cell of a wide character: before it */
            width += cw;
            w.at += c.len;
        }
        column = w.at > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(w.at);
    }
    *line_out = line;
    *col_out = column;
}
