/*
 * signals.h - what the editor does with each signal.
 *
 * One table decides it for every signal number. Whatever would end the
 * process by its default action either ends the editor the way SIGTERM
 * does (terminal restored, unsaved changes in an emergency copy, status 1)
 * or, for the signals of a fault in the program, restores the terminal,
 * writes the copy and dies of the signal. Signals whose default is to be
 * ignored or to stop the process are left as they are, apart from the few
 * the editor uses: SIGTSTP and SIGCONT (a job-control stop gives the
 * terminal back), SIGALRM (ends a blocked read) and SIGPIPE (ignored, so a
 * write to a closed pipe fails instead). Real-time signals end the editor.
 *
 * input_catch_end_signals and editor_catch_crash_signals install the
 * handlers from this table; editor_hangup leaves the crash signals
 * unblocked by it.
 */
#pragma once

enum signal_way : unsigned char {
    SIGNAL_LEFT_ALONE, /* default action kept: ignored, a tty stop, or uncatchable */
    SIGNAL_ENDS,       /* ends the editor like SIGTERM */
    SIGNAL_CRASH,      /* terminal restored, emergency copy, then dies of it */
    SIGNAL_STOPS,      /* job-control stop with the terminal given back */
    SIGNAL_CONTINUES,  /* takes the terminal again after a stop */
    SIGNAL_INTERRUPTS, /* only interrupts a blocked read */
    SIGNAL_IGNORED,    /* ignored outright */
};

/* The way of signal `sig`; SIGNAL_LEFT_ALONE for a number that is no
 * signal. */
signal_way signal_way_of(int sig);
