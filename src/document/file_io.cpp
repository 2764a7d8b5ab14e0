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
 *
 * When the editor must end without the user (its terminal is gone, or it
 * was told to stop), unsaved changes go to a new file beside the document
 * instead: save_emergency_copy never overwrites anything.
 */
#include "document.h"
#include "zalloc.h"
#include "zorva.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
};

struct load_result {
    load_status status;
    int error;        /* errno of an open or read error */
    const char *what; /* the step that ran out of memory */
};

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

/* Bytes asked of each read(); the buffer grows past it only for a line
 * longer than what it holds. */
static const size_t load_chunk = 1 << 20;

/* Appends one line of the file, its trailing CR/LF run dropped. */
static int load_one_line(const char *bytes, size_t n)
{
    while (n > 0 && (bytes[n - 1] == '\n' || bytes[n - 1] == '\r'))
        n--;
    return doc_insert_line(ed.line_count, bytes, n);
}

/*
 * The read loop: reads the open descriptor to its end in large blocks and
 * appends each line to the (empty) document as soon as its line feed is
 * found; the unfinished line at the end of a block moves to the front of
 * the buffer and waits for the next read. A line longer than the buffer
 * doubles it.
 */
static load_result read_lines(int fd)
{
    size_t capacity = load_chunk;
    char *buffer = static_cast<char *>(zmalloc(capacity));
    if (!buffer)
        return load_result{LOAD_NO_MEMORY, ENOMEM, "read buffer"};
    load_result result{LOAD_OK, 0, nullptr};
    size_t kept = 0; /* bytes of the unfinished line at the front */
    for (;;) {
        if (kept == capacity && capacity > DOC_LINE_MAX + 2) {
            result = load_result{LOAD_READ_ERROR, EFBIG, nullptr}; /* a line longer than the editor takes */
            break;
        }
        if (kept == capacity) {
            char *grown = static_cast<char *>(zrealloc(buffer, capacity * 2));
            if (!grown) {
                result = load_result{LOAD_NO_MEMORY, ENOMEM, "read buffer"};
                break;
            }
            buffer = grown;
            capacity *= 2;
        }
        ssize_t got = read(fd, buffer + kept, capacity - kept);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result = load_result{LOAD_READ_ERROR, errno, nullptr};
            break;
        }
        /* At the end of the file the unfinished line is a line too. */
        size_t end = kept + static_cast<size_t>(got);
        size_t from = 0, scanned = kept;
        int r = DOC_OK;
        while (r == DOC_OK) {
            const char *nl = static_cast<const char *>(memchr(buffer + scanned, '\n', end - scanned));
            if (!nl)
                break;
            size_t stop = static_cast<size_t>(nl - buffer) + 1;
            r = load_one_line(buffer + from, stop - from);
            from = scanned = stop;
        }
        if (r == DOC_OK && got == 0 && from < end) {
            r = load_one_line(buffer + from, end - from);
            from = end;
        }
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
        kept = end - from;
        memmove(buffer, buffer + from, kept);
    }
    zfree(buffer);
    return result;
}

/* Reads every line of an open file into the (empty) document. */
static load_result load_lines(FILE *file)
{
    load_result result = read_lines(fileno(file));
    if (result.status == LOAD_OK && ed.line_count == 0)
        result = load_one_empty_line("empty file init after read", "empty file text after read");
    return result;
}

/*
 * Opens `path` for reading like fopen(path, "r"), except that opening a
 * named pipe does not wait for a writer: with none, the pipe reads as an
 * empty file instead of hanging the editor in open. Reads block as usual.
 */
static FILE *open_for_reading(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    int flags = fcntl(fd, F_GETFL);
    FILE *file = nullptr;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(fd, "r");
    if (!file) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return file;
}

/*
 * Reads `path` into a new set of lines. On success the new lines are the
 * document and the old ones are released; on failure the document is
 * exactly as it was.
 */
