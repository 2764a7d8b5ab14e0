/*
 * render.cpp - drawing the whole screen.
 *
 * refresh_screen is the only drawing entry point. It brings the viewport up
 * to date and redraws every region from scratch: the sidebar (drawn by the
 * explorer), the text rows with their gutter and colours, the status bar,
 * the message bar, the clock and the context menu; then it puts the
 * terminal cursor on the document cursor. curses sends only the cells that
 * changed. Everything that came from a file, a file name or a message goes
 * through draw_text.cpp (draw_bytes, or the runs of cells that make up a
 * text row), which never sends a control byte raw.
 */
#include "document.h"
#include "line_reader.h"
#include "utf8.h"
#include "zalloc.h"
#include "zorva.h"

#include <curses.h>

#include <cstring>
#include <ctime>

/* A normalised selection: start inclusive, end exclusive. */
struct sel_range {
    int start_line, start_col;
    int end_line, end_col;
};

static sel_range selection_range()
{
    sel_range r{ed.sel_anchor_line, ed.sel_anchor_col, ed.sel_end_line, ed.sel_end_col};
    if (r.start_line > r.end_line || (r.start_line == r.end_line && r.start_col > r.end_col)) {
        r = sel_range{ed.sel_end_line, ed.sel_end_col, ed.sel_anchor_line, ed.sel_anchor_col};
    }
    return r;
}

/* Whether byte j of line L lies inside the selection. */
static bool byte_selected(const sel_range &r, int line, uint64_t j)
{
    if (!ed.selecting || line < r.start_line || line > r.end_line)
        return false;
    bool after_start = line > r.start_line || j >= static_cast<uint64_t>(r.start_col);
    bool before_end = line < r.end_line || j < static_cast<uint64_t>(r.end_col);
    return after_start && before_end;
}

/* The colour pair of the character that starts at byte j of line L. */
static int char_pair(const unsigned char *classes, int line, uint64_t j, const sel_range &sel)
{
    if (byte_selected(sel, line, j))
        return HL_SELECTION;
    if (ed.syntax)
        return hl_color_pair(classes ? classes[j] : static_cast<unsigned char>(HL_NORMAL));
    return 0;
}

/* Columns the character at the walk takes when it starts at column x. */
static long walk_columns_at(line_walk *w, long x, const char **bytes, utf8_char *c)
{
    *c = walk_char(w, bytes);
    return c->kind == UTF8_TAB ? TAB_STOP - (x % TAB_STOP) : c->width;
}

/* Moves the walk over the characters that start left of display column
 * `limit`, x keeping the column of the character it stands on. */
static void walk_to_column(line_walk *w, long *x, long limit)
{
    while (w->at < w->r.size && *x < limit) {
        if (walk_plain_ascii(w)) {
            (*x)++;
            w->at++;
            continue;
        }
        const char *bytes;
        utf8_char c;
        *x += walk_columns_at(w, *x, &bytes, &c);
        w->at += c.len;
    }
}

/*
 * Adds document line L to the row's run of cells, using at most `width`
 * cells. x is the display column where a character starts: a tab reaches
 * to the next tab stop, any other character takes its own width (1 or 2).
 * The characters that start left of `col_offset` are only measured, and a
 * character that starts there but reaches into view leaves its cells
 * blank; a wide character with one cell left at the right edge shows a
 * blank there. The line is walked piece by piece from its start and only
 * up to the right edge, and the highlighter is asked for the classes of
 * the bytes up to there only, so a long line costs what its shown part
 * and the part left of it cost. A character takes the colour of its first
 * byte (its highlight class, or the selection's); so do the blanks of a
 * tab.
 */
