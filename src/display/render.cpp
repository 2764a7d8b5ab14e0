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

/* The highlight classes of line L, one per byte, or null when there are
 * none (no memory): the one place drawing asks the highlighter for them. */
static const unsigned char *line_classes(int line)
{
    return highlight_classes(line);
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

/*
 * Adds document line L to the row's run of cells, using at most `width`
 * cells. x is the display column where a character starts: a tab reaches
 * to the next tab stop, any other character takes its own width (1 or 2).
 * The characters that start left of `col_offset` are only measured, and a
 * character that starts there but reaches into view leaves its cells
 * blank; a wide character with one cell left at the right edge shows a
 * blank there. The walk stops at the right edge, so only the part of the
 * line up to it is read. A character takes the colour of its first byte
 * (its highlight class, or the selection's); so do the blanks of a tab.
 */
static void draw_line(int line, int width, const sel_range &sel, bool colour)
{
    text_line ln = doc_line(line);
    const unsigned char *classes = colour && ed.syntax ? line_classes(line) : nullptr;
    long x = 0;
    uint64_t j = 0;
    while (j < ln.size && x < ed.col_offset) {
        if (utf8_plain_ascii(ln.chars, ln.size, j)) {
            x++;
            j++;
            continue;
        }
        utf8_char c = utf8_char_at(ln.chars, ln.size, j);
        x += c.kind == UTF8_TAB ? TAB_STOP - (x % TAB_STOP) : c.width;
        j += c.len;
    }
    long cut = x - ed.col_offset; /* cells of a character cut by the left edge */
    if (j < ln.size && cut > 0)
        draw_run_blanks(static_cast<int>(cut < width ? cut : width), 0);
    while (j < ln.size) {
        if (utf8_plain_ascii(ln.chars, ln.size, j)) {
            if (x - ed.col_offset >= width)
                break;
            draw_run_ascii(ln.chars[j], colour ? char_pair(classes, line, j, sel) : 0);
            x++;
            j++;
            continue;
        }
        utf8_char c = utf8_char_at(ln.chars, ln.size, j);
        long w = c.kind == UTF8_TAB ? TAB_STOP - (x % TAB_STOP) : c.width;
        long screen_x = x - ed.col_offset;
        if (screen_x >= width)
            break;
        int pair = colour ? char_pair(classes, line, j, sel) : 0;
        int room = width - static_cast<int>(screen_x);
        if (c.kind == UTF8_TAB)
            draw_run_blanks(static_cast<int>(w < room ? w : room), pair);
        else
            draw_run_char(ln.chars + j, c, room, pair);
        x += w;
        j += c.len;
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
