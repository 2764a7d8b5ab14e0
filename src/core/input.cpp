/*
 * input.cpp - one turn of the main loop.
 *
 * process_key reads one key or mouse event and runs it through fixed steps:
 * the open context menu takes its own keys; the selection and the search
 * highlight end when the key does not belong to them; the binding table
 * (keyboard) or the mouse chain dispatches the key to the operations of the
 * other subsystems; and the screen is redrawn unless nothing visible can
 * have changed. read_key is the blocking read shared by every input loop:
 * it reads the terminal in blocks, hands them to the decoder
 * (term_input.h), and gives out the keys and mouse events that come of
 * them; it notices when the terminal has gone away, and acts on the
 * signals that end or stop the editor. A bracketed paste arrives as one
 * key, PASTE_START; its text is read by paste_input.cpp.
 */
#include "clipboard.h"
#include "input_internal.h"
#include "document.h"
#include "journal.h"
#include "progress.h"
#include "signals.h"
#include "term_input.h"
#include "zalloc.h"
#include "zorva.h"

#include <curses.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* Wheel step in lines, and the last sidebar column that answers clicks
 * (the separator line is in the column after it). */
static const int wheel_step = 3;
static const int sidebar_click_limit = EXPLORER_WIDTH - 2;

/* Consecutive failed reads after which the terminal counts as gone even if
 * it cannot be seen to be: a blocking read does not fail this often. */
static const int err_limit = 100;

/* ---- reading keys ---------------------------------------------------- */

/* Whether the terminal behind standard input is gone: hung up, closed,
 * or at end of file. Called only after a failed key read. Nothing is read
 * here: a byte taken from the terminal and handed back to curses would
 * no longer start an escape sequence (a key or a mouse report). */
static bool terminal_gone()
{
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&pfd, 1, 0) < 0)
        return errno != EINTR;
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    if (!(pfd.revents & POLLIN))
        return false;
    /* Readable with no bytes waiting is the end of the input. */
    int waiting = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &waiting) < 0)
        return errno == EIO || errno == EBADF;
    return waiting == 0;
}

/* Set by the handler of the ending signals: the editor is to end at the
 * next key read, which the signal interrupts. */
static volatile sig_atomic_t end_requested;
/* Set by SIGTSTP: the editor is to stop at the next key read. */
static volatile sig_atomic_t stop_requested;
/* Set by SIGCONT: the process was stopped and has been continued. */
static volatile sig_atomic_t continued;

/* Should the signal land after read_key's last look at the flags but
 * before its read blocks, this alarm ends that read a moment later.
 * alarm is async-signal-safe. */
static void request_end(int)
{
    end_requested = 1;
    alarm(1);
}

static void request_stop(int)
{
    stop_requested = 1;
    alarm(1);
}

static void note_continued(int)
{
    continued = 1;
    alarm(1);
}

bool input_end_requested()
{
    return end_requested != 0;
}

/* Only interrupts a blocked read; see request_end. */
static void interrupt_read(int) {}

/* Installs `handler` for `sig`, unless the user's shell ignores that
 * signal (nohup, a background job): an ignored signal stays ignored. */
static void catch_unless_ignored(int sig, void (*handler)(int))
{
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; /* no SA_RESTART: the blocking key read must return */
    sigaction(sig, &sa, nullptr);
}

void input_catch_end_signals()
{
    for (int sig = 1; sig < NSIG; sig++) {
        switch (signal_way_of(sig)) {
        case SIGNAL_ENDS:
            catch_unless_ignored(sig, request_end);
            break;
        case SIGNAL_STOPS:
            catch_unless_ignored(sig, request_stop);
            break;
        case SIGNAL_CONTINUES:
            catch_unless_ignored(sig, note_continued);
            break;
        case SIGNAL_INTERRUPTS:
            catch_unless_ignored(sig, interrupt_read);
            break;
        case SIGNAL_IGNORED:
            signal(sig, SIG_IGN);
            break;
        case SIGNAL_CRASH:      /* editor_catch_crash_signals */
        case SIGNAL_LEFT_ALONE:
            break;
        }
    }
}

