/*
 * null_screen.h - a real curses screen of a given size that writes to
 * /dev/null, for tests that draw and read the cells back. It ends and
 * frees the screen when it goes out of scope.
 */
#pragma once

#include <curses.h>

#include <cstdio>
#include <string>

struct null_screen {
    FILE *out = fopen("/dev/null", "w");
    FILE *in = fopen("/dev/null", "r");
    SCREEN *screen = nullptr;
    null_screen(int rows, int cols)
    {
        screen = newterm("xterm-256color", out, in);
        if (screen)
            resizeterm(rows, cols);
    }
    ~null_screen()
    {
        if (screen) {
            endwin();
            delscreen(screen);
        }
        fclose(out);
        fclose(in);
    }
};

/* What a cell of the current screen holds: its text (a character and the
 * marks joined to it; empty for the second cell of a wide character),
 * attributes and colour pair. */
struct screen_cell {
    std::wstring text;
    attr_t attrs;
    short pair;
};

inline screen_cell screen_cell_at(int row, int col)
{
    cchar_t cell;
    wchar_t text[CCHARW_MAX + 1] = {};
    attr_t attrs = 0;
    short pair = 0;
    mvin_wch(row, col, &cell);
    getcchar(&cell, text, &attrs, &pair, nullptr);
    return screen_cell{text, attrs, pair};
}
