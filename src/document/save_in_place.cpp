/*
 * save_in_place.cpp - writing the document into its file itself, for the
 * files a new file cannot replace: several hard links, an owner, access
 * list or label the new file could not keep, a folder that takes no new
 * file, pipes and devices.
 *
 * Before a file's text is cut, its old text is copied to a hidden file
 * beside it. A write that fails or is stopped puts the old text back from
 * that copy; a save that succeeds removes it. While the file is being
 * written, a small guard process waits beside the editor: should the
 * editor die before it says the write is over (killed, crashed), the
 * guard puts the old text back and removes the copy, so the file never
 * stays cut. The copy stays on disk only when even that fails.
 */
#include "document.h"
#include "file_io_internal.h"
#include "zorva.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

/* The copy of a file's old text kept beside it while it is written. */
struct save_backup {
    char path[PATH_MAX];
    bool made;
};

/* Copies what is left to read of `from` into `to`. Uses only calls a
 * signal handler or a forked child may make. Returns 0 or an errno. */
static int backup_copy_fd(int from, int to)
{
    static char buf[64 * 1024];
    for (;;) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : 0;
        if (int err = write_all(to, buf, static_cast<size_t>(n)))
            return err;
    }
}

/* Copies the file `t` into its backup `to` and closes it. Returns 0 or the
 * errno of the failure (the backup is removed then). */
static int backup_fill(const save_target &t, save_backup *b, int to)
{
    int err = 0;
    int from = open(t.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (from < 0) {
        err = errno;
    } else {
        err = backup_copy_fd(from, to);
        if (!err)
            err = save_sync(to);
        close(from);
    }
    if (close(to) != 0 && !err && errno != EINTR)
        err = errno;
    if (err)
        unlink(b->path);
    else
        b->made = true;
    return err;
}

/* Puts the old text back into `target` from the copy at `backup`, with
 * the file's old times and mode where we may set them, so that it looks
 * as it did before the save. Signal-safe: the guard process runs it.
 * Returns 0 or an errno. */
static int backup_restore(const char *target, const char *backup, const struct stat &old)
{
    int from = open(backup, O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return errno;
    int to = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (to < 0) {
        int err = errno;
        close(from);
        return err;
    }
    int err = backup_copy_fd(from, to);
    if (!err)
        err = save_sync(to);
    if (!err) {
        const struct timespec times[2] = {old.st_atim, old.st_mtim};
        (void)futimens(to, times);
        struct stat now;
        if (fstat(to, &now) == 0 && (now.st_mode & 07777) != (old.st_mode & 07777))
            (void)fchmod(to, old.st_mode & 07777);
    }
    close(from);
    if (close(to) != 0 && !err && errno != EINTR)
        err = errno;
    return err;
}

/* ---- the guard process ---- */

struct save_guard {
    pid_t pid; /* -1: no guard */
    int pipe;  /* its write end, for the editor's words below */
};

/* What the editor tells the guard: the copy is whole and the file is
 * about to be cut; the write is over (done, undone, or never begun). */
static const char guard_copied = 'c';
static const char guard_over = 'o';

/* Reads the editor's next word; 0 when the editor is gone. */
static char guard_hear(int wait_fd)
{
    char word;
    ssize_t n;
    do
        n = read(wait_fd, &word, 1);
    while (n < 0 && errno == EINTR);
    return n == 1 ? word : 0;
}

/* The guard: out of the terminal's reach (its own session, the end
 * signals ignored), it waits for the editor's words; the pipe closing
 * before the last one means the editor is gone. Gone while copying, it
 * leaves a partial copy, which is removed; gone while writing, it leaves
 * a cut file, which gets its old text back. */
[[noreturn]] static void guard_run(int wait_fd, const char *target, const char *backup, const struct stat &old)
{
    setsid();
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_IGN;
    static const int ignored[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGPIPE};
    for (int sig : ignored)
        sigaction(sig, &sa, nullptr);
    sa.sa_handler = SIG_DFL; /* the editor's crash path is not the guard's */
    static const int crashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
    for (int sig : crashes)
        sigaction(sig, &sa, nullptr);
    for (int fd = 0; fd <= 2; fd++)
        close(fd);
    char word = guard_hear(wait_fd);
    if (word == 0)
        unlink(backup);
    else if (word == guard_copied && guard_hear(wait_fd) == 0 && backup_restore(target, backup, old) == 0)
        unlink(backup);
    _exit(0);
}

static save_guard guard_start(const char *target, const save_backup &b, const struct stat &old)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return save_guard{-1, -1};
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[1]);
        guard_run(ends[0], target, b.path, old);
    }
    close(ends[0]);
    if (pid < 0) {
        close(ends[1]);
        return save_guard{-1, -1};
    }
    return save_guard{pid, ends[1]};
}

