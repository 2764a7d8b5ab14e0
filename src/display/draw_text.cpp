/*
 * draw_text.cpp - the one path that puts text from files, file names and
 * messages on the screen.
 *
 * Text is drawn one character at a time, as utf8.h divides it. Under a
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
 */
#include "utf8.h"
#include "zorva.h"

#include <curses.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

/* Puts one cell at (row, col): a wide character and up to `count` - 1
 * marks that join it, with extra attributes on top of those in force. */
static void draw_cell_text(int row, int col, const wchar_t *text, int count, attr_t extra)
{
    wchar_t cell_text[CCHARW_MAX + 1];
    int k = 0;
    for (; k < count && k < CCHARW_MAX; k++)
        cell_text[k] = text[k];
    cell_text[k] = L'\0';
    cchar_t cell;
    setcchar(&cell, cell_text, extra, 0, nullptr);
    mvadd_wch(row, col, &cell);
}

static void draw_cell(int row, int col, wchar_t wc, attr_t extra)
{
    draw_cell_text(row, col, &wc, 1, extra);
}

/* A one-cell stand-in letter in reverse video. Inside reverse video (the
 * status bar) the stand-in is drawn plain, so it still stands out. */
static void draw_stand_in(int row, int col, wchar_t letter, attr_t extra)
{
    attr_t in_force = 0;
    short pair = 0;
    attr_get(&in_force, &pair, nullptr);
    if (in_force & A_REVERSE) {
        attroff(A_REVERSE);
        draw_cell(row, col, letter, extra);
        attron(A_REVERSE);
    } else {
        draw_cell(row, col, letter, extra | A_REVERSE);
    }
}

/* The stand-in of a control byte, or of a C1 control code point. */
static void draw_control(int row, int col, uint32_t value)
{
    attr_t extra = 0;
    uint32_t base = value;
    if (value >= 128) {
        base = value - 128;
        extra |= A_UNDERLINE;
    }
    wchar_t letter = (base == 127) ? L'?' : static_cast<wchar_t>(base + '@');
    draw_stand_in(row, col, letter, extra);
}

/* Draws one byte in one cell. A tab is one blank here; the text rows expand
 * tabs themselves before they get this far. */
static void draw_byte(int row, int col, unsigned char b)
{
    if (b == '\t')
        draw_cell(row, col, L' ', 0);
    else if (b < 32 || (b >= 127 && b < 160))
        draw_control(row, col, b);
    else
        draw_cell(row, col, static_cast<wchar_t>(b), 0);
}

/* A printable character with its marks, decoded again from its bytes. */
static void draw_glyph(int row, int col, const char *bytes, size_t len)
{
    wchar_t text[CCHARW_MAX];
    int count = 0;
    for (size_t i = 0; i < len && count < CCHARW_MAX;) {
        utf8_point p = utf8_decode(bytes, len, i);
        text[count++] = static_cast<wchar_t>(p.cp);
        i += static_cast<size_t>(p.len);
    }
    draw_cell_text(row, col, text, count, 0);
}

int draw_char(int row, int col, const char *bytes, const utf8_char &c, int room)
{
    if (room <= 0)
        return 0;
    switch (c.kind) {
    case UTF8_TAB:
    case UTF8_BYTE:
        draw_byte(row, col, static_cast<unsigned char>(bytes[0]));
        return 1;
    case UTF8_STAND_IN:
        if (c.cp >= 0x80 && c.cp <= 0x9F)
            draw_control(row, col, c.cp);
        else
            draw_stand_in(row, col, L'?', A_UNDERLINE);
        return 1;
    case UTF8_GLYPH:
        break;
    }
    /* Half a wide character would tear the glyph and shift the row: the
     * one cell left shows a blank instead. */
    if (c.width > room) {
        draw_cell(row, col, L' ', 0);
        return 1;
    }
    draw_glyph(row, col, bytes, c.len);
    return c.width;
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
