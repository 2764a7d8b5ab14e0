/*
 * save_write.cpp - writing a save: a new file beside the target renamed
 * over it, or the target itself written in place, with the progress shown
 * and Ctrl+C looked for between writes.
 */
#include "document.h"
#include "file_io_internal.h"
#include "progress.h"
#include "zorva.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

/* ---- writing with progress ---- */

/* How long a write waits at most for a pipe or device to take more. */
static const int save_wait_ms = 100;

/* Makes `fd` the descriptor the save writes to. */
static void save_writer_use(save_writer *w, int fd)
{
    w->fd = fd;
    w->fd_from = w->started = w->written;
}

/* Between writes: shows the bytes so far once the save has run a while,
 * and ends it on Ctrl+C or a hang-up or termination signal. Returns 0 to
 * go on or a save_stop code. */
static int save_progress(save_writer *w)
{
    const char *format = w->watch.cancellable ? "Saving: %llu bytes written (Ctrl+C to cancel)"
                                              : "Saving: %llu bytes written";
    if (!progress_step(&w->watch, format, w->written))
        return 0;
    return input_end_requested() ? SAVE_ENDING : SAVE_CANCELLED;
}

/* Writes all `n` bytes. A descriptor that cannot take more now (a pipe
 * nobody reads at the moment) is waited on in short steps, so that the
 * progress and Ctrl+C still work. Returns 0, an errno or a save_stop. */
static int save_write(save_writer *w, const char *bytes, size_t n)
{
    while (n > 0) {
        ssize_t done = write(w->fd, bytes, n);
        if (done < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (errno == EAGAIN) {
                struct pollfd pfd = {w->fd, POLLOUT, 0};
                poll(&pfd, 1, save_wait_ms);
            }
            if (int stop = save_progress(w))
                return stop;
            continue;
        }
        if (done <= 0)
            return done < 0 ? errno : EIO;
        bytes += done;
        n -= static_cast<size_t>(done);
        w->written += static_cast<uint64_t>(done);
    }
    return save_progress(w);
}

/* Bytes written between two requests that the kernel start writing them
 * to the disk. */
static const uint64_t save_writeback_step = 2 << 20;

/* Asks the kernel to start writing the bytes written since the last ask
 * to the disk, without waiting for it, so that the disk works while the
 * rest is written and the final sync has less left to wait for. Only a
 * hint: where it does not work (a pipe, another system) the sync does it
 * all. */
static void save_start_writeback(save_writer *w)
{
#ifdef SYNC_FILE_RANGE_WRITE
    if (w->written - w->started >= save_writeback_step) {
        sync_file_range(w->fd, static_cast<off_t>(w->started - w->fd_from),
                        static_cast<off_t>(w->written - w->started), SYNC_FILE_RANGE_WRITE);
        w->started = w->written;
    }
#else
    (void)w;
#endif
}

/* Writes every line whole, each followed by "\n", a buffer at a time. The
 * buffer is small enough to stay in the processor's second-level cache
 * while it is filled and the kernel copies from it. */
static int save_write_lines(save_writer *w)
{
    static char buf[128 * 1024];
    doc_read_pos pos = {0, 0};
    while (size_t n = doc_read_text(&pos, buf, sizeof buf)) {
        if (int err = save_write(w, buf, n))
            return err;
        save_start_writeback(w);
    }
    return 0;
}

/* Syncs the descriptor; special files that cannot be synced are not a
 * failure. Returns 0 or an errno. */
