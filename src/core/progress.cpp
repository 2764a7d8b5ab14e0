/*
 * progress.cpp - progress messages and Ctrl+C for long work.
 *
 * See progress.h. Keys are looked at without waiting (input_poll_key) at
 * most every 50 ms, and the message is drawn at most every
 * 0.2 s, so a step costs little more than a look at the clock. Only the
 * message bar is drawn: while a load runs, the document in editor_state
 * is the one being built, which is not fit to be shown.
 */
#include "progress.h"
#include "zorva.h"

#include <curses.h>

static const long show_after_ms = 300;
static const long redraw_every_ms = 200;
static const long look_every_ms = 50;

static long ms_between(const timespec &from, const timespec &to)
{
    return (to.tv_sec - from.tv_sec) * 1000 + (to.tv_nsec - from.tv_nsec) / 1000000;
}

static bool screen_active()
{
    return stdscr && !isendwin();
}

void progress_begin(progress *p)
{
    clock_gettime(CLOCK_MONOTONIC, &p->start);
    p->last_look = p->start;
    p->last_shown = p->start;
    p->shown = false;
    p->stop = false;
    p->cancellable = true;
    p->in_paste = false;
    p->kept_count = 0;
}

/* Takes the keys typed so far, without waiting: Ctrl+C asks the work to
 * stop, a mouse event is dropped, any other key is kept for later. A
 * paste is read whole and kept with its start key; a second paste is
 * left unread, and every key after it, until the work ends. */
static void progress_look_at_keys(progress *p)
{
    int key;
    while (!p->in_paste && p->kept_count < PROGRESS_KEPT_KEYS && (key = input_poll_key()) != ERR) {
        if (key == CTRL_KEY('c')) {
            p->stop = true;
            break;
        }
        if (key == KEY_MOUSE)
            continue;
        if (key == PASTE_START_KEY) {
            if (input_paste_held())
                p->in_paste = true;
            else
                input_read_paste_ahead();
        }
        p->kept[p->kept_count++] = key;
    }
}

bool progress_step(progress *p, const char *format, unsigned long long count)
{
    if (p->stop)
        return true;
    if (input_end_requested()) {
        p->stop = true;
        return true;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!screen_active())
        return false;
    if (p->cancellable && ms_between(p->last_look, now) >= look_every_ms) {
        p->last_look = now;
        progress_look_at_keys(p);
        if (p->stop)
            return true;
    }
    if (ms_between(p->start, now) >= show_after_ms &&
        (!p->shown || ms_between(p->last_shown, now) >= redraw_every_ms)) {
        p->shown = true;
        p->last_shown = now;
        set_status_message(format, count);
        draw_message_bar();
        refresh();
    }
    return false;
}

void progress_end(progress *p)
{
    if (p->shown)
        set_status_message("");
    p->shown = false;
    /* Keys handed back come out last first: push the last kept key first. */
    if (screen_active())
        for (int i = p->kept_count; i-- > 0;)
            input_unget_key(p->kept[i]);
    p->kept_count = 0;
}
