/*
 * signals.cpp - the table of what the editor does with each signal.
 *
 * Every signal of the system is listed by name with its way (see
 * signals.h); the real-time signals, which have no names, all end the
 * editor. A signal missing from the list is left alone, so the table is
 * the one place that says which signals the editor catches.
 */
#include "signals.h"

#include <csignal>

struct signal_entry {
    int sig;
    signal_way way;
};

static const signal_entry signal_table[] = {
    /* Asked to end: by the terminal, the user, a limit or another program. */
    {SIGHUP, SIGNAL_ENDS},
    {SIGINT, SIGNAL_ENDS},
    {SIGQUIT, SIGNAL_ENDS},
    {SIGTERM, SIGNAL_ENDS},
    {SIGUSR1, SIGNAL_ENDS},
    {SIGUSR2, SIGNAL_ENDS},
    {SIGXCPU, SIGNAL_ENDS},
    /* Ignored while a save runs, which then fails with EFBIG. */
    {SIGXFSZ, SIGNAL_ENDS},
    {SIGVTALRM, SIGNAL_ENDS},
    {SIGPROF, SIGNAL_ENDS},
    {SIGIO, SIGNAL_ENDS},
#ifdef SIGPWR
    {SIGPWR, SIGNAL_ENDS},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, SIGNAL_ENDS},
#endif
    /* A fault in the program, or sent as if it were one. */
    {SIGSEGV, SIGNAL_CRASH},
    {SIGBUS, SIGNAL_CRASH},
    {SIGFPE, SIGNAL_CRASH},
    {SIGILL, SIGNAL_CRASH},
    {SIGABRT, SIGNAL_CRASH},
    {SIGSYS, SIGNAL_CRASH},
    {SIGTRAP, SIGNAL_CRASH},
    /* Used by the editor itself. */
    {SIGTSTP, SIGNAL_STOPS},
    {SIGCONT, SIGNAL_CONTINUES},
    {SIGALRM, SIGNAL_INTERRUPTS},
    {SIGPIPE, SIGNAL_IGNORED},
    /* Ignored by default, stops for a background job, or uncatchable. */
    {SIGCHLD, SIGNAL_LEFT_ALONE},
    {SIGWINCH, SIGNAL_LEFT_ALONE},
    {SIGURG, SIGNAL_LEFT_ALONE},
    {SIGTTIN, SIGNAL_LEFT_ALONE},
    {SIGTTOU, SIGNAL_LEFT_ALONE},
    {SIGKILL, SIGNAL_LEFT_ALONE},
    {SIGSTOP, SIGNAL_LEFT_ALONE},
};

signal_way signal_way_of(int sig)
{
    for (const signal_entry &e : signal_table)
        if (e.sig == sig)
            return e.way;
    if (sig >= SIGRTMIN && sig <= SIGRTMAX)
        return SIGNAL_ENDS;
    return SIGNAL_LEFT_ALONE;
}
