/*
 * clipboard.cpp - handing copied text to the system clipboard.
 *
 * The editor only ever writes the clipboard. Two roads are taken:
 *
 * - The terminal: a text of up to CLIPBOARD_OSC52_LIMIT bytes goes out as
 *   an OSC 52 sequence (ESC ] 52 ; c ; <base64> BEL), which most terminal
 *   emulators turn into a clipboard write; it also works over SSH.
 * - The session's clipboard program, where there is one: wl-copy under
 *   Wayland, xclip or xsel under X11, and `tmux load-buffer -w -` inside
 *   tmux. Each is started directly (no shell, fixed arguments, found in
 *   the absolute folders of PATH only) with the text on its standard
 *   input and its output going to /dev/null.
 *
 * Nothing here may hang the editor: the programs' pipes are written
 * without blocking, by the feeder that the main loop services while it
 * waits for keys (see clipboard.h), and the programs are collected later
 * with waitpid(WNOHANG). The message bar says what became of the copy.
 */
#include "clipboard.h"
#include "tools.h"
#include "zalloc.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

#define CLIPBOARD_MAX_CHILDREN 16

static pid_t clipboard_children[CLIPBOARD_MAX_CHILDREN];

/* ---- base64 ------------------------------------------------------------ */

static const char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t clipboard_base64_size(size_t length)
{
    return (length + 2) / 3 * 4;
}

size_t clipboard_base64(const char *text, size_t length, char *out)
{
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        out[o++] = base64_digits[(v >> 18) & 63];
        out[o++] = base64_digits[(v >> 12) & 63];
        out[o++] = base64_digits[(v >> 6) & 63];
        out[o++] = base64_digits[v & 63];
    }
    if (i < length) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (i + 1 < length)
            v |= uint32_t{in[i + 1]} << 8;
        out[o++] = base64_digits[(v >> 18) & 63];
        out[o++] = base64_digits[(v >> 12) & 63];
        out[o++] = i + 1 < length ? base64_digits[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return o;
}

/* ---- the terminal ------------------------------------------------------ */

/* The OSC 52 sequence for the largest text it carries. */
static char osc52_sequence[8 + (CLIPBOARD_OSC52_LIMIT + 2) / 3 * 4 + 1];

/*
 * Sends `length` bytes (at most CLIPBOARD_OSC52_LIMIT) to the terminal as
 * OSC 52; true when it was written. The screen is brought up to date
 * first, so that the sequence lands between two complete pictures and
 * curses' output is not cut in the middle of one of its own sequences.
 */
static bool clipboard_send_osc52(const char *text, size_t length)
{
    static const char head[] = "\033]52;c;";
    size_t n = sizeof head - 1;
    memcpy(osc52_sequence, head, n);
    n += clipboard_base64(text, length, osc52_sequence + n);
    osc52_sequence[n++] = '\a';

    refresh();
    fflush(stdout);
    return write_all(STDOUT_FILENO, osc52_sequence, n) == 0;
}

/* Whether the terminal can take a text of `length` bytes: only while
 * curses runs it, and up to CLIPBOARD_OSC52_LIMIT. */
static bool clipboard_osc52_fits(size_t length)
{
    return stdscr && !isendwin() && length <= CLIPBOARD_OSC52_LIMIT;
}

/* ---- clipboard programs ----------------------------------------------- */

void clipboard_reap()
{
    for (pid_t &pid : clipboard_children) {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) != 0)
            pid = 0;
    }
}

static void clipboard_track(pid_t pid)
{
    for (pid_t &slot : clipboard_children) {
        if (slot == 0) {
            slot = pid;
            return;
        }
    }
    /* With every slot taken the program is left uncollected until the
     * editor exits; it does no harm as a finished entry. */
}

static long clipboard_ms_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

/* ---- the feeder --------------------------------------------------------- */

/* One program being fed. `fd` is the write end of its standard input, -1
 * once the feed to it has ended; `pid` is 0 once it has been collected,
 * with its status in `status`. */
struct clipboard_feed {
    pid_t pid;
    int fd;
    size_t sent;
    timespec closed; /* when its input was closed */
    bool whole;      /* it took every byte */
    int status;      /* its exit status (128 + signal when one ended it) */
};

/* The document's text is read into this buffer and handed to every
 * program from there; it is read again once every program took it all.
 * Not on the heap, so a copy never fails for memory. */
