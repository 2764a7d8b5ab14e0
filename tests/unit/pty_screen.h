/*
 * pty_screen.h - a real curses screen on a pseudo-terminal, inside the
 * test process.
 *
 * For tests that call operations which draw or read keys (refresh_screen,
 * the prompt, undo, search, copy, the sidebar): curses runs on the slave
 * side of a fresh pseudo-terminal in the editor's own modes (raw keys,
 * keypad, mouse with motion reports), keys are fed into the master side as
 * a terminal would send them, and everything drawn is drained from the
 * master so the pseudo-terminal never fills. Standard input becomes the
 * slave (the key reader looks there to tell a lost terminal). The
 * clipboard writes its OSC 52 straight to standard output, past curses:
 * mute_stdout() sends standard output to /dev/null until unmute_stdout(),
 * so that no test changes the clipboard of the terminal it runs in.
 * stop() undoes all of it.
 *
 * Header only and free of GoogleTest, so the fuzz targets use it too.
 */
#pragma once

#include "zorva.h"

#include <curses.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

struct pty_screen {
    int master = -1, slave = -1;
    FILE *out = nullptr, *in = nullptr;
    SCREEN *screen = nullptr;
    int saved_stdin = -1, saved_stdout = -1;

    /* Starts curses on a new rows x cols pseudo-terminal and sets the
     * editor's screen geometry from it. False when anything fails. */
    bool start(int rows = 24, int cols = 80)
    {
        struct winsize ws {};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
            return false;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        saved_stdin = dup(STDIN_FILENO);
        saved_stdout = dup(STDOUT_FILENO);
        if (saved_stdin < 0 || saved_stdout < 0)
            return false;
        dup2(slave, STDIN_FILENO);
        out = fdopen(dup(slave), "w");
        in = fdopen(dup(slave), "r");
        if (!out || !in)
            return false;
        screen = newterm("xterm-256color", out, in);
        if (!screen)
            return false;
        set_term(screen);
        input_discard(); /* nothing read from an earlier terminal counts */
        raw();
        noecho();
        keypad(stdscr, TRUE);
        set_escdelay(0); /* every sequence is fed whole */
        mousemask(ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION, nullptr);
        mouseinterval(0);
        ed.text_rows = getmaxy(stdscr) - 2;
        ed.screen_cols = getmaxx(stdscr);
        return true;
    }

    void mute_stdout()
    {
        fflush(stdout);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            close(devnull);
        }
    }

    void unmute_stdout()
    {
        fflush(stdout);
        if (saved_stdout >= 0)
            dup2(saved_stdout, STDOUT_FILENO);
    }

    /* Writes bytes into the terminal, as typed keys. Returns false when
     * the terminal's input queue cannot take them all. */
    bool feed(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t n = write(master, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    /* Throws away everything drawn so far. */
    void drain()
    {
        char buf[65536];
        while (read(master, buf, sizeof buf) > 0) {
        }
    }

    /* Drops typed input that no read has taken yet. */
    void discard_input()
    {
        input_discard();
        tcflush(slave, TCIFLUSH);
    }

    void stop()
    {
        if (screen) {
            endwin();
            delscreen(screen);
            screen = nullptr;
        }
        if (out)
            fclose(out);
        if (in)
            fclose(in);
        out = in = nullptr;
        if (saved_stdin >= 0) {
            dup2(saved_stdin, STDIN_FILENO);
            close(saved_stdin);
        }
        if (saved_stdout >= 0) {
            dup2(saved_stdout, STDOUT_FILENO);
            close(saved_stdout);
        }
        saved_stdin = saved_stdout = -1;
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
        master = slave = -1;
    }
};
