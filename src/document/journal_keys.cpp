/*
 * journal_keys.cpp - runs of keys in the journal: typing, Backspace and
 * Enter at the cursor go into one J_KEYS record, a byte or so a key,
 * instead of an undo snapshot record and a change record each.
 *
 * A key's undo snapshot is held until the change that follows it: when
 * that change is at the snapshot's cursor (a typed character, a Backspace
 * inside the line, Enter), both become one key of the open run; otherwise
 * the snapshot and the change are written as records of their own. The
 * run's record is written with the key, like any other; while no
 * fdatasync has started since it was first written, the next key grows it
 * in place (one pwrite of the whole record and its checksum, at its
 * offset), so a run of typing costs one record. Once a sync has started,
 * what it may be putting on the disk is never written again: the next
 * keys go into a new record after it.
 *
 * A record grows in place only while it lies inside one page of the
 * file: a write inside one page is copied into the file in one step, so
 * a process killed during it leaves the old record or the new one, never
 * a mix of them.
 */
#include "journal_internal.h"

#include "zorva.h"

#include <cstring>
#include <unistd.h>

namespace {

enum key_kind : unsigned char { OP_TYPE, OP_MORE, OP_ENTER, OP_BACK };

/* One key of the run: typed bytes (OP_TYPE with its snapshot, OP_MORE
 * without), a line split, or n bytes removed before the cursor. */
struct key_op {
    uint32_t n;
    key_kind kind;
    char bytes[8];
};

/* Keys a run record takes before a new one starts. */
const int run_keys_max = 256;

/* The open run and the snapshot held for the next change. */
struct {
    bool held;
    uint64_t held_line, held_col;
    bool open;              /* the run may take more keys */
    uint64_t from_line, from_col; /* where its numbers count from */
    uint64_t line, col;     /* where its first key is */
    uint64_t end_line, end_col; /* the cursor after its last key */
    int count;
    key_op ops[run_keys_max];
    /* In the file: at offset `at`, `len` bytes, the keys ops[0 .. written)
     * with `written_n` bytes of the last, written while the sync count
     * was `gen`; the cursor after them (`mark_line`, `mark_col`). */
    bool in_file;
    uint64_t at, len, gen;
    int written;
    uint32_t written_n;
    uint64_t mark_line, mark_col;
} run;

bool typed(const key_op &op)
{
    return op.kind == OP_TYPE || op.kind == OP_MORE;
}

/* Keys or bytes added since the run was last written. */
bool run_dirty()
{
    if (!run.open || run.count == 0)
        return false;
    if (!run.in_file)
        return true;
    const key_op &last = run.ops[run.written - 1];
    return run.count > run.written || (typed(last) && last.n > run.written_n);
}

uint64_t zigzag(uint64_t to, uint64_t from)
{
    int64_t d = static_cast<int64_t>(to - from);
    return (static_cast<uint64_t>(d) << 1) ^ static_cast<uint64_t>(d >> 63);
}

/* The run's keys as the bytes of a J_KEYS record; returns their size.
 * `out` has room for run_keys_max keys. */
size_t run_encode_keys(char *out)
{
    size_t n = 0;
    for (int k = 0; k < run.count; k++) {
        const key_op &op = run.ops[k];
        unsigned char lead = static_cast<unsigned char>(op.bytes[0]);
        switch (op.kind) {
        case OP_TYPE:
            if (journal_char_lead(lead) && op.n == static_cast<uint32_t>(journal_char_size(lead))) {
                memcpy(out + n, op.bytes, op.n);
                n += op.n;
                break;
            }
            [[fallthrough]];
        case OP_MORE:
            out[n++] = static_cast<char>(op.kind == OP_TYPE ? KEY_BYTES : KEY_MORE);
            n += journal_put_varint(out + n, op.n);
            memcpy(out + n, op.bytes, op.n);
            n += op.n;
            break;
        case OP_ENTER:
            out[n++] = static_cast<char>(KEY_ENTER);
            break;
        case OP_BACK:
            if (op.n == 1) {
                out[n++] = static_cast<char>(KEY_BACK1);
            } else {
                out[n++] = static_cast<char>(KEY_BACK);
                n += journal_put_varint(out + n, op.n);
            }
            break;
        }
    }
    return n;
}

/* Room for the run's whole record. */
const size_t run_record_max = 1 + 10 + 2 * 10 + run_keys_max * (1 + 10 + 8) + 4;

/* Encodes the run's record into `out` (run_record_max bytes). */
size_t run_encode(char *out)
{
    static char keys[run_keys_max * (1 + 10 + 8)];
    size_t n = run_encode_keys(keys);
    uint64_t num[] = {zigzag(run.line, run.from_line), zigzag(run.col, run.from_col)};
    return journal_encode(out, J_KEYS, num, 2, keys, n);
}

/* The record as it is in the file, for putting it back after a failed
 * write over it. */
size_t run_encode_written(char *out)
{
    int count = run.count;
    key_op &last = run.ops[run.written - 1];
    uint32_t n = last.n;
    run.count = run.written;
    if (typed(last))
        last.n = run.written_n;
    size_t len = run_encode(out);
    run.count = count;
    last.n = n;
    return len;
}

/* The run's record is in the file as it is now. */
void run_mark_written()
{
    run.written = run.count;
    run.written_n = run.ops[run.count - 1].n;
    run.mark_line = run.end_line;
    run.mark_col = run.end_col;
}

/* What the file holds of the run stays a record of its own; the keys
 * after it become a new run that starts where it ends (bytes added to its
 * last key going first, without a snapshot). */
void run_split()
{
    const key_op &last = run.ops[run.written - 1];
    int keep = 0;
    if (typed(last) && last.n > run.written_n) {
        key_op more{last.n - run.written_n, OP_MORE, {}};
        memcpy(more.bytes, last.bytes + run.written_n, more.n);
        run.ops[keep++] = more;
    }
    for (int k = run.written; k < run.count; k++)
        run.ops[keep++] = run.ops[k];
    run.count = keep;
    run.from_line = run.line = run.mark_line;
    run.from_col = run.col = run.mark_col;
    run.in_file = false;
}

/* Appends the run's record to the pending records when the file lacks
 * it (or part of it); false without memory. */
bool run_to_pending()
{
    if (!run_dirty())
        return true;
    if (run.in_file)
        run_split();
    if (!journal_pending_reserve(run_record_max))
        return false;
    jr.pending_len += run_encode(jr.pending + jr.pending_len);
    return true;
}

/* No more keys go into the run; the next J_KEYS record counts from its
 * end. */
void run_seal()
{
    if (!run.open)
        return;
    if (!run_to_pending())
        return;
    run.open = false;
    jr.keys_line = run.end_line;
    jr.keys_col = run.end_col;
}

/* Adds a key whose snapshot was held at (line, col); the cursor goes to
 * (end_line, end_col). */
void run_add(const key_op &op, uint64_t line, uint64_t col, uint64_t end_line, uint64_t end_col)
{
    run.held = false;
    if (!run.open || run.end_line != line || run.end_col != col || run.count == run_keys_max) {
        run_seal();
        if (jr.failed)
            return;
        run.open = true;
        run.in_file = false;
        run.count = 0;
        run.from_line = jr.keys_line;
        run.from_col = jr.keys_col;
        run.line = line;
        run.col = col;
    }
    run.ops[run.count++] = op;
    run.end_line = end_line;
    run.end_col = end_col;
}

bool held_at(uint64_t line, uint64_t col)
{
    return run.held && run.held_line == line && run.held_col == col;
}

/* Whether the grown record may be written over the old one: no sync has
 * started since the old one was first written (the caller holds the sync
 * lock, so none starts meanwhile), it is still the file's last record, and
 * it lies inside one page. */
bool may_grow_in_place(uint64_t len)
{
    static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return journal_sync_generation() == run.gen && run.at + run.len == jr.size &&
           run.at / page == (run.at + len - 1) / page;
}

/* Writes the grown run over its record. False when it may not (nothing
 * done); otherwise *ok says whether the write succeeded. */
bool run_grow_in_place(bool *ok)
{
    if (!journal_pending_reserve(2 * run_record_max))
        return *ok = false, true;
    char *buf = jr.pending + jr.pending_len;
    journal_sync_lock();
    size_t len = run_encode(buf);
    if (!may_grow_in_place(len)) {
        journal_sync_unlock();
        return false;
    }
    int err = journal_pwrite(buf, len, run.at);
    if (err != 0) {
        /* The old record goes back, so the keys it held stay. */
        size_t old = run_encode_written(buf);
        if (journal_pwrite(buf, old, run.at) != 0) {
            /* Then the record is cut or damaged, and replaying stops
             * before it. */
        }
    }
    journal_sync_unlock();
    *ok = err == 0;
    if (*ok) {
        run.len = len;
        jr.size = run.at + len;
        run_mark_written();
    }
    return true;
}

} // namespace