static void draw_line(int line, int width, const sel_range &sel, bool colour)
{
    line_walk w;
    if (!walk_open(&w, line, 0))
        return;
    long x = 0;
    walk_to_column(&w, &x, ed.col_offset);
    const unsigned char *classes = nullptr;
    if (colour && ed.syntax) {
        line_walk shown = w;
        long shown_x = x;
        walk_to_column(&shown, &shown_x, ed.col_offset + width);
        classes = highlight_classes(line, shown.at);
    }
    long cut = x - ed.col_offset; /* cells of a character cut by the left edge */
    if (w.at < w.r.size && cut > 0)
        draw_run_blanks(static_cast<int>(cut < width ? cut : width), 0);
    while (w.at < w.r.size) {
        long screen_x = x - ed.col_offset;
        if (screen_x >= width)
            break;
        if (walk_plain_ascii(&w)) {
            draw_run_ascii(walk_byte(&w), colour ? char_pair(classes, line, w.at, sel) : 0);
            x++;
            w.at++;
            continue;
        }
        const char *bytes;
        utf8_char c;
        long cw = walk_columns_at(&w, x, &bytes, &c);
        int pair = colour ? char_pair(classes, line, w.at, sel) : 0;
        int room = width - static_cast<int>(screen_x);
        if (c.kind == UTF8_TAB)
            draw_run_blanks(static_cast<int>(cw < room ? cw : room), pair);
        else
            draw_run_char(bytes, c, room, pair);
        x += cw;
        w.at += c.len;
    }
}

void draw_rows()
{
    if (ed.explorer_open)
        explorer_draw();
    int side = sidebar_width();
    int gutter = gutter_width();
    int width = ed.screen_cols - side - gutter;
    bool colour = has_colors();
    sel_range sel = selection_range();

    for (int r = 0; r < ed.text_rows; r++) {
        move(r, side);
        clrtoeol();
        int line = ed.row_offset + r;
        if (line >= ed.line_count || !doc_line(line).chars)
            continue;
        /* The gutter and the text go out as one run per row. */
        draw_run_begin(r, side);
        if (ed.show_line_numbers) {
            char number[24];
            int len = snprintf(number, sizeof number, "%*d ", gutter - 1, line + 1);
            int room = ed.screen_cols - side;
            for (int k = 0; k < len && k < room; k++)
                draw_run_ascii(number[k], colour ? 1 : 0);
        }
        if (width > 0)
            draw_line(line, width, sel, colour);
        draw_run_end();
    }
}

void draw_status_bar()
{
    int side = sidebar_width();
    int row = ed.text_rows;
    move(row, 0);
    clrtoeol();
    int width = ed.screen_cols - side;
    int name_room = width - 15;
    if (name_room < 0)
        name_room = 0;

    /* The name is cut to name_room columns, at a character boundary. */
    attron(A_REVERSE);
    const char *name = ed.filename ? ed.filename : "[No Name]";
    int used = draw_bytes(row, side, name, strlen(name), name_room);
    draw_printf(row, side + used, width - used, " - %d lines %s", ed.line_count, ed.dirty ? "(modified)" : "");
    char pos[80];
    int len = snprintf(pos, sizeof pos, "%d/%d", ed.cursor_line + 1, ed.line_count);
    if (len > 0 && len <= width)
        draw_bytes(row, ed.screen_cols - len, pos, static_cast<size_t>(len), len);
    attroff(A_REVERSE);
}

void draw_message_bar()
{
    int side = sidebar_width();
    int row = ed.text_rows + 1;
    move(row, 0);
    clrtoeol();
    if (time(nullptr) - ed.status_msg_time > MESSAGE_LIFETIME)
        return;
    draw_bytes(row, side, ed.status_msg, strlen(ed.status_msg), ed.screen_cols - side);
}

void draw_clock()
{
    char clock[6];
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local))
        return;
    size_t len = strftime(clock, sizeof clock, "%H:%M", &local);
    if (len == 0 || static_cast<int>(len) > ed.screen_cols)
        return;
    draw_bytes(0, ed.screen_cols - static_cast<int>(len), clock, len, static_cast<int>(len));
}

void refresh_screen()
{
    scroll_to_cursor();
    draw_rows();
    draw_status_bar();
    draw_message_bar();
    draw_clock();
    draw_context_menu();
    move(ed.cursor_line - ed.row_offset, sidebar_width() + cursor_display_column() - ed.col_offset);
    /* The terminal library allocates while it updates the screen: it gets
     * the reserve's room for that, and the reserve is taken again after. */
    zalloc_reserve_release();
    refresh();
    zalloc_reserve_take();
}
