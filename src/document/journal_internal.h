/*
 * journal_internal.h - what the parts of the journal share: the state of
 * the current document's journal, the record format, and the folder and
 * file helpers. The public door is include/journal.h.
 *
 * A journal file is a row of records:
 *
 *   type (one byte), payload length, payload, CRC32C (4 bytes)
 *
 * where the checksum covers everything before it. Lengths and numbers
 * are unsigned LEB128 (7 bits a byte, low first), so a typed key costs a
 * few bytes of numbers. A payload is a few numbers (fixed per type)
 * followed by bytes. The first record is always J_HEADER.
 */
#pragma once

#include "zorva.h"

#include <climits>
#include <cstddef>
#include <cstdint>

enum journal_record_type : uint32_t {
    J_HEADER = 1,     /* magic, kind, identity (6 numbers), then the document's path */
    J_SNAPSHOT = 2,   /* cursor line, column: take_snapshot ran */
    J_SPLICE = 3,     /* line, at, remove, then the added bytes */
    J_SPLIT = 4,      /* line, at */
    J_MERGE = 5,      /* first, head length, last, tail from */
    J_INSERT = 6,     /* at, then the line's bytes */
    J_UNDO = 7,       /* undo restored the newest snapshot */
    J_TEXT = 9,       /* the whole text, each line followed by "\n" */
    J_CHECKPOINT = 10, /* cursor line, column: the undo history became the
                          file as loaded and the state now shown */
    J_LINES = 11,     /* at, then whole lines, each followed by "\n" */
    J_KEYS = 12,      /* a run of keys: line, column (zigzag deltas from the
                         end of the previous J_KEYS record), then the keys */
};

/*
 * The keys of a J_KEYS record, one after another from its line and
 * column, each an undo snapshot at the cursor and one change there (but
 * KEY_MORE); the cursor moves on after each:
 *
 *   a byte 0x09, 0x20-0x7e or 0x80-0xff  the bytes of one typed character,
 *                                        as many as its first byte says in
 *                                        UTF-8 (1 for a byte that starts none)
 *   KEY_BYTES, n, n bytes                 n typed bytes
 *   KEY_MORE, n, n bytes                  n bytes more of the key before,
 *                                        without a snapshot of their own
 *   KEY_ENTER                            the line split at the cursor (at
 *                                        column 0: an empty line put above)
 *   KEY_BACK1                            Backspace of one byte
 *   KEY_BACK, n                          Backspace of n bytes
 *
 * (n as LEB128). A run of typing costs a byte a key, and the record of a
 * run may grow in place while nothing has been synced since it was first
 * written (journal_keys.cpp).
 */
enum journal_key_op : unsigned char {
    KEY_BACK = 0x08,
    KEY_ENTER = 0x0a,
    KEY_BYTES = 0x0e,
    KEY_MORE = 0x0f,
    KEY_BACK1 = 0x7f,
};
/* Bytes a typed character starting with `lead` has in a J_KEYS record. */
int journal_char_size(unsigned char lead);
/* Whether a byte starts a typed character in a J_KEYS record. */
bool journal_char_lead(unsigned char b);

enum journal_kind : uint64_t {
    J_KIND_NAMED = 1,   /* changes to a file, from its identity */
    J_KIND_UNNAMED = 2, /* a document without a file, from a whole text */
};

static const uint64_t journal_magic = 0x31304a4156524f5aULL; /* "ZORVAJ01" */
static const size_t journal_tail_size = 4;
static const int journal_header_numbers = 8;

/* Room enough for a record of n numbers and len bytes. */
size_t journal_record_size(int n, uint64_t len);

/* Numbers at the start of each type's payload. */
int journal_numbers_of(uint32_t type);

/* One record read from a journal in memory. */
struct journal_record {
    uint32_t type;
    uint64_t num[journal_header_numbers];
    const char *bytes; /* what follows the numbers */
    uint64_t len;
};

/* Reads the record at *pos of the journal's bytes; on success moves *pos
 * past it. False for a record cut short, of an unknown type, too short
 * for its numbers, or with a wrong checksum. */
bool journal_read_record(const char *data, size_t size, size_t *pos, journal_record *out);

uint32_t journal_crc(uint32_t crc, const void *bytes, size_t n);
size_t journal_put_varint(char *out, uint64_t v);
bool journal_get_varint(const char *data, size_t end, size_t *at, uint64_t *v);
/* Encodes a record into `out`, which has journal_record_size room for
 * it; returns its size. */
size_t journal_encode(char *out, uint32_t type, const uint64_t *num, int n, const char *bytes, uint64_t len);