static void guard_tell(save_guard g, char word)
{
    if (g.pid >= 0)
        (void)!write(g.pipe, &word, 1);
}

/* Tells the guard the write is over and waits for it. */
static void guard_end(save_guard g)
{
    if (g.pid < 0)
        return;
    guard_tell(g, guard_over);
    close(g.pipe);
    while (waitpid(g.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

/* Makes the hidden file beside `t` that will hold its old text, with the
 * guard watching from before it has a name on disk: the name is chosen
 * first, the guard started, then the file created exclusively (a name
 * taken already gets a new name and a new guard). Returns the descriptor
 * with the guard in *g, or -1 with errno set and no guard. */
static int backup_create(const save_target &t, save_backup *b, save_guard *g)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long seed = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16);
    for (int attempt = 0; attempt < 100; attempt++) {
        if (int err = save_temp_name(t.path, b->path)) {
            errno = err;
            return -1;
        }
        char *x = b->path + strlen(b->path) - 6;
        for (int i = 0; i < 6; i++, seed = seed * 6364136223846793005UL + 1442695040888963407UL)
            x[i] = letters[(seed >> 33) % (sizeof letters - 1)];
        *g = guard_start(t.path, *b, t.st);
        int fd = open(b->path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        int err = errno;
        guard_end(*g);
        *g = save_guard{-1, -1};
        if (err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

/* ---- writing in place ---- */

/* Opens the target for writing, truncated. Opening does not wait for a
 * reader of a named pipe: with none, the save fails at once (ENXIO).
 * Regular files block as usual; pipes and devices stay non-blocking, so a
 * reader that stops reading cannot hang the editor (save_write waits in
 * steps). Returns the descriptor or -1; *regular tells what it is. */
static int in_place_open(const char *path, bool *regular)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    int flags = fcntl(fd, F_GETFL);
    struct stat opened;
    *regular = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    if (*regular && flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

/* Writes the lines into the open target and closes it. A file that lost
 * its set-id bits to the write gets its mode back where we may set it. */
static int in_place_write(int fd, const save_target &t, save_writer *w, struct stat *written)
{
    save_writer_use(w, fd);
    int err = save_write_lines(w);
    struct stat now;
    if (!err && t.exists && fstat(fd, &now) == 0 && (now.st_mode & 07777) != (t.st.st_mode & 07777))
        (void)fchmod(fd, t.st.st_mode & 07777);
    if (err) {
        close(fd);
        return err;
    }
    return save_finish(fd, written);
}

save_result save_in_place(const save_target &t, save_writer *w)
{
    bool over_file = t.exists && S_ISREG(t.st.st_mode);
    save_backup b{};
    save_guard g{-1, -1};
    save_result r{SAVE_DONE, 0, {}};
    if (over_file) {
        /* The guard watches from before the copy, which the editor could
         * leave partial. */
        int to = backup_create(t, &b, &g);
        r.backup_error = to < 0 ? errno : 0;
        if (to >= 0)
            r.backup_error = backup_fill(t, &b, to);
        if (r.backup_error) {
            guard_end(g);
            g = save_guard{-1, -1};
        }
        if (save_lacks_resources(r.backup_error))
            return save_result{SAVE_FAILED, r.backup_error, {}};
        guard_tell(g, guard_copied);
    }
    bool regular = false;
    int fd = in_place_open(t.path, &regular);
    if (fd < 0) {
        r = save_result{SAVE_FAILED, errno, {}};
    } else {
        w->watch.cancellable = !regular;
        r.error = in_place_write(fd, t, w, &r.written);
    }
    if (fd >= 0 && r.error) {
        r.outcome = SAVE_FAILED;
        if (b.made && backup_restore(t.path, b.path, t.st) == 0)
            r.restored = stat(t.path, &r.written) == 0;
        else if (over_file || regular)
            r.outcome = SAVE_FAILED_CUT;
    }
    guard_end(g);
    /* A file left cut keeps its old text beside it. */
    if (b.made && r.outcome != SAVE_FAILED_CUT)
        unlink(b.path);
    return r;
}