static int save_sync(int fd)
{
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

/* Writes the document to the save's descriptor, syncs it, notes what it
 * is now in `written` and closes it. Returns 0, an errno or a save_stop. */
static int save_write_whole(save_writer *w, struct stat *written)
{
    int err = save_write_lines(w);
    if (!err)
        err = save_sync(w->fd);
    if (!err && fstat(w->fd, written) != 0)
        err = errno;
    if (close(w->fd) != 0 && !err && errno != EINTR)
        err = errno;
    return err;
}

/* Syncs the folder holding `path`, making a rename in it durable. */
static int save_sync_folder(const char *path)
{
    char dir[PATH_MAX];
    const char *slash = strrchr(path, '/');
    if (!slash)
        memcpy(dir, ".", 2);
    else if (slash == path)
        memcpy(dir, "/", 2);
    else {
        memcpy(dir, path, static_cast<size_t>(slash - path));
        dir[slash - path] = '\0';
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = save_sync(fd);
    close(fd);
    return err;
}

/* Makes the new file's name: "<folder>/.<name>.XXXXXX", or
 * "<folder>/.zorva.XXXXXX" when the name is too long for that. */
static int save_temp_name(const char *path, char *out)
{
    const char *slash = strrchr(path, '/');
    int dir_len = slash ? static_cast<int>(slash - path) + 1 : 0;
    const char *base = path + dir_len;
    int len = strlen(base) + 8 <= NAME_MAX ? snprintf(out, PATH_MAX, "%.*s.%s.XXXXXX", dir_len, path, base)
                                           : snprintf(out, PATH_MAX, "%.*s.zorva.XXXXXX", dir_len, path);
    return len < 0 || len >= PATH_MAX ? ENAMETOOLONG : 0;
}

/* Gives the new file the original's owner, group and permission bits (or,
 * for a new file, the usual ones for the user's umask). The owner and
 * group are kept as far as we may set them; the bits come last, since a
 * change of owner clears the set-id bits. */
static int save_copy_attributes(int fd, const save_target &t)
{
    if (!t.exists) {
        mode_t mask = umask(0);
        umask(mask);
        return fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    }
    struct stat now;
    if (fstat(fd, &now) == 0 && (now.st_uid != t.st.st_uid || now.st_gid != t.st.st_gid)) {
        if (fchown(fd, t.st.st_uid, t.st.st_gid) != 0)
            (void)!fchown(fd, static_cast<uid_t>(-1), t.st.st_gid);
    }
    return fchmod(fd, t.st.st_mode & 07777) == 0 ? 0 : errno;
}

/* Writes the document to a new file beside the target and renames it over
 * the target. */
static save_result save_by_replacing(const save_target &t, save_writer *w)
{
    char temp[PATH_MAX];
    if (int err = save_temp_name(t.path, temp))
        return save_result{SAVE_FAILED, err, {}};
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (t.exists && S_ISREG(t.st.st_mode) && (err == EACCES || err == EPERM))
            return save_result{SAVE_USE_IN_PLACE, err, {}};
        return save_result{SAVE_FAILED, err, {}};
    }
    save_writer_use(w, fd);
    save_result r{SAVE_DONE, 0, {}};
    r.error = save_copy_attributes(fd, t);
    if (r.error)
        close(fd);
    else
        r.error = save_write_whole(w, &r.written);
    /* The replaced file is held open across the rename: its last name
     * going would otherwise make the rename wait while the kernel drops the
     * file's cached pages (tens of milliseconds for a file of 100 MB). It
     * is let go once the screen shows the save. */
    int replaced = !r.error && t.exists ? open(t.path, O_PATH | O_CLOEXEC) : -1;
    bool renamed = !r.error && rename(temp, t.path) == 0;
    if (!r.error && !renamed) {
        r.error = errno;
        /* A folder with the sticky bit lets only the owner replace a file:
         * such a file we may write to is written in place. */
        if (t.exists && (r.error == EPERM || r.error == EACCES))
            r.outcome = SAVE_USE_IN_PLACE;
    }
    if (r.error) {
        if (replaced >= 0)
            close(replaced);
        unlink(temp);
        if (r.outcome != SAVE_USE_IN_PLACE)
            r.outcome = SAVE_FAILED;
        return r;
    }
    r.replaced = replaced;
    r.error = save_sync_folder(t.path);
    if (r.error)
        r.outcome = SAVE_FAILED;
    return r;
}

/* Writes the document into the target itself. Opening does not wait for a
 * reader of a named pipe: with none, the save fails at once (ENXIO). */
static save_result save_in_place(const save_target &t, save_writer *w)
{
    bool over_file = t.exists && S_ISREG(t.st.st_mode);
    int fd = open(t.path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return save_result{SAVE_FAILED, errno, {}};
    /* Regular files block as usual; pipes and devices stay non-blocking, so
     * a reader that stops reading cannot hang the editor (save_write waits
     * in steps). */
    int flags = fcntl(fd, F_GETFL);
    struct stat opened;
    bool regular = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    if (regular && flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    save_writer_use(w, fd);
    w->watch.cancellable = !regular;
    save_result r{SAVE_DONE, 0, {}};
    r.error = save_write_whole(w, &r.written);
    if (r.error)
        r.outcome = over_file || regular ? SAVE_FAILED_CUT : SAVE_FAILED;
    return r;
}

/* Ignores SIGXFSZ while a save runs, so that a file-size limit fails the
 * write (EFBIG) instead of ending the editor. (SIGPIPE is ignored from
 * start-up: a pipe whose reader left fails the write with EPIPE.) */
struct save_signals {
    struct sigaction old_xfsz;
};

static save_signals save_signals_hold()
{
    save_signals held{};
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &held.old_xfsz);
    return held;
}

static void save_signals_release(const save_signals &held)
{
    sigaction(SIGXFSZ, &held.old_xfsz, nullptr);
}

save_result save_write_target(const save_target &t, save_writer *w)
{
    save_signals held = save_signals_hold();
    save_result r;
    bool in_place = !t.exists ? t.dangling_link : (!S_ISREG(t.st.st_mode) || t.st.st_nlink > 1);
    if (in_place) {
        r = save_in_place(t, w);
    } else {
        w->watch.cancellable = true;
        r = save_by_replacing(t, w);
        if (r.outcome == SAVE_USE_IN_PLACE)
            r = save_in_place(t, w);
    }
    save_signals_release(held);
    return r;
}