/* Only interrupts the wait for keys, which then looks at the size. */
static void note_resize(int) {}

void input_catch_resize()
{
    catch_unless_ignored(SIGWINCH, note_resize);
}

/* How long one wait for a key lasts at most while the clipboard feeder
 * runs, so that a stalled program is noticed. */
static const int feeding_poll_ms = 250;

/* What the terminal sent and the decoder has not gone through yet. */
static char in_block[65536];
static size_t in_pos, in_len;
term_decoder input_decoder = {0, {}, 0, 0, false, false, 0, 0};
/* The escape delay passed: the decoder owes what its sequence became. */
static bool escape_expired;
/* Paste text that a plain key read met, given out one byte per key. */
const char *input_text_left;
size_t input_text_left_len;
/* Keys handed back (input_unget_key), the last one first. */
static int unread[PROGRESS_KEPT_KEYS + 8];
static int unread_count;
/* The last mouse event read. */
static MEVENT last_mouse;
static bool have_mouse;

void input_discard()
{
    paste_input_discard();
    term_decoder_init(&input_decoder);
    in_pos = in_len = 0;
    escape_expired = false;
    input_text_left_len = 0;
    unread_count = 0;
    have_mouse = false;
}

bool input_unget_key(int key)
{
    if (unread_count == static_cast<int>(sizeof unread / sizeof unread[0]))
        return false;
    unread[unread_count++] = key;
    return true;
}

int input_get_mouse(MEVENT *event)
{
    if (!have_mouse)
        return ERR;
    *event = last_mouse;
    return OK;
}

/* The next event from the bytes read so far, or false when they hold no
 * more. */
bool input_next_event(term_event *ev)
{
    if (escape_expired) {
        if (term_decoder_expire(&input_decoder, ev))
            return true;
        escape_expired = false;
    }
    while (in_pos < in_len) {
        in_pos += term_decoder_step(&input_decoder, in_block + in_pos, in_len - in_pos, ev);
        if (ev->kind != TERM_NONE)
            return true;
    }
    return false;
}

/* A key from what has been read already, without waiting. */
static bool take_ready_key(int *key)
{
    if (unread_count > 0) {
        *key = unread[--unread_count];
        return true;
    }
    if (input_text_left_len > 0) {
        *key = static_cast<unsigned char>(*input_text_left++);
        input_text_left_len--;
        return true;
    }
    term_event ev;
    while (input_next_event(&ev)) {
        if (ev.kind == TERM_KEY) {
            *key = ev.key;
            return true;
        }
        if (ev.kind == TERM_MOUSE) {
            last_mouse = ev.mouse;
            have_mouse = true;
            *key = KEY_MOUSE;
            return true;
        }
        if (ev.kind == TERM_TEXT && ev.len > 0) {
            /* Paste text read as keys, as curses would give it. */
            *key = static_cast<unsigned char>(ev.text[0]);
            input_text_left = ev.text + 1;
            input_text_left_len = ev.len - 1;
            return true;
        }
        /* The end of a paste read as keys: nothing to give out. */
    }
    return false;
}

long input_ms_since(const timespec &from)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - from.tv_sec) * 1000 + (now.tv_nsec - from.tv_nsec) / 1000000;
}


/*
 * Waits at most `timeout_ms` (-1: without end) for the terminal to send
 * something and reads a block of it. Only called once every byte read
 * before has gone through the decoder. While the clipboard feeder has text
 * to hand over, its pipes are waited for too, the feeder writes whenever
 * they take more, and the screen is redrawn when the feed ends, to show
 * its outcome.
 */
