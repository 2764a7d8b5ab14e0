/*
 * editor.cpp - start-up and shutdown.
 *
 * Holds the one global editor_state, gives its fields their start values,
 * switches the terminal into curses mode (raw keys, keypad, mouse with
 * button-motion reports, bracketed paste) and back, builds the empty start document, and
 * provides the ways out of the program: the quit path (status 0), the
 * fatal path (status 1), the hang-up path (status 1), taken when the
 * terminal goes away or an ending signal arrives, which first writes
 * unsaved changes to an emergency copy, and the crash path, which does the
 * same from inside the handler of a crash signal and then dies of that
 * signal. All of them restore the terminal before anything is written to
 * standard error. A job-control stop gives the terminal back for the time
 * of the stop.
 */
#include "clipboard.h"
#include "document.h"
#include "journal.h"
#include "signals.h"
#include "utf8.h"
#include "zalloc.h"
#include "zorva.h"

#include <curses.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <termios.h>
#include <poll.h>
#include <unistd.h>

editor_state ed;

/* Button-event mouse tracking: xterm-compatible terminals report pointer
 * motion while a button is held only in this mode, which the stock
 * terminfo entries do not switch on. The SGR report form (1006) comes
 * with it, asked for under every TERM: it has no column limit, where the
 * X10 form ends at column 223. A terminal that does not know it goes on
 * sending X10 reports, which the key reader reads too. */
static const char mouse_drag_on[] = "\033[?1002h\033[?1006h";
static const char mouse_drag_off[] = "\033[?1006l\033[?1002l";

/* Bracketed paste: the terminal marks pasted text with ESC [ 200 ~ before
 * and ESC [ 201 ~ after it, so a paste goes in whole as one edit and no
 * byte in it runs a command. */
static const char paste_marks_on[] = "\033[?2004h";
static const char paste_marks_off[] = "\033[?2004l";
static_assert(PASTE_START_KEY > KEY_MAX, "the paste key must not be a curses key");

int write_all(int fd, const char *bytes, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, bytes, n);
        if (w > 0) {
            bytes += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, -1);
        } else if (!(w < 0 && errno == EINTR)) {
            return w < 0 ? errno : EIO;
        }
    }
    return 0;
}

static int size_limit_depth;
static bool size_limit_ignoring; /* the outermost hold changed SIGXFSZ */
static struct sigaction size_limit_old;

/* Whether a file-size limit is set. The editor never changes its limits,
 * so the answer read once holds; without a limit SIGXFSZ cannot come, and
 * the journal's write on every key needs no signal calls around it. */
static bool file_size_limited()
{
    static int limited = -1;
    if (limited < 0) {
        struct rlimit lim;
        limited = getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur != RLIM_INFINITY;
    }
    return limited != 0;
}

void size_limit_hold()
{
    if (size_limit_depth++ > 0 || !file_size_limited())
        return;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    size_limit_ignoring = sigaction(SIGXFSZ, &ignore, &size_limit_old) == 0;
}

void size_limit_release()
{
    if (size_limit_depth > 0 && --size_limit_depth == 0 && size_limit_ignoring) {
        sigaction(SIGXFSZ, &size_limit_old, nullptr);
        size_limit_ignoring = false;
    }
}

/* Writes a control sequence straight to the terminal, past curses' own
 * output buffer (curses has flushed it at every point this is called). */
static void terminal_write(const char *sequence)
{
    write_all(STDOUT_FILENO, sequence, strlen(sequence));
}

/* True between the set-up of curses mode and its end. */
static volatile sig_atomic_t curses_active;

/* The terminal's settings as the editor found them, for the crash path,
 * which cannot call endwin. */
static struct termios original_termios;
static bool original_termios_saved;

/* What the crash path writes to leave every mode the editor may have
 * switched on: mouse reporting (1002, 1006, 1000), bracketed paste,
 * keypad (application cursor keys and keypad), attributes, a hidden
 * cursor, and last the alternate screen. */
static const char crash_terminal_reset[] = "\033[?1002l\033[?1006l\033[?1000l\033[?2004l"
                                           "\033[?1l\033>\033[0m\033[?25h\033[?1049l";

static void set_start_values()
{
    ed.lines = nullptr;
    ed.line_count = 0;
    ed.cursor_line = ed.cursor_col = 0;
    ed.row_offset = ed.col_offset = 0;
    ed.filename = nullptr;
    ed.dirty = 0;
    for (undo_snapshot &slot : ed.undo_stack)
        slot = undo_snapshot{};
    ed.undo_count = ed.undo_pos = 0;
    ed.search_pattern = nullptr;
    ed.search_last_line = ed.search_last_col = -1;
    ed.search_active = false;
    ed.selecting = false;
    ed.sel_anchor_line = ed.sel_anchor_col = ed.sel_end_line = ed.sel_end_col = 0;
    ed.menu_open = false;
    ed.menu_x = ed.menu_y = ed.menu_item = 0;
    ed.show_line_numbers = false;
    ed.explorer_open = false;
    ed.explorer_selected = ed.explorer_scroll = 0;
}

