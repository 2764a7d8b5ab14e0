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
void save_writer_use(save_writer *w, int fd)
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
int save_write_lines(save_writer *w)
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

int save_sync(int fd)
{
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

int save_finish(int fd, struct stat *written)
{
    int err = save_sync(fd);
    if (!err && fstat(fd, written) != 0)
        err = errno;
    if (close(fd) != 0 && !err && errno != EINTR)
        err = errno;
    return err;
}

/* Opens the folder holding `path`, to sync it after the rename. It is
 * opened before anything is written: a save that could not sync its
 * folder afterwards would have replaced the file all the same. */
static int save_open_folder(const char *path)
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
    return open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int save_temp_name(const char *path, char *out)
{
    const char *slash = strrchr(path, '/');
    int dir_len = slash ? static_cast<int>(slash - path) + 1 : 0;
    const char *base = path + dir_len;
    int len = strlen(base) + 8 <= NAME_MAX ? snprintf(out, PATH_MAX, "%.*s.%s.XXXXXX", dir_len, path, base)
                                           : snprintf(out, PATH_MAX, "%.*s.zorva.XXXXXX", dir_len, path);
    return len < 0 || len >= PATH_MAX ? ENAMETOOLONG : 0;
}

bool save_lacks_resources(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EMFILE || err == ENFILE || err == ENOMEM;
}

/* ---- the new file, for a crash handler ---- */

/* The name of the new file while it exists under its own name. The flag
 * is set only once the name is whole, so a handler never reads half of
 * one. */
static char save_temp_path[PATH_MAX];
static volatile sig_atomic_t save_temp_live;

static void save_temp_hold(const char *path)
{
    memcpy(save_temp_path, path, strlen(path) + 1);
    save_temp_live = 1;
}

static void save_temp_let_go()
{
    save_temp_live = 0;
}

void save_discard_temp()
{
    if (save_temp_live)
        unlink(save_temp_path);
}

/* ---- replacing the file ---- */

/* Gives the new file everything of the original that it must keep, once
 * its text is written: extended attributes, then the permission bits
 * (last, since writing clears the set-id bits). Returns 0, an errno or
 * SAVE_KEEP_IN_PLACE. */
static int save_finish_attributes(int fd, const save_target &t)
{
    if (t.exists) {
        if (int err = save_copy_xattrs(t.path, fd))
            return err;
    }
    return save_set_mode(fd, t);
}

/* Writes the document into the new file `fd` and gives it the original's
 * owner, attributes and mode; closes it. Returns 0, an errno, a
 * save_stop or SAVE_KEEP_IN_PLACE. */
static int save_fill_new_file(int fd, const save_target &t, save_writer *w, struct stat *written)
{
    save_writer_use(w, fd);
    int err = save_take_owner(fd, t);
    if (!err)
        err = save_write_lines(w);
    if (!err)
        err = save_finish_attributes(fd, t);
    if (err) {
        close(fd);
        return err;
    }
    return save_finish(fd, written);
}

/* Writes the document to a new file beside the target and renames it over
 * the target. */
static save_result save_by_replacing(const save_target &t, save_writer *w)
{
    char temp[PATH_MAX];
    if (int err = save_temp_name(t.path, temp))
        return save_result{SAVE_FAILED, err, {}};
    int folder = save_open_folder(t.path);
    if (folder < 0)
        return save_result{SAVE_FAILED, errno, {}};
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        close(folder);
        /* A folder that cannot take a new file for a reason other than a
         * lack of room or descriptors (no write permission, a pseudo file
         * system such as /proc) leaves writing in place. */
        if (t.exists && S_ISREG(t.st.st_mode) && !save_lacks_resources(err))
            return save_result{SAVE_USE_IN_PLACE, err, {}};
        return save_result{SAVE_FAILED, err, {}};
    }
    save_temp_hold(temp);
    save_result r{SAVE_DONE, 0, {}};
    r.error = save_fill_new_file(fd, t, w, &r.written);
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
            r.error = SAVE_KEEP_IN_PLACE;
    }
    if (r.error) {
        if (replaced >= 0)
            close(replaced);
        unlink(temp);
        save_temp_let_go();
        close(folder);
        r.outcome = r.error == SAVE_KEEP_IN_PLACE ? SAVE_USE_IN_PLACE : SAVE_FAILED;
        return r;
    }
    save_temp_let_go();
    r.replaced = replaced;
    /* The file is replaced: the save is done even if the folder cannot be
     * synced now. */
    (void)save_sync(folder);
    close(folder);
    return r;
}

/* Whether we may write the existing file `path`, decided as writing
 * decides: by opening it for writing (without truncating it) with our
 * effective ids. Returns 0 or the errno of the refusal. */
static int save_check_writable(const char *path)
{
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

save_result save_write_target(const save_target &t, save_writer *w)
{
    /* A file we may not write is never replaced, whatever its folder
     * allows. (Other kinds of file are opened for writing in place, which
     * asks the same question.) */
    if (t.exists && S_ISREG(t.st.st_mode)) {
        if (int err = save_check_writable(t.path))
            return save_result{SAVE_FAILED, err, {}};
    }
    /* A file-size limit fails the write (EFBIG) instead of ending the
     * editor. */
    size_limit_hold();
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
    size_limit_release();
    return r;
}