fill_result input_fill_block(int timeout_ms)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pollfd fds[1 + CLIPBOARD_MAX_FEEDS];
        fds[0] = pollfd{STDIN_FILENO, POLLIN, 0};
        nfds_t n = 1;
        int wait = timeout_ms;
        if (timeout_ms > 0)
            wait = static_cast<int>(timeout_ms - input_ms_since(start));
        if (timeout_ms > 0 && wait < 0)
            wait = 0;
        const bool feeding = clipboard_feeding();
        if (feeding) {
            n += static_cast<nfds_t>(clipboard_poll_fds(fds + 1, CLIPBOARD_MAX_FEEDS));
            if (wait < 0 || wait > feeding_poll_ms)
                wait = feeding_poll_ms;
        }
        int ready = poll(fds, n, wait);
        if (ready < 0)
            return errno == EINTR ? FILL_INTERRUPTED : FILL_FAILED;
        /* The feeder refills its buffer and collects programs that have
         * ended even while no pipe of its is waited for. */
        if (feeding && clipboard_service())
            refresh_screen();
        if (ready == 0 || !fds[0].revents) {
            if (timeout_ms >= 0 && input_ms_since(start) >= timeout_ms)
                return FILL_TIMEOUT;
            continue; /* only the clipboard's pipes woke the wait */
        }
        ssize_t r = read(STDIN_FILENO, in_block, sizeof in_block);
        if (r > 0) {
            in_pos = 0;
            in_len = static_cast<size_t>(r);
            return FILL_BYTES;
        }
        if (r == 0)
            return FILL_GONE;
        if (errno == EINTR)
            return FILL_INTERRUPTED;
        if (errno == EAGAIN)
            continue;
        return errno == EIO ? FILL_GONE : FILL_FAILED;
    }
}

/* Acts on the signals that came since the last look: an end request ends
 * the editor; a stop stops it, with the terminal given back meanwhile. */
void input_act_on_signals()
{
    if (end_requested)
        editor_hangup();
    if (stop_requested) {
        stop_requested = 0;
        alarm(0);
        editor_suspend();
        continued = 0; /* the suspension took the terminal back */
    }
    if (continued) {
        continued = 0;
        alarm(0);
        editor_continue();
    }
}

/* A read that failed for a reason other than a signal: the terminal may
 * be gone without saying so. */
void input_count_failure(int *failures)
{
    if (terminal_gone() || ++*failures >= err_limit)
        editor_hangup();
}

/* Whether the terminal's size has changed since curses last looked;
 * looked at before each wait for keys, which the signal of the change
 * interrupts. Curses is told, as its own key read would do, so that what
 * is drawn next fits, and the change comes as the key KEY_RESIZE. */
static bool terminal_resized()
{
    struct winsize ws = {};
    if (!stdscr || isendwin() || ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) < 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return false;
    if (ws.ws_row == LINES && ws.ws_col == COLS)
        return false;
    resizeterm(ws.ws_row, ws.ws_col);
    return true;
}

int read_key()
{
    static int failures; /* failed reads in a row */
    term_keys_load_terminfo();
    for (;;) {
        /* The changes the screen shows are in the journal before any
         * key is read. */
        journal_write_pending();
        input_act_on_signals();
        int key;
        if (take_ready_key(&key))
            return key;
        if (terminal_resized())
            return KEY_RESIZE;
        fill_result r = input_fill_block(term_decoder_waiting(&input_decoder) ? get_escdelay() : -1);
        switch (r) {
        case FILL_BYTES:
            failures = 0;
            continue;
        case FILL_TIMEOUT:
            escape_expired = true;
            continue;
        case FILL_INTERRUPTED:
            /* A stop, a continue, a change of size or the alarm that
             * follows them is no failure of the terminal: dealt with at
             * the top of the loop, the read goes on. */
            continue; /* goes through the caller's steps like an unbound key */
        case FILL_GONE:
            editor_hangup();
        case FILL_FAILED:
            input_count_failure(&failures);
            return ERR;
        }
    }
}

int input_poll_key()
{
    term_keys_load_terminfo();
    int key;
    if (take_ready_key(&key))
        return key;
    if (input_fill_block(0) == FILL_BYTES && take_ready_key(&key))
        return key;
    return ERR;
}

bool input_pending()
{
    if (unread_count > 0 || input_text_left_len > 0 || in_pos < in_len)
        return true;
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
}

/* ---- mode resets ----------------------------------------------------- */

