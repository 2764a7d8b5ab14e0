/*
 * draw_text.cpp - the one path that puts text from files, file names and
 * messages on the screen.
 *
 * Text is divided into characters as utf8.h divides them. Under a
 * UTF-8 locale a well-formed character is written as itself, with the
 * marks that join it, in its one or two cells. Everything else is drawn one
 * byte to one cell, as the editor always has: printable ASCII as itself,
 * bytes 160-255 as the Latin-1 character of the same value (a wide
 * character, so ncursesw encodes it for the terminal's locale). Control
 * bytes - 0-31, 127 and the C1 range 128-159 - would act on the terminal if
 * written raw, and curses' own forms for them ("^A", "M-x") take several
 * cells, so each is drawn as one reverse-video letter instead: the
 * caret-notation letter (byte 1 as 'A', 27 as '[', 127 as '?'); a C1 byte
 * shows the letter of the byte 128 below it, reverse and underlined so it
 * is told apart from the C0 byte. A C1 control encoded as UTF-8 shows the
 * same stand-in; the other characters that are invisible or reorder text
 * (bidirectional controls, format characters) show as a reverse underlined
 * '?'. None of them is ever written to the terminal.
 *
 * Short texts (names, messages) are drawn one cell per call; the text rows,
 * which make up most of the screen, are built as runs of cells and put out
 * a row at a time.
 */
#include "utf8.h"
#include "zorva.h"

#include <curses.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

/* The letter and extra attributes of the stand-in a character shows as,
 * or false when it shows as itself: the caret-notation letter of a control
 * byte (underlined for C1, whether a raw byte or a UTF-8 code point), or
 * an underlined '?' for any other invisible or reordering character. */
static bool stand_in_of(const char *bytes, const utf8_char &c, wchar_t *letter, attr_t *extra)
{
    uint32_t value = 0;
    switch (c.kind) {
    case UTF8_TAB:
    case UTF8_GLYPH:
        return false;
    case UTF8_BYTE:
        value = static_cast<unsigned char>(bytes[0]);
        if (!(value < 32 || (value >= 127 && value < 160)))
            return false;
        break;
    case UTF8_STAND_IN:
        value = c.cp;
        if (value < 0x80 || value > 0x9F) {
            *letter = L'?';
            *extra = A_UNDERLINE;
            return true;
        }
        break;
    }
    *extra = 0;
    uint32_t base = value;
    if (value >= 128) {
        base = value - 128;
        *extra = A_UNDERLINE;
    }
    *letter = (base == 127) ? L'?' : static_cast<wchar_t>(base + '@');
    return true;
}

/*
 * Makes the one cell character `c` shows as, in attributes `attrs` and
 * colour pair `pair`: a printable character with its marks, a byte as its
 * Latin-1 character, a tab as one blank, or a stand-in letter. A stand-in
 * stands out by reverse video; inside reverse video (the status bar) it is
 * drawn plain instead. A wide character with less than its width of room
 * shows as a blank, since half of it would tear the glyph and shift the
 * row. Returns the columns the cell takes (room > 0).
 */
static int char_cell(const char *bytes, const utf8_char &c, int room, attr_t attrs, short pair, cchar_t *cell)
{
    wchar_t text[CCHARW_MAX + 1];
    int count = 1;
    int width = 1;
    attr_t extra = 0;
    if (stand_in_of(bytes, c, &text[0], &extra)) {
        attrs = (attrs ^ A_REVERSE) | extra;
    } else if (c.kind == UTF8_TAB) {
        text[0] = L' ';
    } else if (c.kind == UTF8_BYTE) {
        text[0] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[0]));
    } else if (c.width > room) {
        text[0] = L' ';
    } else {
        /* A glyph and its marks, decoded again from its bytes. */
        count = 0;
        for (size_t i = 0; i < c.len && count < CCHARW_MAX;) {
            utf8_point p = utf8_decode(bytes, c.len, i);
            text[count++] = static_cast<wchar_t>(p.cp);
            i += static_cast<size_t>(p.len);
        }
        width = c.width;
    }
    text[count] = L'\0';
    if (setcchar(cell, text, attrs, pair, nullptr) == ERR) {
        const wchar_t blank[] = L" ";
        setcchar(cell, blank, attrs, pair, nullptr);
        width = 1;
    }
    return width;
}

int draw_char(int row, int col, const char *bytes, const utf8_char &c, int room)
{
    if (room <= 0)
        return 0;
    /* The cell carries the attributes in force itself; they are set aside
     * while it is put, so that a stand-in in reverse video can be plain. */
    attr_t in_force = 0;
    short pair = 0;
    attr_get(&in_force, &pair, nullptr);
    cchar_t cell;
    int width = char_cell(bytes, c, room, in_force & ~A_COLOR, pair, &cell);
    attr_set(A_NORMAL, 0, nullptr);
    mvadd_wch(row, col, &cell);
    attr_set(in_force, pair, nullptr);
    return width;
}

/*
 * A run: the cells of a text row, built in a buffer and put on the screen
 * with one call instead of one call per cell. Most cells are printable
 * ASCII and go as chtype cells (a character or'ed with its colour pair),
 * which curses copies as they are; any other cell goes as a cchar_t, which
 * curses checks for width and marks cell by cell. The two kinds wait in
 * their own buffer, one at a time: a cell of the other kind puts out the
 * ones waiting first, and a full buffer is put out too, so a run has no
 * length limit. Both kinds make the same cells in curses.
 *
 * A chtype cell put over half of a wide character leaves the other half
 * as it was, where a cchar_t cell blanks it; so chtype cells are only put
 * where nothing is drawn yet (a text row, after it was cleared), and what
 * is drawn over cells already drawn (the clock) goes as cchar_t cells.
 */