/* The state of the current document's journal. */
struct journal_state {
    bool enabled;      /* journal_start found a usable folder */
    int dir_fd;        /* the state folder, opened without following links */
    char dir[PATH_MAX]; /* its path, for messages */
    int fd;            /* the journal file, locked; -1 while none is open */
    char name[96];     /* its name in the folder */
    bool refused;      /* another editor holds this document's journal */
    bool failed;       /* a write failed: no more records for this document */
    bool replaying;    /* records come from a journal: none are written */
    int depth;         /* the undo position replaying would be at */
    uint64_t size;     /* bytes in the file */
    uint64_t base_size; /* bytes of the text the journal started from */
    char *pending;     /* records not written yet (heap) */
    size_t pending_len, pending_cap;
    /* The end of the last J_KEYS record (line, column): its successor's
     * numbers are relative to it. Kept alike by writing and replaying. */
    uint64_t keys_line, keys_col;
    uint64_t written_gen; /* the sync count before the last write */
};
extern journal_state jr;

/* ---- runs of keys (journal_keys.cpp) ---- */

/* take_snapshot ran with the cursor at (line, col): held until the change
 * that follows shows whether it goes into a run of keys. */
void journal_keys_snapshot(uint64_t line, uint64_t col);
/* A change just made: true when it went into the run of keys. */
bool journal_keys_splice(uint64_t line, uint64_t at, uint64_t remove, const char *bytes, uint64_t add);
bool journal_keys_split(uint64_t line, uint64_t at);
bool journal_keys_insert(uint64_t at, uint64_t len);
/* Before any other record: the run is closed and a held snapshot goes
 * into the pending records as a J_SNAPSHOT. */
void journal_keys_close();
/* Whether a held snapshot or keys of the run wait to be written. */
bool journal_keys_pending();
/* Writes the pending records and the run's news with one write (or one
 * pwrite of the grown run record); false when the write failed. */
bool journal_keys_write();
/* Forgets the run and a held snapshot (a new journal, or none), and sets
 * the delta base back to (line, col). */
void journal_keys_reset(uint64_t line, uint64_t col);
/* The helper thread's count of fdatasync calls started; read under the
 * lock journal_sync_lock takes. */
void journal_sync_lock();
void journal_sync_unlock();
uint64_t journal_sync_generation();
/* Appends an encoded record to the pending records; false (and the
 * journal failed) without memory. */
bool journal_pending_reserve(size_t need);
/* Writes n bytes at offset `at` of the journal, all of them; 0 or errno. */
int journal_pwrite(const char *bytes, size_t n, uint64_t at);
/* The same for the parts of one record, written as one (moves `parts` on). */
int journal_pwritev(struct iovec *parts, int count, uint64_t at);
/* Marks the journal as failed, cut back to its last whole record. */
void journal_fail();
/* Replays a J_KEYS record: the keys applied, *done the bytes of its keys
 * applied when one is refused (false then). */
bool journal_replay_keys(const journal_record &rec, uint64_t *done);

/* The numbers of a header, from the document's file and name. */
void journal_header_numbers_of(uint64_t *num, uint64_t kind);
/* The absolute form of `path` (its folder resolved, the name kept) in
 * `out`; false when it does not fit or the folder cannot be resolved. */
bool journal_absolute_path(const char *path, char *out, size_t size);
/* The journal's file name for an absolute path. */
void journal_name_for(const char *abs, char *out, size_t size);

/* Opens the journal file `name` in the folder for reading and writing,
 * without following a link, locks it (not waiting) and checks it is a
 * regular file of ours. -1 when it does not exist (errno ENOENT), is
 * locked (EWOULDBLOCK) or is not usable. */
int journal_open_locked(const char *name);
/* Maps a journal file read-only; null for an empty or unreadable one.
 * Release with journal_unmap. */
const char *journal_map(int fd, size_t *size);
void journal_unmap(const char *data, size_t size);

/* Writes a new journal for the current document: header (and the whole
 * text when `with_text`) into a new locked file that takes the name
 * jr.name (replacing the old journal when `replace`). The old file, if
 * any, is closed. False on failure (then jr.failed is set and, when
 * `replace`, the old journal stays). */
bool journal_create(bool with_text, bool replace);
/* Closes the current journal; removes it when `remove`. */
void journal_close(bool remove);
/* Adds one record to the pending records. */
void journal_record_add(uint32_t type, const uint64_t *num, int n, const char *bytes, uint64_t len);
/* Gives the helper thread a new journal to sync (-1: none). */
void journal_sync_use(int fd);

/* Moves journal `name` aside under a ".stale" name; the new name goes to
 * `out` (may be null). */
bool journal_set_aside(const char *name, char *out, size_t size);
/* Removes old stale journals, old journals whose file is gone, and old
 * journals whose making was cut short. */
void journal_cleanup();
/* Writes out the ended unnamed sessions into "recovered". */
void journal_recover_unnamed();
/* Replays the records of data[from .. size) on the document. Returns the
 * offset after the last record applied, and in *applied their count. */
size_t journal_replay(const char *data, size_t size, size_t from, bool named, int *applied);