static bool keeps_selection(int key)
{
    switch (key) {
    case CTRL_KEY('a'):
    case CTRL_KEY('k'):
    case KEY_MOUSE:
    case KEY_UP:
    case KEY_DOWN:
    case KEY_LEFT:
    case KEY_RIGHT:
    case KEY_HOME:
    case KEY_END:
    case KEY_PPAGE:
    case KEY_NPAGE:
    case 127:
    case KEY_BACKSPACE:
    case KEY_DC:
        return true;
    default:
        return false;
    }
}

static bool keeps_search_highlight(int key)
{
    return key == CTRL_KEY('f') || key == KEY_UP || key == KEY_DOWN;
}

/* Ends the selection or the search colouring when the key is not one of
 * theirs; each reset re-highlights the document and redraws at once. */
static void reset_modes(int key)
{
    if (ed.selecting && !keeps_selection(key)) {
        ed.selecting = false;
        set_status_message("");
        update_all_highlights();
        refresh_screen();
    }
    if (ed.search_active && !keeps_search_highlight(key)) {
        ed.search_active = false;
        set_status_message("");
        update_all_highlights();
        refresh_screen();
    }
}

/* ---- context menu ------------------------------------------------------ */

/* Acts on a key while the menu is open. Returns true when the key was the
 * menu's (Enter, ESC, up, down): such a key goes no further. Enter runs the
 * highlighted entry and closes the menu, leaving the entry's own message. */
static bool menu_key(int key)
{
    switch (key) {
    case 10:
    case 13:
    case KEY_ENTER:
        ed.menu_open = false;
        if (ed.menu_item == 0)
            copy_selection();
        else
            select_all();
        return true;
    case 27:
        ed.menu_open = false;
        set_status_message("");
        return true;
    case KEY_DOWN:
        ed.menu_item = ed.menu_item + 1 > 1 ? 0 : ed.menu_item + 1;
        return true;
    case KEY_UP:
        ed.menu_item = ed.menu_item - 1 < 0 ? 1 : ed.menu_item - 1;
        return true;
    default:
        return false;
    }
}

/* ---- keyboard ---------------------------------------------------------- */

/* The selection's moving end follows the cursor. */
static void selection_follow_cursor()
{
    if (!ed.selecting)
        return;
    ed.sel_end_line = ed.cursor_line;
    ed.sel_end_col = ed.cursor_col;
}

/* Ctrl+Q / Ctrl+C: quits at once without unsaved changes; otherwise warns
 * and quits only when the next key is Ctrl+Q or Ctrl+C again. Any other
 * second key is dropped. */
static void quit_key()
{
    if (!ed.dirty)
        quit_editor();
    set_status_message("WARNING! File has unsaved changes. Press Ctrl+Q/C again to force quit.");
    refresh_screen();
    int second = read_key();
    if (second == CTRL_KEY('q') || second == CTRL_KEY('c'))
        quit_editor();
    if (second == PASTE_START_KEY) {
        /* Dropped like any other second key, all of it. */
        size_t len;
        zfree(read_paste(&len));
    }
}

/* The sidebar's share of the cursor and page keys. */
static void sidebar_key(int key)
{
    switch (key) {
    case KEY_UP:
        explorer_move(-1);
        break;
    case KEY_DOWN:
        explorer_move(+1);
        break;
    case KEY_PPAGE:
        explorer_move(-ed.text_rows);
        break;
    case KEY_NPAGE:
        explorer_move(+ed.text_rows);
        break;
    default: /* KEY_LEFT, KEY_RIGHT */
        explorer_toggle_expand();
        break;
    }
    refresh_screen();
}

/* Runs one key of the binding table. Returns false when the key's handler
 * has drawn what it needs and the turn ends without the redraw decision. */