/* Switches the terminal into the editor's mode. */
static void terminal_start()
{
    setlocale(LC_ALL, "");
    utf8_init();
    original_termios_saved = tcgetattr(STDIN_FILENO, &original_termios) == 0;
    /* Before initscr, so curses leaves these signals to the editor. */
    input_catch_end_signals();
    input_catch_resize();
    editor_catch_crash_signals();
    initscr();
    curses_active = true;
    raw();
    /* CR arrives as CR: the terminal driver must not turn it into LF, or
     * a pasted CRLF would reach the editor as two line breaks. Enter is
     * bound to both codes. */
    nonl();
    noecho();
    /* Keypad mode: the terminal sends its cursor and keypad keys in the
     * forms its description lists. The key reader, not curses, reads
     * them (see term_input.h); curses only draws. */
    keypad(stdscr, TRUE);
    /* A changed row is written out whole, never shifted with the
     * terminal's insert or delete character: a terminal that counts a
     * character's width differently would shift the wrong cells. */
    idcok(stdscr, FALSE);
    set_escdelay(25);
    /* curses would look for waiting keys (a poll) before and during each
     * screen update, to put the update off; the main loop already puts
     * its redraw off while keys wait, so the update always runs to its
     * end and costs no extra system call. */
    typeahead(-1);
    mousemask(ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION, nullptr);
    mouseinterval(0);
    /* curses' own mouse mode must reach the terminal first: tmux takes the
     * later of the two modes. */
    refresh();
    terminal_write(mouse_drag_on);
    terminal_write(paste_marks_on);
}

/* Gives the terminal back in the state the editor found it. */
static void terminal_end()
{
    if (!curses_active)
        return;
    terminal_write(paste_marks_off);
    /* Room for the terminal library's last allocations. */
    zalloc_reserve_release();
    terminal_write(mouse_drag_off);
    endwin();
    curses_active = false;
}

/* Leaves curses mode for a job-control stop (SIGTSTP), stops the process
 * with the default action, and comes back when continued. */
void editor_suspend()
{
    if (curses_active && !isendwin()) {
        terminal_write(paste_marks_off);
        terminal_write(mouse_drag_off);
        endwin();
    }
    struct sigaction dfl = {}, old = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &old);
    sigset_t tstp, before;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, &before);
    raise(SIGTSTP); /* stops here until SIGCONT */
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGTSTP, &old, nullptr);
    editor_continue();
}

/* Takes the terminal back after the process was stopped and continued:
 * whoever had the terminal meanwhile may have changed its modes, so curses
 * mode is entered anew, the whole screen redrawn, and button-motion mouse
 * reporting switched on again after curses' own mouse mode. */
void editor_continue()
{
    if (!curses_active)
        return;
    if (!isendwin()) {
        terminal_write(paste_marks_off);
        terminal_write(mouse_drag_off);
        endwin();
    }
    clearok(curscr, TRUE);
    refresh();
    terminal_write(mouse_drag_on);
    terminal_write(paste_marks_on);
}

void init_editor()
{
    set_start_values();
    zalloc_reserve_take();
    terminal_start();
    ed.text_rows = getmaxy(stdscr) - 2;
    ed.screen_cols = getmaxx(stdscr);
    if (has_colors())
        init_colors();
}

/* What must be done before the process ends, whatever becomes of its
 * memory: the terminal given back, a clipboard program fed only part of a
 * copy stopped (it must not keep it), the journal closed and its helper
 * thread ended. */
static void end_outside_ties()
{
    terminal_end();
    clipboard_stop();
    journal_end();
}

/* Ends the process once the terminal is back. The document, its undo
 * history and the sidebar's tree are not freed block by block: the kernel
 * takes the whole address space back at once, where walking them cost time
 * that grows with the document (0.1 s for 100 MiB, over a second for
 * 1 GiB) while the shell waited. They stay reachable from editor_state, so
 * a leak checker does not count them as lost. */
[[noreturn]] static void end_process(int status)
{
    end_outside_ties();
    exit(status);
}

void free_editor()
{
    end_outside_ties();
    doc_free_all();
    zfree(ed.filename);
    ed.filename = nullptr;
    zfree(ed.search_pattern);
    ed.search_pattern = nullptr;
    for (undo_snapshot &slot : ed.undo_stack)
        free_snapshot(&slot);
    ed.undo_count = ed.undo_pos = 0;
    if (ed.explorer_root) {
        explorer_node_free(ed.explorer_root);
        ed.explorer_root = nullptr;
    }
    zfree(ed.explorer_visible);
    ed.explorer_visible = nullptr;
    ed.explorer_visible_count = 0;
}

