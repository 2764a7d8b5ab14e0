/*
 * journal_replay.cpp - replaying a journal left by an editor that ended.
 *
 * The records are applied with the document operations themselves, so
 * their checks (positions inside the document, sizes within the limits)
 * refuse a bad record; replaying stops at the first record that is cut
 * short, fails its checksum or is refused, keeping everything before it.
 * Snapshots and undos are replayed on the undo history, so that an undo
 * record restores the same state it restored when it was made.
 */
#include "document.h"
#include "journal.h"
#include "journal_internal.h"
#include "zalloc.h"
#include "zorva.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

/* The file as loaded, held while a journal of it is replayed: the undo
 * history's first state after a recovery. */
static undo_snapshot replay_base;

/* A number of a record that must be a line or column index. */
static bool as_int(uint64_t v, int *out)
{
    if (v > static_cast<uint64_t>(INT32_MAX))
        return false;
    *out = static_cast<int>(v);
    return true;
}

/* Puts the cursor at (line, col) when that is a place in the document. */
static bool place_cursor(uint64_t line, uint64_t col)
{
    int l, c;
    if (!as_int(line, &l) || !as_int(col, &c))
        return false;
    if (ed.line_count == 0 ? l != 0 || c != 0 : l >= ed.line_count || static_cast<uint64_t>(c) > doc_line(l).size)
        return false;
    ed.cursor_line = l;
    ed.cursor_col = c;
    return true;
}

/* Moves the cursor to (line, col) when it fits, else to the line's start;
 * the document's last change is where the user was. */
static void follow(uint64_t line, uint64_t col)
{
    if (!place_cursor(line, col))
        place_cursor(line, 0);
}

/* Appends the lines of a whole text (each line followed by "\n") to the
 * document. Lines ending in a carriage return go in one by one: the bulk
 * append would drop it as part of the line end. */
static int load_text(const char *bytes, uint64_t len)
{
    uint64_t from = 0;
    const char *crlf = nullptr; /* the next "\r\n" at or after from */
    int r = DOC_OK;
    while (r == DOC_OK && from < len) {
        if (!crlf || crlf < bytes + from)
            crlf = static_cast<const char *>(memmem(bytes + from, len - from, "\r\n", 2));
        /* The bulk append may take the lines before the one holding it. */
        const char *nl = crlf ? static_cast<const char *>(memrchr(bytes + from, '\n', crlf - (bytes + from))) : nullptr;
        uint64_t bulk_end = !crlf ? len : nl ? nl + 1 - bytes : from;
        if (bulk_end > from) {
            size_t took = doc_append_lines(bytes + from, bulk_end - from, &r);
            from += took;
            if (took > 0 || r != DOC_OK)
                continue;
        }
        const char *end = static_cast<const char *>(memchr(bytes + from, '\n', len - from));
        if (!end)
            r = DOC_BAD_POSITION; /* a whole text ends every line */
        else
            r = doc_insert_line(ed.line_count, bytes + from, end - (bytes + from));
        from = end ? end + 1 - bytes : len;
    }
    doc_append_done();
    return r;
}

/* The document becomes the text; on failure it stays as it was. The undo
 * history is then the text alone, as the state shown. */
static bool replay_text(const char *bytes, uint64_t len)
{
    undo_snapshot held{};
    doc_store_capture(&held);
    held.line_count = ed.line_count;
    doc_free_all();
    bool ok = load_text(bytes, len) == DOC_OK;
    if (!ok)
        doc_store_restore(&held);
    doc_store_release(&held);
    if (!ok)
        return false;
    ed.cursor_line = ed.cursor_col = 0;
    mark_modified();
    undo_clear();
    take_snapshot();
    ed.undo_pos = 0;
    return true;
}

/* The undo history becomes the file as loaded and the state shown, the
 * latter already restored: one undo shows the file. */
static void history_checkpoint()
{
    undo_clear();
    undo_snapshot *file = &ed.undo_stack[0], *now = &ed.undo_stack[1];
    doc_store_capture(now);
    now->line_count = ed.line_count;
    now->cursor_line = ed.cursor_line;
    now->cursor_col = ed.cursor_col;
    now->dirty = 1;
    now->version = ed.version;
    doc_store_restore(&replay_base);
    doc_store_capture(file);
    file->line_count = ed.line_count;
    file->version = ed.saved_version;
    doc_store_restore(now);
    ed.undo_count = 2;
    ed.undo_pos = 1;
}

/* Bytes of the J_KEYS record being replayed that were applied when one of
 * its keys was refused, and its numbers; the journal goes on with them as
 * a record of their own. */
static struct {
    uint64_t done;
    uint64_t num[2];
    const char *bytes;
} keys_cut;

