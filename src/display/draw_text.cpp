/*
 * draw_text.cpp - the one path that puts bytes from files, file names and
 * messages on the screen.
 *
 * The editor does no character decoding: every byte takes exactly one
 * screen cell. Printable ASCII is drawn as itself and bytes 160-255 as the
 * Latin-1 character of the same value (a wide character, so ncursesw
 * encodes it for the terminal's locale). Control bytes - 0-31, 127 and the
 * C1 range 128-159 - would act on the terminal if written raw, and curses'
 * own forms for them ("^A", "M-x") take several cells, so each is drawn as
 * one reverse-video letter instead: the caret-notation letter (byte 1 as
 * 'A', 27 as '[', 127 as '?'); a C1 byte shows the letter of the byte 128
 * below it, reverse and underlined so it is told apart from the C0 byte.
 */
#include "zorva.h"

#include <curses.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

/* Puts one wide character at (row, col) with extra attributes on top of the
 * window's attributes in force. */
static void draw_cell(int row, int col, wchar_t wc, attr_t extra)
{
    cchar_t cell;
    wchar_t text[2] = {wc, L'\0'};
    setcchar(&cell, text, extra, 0, nullptr);
    mvadd_wch(row, col, &cell);
}

/* The one-cell stand-in of a control byte. Inside reverse video (the
 * status bar) the stand-in is drawn plain, so it still stands out. */
static void draw_control_byte(int row, int col, unsigned char b)
{
    attr_t extra = 0;
    unsigned char base = b;
    if (b >= 128) {
        base = static_cast<unsigned char>(b - 128);
        extra |= A_UNDERLINE;
    }
    wchar_t letter = (base == 127) ? L'?' : static_cast<wchar_t>(base + '@');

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

/* Draws one byte in one cell. A tab is one blank here; the text rows expand
 * tabs themselves before they get this far. */
static void draw_byte(int row, int col, unsigned char b)
{
    if (b == '\t')
        draw_cell(row, col, L' ', 0);
    else if (b < 32 || (b >= 127 && b < 160))
        draw_control_byte(row, col, b);
    else
        draw_cell(row, col, static_cast<wchar_t>(b), 0);
}

int draw_bytes(int row, int col, const char *bytes, size_t n, int max_cols)
{
    if (!bytes || max_cols <= 0 || row < 0 || col < 0)
        return 0;
    int limit = COLS - col;
    if (max_cols < limit)
        limit = max_cols;
    int drawn = 0;
    for (size_t i = 0; i < n && drawn < limit; i++, drawn++)
        draw_byte(row, col + drawn, static_cast<unsigned char>(bytes[i]));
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