bool journal_char_lead(unsigned char b)
{
    return b == '\t' || (b >= 0x20 && b <= 0x7e) || b >= 0x80;
}

int journal_char_size(unsigned char lead)
{
    return lead < 0xc0 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf8 ? 4 : 1;
}

void journal_keys_snapshot(uint64_t line, uint64_t col)
{
    if (run.held)
        journal_keys_close();
    run.held = true;
    run.held_line = line;
    run.held_col = col;
}

bool journal_keys_splice(uint64_t line, uint64_t at, uint64_t remove, const char *bytes, uint64_t add)
{
    key_op op{};
    if (run.held) {
        if (remove == 0 && add >= 1 && add <= sizeof op.bytes && held_at(line, at)) {
            op = key_op{static_cast<uint32_t>(add), OP_TYPE, {}};
            memcpy(op.bytes, bytes, add);
            run_add(op, line, at, line, at + add);
            return true;
        }
        if (add == 0 && remove >= 1 && remove <= UINT32_MAX && held_at(line, at + remove)) {
            op = key_op{static_cast<uint32_t>(remove), OP_BACK, {}};
            run_add(op, line, at + remove, line, at);
            return true;
        }
        return false;
    }
    /* More bytes of the character typed last, without a snapshot. */
    if (!run.open || run.count == 0 || remove != 0 || add == 0 || run.end_line != line || run.end_col != at)
        return false;
    key_op &last = run.ops[run.count - 1];
    if (!typed(last) || add > sizeof last.bytes - last.n)
        return false;
    memcpy(last.bytes + last.n, bytes, add);
    last.n += static_cast<uint32_t>(add);
    run.end_col += add;
    return true;
}