/* Applies one record; false when the document refuses it. */
static bool replay_one(const journal_record &rec, bool named)
{
    int a, b;
    switch (rec.type) {
    case J_KEYS:
        return journal_replay_keys(rec, &keys_cut.done);
    case J_SNAPSHOT:
        if (!place_cursor(rec.num[0], rec.num[1]))
            return false;
        take_snapshot();
        return true;
    case J_SPLICE:
        if (!as_int(rec.num[0], &a) || doc_splice(a, rec.num[1], rec.num[2], rec.bytes, rec.len) != DOC_OK)
            return false;
        follow(rec.num[0], rec.num[1] + rec.len);
        break;
    case J_SPLIT:
        if (!as_int(rec.num[0], &a) || doc_split_line(a, rec.num[1]) != DOC_OK)
            return false;
        follow(rec.num[0] + 1, 0);
        break;
    case J_MERGE:
        if (!as_int(rec.num[0], &a) || !as_int(rec.num[2], &b) ||
            doc_merge_lines(a, rec.num[1], b, rec.num[3]) != DOC_OK)
            return false;
        follow(rec.num[0], rec.num[1]);
        break;
    case J_INSERT:
        if (!as_int(rec.num[0], &a) || doc_insert_line(a, rec.bytes, rec.len) != DOC_OK)
            return false;
        follow(rec.num[0], 0);
        break;
    case J_LINES: {
        /* The record holds what one insertion took: all of it goes in,
         * or the record is refused. */
        const int before = ed.line_count;
        int r;
        if (!as_int(rec.num[0], &a) || rec.len == 0 || rec.bytes[rec.len - 1] != '\n' ||
            memchr(rec.bytes, '\r', rec.len) || (doc_insert_lines(a, rec.bytes, rec.len, true, &r), r != DOC_OK))
            return false;
        follow(rec.num[0] + static_cast<uint64_t>(ed.line_count - before), 0);
        break;
    }
    case J_UNDO:
        return undo_step() >= 0;
    case J_TEXT:
        return replay_text(rec.bytes, rec.len);
    case J_CHECKPOINT:
        if (!named || !place_cursor(rec.num[0], rec.num[1]))
            return false;
        mark_modified();
        history_checkpoint();
        return true;
    default:
        return false;
    }
    mark_modified();
    return true;
}

/* The number `d` counts from `from` as a zigzag delta. */
static uint64_t unzigzag(uint64_t from, uint64_t d)
{
    return from + ((d >> 1) ^ (0 - (d & 1)));
}

bool journal_replay_keys(const journal_record &rec, uint64_t *done)
{
    uint64_t line = unzigzag(jr.keys_line, rec.num[0]), col = unzigzag(jr.keys_col, rec.num[1]);
    const char *s = rec.bytes;
    const size_t end = rec.len;
    bool ok = true;
    size_t at = 0;
    while (ok && at < end) {
        unsigned char op = static_cast<unsigned char>(s[at]);
        size_t next = at + 1;
        uint64_t n = 0;
        const char *bytes = s + at;
        if (journal_char_lead(op)) {
            n = static_cast<uint64_t>(journal_char_size(op));
            next = at + n;
            ok = n <= end - at;
        } else if (op == KEY_BYTES || op == KEY_MORE) {
            ok = journal_get_varint(s, end, &next, &n) && n >= 1 && n <= end - next;
            bytes = s + next;
            next += ok ? n : 0;
        } else if (op == KEY_BACK) {
            ok = journal_get_varint(s, end, &next, &n) && n >= 1;
        } else {
            n = 1;
            ok = op == KEY_ENTER || op == KEY_BACK1;
        }
        /* Each key but more bytes of the last has its undo snapshot. */
        int i;
        ok = ok && as_int(line, &i) && (op == KEY_MORE || (place_cursor(line, col) && (take_snapshot(), true)));
        if (!ok)
            break;
        if (op == KEY_ENTER) {
            ok = (col > 0 ? doc_split_line(i, col) : doc_insert_line(i, "", 0)) == DOC_OK;
            line += ok;
            col = ok ? 0 : col;
        } else if (op == KEY_BACK || op == KEY_BACK1) {
            ok = n <= col && doc_splice(i, col - n, n, nullptr, 0) == DOC_OK;
            col -= ok ? n : 0;
        } else {
            ok = doc_splice(i, col, 0, bytes, n) == DOC_OK;
            col += ok ? n : 0;
        }
        if (ok) {
            mark_modified();
            at = next;
        }
    }
    /* The next record counts from where the keys applied end. */
    jr.keys_line = line;
    jr.keys_col = col;
    follow(line, col);
    *done = at;
    return ok;
}

size_t journal_replay(const char *data, size_t size, size_t from, bool named, int *applied)
{
    *applied = 0;
    size_t pos = from;
    jr.replaying = true;
    jr.keys_line = jr.keys_col = 0;
    keys_cut.done = 0;
    journal_record rec;
    for (size_t next = pos; journal_read_record(data, size, &next, &rec); pos = next) {
        if (!replay_one(rec, named)) {
            /* A run of keys refused part-way keeps the keys before. */
            if (rec.type == J_KEYS && keys_cut.done > 0) {
                keys_cut.num[0] = rec.num[0];
                keys_cut.num[1] = rec.num[1];
                keys_cut.bytes = rec.bytes;
                ++*applied;
            } else {
                keys_cut.done = 0;
            }
            break;
        }
        keys_cut.done = 0;
        ++*applied;
    }
    jr.replaying = false;
    return pos;
}