static char feed_buffer[1 << 20];

static struct {
    bool active;
    undo_snapshot text; /* the document as it was when the copy began */
    doc_read_pos next;  /* where the next read of it starts */
    size_t length;
    size_t buffer_from; /* the text's byte at feed_buffer[0] */
    size_t buffer_len;
    clipboard_feed feeds[CLIPBOARD_MAX_FEEDS];
    int feed_count;
    bool report;        /* the outcome is still to be told (no OSC 52 went) */
    timespec start;     /* when the copy began */
    timespec last_take; /* when a program last took bytes */
    timespec last_shown; /* when the progress was last shown; 0 s: never */
} feeder;

static const long show_after_ms = 300;
static const long redraw_every_ms = 200;
static const long early_exit_ms = 1000;

/* Ends the feed to one program; `whole` says whether it took every byte. */
static void clipboard_feed_close(clipboard_feed &feed, bool whole)
{
    if (feed.fd < 0)
        return;
    close(feed.fd);
    feed.fd = -1;
    feed.whole = whole;
    clock_gettime(CLOCK_MONOTONIC, &feed.closed);
}

/* Stops a program that has not ended yet; it is collected later. One that
 * did not take the whole text must not keep a cut-off copy. */
static void clipboard_feed_kill(clipboard_feed &feed)
{
    clipboard_feed_close(feed, false);
    if (feed.pid > 0) {
        kill(feed.pid, SIGTERM);
        clipboard_track(feed.pid);
        feed.pid = 0;
        feed.status = 128 + SIGTERM;
    }
}