bool journal_keys_split(uint64_t line, uint64_t at)
{
    if (at == 0 || !held_at(line, at))
        return false;
    run_add(key_op{0, OP_ENTER, {}}, line, at, line + 1, 0);
    return true;
}

bool journal_keys_insert(uint64_t at, uint64_t len)
{
    /* Enter at a line's start puts an empty line above it; a document's
     * first line is not a key of the run. */
    if (len != 0 || ed.line_count < 2 || !held_at(at, 0))
        return false;
    run_add(key_op{0, OP_ENTER, {}}, at, 0, at + 1, 0);
    return true;
}

void journal_keys_close()
{
    run_seal();
    if (!run.held || jr.failed)
        return;
    run.held = false;
    uint64_t num[] = {run.held_line, run.held_col};
    if (!journal_pending_reserve(journal_record_size(2, 0)))
        return;
    jr.pending_len += journal_encode(jr.pending + jr.pending_len, J_SNAPSHOT, num, 2, nullptr, 0);
}

bool journal_keys_pending()
{
    return run.held || run_dirty();
}

bool journal_keys_write()
{
    if (run.held)
        journal_keys_close();
    if (jr.failed)
        return false;
    bool ok;
    if (run_dirty() && run.in_file && jr.pending_len == 0 && run_grow_in_place(&ok))
        return ok;
    size_t run_at = jr.pending_len;
    bool run_news = run_dirty();
    if (!run_to_pending())
        return false;
    if (jr.pending_len == 0)
        return true;
    uint64_t gen = journal_sync_generation();
    if (journal_pwrite(jr.pending, jr.pending_len, jr.size) != 0)
        return false;
    if (run_news && run.open) {
        run.in_file = true;
        run.at = jr.size + run_at;
        run.len = jr.pending_len - run_at;
        run.gen = gen;
        run_mark_written();
    }
    jr.size += jr.pending_len;
    jr.pending_len = 0;
    return true;
}

void journal_keys_reset(uint64_t line, uint64_t col)
{
    run.held = run.open = run.in_file = false;
    run.count = 0;
    jr.keys_line = line;
    jr.keys_col = col;
}
