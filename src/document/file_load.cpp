/*
 * file_load.cpp - loading a file into the document.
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
 */
#include "document.h"
#include "file_io_internal.h"
#include "journal.h"
#include "line_reader.h"
#include "progress.h"
#include "zalloc.h"
#include "zorva.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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
    struct stat opened = {}; /* the file as it was opened, before the first read */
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

/* Appends bytes to the line being read, starting it if needed, and
 * notes the columns of the pieces they went into, so that the first End
 * on a long line need not walk it. */
static int load_add(load_line *line, const char *bytes, size_t n)
{
    if (!line->open) {
        int r = doc_insert_line(ed.line_count, bytes, n);
        line->open = r == DOC_OK;
        if (r == DOC_OK)
            walk_note_line(ed.line_count - 1, 0);
        return r;
    }
    if (n == 0)
        return DOC_OK;
    int last = ed.line_count - 1;
    const uint64_t end = doc_line(last).size;
    int r = doc_splice(last, end, 0, bytes, n);
    if (r == DOC_OK)
        walk_note_line(last, end);
    return r;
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
 * end at `keep_end` instead when it is short, and its size returned in
 * *kept: appending it whole after the next read keeps the last leaf
 * filled in place, where adding to a line already in it would copy the
 * leaf. Returns DOC_OK or the failure of the document operation.
 */
static int load_block(load_line *line, char *buffer, size_t end, bool more, char *keep_end, size_t *kept)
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
                memmove(keep_end - rest, buffer + from, rest);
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
 * never grows. Every read goes to the same place, 64-byte aligned like
 * the file's pages it is copied from, with the start of a line the last
 * read cut off kept just before it: the kernel copies with `rep movsb`,
 * which on some processors (AMD EPYC) runs five times slower when the
 * two are aligned differently (100 MiB in 67 ms instead of 13).
 */
struct load_source;
static ssize_t load_source_read(load_source *source, char *buffer, size_t size);

static load_result read_lines(load_source *source)
{
    const size_t front = load_keep_max;
    char *buffer = static_cast<char *>(zmalloc(front + load_buffer + 64));
    if (!buffer)
        return load_result{LOAD_NO_MEMORY, ENOMEM, "read buffer"};
    char *into = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(buffer) + front + 63) & ~uintptr_t(63));
    load_result result{LOAD_OK, 0, nullptr};
    load_line line{false, 0};
    size_t kept = 0;
    uint64_t offset = 0;
    for (;;) {
        size_t step = line.open ? load_buffer : load_chunk;
        ssize_t got = load_source_read(source, into, step - offset % step);
        if (got < 0) {
            result = load_result{LOAD_READ_ERROR, errno, nullptr};
            break;
        }
        offset += static_cast<uint64_t>(got);
        /* At the end of the file the unfinished line is a line too. */
        int r = load_block(&line, into - kept, kept + static_cast<size_t>(got), got > 0, into, &kept);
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
    struct stat opened; /* fstat of fd before the first read */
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
    source->opened = st;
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
        /* The file is compared with this before it is overwritten: taken
         * before the first read, so that a write by another program at any
         * moment after it is noticed. */
        result.opened = source.opened;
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

static void finish_open(const char *path, char *name, const load_result &r)
{
    zfree(ed.filename);
    ed.filename = name;
    select_syntax_for_file();

    ed.cursor_line = ed.cursor_col = 0;
    ed.row_offset = ed.col_offset = 0;
    ed.selecting = false;
    ed.sel_anchor_line = ed.sel_anchor_col = ed.sel_end_line = ed.sel_end_col = 0;

    if (r.status == LOAD_NEW) {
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
    if (r.status == LOAD_NEW)
        ed.disk_stamp = file_stamp{FILE_STAMP_ABSENT, 0, 0, 0, 0, 0};
    else
        stamp_from_stat(r.opened);
    take_snapshot();
    journal_open_document();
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
    finish_open(path, name, r);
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
    finish_open(path, name, r);
    return 0;
}