enum { RUN_CELLS = 256 };
static cchar_t run_cells[RUN_CELLS];
static chtype run_plain[RUN_CELLS];
static int run_count;       /* entries waiting in run_cells */
static int run_plain_count; /* entries waiting in run_plain */
static int run_row;
static int run_col;         /* screen column of the first waiting entry */
static int run_waiting;     /* columns the waiting entries cover */

static void run_put_out()
{
    if (run_count > 0)
        mvadd_wchnstr(run_row, run_col, run_cells, run_count);
    if (run_plain_count > 0)
        mvaddchnstr(run_row, run_col, run_plain, run_plain_count);
    run_col += run_waiting;
    run_count = 0;
    run_plain_count = 0;
    run_waiting = 0;
}

static cchar_t *run_next_cell()
{
    if (run_count == RUN_CELLS || run_plain_count > 0)
        run_put_out();
    return &run_cells[run_count++];
}

void draw_run_begin(int row, int col)
{
    run_count = 0;
    run_plain_count = 0;
    run_waiting = 0;
    run_row = row;
    run_col = col;
}

int draw_run_char(const char *bytes, const utf8_char &c, int room, int pair)
{
    if (room <= 0)
        return 0;
    int width = char_cell(bytes, c, room, A_NORMAL, static_cast<short>(pair), run_next_cell());
    run_waiting += width;
    return width;
}

/* The cells of printable ASCII characters (blank included) in the first
 * colour pairs, each made once when first needed: most of a screen is
 * made of these, and a copy costs less than making the cell again. */
enum { ASCII_PAIRS = 16, ASCII_FIRST = 32, ASCII_COUNT = 95 };
static cchar_t ascii_cells[ASCII_PAIRS][ASCII_COUNT];
static bool ascii_made[ASCII_PAIRS][ASCII_COUNT];

void draw_run_ascii(char ch, int pair)
{
    int k = static_cast<unsigned char>(ch) - ASCII_FIRST;
    if (k < 0 || k >= ASCII_COUNT)
        return;
    const wchar_t text[] = {static_cast<wchar_t>(ch), L'\0'};
    if (pair < 0 || pair >= ASCII_PAIRS) {
        setcchar(run_next_cell(), text, A_NORMAL, static_cast<short>(pair), nullptr);
    } else {
        if (!ascii_made[pair][k]) {
            setcchar(&ascii_cells[pair][k], text, A_NORMAL, static_cast<short>(pair), nullptr);
            ascii_made[pair][k] = true;
        }
        *run_next_cell() = ascii_cells[pair][k];
    }
    run_waiting++;
}

/* Whether colour pair `pair` fits in a chtype cell. */
static bool plain_pair(int pair)
{
    return pair >= 0 && static_cast<int>(PAIR_NUMBER(COLOR_PAIR(pair))) == pair;
}

void draw_run_text(const char *text, size_t n, const unsigned char *classes, int pair)
{
    size_t k = 0;
    while (k < n) {
        /* A stretch of one colour: of one class, or all of the text. */
        if (classes)
            pair = hl_color_pair(classes[k]);
        if (!plain_pair(pair)) {
            draw_run_ascii(text[k++], pair);
            continue;
        }
        if (run_count > 0 || run_plain_count == RUN_CELLS)
            run_put_out();
        const chtype colour = COLOR_PAIR(pair);
        size_t end = n - k < static_cast<size_t>(RUN_CELLS - run_plain_count) ? n : k + (RUN_CELLS - run_plain_count);
        chtype *cell = run_plain + run_plain_count;
        const size_t first = k;
        if (classes) {
            const unsigned char cls = classes[k];
            for (; k < end && classes[k] == cls; k++)
                *cell++ = static_cast<unsigned char>(text[k]) | colour;
        } else {
            for (; k < end; k++)
                *cell++ = static_cast<unsigned char>(text[k]) | colour;
        }
        run_plain_count += static_cast<int>(k - first);
        run_waiting += static_cast<int>(k - first);
    }
}

void draw_run_blanks(int n, int pair)
{
    static const char blanks[] = "                                ";
    const int most = static_cast<int>(sizeof blanks - 1);
    for (; n > 0; n -= most)
        draw_run_text(blanks, static_cast<size_t>(n < most ? n : most), nullptr, pair);
}

void draw_run_end()
{
    run_put_out();
}

int draw_bytes(int row, int col, const char *bytes, size_t n, int max_cols)
{
    if (!bytes || max_cols <= 0 || row < 0 || col < 0)
        return 0;
    int limit = COLS - col;
    if (max_cols < limit)
        limit = max_cols;
    int drawn = 0;
    for (size_t i = 0; i < n && drawn < limit;) {
        utf8_char c = utf8_char_at(bytes, n, i);
        drawn += draw_char(row, col + drawn, bytes + i, c, limit - drawn);
        i += c.len;
    }
    return drawn;
}

int draw_printf(int row, int col, int max_cols, const char *format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    int len = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (len < 0)
        return 0;
    size_t n = static_cast<size_t>(len) < sizeof text ? static_cast<size_t>(len) : sizeof text - 1;
    return draw_bytes(row, col, text, n, max_cols);
}