static bool dispatch_key(int key, bool *view_changed)
{
    switch (key) {
    case CTRL_KEY('a'):
        select_all();
        *view_changed = true;
        return true;
    case CTRL_KEY('c'):
        if (clipboard_feeding()) {
            /* Ctrl+C stops a copy still going on, and only that. */
            clipboard_cancel();
            return true;
        }
        quit_key();
        return false;
    case CTRL_KEY('q'):
        quit_key();
        return false;
    case CTRL_KEY('f'):
    case CTRL_KEY('w'):
        search_prompt();
        return true;
    case '\t':
        if (ed.explorer_open) {
            explorer_toggle_expand();
            refresh_screen();
            return false;
        }
        insert_char('\t');
        return true;
    case 10:
    case 13:
        if (ed.explorer_open) {
            explorer_open_entry();
            return false;
        }
        insert_newline();
        return true;
    case CTRL_KEY('k'):
        if (ed.selecting)
            copy_selection();
        else
            start_selection();
        *view_changed = true;
        return true;
    case CTRL_KEY('n'):
        explorer_toggle();
        refresh_screen();
        return false;
    case CTRL_KEY('s'):
        save_file();
        return true;
    case CTRL_KEY('t'):
        ed.show_line_numbers = !ed.show_line_numbers;
        set_status_message("Line numbers %s", ed.show_line_numbers ? "ON" : "OFF");
        *view_changed = true;
        return true;
    case CTRL_KEY('v'):
        set_status_message("Use terminal paste (Ctrl+Shift+V or right-click)");
        return true;
    case CTRL_KEY('z'):
        undo();
        return true;
    case 127:
    case KEY_BACKSPACE:
    case KEY_DC:
        delete_char();
        return true;
    case KEY_UP:
    case KEY_DOWN:
    case KEY_LEFT:
    case KEY_RIGHT:
    case KEY_PPAGE:
    case KEY_NPAGE:
        if (ed.explorer_open) {
            sidebar_key(key);
            return false;
        }
        [[fallthrough]];
    case KEY_HOME:
    case KEY_END:
        move_cursor(key);
        selection_follow_cursor();
        *view_changed = true;
        return true;
    case PASTE_START_KEY:
        input_paste_key();
        return true;
    default:
        /* Bytes 128-255 are text too: the bytes of a character typed in
         * UTF-8 (or in an 8-bit character set) arrive one per key. */
        if ((key >= 32 && key <= 126) || (key >= 128 && key <= 255))
            insert_char(key);
        return true;
    }
}

/* ---- mouse ------------------------------------------------------------- */

/* Clamps the cursor's line into the document and cuts its column to the
 * line's length, at a character boundary. */
static void clamp_cursor_to_document()
{
    if (ed.cursor_line < 0)
        ed.cursor_line = 0;
    if (ed.cursor_line >= ed.line_count)
        ed.cursor_line = (ed.line_count > 0 ? ed.line_count : 1) - 1;
    ed.cursor_col = cursor_fit_column(ed.cursor_line, ed.cursor_col);
}

static void wheel_up()
{
    for (int n = 0; n < wheel_step && ed.row_offset > 0; n++)
        ed.row_offset--;
    if (ed.cursor_line >= ed.row_offset + ed.text_rows)
        ed.cursor_line = ed.row_offset + ed.text_rows - 1;
    clamp_cursor_to_document();
}

static void wheel_down()
{
    int limit = ed.line_count > ed.text_rows ? ed.line_count - ed.text_rows : 0;
    for (int n = 0; n < wheel_step && ed.row_offset < limit; n++)
        ed.row_offset++;
    if (ed.cursor_line < ed.row_offset)
        ed.cursor_line = ed.row_offset;
    clamp_cursor_to_document();
}

/* A pointer move with the button held: the selection runs from where the
 * cursor was to the cell under the pointer. */
static void mouse_drag(const MEVENT &event)
{
    int line, col;
    screen_to_document(event.x, event.y, &line, &col);
    if (!ed.selecting) {
        ed.selecting = true;
        ed.sel_anchor_line = ed.cursor_line;
        ed.sel_anchor_col = ed.cursor_col;
    }
    ed.sel_end_line = line;
    ed.sel_end_col = col;
    ed.cursor_line = line;
    ed.cursor_col = col;
}

enum sidebar_click_result {
    SIDEBAR_NOT_MINE,  /* not a sidebar click: the mouse chain goes on */
    SIDEBAR_DONE,      /* acted on an entry and drew the screen */
    SIDEBAR_NO_ENTRY,  /* a sidebar click below the last entry */
};

/* A button-1 press in the sidebar's columns selects the entry of that row
 * and acts on it: a directory opens or closes, a file is opened. */
