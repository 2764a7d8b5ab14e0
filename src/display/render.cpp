/*
 * render.cpp - drawing the whole screen.
 *
 * refresh_screen is the only drawing entry point. It brings the viewport up
 * to date and draws every region: the sidebar (drawn by the explorer), the
 * text rows with their gutter and colours, the status bar, the message
 * bar, the clock and the context menu; then it puts the terminal cursor on
 * the document cursor. A text row or bar whose inputs are the same as at
 * its last drawing is skipped, since curses still holds its cells (see the
 * memos below); curses sends only the cells that changed. Everything that came from a file, a file name or a message goes
 * through draw_text.cpp (draw_bytes, or the runs of cells that make up a
 * text row), which never sends a control byte raw.
 */
#include "document.h"
#include "journal.h"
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

/* The colour pair of the character that starts at byte j of line L;
 * classes[0] is the class of byte `from`, which is j or before it. */
static int char_pair(const unsigned char *classes, uint64_t from, int line, uint64_t j, const sel_range &sel)
{
    if (byte_selected(sel, line, j))
        return HL_SELECTION;
    if (ed.syntax)
        return hl_color_pair(classes ? classes[j - from] : static_cast<unsigned char>(HL_NORMAL));
    return 0;
}

/* Whether the selection covers any byte of line L. */
static bool line_selected(const sel_range &r, int line)
{
    return ed.selecting && line >= r.start_line && line <= r.end_line;
}

/*
 * Adds document line L to the row's run of cells, using at most `width`
 * cells. x is the display column where a character starts: a tab reaches
 * to the next tab stop, any other character takes its own width (1 or 2).
 * The characters that start left of `col_offset` are only measured, and a
 * character that starts there but reaches into view leaves its cells
 * blank; a wide character with one cell left at the right edge shows a
 * blank there. The walk to the left edge takes whole pieces of a long
 * line at a time (walk_columns), then goes up to the right edge a
 * stretch of plain ASCII or a character at a time. The highlighter is
 * asked for the classes of the bytes from the left edge on: up to the
 * line's end when the rest of the line is no longer than the row is
 * wide, so that the row is walked once; else only up to the right edge,
 * found by a walk of its own, so that a long line costs no more than
 * what is in view. A character takes the colour of its first byte (its
 * highlight class, or the selection's); so do the blanks of a tab.
 */
static void draw_line(int line, int width, const sel_range &sel, bool colour)
{
    line_walk w;
    if (!walk_open(&w, line, 0))
        return;
    long x = 0;
    walk_columns(&w, &x, UINT64_MAX, ed.col_offset);
    const unsigned char *classes = nullptr;
    if (colour && ed.syntax) {
        uint64_t upto = w.r.size;
        if (w.r.size - w.at > static_cast<uint64_t>(width)) {
            line_walk shown = w;
            long shown_x = x;
            walk_columns(&shown, &shown_x, UINT64_MAX, ed.col_offset + width);
            upto = shown.at;
        }
        classes = highlight_classes(line, w.at, upto);
    }
    const uint64_t classes_from = w.at;
    /* A stretch of plain text takes its colours from the classes, or is
     * all in one pair (one_pair >= 0); on a row the selection touches,
     * each character's colour is found on its own. */
    const bool selected = colour && line_selected(sel, line);
    const bool by_class = colour && ed.syntax && classes && !selected;
    int one_pair = -1;
    if (!colour || (!selected && !ed.syntax))
        one_pair = 0;
    else if (!selected && !classes)
        one_pair = hl_color_pair(HL_NORMAL);
    long cut = x - ed.col_offset; /* cells of a character cut by the left edge */
    if (w.at < w.r.size && cut > 0)
        draw_run_blanks(static_cast<int>(cut < width ? cut : width), 0);
    while (w.at < w.r.size) {
        long screen_x = x - ed.col_offset;
        if (screen_x >= width)
            break;
        uint64_t plain = walk_plain_run(&w, static_cast<uint64_t>(width - screen_x));
        if (plain > 0) {
            const char *text = walk_text(&w);
            if (by_class) {
                draw_run_text(text, plain, classes + (w.at - classes_from), 0);
            } else if (one_pair >= 0) {
                draw_run_text(text, plain, nullptr, one_pair);
            } else {
                for (uint64_t k = 0; k < plain; k++)
                    draw_run_text(text + k, 1, nullptr, char_pair(classes, classes_from, line, w.at + k, sel));
            }
            x += static_cast<long>(plain);
            w.at += plain;
            continue;
        }
        const char *bytes;
        utf8_char c = walk_char(&w, &bytes);
        long cw = columns_at(c, x);
        int pair = colour ? char_pair(classes, classes_from, line, w.at, sel) : 0;
        int room = width - static_cast<int>(screen_x);
        if (c.kind == UTF8_TAB)
            draw_run_blanks(static_cast<int>(cw < room ? cw : room), pair);
        else
            draw_run_char(bytes, c, room, pair);
        x += cw;
        w.at += c.len;
    }
}

