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
};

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
};
extern journal_state jr;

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
