/*
 * null_screen.h - a real curses screen of a given size that writes to
 * /dev/null, for tests that draw and read the cells back. It ends and
 * frees the screen when it goes out of scope.
 */
#pragma once

#include <curses.h>

#include <cstdio>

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
