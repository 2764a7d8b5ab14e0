/*
 * progress.h - long work that the user can watch and stop.
 *
 * Loading a file, saving one and reading a folder for the sidebar can take
 * long: a huge file, a pipe whose writer never stops, a folder of a
 * million entries. Such work calls progress_step between its steps. Once
 * it has run for about 0.3 s, the message bar shows how far it has come;
 * Ctrl+C typed meanwhile asks it to stop, and so does a hang-up or
 * termination signal, so that the caller can put everything back before
 * the editor goes on (or ends, at its next key read). Other keys typed
 * during the work are kept and handed to the main loop afterwards, in
 * order; mouse events are dropped (they point at a screen that is about to
 * change). Once PROGRESS_KEPT_KEYS are kept, further keys are left unread
 * until the work ends, so none is lost; Ctrl+C is then no longer seen.
 * A bracketed paste typed meanwhile is read whole and kept (a Ctrl+C
 * byte in it is pasted text); a second one is left unread until the work
 * ends, and the keys after it with it.
 *
 * Nothing here allocates. Without a curses screen (the unit tests) no
 * message is drawn and no key is read; the signals still stop the work.
 */
#pragma once

#include <ctime>

/* Keys typed during the work that are given back afterwards; more wait
 * unread. The key reader's queue that takes them back holds a little
 * more than this. */
#define PROGRESS_KEPT_KEYS 128

struct progress {
    timespec start;       /* when the work began */
    timespec last_look;   /* when keys were last looked at */
    timespec last_shown;  /* when the message was last drawn */
    bool shown;           /* the message bar shows the progress */
    bool stop;            /* the work has been asked to stop */
    bool cancellable;     /* keys are read and Ctrl+C stops the work (the default) */
    bool in_paste;        /* a second paste came meanwhile: keys are left unread */
    int kept[PROGRESS_KEPT_KEYS];
    int kept_count;
};

/* Starts the watch, cancellable. Work that must not be stopped half-way
 * clears `cancellable`: keys are then left unread, and only the end
 * signals stop it. */
void progress_begin(progress *p);

/* Called between two steps of the work; `format` holds one %llu, filled
 * with `count` (bytes or entries so far). Returns true when the work must
 * stop: Ctrl+C was typed, or SIGHUP / SIGTERM arrived. Once true, it stays
 * true. */
bool progress_step(progress *p, const char *format, unsigned long long count);

/* Ends the work: clears the progress message if one was shown and gives
 * the kept keys back to the key reader. */
void progress_end(progress *p);