/*
 * What each text row showed when it was last drawn. curses keeps every cell
 * of stdscr between refreshes, so a row whose inputs are all as they were
 * - the same line, with the same bytes and the same open-comment state
 * above it, in the same geometry - already holds the right cells and is
 * left alone: a typed character then costs the redraw of its own row, not
 * of the whole screen. Whatever else may draw over text rows (the sidebar
 * clears whole rows, the menu and the selection and search colours change
 * cells) makes every row be drawn, this time and the next. Lines longer
 * than a memo holds, or held in pieces, are drawn every time.
 */
enum { ROW_MEMO_BYTES = 512 };
struct row_memo {
    bool valid;
    int line;        /* the document line shown, or -1 for a blank row */
    int start_flag;  /* the open-comment state the line was coloured from */
    int end_flag;    /* the state the line ends in, or -1 when not known */
    int clock_len;   /* the clock drawn over the row's end (row 0 only) */
    char clock[6];
    uint64_t size;
    char bytes[ROW_MEMO_BYTES];
};

/* Everything every row's drawing depends on besides its own line. */
struct view_memo {
    int rows, cols, max_y, max_x;
    int side, gutter, col_offset;
    bool colour;
    const syntax_def *syntax;
    bool operator==(const view_memo &) const = default;
};

static row_memo *row_memos;
static int row_memo_count;
static view_memo drawn_view;
/* The last draw_rows left row 0 as it was, the clock over its end
 * included. */
static bool first_row_kept;

/* The clock as the coming refresh draws it (clock_len 0: not drawn). */
static char clock_text[6];
static int clock_len;

/* Makes room for one memo per text row, all invalid; false when there is
 * no memory for them (then every row is drawn every time). */
static bool row_memos_fit(int rows)
{
    if (rows != row_memo_count) {
        zfree(row_memos);
        row_memos = nullptr;
        row_memo_count = 0;
        if (rows <= 0)
            return false;
        row_memos = static_cast<row_memo *>(zmalloc(sizeof(row_memo) * static_cast<size_t>(rows)));
        if (!row_memos)
            return false;
        row_memo_count = rows;
        for (int r = 0; r < rows; r++)
            row_memos[r].valid = false;
    }
    return true;
}

/* Whether screen row r, about to show `line` (with `ln` its text, or -1
 * for a blank row) from open-comment state `start`, shows exactly that
 * already. */
static bool row_unchanged(int r, int line, const text_line &ln, int start)
{
    const row_memo &m = row_memos[r];
    if (!m.valid || m.line != line)
        return false;
    if (r == 0 && (m.clock_len != clock_len || memcmp(m.clock, clock_text, sizeof clock_text) != 0))
        return false;
    if (line < 0)
        return true;
    /* A line now held in pieces has only its first piece at ln.chars:
     * it is not compared (and so is drawn), as row_remember would not
     * keep it either. */
    return m.start_flag == start && m.size == ln.size && ln.piece_size == ln.size &&
           memcmp(m.bytes, ln.chars, ln.size) == 0;
}

/* Records what screen row r now shows; a line the memo cannot hold leaves
 * it invalid. */