/* Writes text to standard error - the user's terminal, once curses has
 * ended - with every control character shown as '?' (line feeds kept when
 * asked), so that a file name cannot send sequences to the terminal. Uses
 * write() alone, so a signal handler may call it. */
static void write_visible_stderr(const char *text, size_t n, bool keep_line_feeds)
{
    char buf[256];
    size_t at = 0;
    while (at < n) {
        size_t used = utf8_visible_text(text, n, &at, buf, sizeof buf, keep_line_feeds);
        write_all(STDERR_FILENO, buf, used);
    }
}

/* The fatal message may carry a path from the command line; it is formatted
 * on the stack (memory may be what ran out) and shown like any name. */
void fatal_errorf(const char *format, ...)
{
    end_outside_ties();
    char msg[16384];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    if (n < 0)
        n = 0;
    if (static_cast<size_t>(n) >= sizeof msg)
        n = sizeof msg - 1;
    fflush(stderr);
    write_visible_stderr(msg, static_cast<size_t>(n), true);
    exit(1); /* the terminal and the journal were seen to above */
}

void fatal_error(const char *msg)
{
    fatal_errorf("%s", msg);
}

void quit_editor()
{
    journal_quit();
    end_process(0);
}


static void write_stderr(const char *text)
{
    write_all(STDERR_FILENO, text, strlen(text));
}

/* Writes unsaved changes to the emergency copy and says where they went,
 * or why they could not be saved. Heap-free and stdio-free: the crash
 * path calls it from a signal handler. */
static void emergency_save_and_report()
{
    if (!ed.dirty) {
        journal_remove_now();
        return;
    }
    char where[PATH_MAX + 32];
    int err = save_emergency_copy(where, sizeof where);
    if (!err)
        journal_remove_now();
    if (err) {
        write_stderr("zorva: unsaved changes could not be saved: ");
        write_stderr(strerror(err));
        write_stderr("\n");
    } else {
        write_stderr("zorva: unsaved changes saved to ");
        write_visible_stderr(where, strlen(where), false);
        write_stderr("\n");
    }
}

void editor_hangup()
{
    /* The way out is taken: further signals must not interrupt the save. */
    sigset_t block;
    sigfillset(&block);
    for (int sig = 1; sig < NSIG; sig++)
        if (signal_way_of(sig) == SIGNAL_CRASH)
            sigdelset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    alarm(0); /* the safety alarm of the signal handler is not needed now */
    /* The terminal first, so that the report below shows on it when it is
     * still there; on a terminal that is gone the writes just fail. */
    terminal_end();
    fflush(stderr);
    emergency_save_and_report();
    end_process(1);
}

/* ---- crash signals ------------------------------------------------------ */

/* Set when the crash handler starts: a crash inside the handler itself
 * (the document may be what is broken) must not run it again. */
static volatile sig_atomic_t crash_seen;

/* Room for the crash handler when the stack itself is what ran out. */
static char crash_stack[64 * 1024];

static void crash_handler(int sig)
{
    save_discard_temp();
    if (!crash_seen) {
        crash_seen = 1;
        if (curses_active) {
            write_all(STDOUT_FILENO, crash_terminal_reset, sizeof crash_terminal_reset - 1);
            if (original_termios_saved)
                tcsetattr(STDIN_FILENO, TCSADRAIN, &original_termios);
        }
        emergency_save_and_report();
    }
    /* Die of the same signal, with its default action. */
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, sig);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
    raise(sig);
}

void editor_catch_crash_signals()
{
    stack_t alt = {};
    alt.ss_sp = crash_stack;
    alt.ss_size = sizeof crash_stack;
    sigaltstack(&alt, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = crash_handler;
    sigfillset(&sa.sa_mask); /* nothing else runs while the handler does */
    /* Once taken, the handler is gone: the same crash again inside it
     * ends the process at once. */
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int sig = 1; sig < NSIG; sig++)
        if (signal_way_of(sig) == SIGNAL_CRASH)
            sigaction(sig, &sa, nullptr);
}

void build_empty_document()
{
    int r = doc_insert_line(0, "", 0);
    if (r == DOC_NOMEM_ARRAY)
        fatal_error("Fatal error: out of memory (main empty line).\n");
    if (r != DOC_OK) {
        doc_free_all();
        fatal_error("Fatal error: out of memory (main empty line text).\n");
    }
    update_line_highlight(0);
    set_status_message("Welcome to Zorva! Press Ctrl+Q to quit. Ctrl+S to save. Ctrl+F to find. "
                       "Ctrl+K to select/copy. Ctrl+T to toggle line numbers.");
}