/* Collects the program when it has ended, keeping its status. */
static void clipboard_feed_collect(clipboard_feed &feed)
{
    int status;
    if (feed.pid <= 0 || waitpid(feed.pid, &status, WNOHANG) != feed.pid)
        return;
    feed.pid = 0;
    feed.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Reads the next part of the text when every program has taken what the
 * buffer holds. */
static void clipboard_refill()
{
    size_t end = feeder.buffer_from + feeder.buffer_len;
    for (int i = 0; i < feeder.feed_count; i++)
        if (feeder.feeds[i].fd >= 0 && feeder.feeds[i].sent < end)
            return;
    size_t want = feeder.length - end;
    if (want == 0)
        return;
    if (want > sizeof feed_buffer)
        want = sizeof feed_buffer;
    feeder.buffer_from = end;
    feeder.buffer_len = doc_snapshot_read_text(&feeder.text, &feeder.next, feed_buffer, want);
}

/* Writes to every open feed what its pipe takes now. A program that ended
 * early makes the write fail with EPIPE (SIGPIPE is ignored from
 * start-up), which closes its feed. */
static void clipboard_feed_write()
{
    for (bool wrote = true; wrote;) {
        wrote = false;
        clipboard_refill();
        size_t end = feeder.buffer_from + feeder.buffer_len;
        for (int i = 0; i < feeder.feed_count; i++) {
            clipboard_feed &feed = feeder.feeds[i];
            while (feed.fd >= 0 && feed.sent < end) {
                size_t at = feed.sent - feeder.buffer_from;
                ssize_t w = write(feed.fd, feed_buffer + at, end - feed.sent);
                if (w > 0) {
                    feed.sent += static_cast<size_t>(w);
                    wrote = true;
                    clock_gettime(CLOCK_MONOTONIC, &feeder.last_take);
                } else if (w < 0 && errno == EAGAIN) {
                    break;
                } else if (!(w < 0 && errno == EINTR)) {
                    clipboard_feed_close(feed, false);
                }
            }
            if (feed.fd >= 0 && feed.sent == feeder.length)
                clipboard_feed_close(feed, true);
        }
        /* A text that could not be read further (it ends early) is as
         * far as the programs get. */
        if (feeder.buffer_len == 0)
            break;
    }
}

/* The most bytes any program took. */
static size_t clipboard_most_taken()
{
    size_t most = 0;
    for (int i = 0; i < feeder.feed_count; i++)
        if (feeder.feeds[i].sent > most)
            most = feeder.feeds[i].sent;
    return most;
}

/* Tells the outcome: copied when a program took every byte and ended with
 * status 0; else the status of one that failed, or how far they got. */
static void clipboard_report()
{
    const clipboard_feed *failed = nullptr;
    for (int i = 0; i < feeder.feed_count; i++) {
        const clipboard_feed &feed = feeder.feeds[i];
        if (feed.whole && feed.status == 0) {
            set_status_message("Copied %zu bytes.", feeder.length);
            return;
        }
        if (feed.status != 0 && !failed)
            failed = &feed;
    }
    if (failed)
        set_status_message("Copy failed: the clipboard program ended with status %d.", failed->status);
    else
        set_status_message("Copy failed: the clipboard program took %zu of %zu bytes.", clipboard_most_taken(),
                           feeder.length);
}

/* Ends the copy: any program still running is stopped, the outcome is
 * told when it is still to be told, and the snapshot released. */
static void clipboard_feed_finish()
{
    for (int i = 0; i < feeder.feed_count; i++)
        clipboard_feed_kill(feeder.feeds[i]);
    if (feeder.report)
        clipboard_report();
    doc_store_release(&feeder.text);
    feeder.active = false;
    feeder.length = 0;
    feeder.feed_count = 0;
    feeder.report = false;
}

bool clipboard_feeding()
{
    return feeder.active;
}

int clipboard_poll_fds(pollfd *out, int room)
{
    int n = 0;
    for (int i = 0; i < feeder.feed_count && n < room; i++)
        if (feeder.feeds[i].fd >= 0)
            out[n++] = pollfd{feeder.feeds[i].fd, POLLOUT, 0};
    return n;
}

/* Shows how far the copy has come, from 0.3 s on, every 0.2 s; true when
 * it did. Not once OSC 52 has told the copy done. */
static bool clipboard_show_progress()
{
    if (!feeder.report || clipboard_ms_since(feeder.start) < show_after_ms)
        return false;
    if (feeder.last_shown.tv_sec != 0 && clipboard_ms_since(feeder.last_shown) < redraw_every_ms)
        return false;
    clock_gettime(CLOCK_MONOTONIC, &feeder.last_shown);
    set_status_message("Copying: %zu of %zu bytes (Ctrl+C to cancel)", clipboard_most_taken(), feeder.length);
    return true;
}

bool clipboard_service()
{
    if (!clipboard_feeding())
        return false;
    clipboard_feed_write();
    bool open = false, running = false;
    for (int i = 0; i < feeder.feed_count; i++) {
        clipboard_feed &feed = feeder.feeds[i];
        clipboard_feed_collect(feed);
        if (feed.fd >= 0) {
            open = true;
        } else if (feed.pid > 0) {
            long limit = feed.whole ? CLIPBOARD_EXIT_MS : early_exit_ms;
            if (clipboard_ms_since(feed.closed) >= limit)
                clipboard_feed_kill(feed);
            else
                running = true;
        }
    }
    if (open && clipboard_ms_since(feeder.last_take) >= CLIPBOARD_STALL_MS)
        open = running = false;
    if (open || running)
        return clipboard_show_progress();
    clipboard_feed_finish();
    clipboard_reap();
    return true;
}

void clipboard_stop()
{
    if (!clipboard_feeding())
        return;
    feeder.report = false;
    clipboard_feed_finish();
}

void clipboard_cancel()
{
    clipboard_stop();
    set_status_message("Copy cancelled.");
}

/*
 * Finds a program by name in the folders of PATH (the system's default
 * search path when PATH is unset) and puts its full name in `out`. Only
 * absolute folders are searched: an empty or relative entry would run a
 * program from whatever folder the editor was started in. Returns false
 * when no executable file of that name is found.
 */
bool clipboard_find_program(const char *name, char *out, size_t out_size)
{
    const char *path = getenv("PATH");
    if (!path)
        path = "/bin:/usr/bin";
    size_t name_len = strlen(name);
    while (*path) {
        const char *end = strchr(path, ':');
        size_t len = end ? static_cast<size_t>(end - path) : strlen(path);
        if (len > 0 && path[0] == '/' && len + 1 + name_len < out_size) {
            memcpy(out, path, len);
            out[len] = '/';
            memcpy(out + len + 1, name, name_len + 1);
            struct stat st;
            if (stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0)
                return true;
        }
        if (!end)
            break;
        path = end + 1;
    }
    return false;
}

/*
 * Starts `argv` with its standard input on a new pipe and adds it to the
 * feeder. Returns false when the program could not be started (not
 * installed, no memory); a program that starts but fails later shows in
 * its feed.
 */
static bool clipboard_run(const char *const argv[])
{
    if (feeder.feed_count == CLIPBOARD_MAX_FEEDS)
        return false;
    char program[PATH_MAX];
    if (!clipboard_find_program(argv[0], program, sizeof program))
        return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool ready = posix_spawn_file_actions_init(&actions) == 0;
    if (ready && posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        ready = false;
    }
    if (!ready) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    /* The program gets default signal handling and its own process group,
     * so that a hang-up of the editor's terminal does not end a program
     * that keeps serving the clipboard. */
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid;
    int err = posix_spawn(&pid, program, &actions, &attr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[0]);
    if (err != 0) {
        close(fds[1]);
        return false;
    }

    int flags = fcntl(fds[1], F_GETFL);
    if (flags != -1)
        fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    /* A pipe as large as the text, where the system allows it, lets more
     * of it go in at once, before the program reads. */
    if (feeder.length > 65536)
        fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(feeder.length < (1u << 20) ? feeder.length : (1u << 20)));
    feeder.feeds[feeder.feed_count++] = clipboard_feed{pid, fds[1], 0, {0, 0}, false, 0};
    return true;
}