/* ---- a file's journal at open ------------------------------------------ */

/* Reads the header of a mapped journal; returns the offset after it, or
 * 0 when there is none. */
static size_t read_header(const char *data, size_t size, journal_record *hdr)
{
    size_t pos = 0;
    if (!data || !journal_read_record(data, size, &pos, hdr) || hdr->type != J_HEADER || hdr->num[0] != journal_magic)
        return 0;
    return pos;
}

/* The message of a journal kept aside, with its path cut from the front
 * to fit the message bar. */
static void tell_set_aside(const char *where)
{
    static const char format[] = "Unsaved changes from an earlier session no longer fit the file; kept in %s.";
    int bar = ed.screen_cols < STATUS_MSG_SIZE - 1 ? ed.screen_cols : STATUS_MSG_SIZE - 1;
    int room = bar - static_cast<int>(sizeof format - 1 - 2);
    size_t n = strlen(where);
    char cut[PATH_MAX + 128];
    if (room > 3 && n > static_cast<size_t>(room)) {
        snprintf(cut, sizeof cut, "...%s", where + n - static_cast<size_t>(room - 3));
        where = cut;
    }
    set_status_message(format, where);
}

void journal_open_document()
{
    if (!jr.enabled)
        return;
    journal_close(true); /* the document left behind */
    jr.pending_len = 0;
    journal_keys_reset(0, 0);
    jr.failed = jr.refused = false;
    jr.depth = 1;
    char abs[PATH_MAX];
    if (!ed.filename || !journal_absolute_path(ed.filename, abs, sizeof abs))
        return;
    journal_name_for(abs, jr.name, sizeof jr.name);
    int fd = journal_open_locked(jr.name);
    if (fd < 0) {
        /* Held by a running editor, or not a file of ours: not touched. */
        jr.refused = errno != ENOENT;
        return;
    }
    size_t size = 0;
    const char *data = journal_map(fd, &size);
    journal_record hdr;
    size_t body = read_header(data, size, &hdr);
    const file_stamp &s = ed.disk_stamp;
    bool ours = body && hdr.num[1] == J_KIND_NAMED && hdr.len == strlen(abs) && memcmp(hdr.bytes, abs, hdr.len) == 0;
    bool fits = ours && hdr.num[2] == static_cast<uint64_t>(s.state) && hdr.num[3] == s.dev && hdr.num[4] == s.ino &&
                hdr.num[5] == s.size && hdr.num[6] == static_cast<uint64_t>(s.mtime_sec) &&
                hdr.num[7] == static_cast<uint64_t>(s.mtime_nsec) && s.state != FILE_STAMP_UNKNOWN;
    if (!fits) {
        journal_unmap(data, size);
        char kept[PATH_MAX + 128];
        /* A journal of another path under the same name is left alone. */
        bool other = body && hdr.num[1] == J_KIND_NAMED && !ours;
        if (!other && journal_set_aside(jr.name, kept, sizeof kept) && body)
            tell_set_aside(kept);
        jr.refused = other;
        close(fd);
        return;
    }

    undo_clear();
    take_snapshot();
    doc_store_capture(&replay_base);
    replay_base.line_count = ed.line_count;
    int applied = 0;
    size_t end = journal_replay(data, size, body, true, &applied);
    /* The keys of a run applied before one was refused go on as a
     * record of their own (copied before the journal is unmapped). */
    if (keys_cut.done > 0)
        journal_record_add(J_KEYS, keys_cut.num, 2, keys_cut.bytes, keys_cut.done);
    journal_unmap(data, size);
    if (applied == 0) {
        doc_store_release(&replay_base);
        undo_clear();
        take_snapshot();
        unlinkat(jr.dir_fd, jr.name, 0);
        close(fd);
        return;
    }
    /* The journal goes on from its last good record. */
    if (ftruncate(fd, static_cast<off_t>(end)) != 0 || lseek(fd, static_cast<off_t>(end), SEEK_SET) < 0)
        jr.failed = true;
    jr.fd = fd;
    jr.size = end;
    jr.base_size = s.size;
    journal_sync_use(fd);
    if (ed.cursor_line >= ed.line_count || static_cast<uint64_t>(ed.cursor_col) > doc_line(ed.cursor_line).size)
        ed.cursor_line = ed.cursor_col = 0;
    mark_modified();
    history_checkpoint();
    doc_store_release(&replay_base);
    uint64_t num[] = {static_cast<uint64_t>(ed.cursor_line), static_cast<uint64_t>(ed.cursor_col)};
    journal_record_add(J_CHECKPOINT, num, 2, nullptr, 0);
    journal_write_pending();
    jr.depth = 1;
    highlight_lines_changed_from(0);
    set_status_message("Recovered unsaved changes from an earlier session. Ctrl+Z undoes them.");
}