static sidebar_click_result sidebar_click(const MEVENT &event)
{
    if (!ed.explorer_open || event.x > sidebar_click_limit)
        return SIDEBAR_NOT_MINE;
    if (event.bstate & REPORT_MOUSE_POSITION)
        return SIDEBAR_NOT_MINE; /* a drag report is never a sidebar click */
    if (!(event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)))
        return SIDEBAR_NOT_MINE;
    int index = event.y + ed.explorer_scroll;
    if (index < 0 || index >= ed.explorer_visible_count)
        return SIDEBAR_NO_ENTRY;
    ed.explorer_selected = index;
    if (ed.explorer_visible[index]->is_dir)
        explorer_toggle_expand();
    else
        explorer_open_entry();
    refresh_screen();
    return SIDEBAR_DONE;
}

/* Handles one mouse event. Returns false when the turn ends without the
 * redraw decision. */
static bool dispatch_mouse(bool *view_changed)
{
    MEVENT event;
    if (input_get_mouse(&event) != OK)
        return true;

    sidebar_click_result side = sidebar_click(event);
    if (side == SIDEBAR_DONE)
        return false;
    /* The release that ends a click on a sidebar file belongs to that
     * click; any other event ends the chance to choose the file again. */
    if (event.bstate != BUTTON1_RELEASED)
        explorer_forget_warning();
    if (side == SIDEBAR_NO_ENTRY)
        return true;

    mmask_t b = event.bstate;
    bool in_text = event.y >= 0 && event.y < ed.text_rows;
    if (b & (BUTTON4_PRESSED | BUTTON4_CLICKED)) {
        wheel_up();
        *view_changed = true;
    } else if (b & (BUTTON5_PRESSED | BUTTON5_CLICKED)) {
        wheel_down();
        *view_changed = true;
    } else if (b & REPORT_MOUSE_POSITION) {
        if (in_text) {
            mouse_drag(event);
            *view_changed = true;
        }
    } else if (b & (BUTTON1_PRESSED | BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED)) {
        if (in_text) {
            screen_to_document(event.x, event.y, &ed.cursor_line, &ed.cursor_col);
            ed.selecting = false;
            *view_changed = true;
        }
    } else if (b & (BUTTON3_PRESSED | BUTTON3_CLICKED)) {
        ed.menu_open = true;
        ed.menu_x = event.x;
        ed.menu_y = event.y;
        ed.menu_item = 0;
        set_status_message("");
    }
    return true;
}

/* ---- the main loop step -------------------------------------------------- */

/* A redraw was put off because more keys were waiting. */
static bool redraw_owed;

/* Reads one key and runs it; the screen is drawn (or owed) before it
 * returns, on every path. */
static void run_key()
{
    int key = read_key();
    int old_line = ed.cursor_line;
    int old_col = ed.cursor_col;
    bool view_changed = false;

    if (ed.menu_open && menu_key(key)) {
        refresh_screen();
        return;
    }

    reset_modes(key);

    /* Enter and a click may choose the same sidebar file again; the mouse
     * chain sorts out which events do. */
    if (key != 10 && key != 13 && key != KEY_MOUSE)
        explorer_forget_warning();

    bool go_on = key == KEY_MOUSE ? dispatch_mouse(&view_changed) : dispatch_key(key, &view_changed);
    if (!go_on)
        return;

    bool quiet = !ed.dirty && !view_changed && ed.cursor_line == old_line && ed.cursor_col == old_col &&
                 time(nullptr) - ed.status_msg_time > MESSAGE_LIFETIME && !ed.menu_open && !redraw_owed;
    if (quiet)
        return;
    /* Keys already waiting (text pasted into a terminal that does not
     * mark pastes) are handled first, and the screen is drawn once after
     * them. */
    redraw_owed = input_pending();
    if (redraw_owed)
        scroll_to_cursor(); /* the view follows each key all the same */
    else
        refresh_screen();
}

void process_key()
{
    run_key();
    /* The snapshot a full history dropped during the key is freed once
     * the screen shows the key, however the key's turn ended: the
     * freeing is work the echo need not wait for, and none of it is left
     * for a later key. */
    undo_release_dropped();
}
