/*
 * file_io.cpp - loading a file into the document and saving it back.
 *
 * A file is read in large blocks and cut into lines at its line feeds;
 * the trailing line-feed and carriage-return bytes of each line are
 * dropped and every other byte (NUL included) is kept, so saving - each line whole followed by "\n" - gives the file back
 * byte for byte apart from its line ends. A file is always read completely
 * into a new set of lines before it replaces the document, so a load that
 * fails part-way never leaves half a document behind: at start-up the
 * failure ends the program (there is nothing to go back to), while a file
 * opened from the running editor reports it and keeps the current document.
 * Devices are refused before anything is read. A load that runs long shows
 * its progress and can be cancelled with Ctrl+C, which counts as such a
 * failure; pipes are read until their writer closes them.
 *
 * When the editor must end without the user (its terminal is gone, it was
 * told to stop, or it crashed), unsaved changes go to a new file beside the
 * document instead, or to the working, home or temporary folder when that
 * folder cannot take it: save_emergency_copy never overwrites anything,
 * and it uses neither the heap nor stdio, so a crash handler may call it.
 */
#include "document.h"
#include "progress.h"
#include "zalloc.h"
#include "zorva.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

static const uint64_t reader_start_capacity = 128;

int64_t read_line(char **buffer, uint64_t *capacity, FILE *file, int *read_error)
{
    if (read_error)
        *read_error = 0;
    if (!buffer || !capacity || !file)
        return -1;
    if (!*buffer || *capacity == 0) {
        char *fresh = static_cast<char *>(zmalloc(reader_start_capacity));
        if (!fresh) {
            if (read_error)
                *read_error = ENOMEM;
            return -1;
        }
        *buffer = fresh;
        *capacity = reader_start_capacity;
    }

    /* The file belongs to this thread alone: the unlocked read takes each
     * byte straight from the stream's buffer, several times faster on big
     * files than the locking one. */
    uint64_t i = 0;
    int c;
    while ((c = getc_unlocked(file)) != EOF) {
        if (i + 2 >= *capacity) {
            char *grown = static_cast<char *>(zrealloc(*buffer, *capacity * 2));
            if (!grown) {
                if (read_error)
                    *read_error = ENOMEM;
                return -1;
            }
            *buffer = grown;
            *capacity *= 2;
        }
        (*buffer)[i++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (ferror(file)) {
        if (read_error)
            *read_error = errno ? errno : EIO;
        return -1;
    }
    if (i == 0)
        return -1;
    (*buffer)[i] = '\0';
    return static_cast<int64_t>(i);
}

/* ---- loading ----------------------------------------------------------- */

enum load_status {
    LOAD_OK,         /* the file was read whole */
    LOAD_NEW,        /* the file does not exist: one empty line */
    LOAD_OPEN_ERROR, /* the file exists but cannot be opened */
    LOAD_READ_ERROR, /* reading failed part-way */
    LOAD_NO_MEMORY,  /* memory ran out; `what` names the step */
    LOAD_REFUSED,    /* not a file to edit (a device); `what` says why */
    LOAD_CANCELLED,  /* stopped by Ctrl+C or an end signal */
};

struct load_result {
    load_status status;
    int error;        /* errno of an open or read error */
    const char *what; /* the step that ran out of memory, or the reason
                         a load was refused or stopped */
};

/* The reason shown after "Error opening file '%s': ". */
static const char *load_failure_text(const load_result &r)
{
    if (r.status == LOAD_REFUSED || r.status == LOAD_CANCELLED)
        return r.what;
    return strerror(r.error);
}

/* The document's lines, taken out of editor_state while another set of
 * lines is built in its place. */
struct held_document {
    doc_store *lines;
    int line_count;
};

static held_document hold_document()
{
    held_document held{ed.lines, ed.line_count};
    ed.lines = nullptr;
    ed.line_count = 0;
    return held;
}

/* Releases the lines now in editor_state and puts the held ones back. */
static void restore_document(held_document held)
{
    doc_free_all();
    ed.lines = held.lines;
    ed.line_count = held.line_count;
}

/* Releases held lines, keeping the ones now in editor_state. */
static void release_held(held_document held)
{
    held_document fresh = hold_document();
    ed.lines = held.lines;
    ed.line_count = held.line_count;
    doc_free_all();
    ed.lines = fresh.lines;
    ed.line_count = fresh.line_count;
}

/* Makes the document one empty line; `array_what` and `text_what` name the
 * step for the out-of-memory report. */
static load_result load_one_empty_line(const char *array_what, const char *text_what)
{
    int r = doc_insert_line(0, "", 0);
    if (r == DOC_OK)
        return load_result{LOAD_OK, 0, nullptr};
    return load_result{LOAD_NO_MEMORY, ENOMEM, r == DOC_NOMEM_ARRAY ? array_what : text_what};
}

/* Reads end where the file's offset is a multiple of load_chunk: small
 * enough that the buffer stays in the processor's second-level cache
 * while the kernel copies into it and the lines are cut from it (with
 * 1 MiB, reading 100 MiB took 40 to 100 ms instead of 10). While a long
 * line is read, which goes into its pieces part by part, they end at
 * multiples of load_buffer instead: fewer, larger parts. */
static const size_t load_chunk = 128 * 1024;
static const size_t load_buffer = 1 << 20;

/*
 * The line being read. Its bytes go into the document as they come: the
 * first part of a line makes a new last line, later parts are appended to
 * it (a line longer than a read is never gathered whole; the store holds
 * it in pieces). Carriage returns at the end of a part wait in `crs`
 * until it is known whether the line feed or the end of the file follows
 * them (dropped, as the line's trailing CR/LF run) or more text does
 * (they are text).
 */
struct load_line {
    bool open;    /* the document's last line is the line being read */
    uint64_t crs; /* carriage returns read after the line's text so far */
};

/* Appends bytes to the line being read, starting it if needed. */
static int load_add(load_line *line, const char *bytes, size_t n)
{
    if (!line->open) {
        int r = doc_insert_line(ed.line_count, bytes, n);
        line->open = r == DOC_OK;
        return r;
    }
    if (n == 0)
        return DOC_OK;
    int last = ed.line_count - 1;
    return doc_splice(last, doc_line(last).size, 0, bytes, n);
}

/* Adds one part of a line: the bytes up to a line feed (`ends`) or to
 * the end of what was read. */
static int load_part(load_line *line, const char *bytes, size_t n, bool ends)
{
    static char crs[4096];
    if (crs[0] != '\r')
        memset(crs, '\r', sizeof crs);
    size_t text = n;
    while (text > 0 && bytes[text - 1] == '\r')
        text--;
    int r = DOC_OK;
    if (text > 0) {
        while (r == DOC_OK && line->crs > 0) {
            size_t k = line->crs < sizeof crs ? static_cast<size_t>(line->crs) : sizeof crs;
            r = load_add(line, crs, k);
            line->crs -= r == DOC_OK ? k : 0;
        }
        if (r == DOC_OK)
            r = load_add(line, bytes, text);
    }
    if (r != DOC_OK)
        return r;
    line->crs += n - text;
    if (ends) {
        if (!line->open)
            r = load_add(line, "", 0);
        line->open = false;
        line->crs = 0;
    }
    return r;
}

/* The start of a line that a read cut off is kept in the buffer, for the
 * next read to finish, when it is no longer than this; a longer one goes
 * into the document part by part. */
static const size_t load_keep_max = load_chunk / 4;

/*
 * Hands the document the lines of buffer[0 .. end): the whole lines in
 * bulk, between lines, and the others part by part. The start of a line
 * the block cuts off (`more` is true while the file goes on) is moved to
 * the front of the buffer instead when it is short, and its size returned
 * in *kept: appending it whole after the next read keeps the last leaf
 * filled in place, where adding to a line already in it would copy the
 * leaf. Returns DOC_OK or the failure of the document operation.
 */
static int load_block(load_line *line, char *buffer, size_t end, bool more, size_t *kept)
{
    size_t from = 0;
    int r = DOC_OK;
    *kept = 0;
    while (r == DOC_OK && from < end) {
        if (!line->open && line->crs == 0) {
            from += doc_append_lines(buffer + from, end - from, &r);
            if (r != DOC_OK || from == end)
                break;
            size_t rest = end - from;
            if (more && rest <= load_keep_max && !memchr(buffer + from, '\n', rest)) {
                if (from > 0)
                    memmove(buffer, buffer + from, rest);
                *kept = rest;
                break;
            }
        }
        const char *nl = static_cast<const char *>(memchr(buffer + from, '\n', end - from));
        size_t stop = nl ? static_cast<size_t>(nl - buffer) : end;
        r = load_part(line, buffer + from, stop - from, nl != nullptr);
        from = nl ? stop + 1 : end;
    }
    return r;
}

/*
 * The read loop: reads the open descriptor to its end in large blocks and
 * hands the document the lines of each as soon as it is read; the buffer
 * never grows.
 */
struct load_source;
static ssize_t load_source_read(load_source *source, char *buffer, size_t size);

static load_result read_lines(load_source *source)
{
    char *buffer = static_cast<char *>(zmalloc(load_buffer));
    if (!buffer)
        return load_result{LOAD_NO_MEMORY, ENOMEM, "read buffer"};
    load_result result{LOAD_OK, 0, nullptr};
    load_line line{false, 0};
    size_t kept = 0;
    uint64_t offset = 0;
    for (;;) {
        size_t step = line.open ? load_buffer : load_chunk;
        ssize_t got = load_source_read(source, buffer + kept, step - offset % step);
        if (got < 0) {
            result = load_result{LOAD_READ_ERROR, errno, nullptr};
            break;
        }
        offset += static_cast<uint64_t>(got);
        /* At the end of the file the unfinished line is a line too. */
        int r = load_block(&line, buffer, kept + static_cast<size_t>(got), got > 0, &kept);
        if (r == DOC_OK && got == 0 && (line.open || line.crs > 0))
            r = load_part(&line, "", 0, true);
        if (r == DOC_TOO_LARGE) {
            /* Reported as "File too large". */
            result = load_result{LOAD_READ_ERROR, EFBIG, nullptr};
            break;
        }
        if (r != DOC_OK) {
            result = load_result{LOAD_NO_MEMORY, ENOMEM, r == DOC_NOMEM_ARRAY ? "realloc lines" : "line text"};
            break;
        }
        if (got == 0)
            break;
    }
    doc_append_done();
    zfree(buffer);
    return result;
}

/* Reads every line of an open file into the (empty) document. */
static load_result load_lines(load_source *source)
{
    load_result result = read_lines(source);
    if (result.status == LOAD_OK && ed.line_count == 0)
        result = load_one_empty_line("empty file init after read", "empty file text after read");
    return result;
}

/* ---- the file being loaded -------------------------------------------- */

/*
 * A file being loaded is read through load_source_read rather than
 * straight from its descriptor, so that a load can be watched and stopped wherever
 * it is: the descriptor stays non-blocking (a pipe whose writer is slow
 * is waited for in short polls), and between two reads progress_step
 * shows the bytes so far and notices Ctrl+C and the end signals. A
 * stopped load reads as a read error ECANCELED.
 */
struct load_source {
    int fd;
    unsigned long long bytes; /* read so far */
    progress watch;
};

static const int load_poll_ms = 100;

/* Reads up to `size` bytes like read(), going on after interruptions. */
static ssize_t load_source_read(load_source *source, char *buffer, size_t size)
{
    for (;;) {
        if (progress_step(&source->watch, "Loading... %llu bytes (Ctrl+C to cancel)", source->bytes)) {
            errno = ECANCELED;
            return -1;
        }
        ssize_t n = read(source->fd, buffer, size);
        if (n >= 0) {
            source->bytes += static_cast<unsigned long long>(n);
            return n;
        }
        if (errno == EAGAIN) {
            pollfd wait = {source->fd, POLLIN, 0};
            poll(&wait, 1, load_poll_ms);
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

static void load_source_close(load_source *source)
{
    progress_end(&source->watch);
    close(source->fd);
}

/* The reason a path is not loaded because of what it is, or null. A
 * device is never read: /dev/zero or /dev/urandom would fill the memory,
 * and a terminal or a disk is not a document. */
static const char *load_refusal(mode_t mode)
{
    if (S_ISCHR(mode))
        return "it is a character device, not a file";
    if (S_ISBLK(mode))
        return "it is a block device, not a file";
    return nullptr;
}

/*
 * Opens `path` for reading into `source`; false with errno set when it
 * cannot be opened. Opening a named pipe does not wait for a writer: with
 * none, the pipe reads as an empty file instead of hanging the editor in
 * open. A device is refused with EINVAL and its reason in *refusal,
 * before it is opened where stat can tell.
 */
static bool open_for_reading(const char *path, load_source *source, const char **refusal)
{
    struct stat st;
    *refusal = nullptr;
    if (stat(path, &st) == 0 && (*refusal = load_refusal(st.st_mode))) {
        errno = EINVAL;
        return false;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (fstat(fd, &st) == 0 && (*refusal = load_refusal(st.st_mode))) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    source->fd = fd;
    source->bytes = 0;
    progress_begin(&source->watch);
    return true;
}

/*
 * Reads `path` into a new set of lines. On success the new lines are the
 * document and the old ones are released; on failure the document is
 * exactly as it was.
 */
static load_result load_document(const char *path)
{
    load_source source;
    const char *refusal;
    bool opened = open_for_reading(path, &source, &refusal);
    if (refusal)
        return load_result{LOAD_REFUSED, EINVAL, refusal};
    if (!opened && errno != ENOENT)
        return load_result{LOAD_OPEN_ERROR, errno, nullptr};

    held_document old = hold_document();
    load_result result;
    if (!opened) {
        result = load_one_empty_line("initial line", "initial line text");
        if (result.status == LOAD_OK)
            result.status = LOAD_NEW;
    } else {
        result = load_lines(&source);
        load_source_close(&source);
        if (result.status == LOAD_READ_ERROR && result.error == ECANCELED)
            result = load_result{LOAD_CANCELLED, ECANCELED, "loading cancelled"};
    }
    if (result.status == LOAD_OK || result.status == LOAD_NEW)
        release_held(old);
    else
        restore_document(old);
    return result;
}

/* What follows a successful load, for both ways of opening: the name, the
 * language, the colours, the message, a fresh cursor and view, and an undo
 * snapshot. `name` is a heap copy of the path and passes to editor_state. */
static void stamp_path(const char *path);

static void finish_open(const char *path, char *name, load_status status)
{
    zfree(ed.filename);
    ed.filename = name;
    select_syntax_for_file();

    ed.cursor_line = ed.cursor_col = 0;
    ed.row_offset = ed.col_offset = 0;
    ed.selecting = false;
    ed.sel_anchor_line = ed.sel_anchor_col = ed.sel_end_line = ed.sel_end_col = 0;

    if (status == LOAD_NEW) {
        set_status_message("New file: %s", path);
    } else {
        update_all_highlights();
        ed.dirty = 0;
        set_status_message("Opened file: %s (%d lines)", path, ed.line_count);
    }
    /* A new state of the document: the one on disk, unless a new file's
     * document keeps its unsaved changes. */
    ed.version = ++ed.versions_made;
    if (!ed.dirty)
        ed.saved_version = ed.version;
    ed.save_failed = false;
    stamp_path(path);
    take_snapshot();
}

void open_file(const char *path)
{
    char *name = zstrdup(path);
    if (!name)
        fatal_error("Fatal error: out of memory (filename).\n");
    load_result r = load_document(path);
    /* A load stopped by SIGHUP or SIGTERM ends the way those signals do. */
    if (r.status == LOAD_CANCELLED && input_end_requested()) {
        zfree(name);
        editor_hangup();
    }
    if (r.status == LOAD_OPEN_ERROR || r.status == LOAD_READ_ERROR || r.status == LOAD_REFUSED ||
        r.status == LOAD_CANCELLED) {
        zfree(name);
        fatal_errorf("Error opening file '%s': %s\n", path, load_failure_text(r));
    }
    if (r.status == LOAD_NO_MEMORY) {
        zfree(name);
        fatal_errorf("Fatal error: out of memory (%s).\n", r.what);
    }
    finish_open(path, name, r.status);
}

int open_file_interactive(const char *path)
{
    char *name = zstrdup(path);
    if (!name) {
        set_status_message("Error opening file '%s': %s", path, strerror(ENOMEM));
        return -1;
    }
    load_result r = load_document(path);
    if (r.status != LOAD_OK && r.status != LOAD_NEW) {
        zfree(name);
        set_status_message("Error opening file '%s': %s", path, load_failure_text(r));
        return -1;
    }
    if (!ed.filename || strcmp(ed.filename, path) != 0)
        undo_clear();
    finish_open(path, name, r.status);
    return 0;
}

/* ---- saving ------------------------------------------------------------ */

/*
 * A save never leaves a half-written file where the document's file was:
 * the text goes into a new file in the same folder (unique name, created
 * exclusively, with the original's permission bits and, where we may set
 * them, its owner and group), is synced, and is renamed over the original,
 * after which the folder is synced. A symbolic link stays a link and its
 * target is replaced. Only a file with several hard links, one in a folder
 * where we may not create or replace files, a dangling link, and special
 * files (devices, pipes) are written in place; only there can a failure
 * leave a cut file, and the message says so.
 *
 * Before writing, a save compares the file with what was read or last
 * written and asks before overwriting a file that changed meanwhile, or an
 * existing file named at the "Save as" prompt. A save running longer than
 * about 0.3 s shows its progress and can be cancelled with
 * Ctrl+C (except while writing in place over a file, which would leave it
 * cut); SIGHUP and SIGTERM during it take the hang-up path.
 */

static void stamp_from_stat(const struct stat &st)
{
    if (!S_ISREG(st.st_mode)) {
        ed.disk_stamp = file_stamp{};
        return;
    }
    ed.disk_stamp = file_stamp{FILE_STAMP_PRESENT,
                               static_cast<uint64_t>(st.st_dev),
                               static_cast<uint64_t>(st.st_ino),
                               static_cast<uint64_t>(st.st_size),
                               static_cast<int64_t>(st.st_mtim.tv_sec),
                               static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

/* Remembers how the document's file at `path` looks now. */
static void stamp_path(const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0)
        stamp_from_stat(st);
    else
        ed.disk_stamp = file_stamp{errno == ENOENT ? FILE_STAMP_ABSENT : FILE_STAMP_UNKNOWN, 0, 0, 0, 0, 0};
}

/* The file a save of a name writes: the name itself, or the final target
 * of a symbolic link. */
struct save_target {
    char path[PATH_MAX];
    bool exists;
    bool dangling_link; /* a link to nothing: writing through it creates the target */
    struct stat st;     /* of the target, when it exists */
};

static int copy_path(char *to, const char *from)
{
    size_t n = strlen(from);
    if (n >= PATH_MAX)
        return ENAMETOOLONG;
    memcpy(to, from, n + 1);
    return 0;
}

/* Returns 0 or the errno of the failure. */
static int save_find_target(const char *name, save_target *t)
{
    *t = save_target{};
    struct stat lst;
    if (lstat(name, &lst) != 0)
        return errno == ENOENT ? copy_path(t->path, name) : errno;
    if (!S_ISLNK(lst.st_mode)) {
        t->exists = true;
        t->st = lst;
        return copy_path(t->path, name);
    }
    if (!realpath(name, t->path)) {
        if (errno != ENOENT)
            return errno;
        t->dangling_link = true;
        return copy_path(t->path, name);
    }
    if (stat(t->path, &t->st) != 0)
        return errno == ENOENT ? 0 : errno;
    t->exists = true;
    return 0;
}

/* Whether the document's file is not what it was when read or last
 * written. A file deleted meanwhile is simply written anew. */
static bool save_changed_on_disk(const save_target &t)
{
    const file_stamp &s = ed.disk_stamp;
    if (!t.exists || s.state == FILE_STAMP_UNKNOWN)
        return false;
    if (s.state == FILE_STAMP_ABSENT)
        return true; /* it has been created since */
    return s.dev != static_cast<uint64_t>(t.st.st_dev) || s.ino != static_cast<uint64_t>(t.st.st_ino) ||
           s.size != static_cast<uint64_t>(t.st.st_size) || s.mtime_sec != t.st.st_mtim.tv_sec ||
           s.mtime_nsec != t.st.st_mtim.tv_nsec;
}

/* Shows the question already set on the message bar and reads the next
 * key: Ctrl+S goes ahead; any other key abandons the save and is then
 * handled as usual. */
static bool save_confirmed()
{
    refresh_screen();
    int key = read_key();
    if (key == CTRL_KEY('s'))
        return true;
    if (key != ERR)
        input_unget_key(key);
    set_status_message("Save cancelled.");
    return false;
}

/* ---- writing with progress ---- */

/* How long a write waits at most for a pipe or device to take more. */
static const int save_wait_ms = 100;

enum save_stop {
    SAVE_CANCELLED = -1, /* Ctrl+C */
    SAVE_ENDING = -2,    /* SIGHUP or SIGTERM */
};

/* One save in progress. Ctrl+C is looked for except while writing in
 * place over a file (watch.cancellable), which would leave it cut. */
struct save_writer {
    int fd;
    uint64_t written;
    uint64_t fd_from; /* `written` when the descriptor was taken */
    uint64_t started; /* `written` when the kernel was last asked to write to the disk */
    progress watch;
};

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

enum save_outcome {
    SAVE_DONE,
    SAVE_FAILED,      /* `error` says why; the original is untouched */
    SAVE_FAILED_CUT,  /* failed part-way while writing in place over a file */
    SAVE_USE_IN_PLACE /* the folder cannot take a new file: write in place */
};

struct save_result {
    save_outcome outcome;
    int error; /* an errno or a save_stop */
    struct stat written; /* the file as written, on success */
    int replaced = -1; /* the file the save replaced, still open (or -1) */
};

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

/* Lets go of the file a save replaced, after the screen has shown how the
 * save went: closing it frees its cached pages, which can take a while. */
static void save_release_replaced(const save_result &r)
{
    if (r.replaced < 0)
        return;
    refresh_screen();
    close(r.replaced);
}

static save_result save_write_target(const save_target &t, save_writer *w)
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

void save_file()
{
    /* A name typed at the prompt, not yet the document's. */
    char *fresh = nullptr;
    if (!ed.filename || ed.save_failed) {
        fresh = prompt_line("Save as: %s (ESC to cancel)", ed.filename);
        if (!fresh) {
            set_status_message("Save cancelled.");
            return;
        }
        if (ed.filename && strcmp(fresh, ed.filename) == 0) {
            zfree(fresh); /* Enter on the same name: try it again */
            fresh = nullptr;
        }
    }

    const char *name = fresh ? fresh : ed.filename;
    save_target target;
    int err = save_find_target(name, &target);
    if (!err && fresh && target.exists && !S_ISDIR(target.st.st_mode)) {
        set_status_message("File \"%s\" exists. Press Ctrl+S again to overwrite it.", name);
        if (!save_confirmed()) {
            zfree(fresh);
            return;
        }
        err = save_find_target(name, &target);
    } else if (!err && !fresh && save_changed_on_disk(target)) {
        set_status_message("File changed on disk since it was opened. Press Ctrl+S again to overwrite it.");
        if (!save_confirmed())
            return;
        err = save_find_target(name, &target);
    }
    if (fresh) {
        zfree(ed.filename);
        ed.filename = fresh;
        select_syntax_for_file();
    }
    if (err) {
        ed.save_failed = true;
        set_status_message("Error saving file: %s", strerror(err));
        return;
    }

    save_writer w{};
    w.fd = -1;
    progress_begin(&w.watch);
    save_result r = save_write_target(target, &w);
    progress_end(&w.watch);

    if (r.outcome == SAVE_DONE) {
        stamp_from_stat(r.written);
        ed.dirty = 0;
        ed.saved_version = ed.version;
        ed.save_failed = false;
        set_status_message("File saved: %s", ed.filename);
        take_snapshot();
        save_release_replaced(r);
        return;
    }
    if (r.error == SAVE_ENDING)
        editor_hangup();
    if (r.error == SAVE_CANCELLED) {
        set_status_message("Save cancelled.");
        return;
    }
    ed.save_failed = true;
    if (r.outcome == SAVE_FAILED_CUT)
        set_status_message("Error saving file: %s (file left incomplete)", strerror(r.error));
    else
        set_status_message("Error saving file: %s", strerror(r.error));
    save_release_replaced(r); /* renamed, but the folder could not be synced */
}

/* ---- the emergency copy ------------------------------------------------ */

/* ---- building a copy's name without the heap or stdio ----------------- */

/* The name of a copy being built in a caller's buffer. A crash handler
 * builds names too, so this uses neither the heap nor snprintf. */
struct copy_name {
    char *text;
    size_t size;
    size_t len;
    bool fits;
};

static void copy_name_add(copy_name *name, const char *part)
{
    size_t n = strlen(part);
    if (!name->fits || n >= name->size - name->len) {
        name->fits = false;
        return;
    }
    memcpy(name->text + name->len, part, n + 1);
    name->len += n;
}

static void copy_name_add_number(copy_name *name, int number)
{
    char digits[16];
    size_t i = sizeof digits;
    digits[--i] = '\0';
    do {
        digits[--i] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0 && i > 0);
    copy_name_add(name, digits + i);
}

/* Creates the first free name of the series "<base>", "<base>.1",
 * "<base>.2", ... (base = folder + "/" + file, or the file alone when
 * `folder` is null) and writes the document into it. The file is created
 * with O_EXCL and mode 0600, so no existing file (or link) is ever
 * overwritten and nobody else can read it. Returns 0 with the name in
 * `where`, or the errno of the failure. */
static int save_copy_in_series(const char *folder, const char *file, char *where, size_t where_size)
{
    static const int max_number = 999;
    for (int number = 0; number <= max_number; number++) {
        copy_name name{where, where_size, 0, where_size > 0};
        if (name.fits)
            where[0] = '\0';
        if (folder) {
            copy_name_add(&name, folder);
            if (name.len == 0 || where[name.len - 1] != '/')
                copy_name_add(&name, "/");
        }
        copy_name_add(&name, file);
        if (number > 0) {
            copy_name_add(&name, ".");
            copy_name_add_number(&name, number);
        }
        if (!name.fits)
            return ENAMETOOLONG;
        int fd = open(where, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        int err = doc_write_fd(fd);
        if (!err && fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
            err = errno;
        if (close(fd) != 0 && !err && errno != EINTR)
            err = errno;
        if (err)
            unlink(where); /* a partial copy would only mislead */
        return err;
    }
    return EEXIST;
}

/* A folder named by an environment variable, or null when it is unset or
 * empty. */
static const char *folder_from_env(const char *variable)
{
    const char *value = getenv(variable);
    return value && value[0] ? value : nullptr;
}

int save_emergency_copy(char *where, size_t where_size)
{
    static const char unnamed[] = "zorva.save";
    int first_err = 0;
    if (ed.filename) {
        /* Beside the file: "<filename>.save". */
        char base[PATH_MAX];
        copy_name name{base, sizeof base, 0, true};
        base[0] = '\0';
        copy_name_add(&name, ed.filename);
        copy_name_add(&name, ".save");
        first_err = name.fits ? save_copy_in_series(nullptr, base, where, where_size) : ENAMETOOLONG;
        if (!first_err)
            return 0;
    }
    /* Unnamed, or the file's folder cannot take the copy: the working
     * folder, then the home folder, then the temporary folder. */
    const char *tmp = folder_from_env("TMPDIR");
    const char *const folders[] = {nullptr, folder_from_env("HOME"), tmp ? tmp : "/tmp"};
    for (size_t i = 0; i < sizeof folders / sizeof folders[0]; i++) {
        if (i > 0 && !folders[i])
            continue;
        int err = save_copy_in_series(folders[i], unnamed, where, where_size);
        if (!err)
            return 0;
        if (!first_err)
            first_err = err;
    }
    return first_err;
}