static void row_remember(int r, int line, const text_line &ln, int start)
{
    row_memo &m = row_memos[r];
    m.valid = line < 0 || (ln.size <= ROW_MEMO_BYTES && ln.piece_size == ln.size);
    m.line = line;
    m.start_flag = start;
    m.end_flag = -1;
    m.clock_len = clock_len;
    memcpy(m.clock, clock_text, sizeof clock_text);
    m.size = 0;
    if (line >= 0 && m.valid) {
        m.size = ln.size;
        memcpy(m.bytes, ln.chars, ln.size);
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

    view_memo view{ed.text_rows, ed.screen_cols, getmaxy(stdscr), getmaxx(stdscr), side, gutter, ed.col_offset,
                   colour, ed.syntax};
    bool overdrawn = ed.explorer_open || ed.selecting || ed.search_active || ed.menu_open;
    bool memo = row_memos_fit(ed.text_rows) && !overdrawn && view == drawn_view;
    drawn_view = view;

    /* The state the line of the row above ends in, when a memo knows it:
     * a line with the same bytes coloured from the same state ends in the
     * same state, so rows below an edit need not be classified again. */
    int known_end = -1;
    first_row_kept = false;
    for (int r = 0; r < ed.text_rows; r++) {
        int line = ed.row_offset + r;
        text_line ln = doc_line(line);
        if (line >= ed.line_count || !ln.chars)
            line = -1;
        /* The colours of a line start from the state the line above ends in. */
        int start = 0;
        if (line > 0 && colour && ed.syntax) {
            if (r > 0 && known_end >= 0) {
                start = known_end;
            } else {
                start = highlight_open_comment(line - 1);
                if (r > 0 && row_memo_count == ed.text_rows)
                    row_memos[r - 1].end_flag = start;
            }
        }
        known_end = -1;
        if (memo && row_unchanged(r, line, ln, start)) {
            known_end = row_memos[r].end_flag;
            first_row_kept = first_row_kept || r == 0;
            continue;
        }
        move(r, side);
        clrtoeol();
        if (row_memo_count == ed.text_rows) {
            if (overdrawn)
                row_memos[r].valid = false;
            else
                row_remember(r, line, ln, start);
        }
        if (line < 0)
            continue;
        /* The gutter and the text go out as one run per row. */
        draw_run_begin(r, side);
        if (ed.show_line_numbers) {
            char number[24];
            int len = snprintf(number, sizeof number, "%*d ", gutter - 1, line + 1);
            int room = ed.screen_cols - side;
            if (len > room)
                len = room;
            if (len > 0)
                draw_run_text(number, static_cast<size_t>(len), nullptr, colour ? 1 : 0);
        }
        if (width > 0)
            draw_line(line, width, sel, colour);
        draw_run_end();
    }
}

/*
 * What a bar row showed when it was last drawn, kept as the bytes of
 * everything its drawing depends on: a bar whose inputs are as they were
 * still holds the right cells (see the row memos) and is not drawn again.
 * Inputs longer than the memo are drawn every time.
 */
enum { BAR_MEMO_BYTES = 1024 };
struct bar_memo {
    bool valid;
    size_t len;
    char key[BAR_MEMO_BYTES];
};
static bar_memo status_memo, message_memo;

/* Whether the bar's inputs - the `head_len` bytes at `head` followed by
 * the string `text` - are those it was last drawn from; when not, they
 * are remembered for the drawing that follows. */
static bool bar_unchanged(bar_memo *m, const void *head, size_t head_len, const char *text)
{
    size_t text_len = strlen(text);
    if (head_len + text_len > BAR_MEMO_BYTES) {
        m->valid = false;
        return false;
    }
    if (m->valid && m->len == head_len + text_len && memcmp(m->key, head, head_len) == 0 &&
        memcmp(m->key + head_len, text, text_len) == 0)
        return true;
    memcpy(m->key, head, head_len);
    memcpy(m->key + head_len, text, text_len);
    m->len = head_len + text_len;
    m->valid = true;
    return false;
}

void draw_status_bar()
{
    int side = sidebar_width();
    int row = ed.text_rows;
    const char *name = ed.filename ? ed.filename : "[No Name]";
    /* The terminal's size counts too: a terminal made too short for the
     * bar and grown again holds blanks where the bar was. */
    const int head[] = {side, row, ed.screen_cols, getmaxy(stdscr), getmaxx(stdscr), ed.line_count,
                        ed.dirty ? 1 : 0, ed.cursor_line};
    if (bar_unchanged(&status_memo, head, sizeof head, name))
        return;
    move(row, 0);
    clrtoeol();
    int width = ed.screen_cols - side;
    int name_room = width - 15;
    if (name_room < 0)
        name_room = 0;

    /* The name is cut to name_room columns, at a character boundary. */
    attron(A_REVERSE);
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
    bool shown = time(nullptr) - ed.status_msg_time <= MESSAGE_LIFETIME;
    const int head[] = {side, row, ed.screen_cols, getmaxy(stdscr), getmaxx(stdscr), shown ? 1 : 0};
    if (bar_unchanged(&message_memo, head, sizeof head, shown ? ed.status_msg : ""))
        return;
    move(row, 0);
    clrtoeol();
    if (!shown)
        return;
    draw_bytes(row, side, ed.status_msg, strlen(ed.status_msg), ed.screen_cols - side);
}

/* Forgets what every row and bar showed: something was drawn over them. */
static void memos_forget()
{
    for (int r = 0; r < row_memo_count; r++)
        row_memos[r].valid = false;
    status_memo.valid = false;
    message_memo.valid = false;
}

/* Reads the clock into clock_text ("HH:MM"), or clock_len 0 when it
 * cannot be read or does not fit on the screen. The local time is worked
 * out again only when the second changes: the text is a function of the
 * second alone, and a refresh comes with every key. */
static void clock_read()
{
    static time_t read_at = -1;
    static char text[6];
    static size_t len;
    time_t now = time(nullptr);
    if (now != read_at) {
        read_at = now;
        struct tm local;
        len = localtime_r(&now, &local) ? strftime(text, sizeof text, "%H:%M", &local) : 0;
        if (len == 0)
            read_at = -1; /* tried again at the next refresh */
    }
    clock_len = 0;
    memset(clock_text, 0, sizeof clock_text);
    if (len == 0 || static_cast<int>(len) > ed.screen_cols)
        return;
    memcpy(clock_text, text, len);
    clock_len = static_cast<int>(len);
}

/* Draws the clock as clock_read last read it: its digits and colon as one
 * run of plain cells, the same cells draw_bytes would make under plain
 * attributes in one call instead of five. */
static void clock_draw()
{
    if (clock_len <= 0)
        return;
    int col = ed.screen_cols - clock_len;
    attr_t in_force = 0;
    short pair = 0;
    attr_get(&in_force, &pair, nullptr);
    bool plain = in_force == A_NORMAL && pair == 0 && col >= 0 && ed.screen_cols <= COLS;
    for (int k = 0; plain && k < clock_len; k++)
        plain = clock_text[k] > 32 && clock_text[k] < 127;
    if (!plain) {
        draw_bytes(0, col, clock_text, static_cast<size_t>(clock_len), clock_len);
        return;
    }
    draw_run_begin(0, col);
    for (int k = 0; k < clock_len; k++)
        draw_run_ascii(clock_text[k], 0);
    draw_run_end();
}

void draw_clock()
{
    clock_read();
    clock_draw();
}

void refresh_screen()
{
    /* What the screen is about to show is in the journal first. */
    journal_write_pending();
    scroll_to_cursor();
    /* Read once, before the rows: row 0 is drawn again when the clock
     * over its end changes or goes. */
    clock_read();
    draw_rows();
    draw_status_bar();
    draw_message_bar();
    /* A row 0 left as it was still shows this clock. */
    if (!first_row_kept)
        clock_draw();
    if (ed.menu_open) {
        draw_context_menu();
        memos_forget(); /* the menu covers rows and the status bar */
    }
    move(ed.cursor_line - ed.row_offset, sidebar_width() + cursor_display_column() - ed.col_offset);
    /* The terminal library allocates while it updates the screen: it gets
     * the reserve's room for that, and the reserve is taken again after. */
    zalloc_reserve_release();
    refresh();
    zalloc_reserve_take();
}