static bool env_set(const char *name)
{
    const char *value = getenv(name);
    return value && *value;
}

/* The clipboard programs of the session, in the order they are tried. */
static const char *const wl_copy[] = {"wl-copy", nullptr};
static const char *const xclip[] = {"xclip", "-selection", "clipboard", nullptr};
static const char *const xsel[] = {"xsel", "--clipboard", "--input", nullptr};
static const char *const tmux[] = {"tmux", "load-buffer", "-w", "-", nullptr};

/* Whether `argv`'s program is on PATH. */
static bool clipboard_has(const char *const argv[])
{
    char program[PATH_MAX];
    return clipboard_find_program(argv[0], program, sizeof program);
}

/* Whether the session offers a clipboard program that is installed. */
static bool clipboard_program_available()
{
    if (env_set("WAYLAND_DISPLAY") && clipboard_has(wl_copy))
        return true;
    if (env_set("DISPLAY") && (clipboard_has(xclip) || clipboard_has(xsel)))
        return true;
    return env_set("TMUX") && clipboard_has(tmux);
}

/*
 * Starts the clipboard programs of the session: the first of wl-copy
 * (Wayland), xclip and xsel (X11) that can be started, and tmux's buffer
 * when running inside tmux.
 */
static void clipboard_start_programs()
{
    bool done = false;
    if (env_set("WAYLAND_DISPLAY"))
        done = clipboard_run(wl_copy);
    if (!done && env_set("DISPLAY"))
        done = clipboard_run(xclip) || clipboard_run(xsel);
    if (env_set("TMUX"))
        clipboard_run(tmux);
}

void clipboard_copy(doc_read_pos from, size_t length)
{
    clipboard_stop();
    clipboard_reap();
    bool osc52 = clipboard_osc52_fits(length);
    bool program = clipboard_program_available();
    if (!osc52 && !program) {
        if (length > CLIPBOARD_OSC52_LIMIT)
            set_status_message("Not copied: too large for the terminal, and no clipboard program.");
        else
            set_status_message("Not copied: no clipboard could take the text.");
        return;
    }

    feeder = {};
    feeder.active = true;
    doc_store_capture(&feeder.text);
    feeder.next = from;
    feeder.length = length;
    clock_gettime(CLOCK_MONOTONIC, &feeder.start);
    feeder.last_take = feeder.start;
    if (osc52) {
        /* The whole text fits in the buffer: read once, it serves the
         * terminal and then the programs. */
        feeder.buffer_len = doc_snapshot_read_text(&feeder.text, &feeder.next, feed_buffer, length);
        osc52 = clipboard_send_osc52(feed_buffer, feeder.buffer_len);
    }
    feeder.report = !osc52;
    if (program)
        clipboard_start_programs();

    if (feeder.feed_count == 0) {
        clipboard_feed_finish();
        if (osc52)
            set_status_message("Copied %zu bytes.", length);
        else if (length > CLIPBOARD_OSC52_LIMIT)
            set_status_message("Not copied: too large for the terminal, and no clipboard program.");
        else
            set_status_message("Not copied: no clipboard could take the text.");
        return;
    }
    if (osc52)
        set_status_message("Copied %zu bytes.", length);
    else
        set_status_message("%s", "");
    /* What the pipes take at once; a small text is usually all of it. */
    clipboard_service();
}