static load_result load_document(const char *path)
{
    FILE *file = open_for_reading(path);
    if (!file && errno != ENOENT)
        return load_result{LOAD_OPEN_ERROR, errno, nullptr};

    held_document old = hold_document();
    load_result result;
    if (!file) {
        result = load_one_empty_line("initial line", "initial line text");
        if (result.status == LOAD_OK)
            result.status = LOAD_NEW;
    } else {
        result = load_lines(file);
        fclose(file);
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
    take_snapshot();
}

void open_file(const char *path)
{
    char *name = zstrdup(path);
    if (!name)
        fatal_error("Fatal error: out of memory (filename).\n");
    load_result r = load_document(path);
    if (r.status == LOAD_OPEN_ERROR || r.status == LOAD_READ_ERROR) {
        zfree(name);
        fatal_errorf("Error opening file '%s': %s\n", path, strerror(r.error));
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
        set_status_message("Error opening file '%s': %s", path, strerror(r.error));
        return -1;
    }
    if (!ed.filename || strcmp(ed.filename, path) != 0)
        undo_clear();
    finish_open(path, name, r.status);
    return 0;
}

/* ---- saving ------------------------------------------------------------ */

/* Writes every line whole, each followed by "\n", and makes sure the data
 * is on the disk. Returns 0, or the errno of the first failure. The file is
 * closed either way. */
static int write_document(FILE *file)
{
    int err = 0;
    if (fflush(file) != 0)
        err = errno ? errno : EIO;
    if (!err)
        err = doc_write_fd(fileno(file));
    /* Special files such as a terminal or a pipe cannot be synced; that is
     * not a failure of the save. */
    if (!err && fsync(fileno(file)) != 0 && errno != EINVAL && errno != EROFS)
        err = errno;
    if (fclose(file) != 0 && !err)
        err = errno ? errno : EIO;
    return err;
}

void save_file()
{
    if (!ed.filename) {
        char *name = prompt_line("Save as: %s (ESC to cancel)");
        if (!name) {
            set_status_message("Save cancelled.");
            return;
        }
        ed.filename = name;
        select_syntax_for_file();
    }

    FILE *file = fopen(ed.filename, "w");
    if (!file) {
        set_status_message("Error saving file: %s", strerror(errno));
        return;
    }
    errno = 0;
    int err = write_document(file);
    if (err) {
        set_status_message("Error saving file: %s", strerror(err));
        return;
    }
    ed.dirty = 0;
    set_status_message("File saved: %s", ed.filename);
    take_snapshot();
}

/* ---- the emergency copy ------------------------------------------------ */

/* Creates the first free name of the series "<base>", "<base>.1",
 * "<base>.2", ... and writes the document into it. The file is created
 * with O_EXCL, so no existing file (or link) is ever overwritten. Returns
 * 0 with the name in `where`, or the errno of the failure. */
static int save_copy_in_series(const char *base, char *where, size_t where_size)
{
    static const int max_number = 999;
    for (int number = 0; number <= max_number; number++) {
        int len = number == 0 ? snprintf(where, where_size, "%s", base)
                              : snprintf(where, where_size, "%s.%d", base, number);
        if (len < 0 || static_cast<size_t>(len) >= where_size)
            return ENAMETOOLONG;
        int fd = open(where, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

int save_emergency_copy(char *where, size_t where_size)
{
    static const char unnamed[] = "zorva.save";
    char base[PATH_MAX];
    int err = ENAMETOOLONG;
    if (ed.filename) {
        int len = snprintf(base, sizeof base, "%s.save", ed.filename);
        if (len > 0 && static_cast<size_t>(len) < sizeof base)
            err = save_copy_in_series(base, where, where_size);
        if (!err)
            return 0;
    }
    /* Unnamed, or its folder cannot take the copy: the working directory. */
    int cwd_err = save_copy_in_series(unnamed, where, where_size);
    return cwd_err && ed.filename ? err : cwd_err;
}
