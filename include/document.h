/*
 * document.h - access to the document's lines.
 *
 * No subsystem touches the line storage directly: lines are read with
 * doc_line() and changed with the few line-level operations below, so the
 * storage (shared with the undo history) can change without touching any
 * caller. `ed.line_count` always holds the number of lines.
 *
 * Operations that allocate return DOC_OK or one of the DOC_NOMEM_* codes;
 * on failure the document is exactly as it was before the call. A change
 * that would make more than INT_MAX lines or a line longer than
 * DOC_LINE_MAX bytes gives DOC_TOO_LARGE and changes nothing. A position
 * outside the document gives DOC_BAD_POSITION and changes nothing.
 *
 * The lines live in a persistent tree of text leaves shared with the undo
 * snapshots (see store_internal.h), so changing one line allocates even when it
 * shrinks. Changing a line's text keeps its open-comment flag.
 */
#pragma once

#include "zorva.h"

enum doc_result {
    DOC_OK = 0,
    DOC_NOMEM_ARRAY = -1, /* the line array could not grow */
    DOC_NOMEM_TEXT = -2,  /* a line's text block could not be allocated */
    DOC_NOMEM_HEAD = -3,  /* not returned: a split's two lines are made together */
    DOC_BAD_POSITION = -4,
    DOC_TOO_LARGE = -5, /* more than INT_MAX lines, or a line over DOC_LINE_MAX bytes */
};

/* The longest line the editor takes: cursor columns are ints, and a line
 * of tabs is TAB_STOP columns wide per byte. */
#define DOC_LINE_MAX (INT32_MAX / TAB_STOP)

/* Line i, by value: its bytes (followed by a NUL), size and open-comment
 * flag; `chars` is null when i is outside the document. The bytes stay
 * valid until the next change to the document. A long line is held in
 * pieces: then `chars` is only its first piece, `piece_size` bytes, and
 * the rest is read with doc_line_piece or doc_line_read. */
text_line doc_line(int i);

/* ---- lines held in pieces ---------------------------------------------
 * A line longer than a leaf is held as a row of pieces, so that changing
 * it copies one piece, not the line. Every place where one piece ends and
 * the next begins is a character boundary (utf8_is_boundary over the
 * whole line), except inside a run of combining marks too long for any
 * piece. A short line is one piece. */
/* What a reader worked out about a piece and keeps with it, so that it is
 * worked out once: a piece never changes while it lives. The store only
 * zeroes it when the piece is made; line_reader.cpp fills and reads it. */
struct piece_note {
    uint32_t columns;  /* 0: not worked out; else how the fields below hold */
    int32_t before_tab; /* columns before the first tab (all of them without one) */
    int32_t after_tab;  /* columns after the tab stop the first tab reaches */
};

/* What the highlighter worked out about a piece, kept with it for the
 * same reason: for up to two states a scan can enter the piece in, the
 * state it leaves it in, and whether the piece holds a NUL byte. The
 * store only zeroes it when the piece is made; highlight.cpp fills and
 * reads it. */
struct piece_scan {
    uint16_t entry;    /* the state entering, packed; 0: slot unused */
    uint16_t entry_at; /* the byte of the piece the scan enters at */
    uint16_t exit;     /* the state leaving, packed */
    uint16_t exit_at;  /* the byte of the piece the scan leaves at */
};
struct piece_hl_note {
    piece_scan scans[2]; /* the latest first */
    uint32_t nul;        /* 0: not looked at; 1: no NUL byte; 2: a NUL byte */
};

struct line_piece {
    const char *chars; /* the piece's bytes; chars[size] can be read (the
                        * line's closing NUL after its last piece); null
                        * when there is no such piece */
    uint64_t from;     /* the line's byte the piece starts at */
    uint64_t size;
    piece_note *note;  /* the piece's note; null for a line held whole */
    piece_hl_note *hl; /* the highlighter's note; null for a line held whole */
};

/* The piece of line i that holds byte `at`; `at` equal to the line's
 * size gives its last piece (for an empty line, one empty piece). */
line_piece doc_line_piece(int i, uint64_t at);

/* A chunk: a run of consecutive pieces of a long line (up to 64 of
 * them), which, like a piece, never changes while it lives and may be
 * shared by several lines. The highlighter keeps with it what it keeps
 * with a piece, for the whole chunk (offsets from the chunk's start),
 * and line_reader.cpp its columns; the store only zeroes both when the
 * chunk is made. */
struct chunk_scan {
    uint32_t entry; /* the state entering, packed; 0: slot unused */
    uint32_t entry_at;
    uint32_t exit;
    uint32_t exit_at;
};
struct chunk_hl_note {
    chunk_scan scans[2]; /* the latest first */
    uint32_t nul;        /* 0: not looked at; 1: no NUL byte; 2: a NUL byte */
};
struct line_chunk {
    uint64_t from; /* the line's byte the chunk starts at */
    uint64_t size;
    chunk_hl_note *hl; /* null for a line held whole (then the chunk is the line) */
    piece_note *note;  /* what line_reader.cpp keeps about the chunk's columns,
                        * as for a piece (the same form, for the whole chunk);
                        * null for a line held whole */
};

/* The chunk of line i that holds byte `at` (`at` equal to the line's
 * size gives the last); size 0 outside the document. */
line_chunk doc_line_chunk(int i, uint64_t at);

/* Copies bytes from .. from + len - 1 of line i, cut at its end, to `out`;
 * returns how many were copied. */
uint64_t doc_line_read(int i, uint64_t from, uint64_t len, char *out);

/* Tests only: lines longer than `bytes` (0: the built-in size, about a
 * leaf) are held in pieces of at most that many bytes, so that short
 * texts exercise the piece walks. The document's lines are made again
 * at once, cut the new way. */
void doc_store_set_piece_max(uint64_t bytes);

/* Inserts a new line at index `at` (0 .. line_count) holding a copy of
 * `len` bytes; its open-comment flag is 0. */
int doc_insert_line(int at, const char *bytes, uint64_t len);

/* Appends the whole lines at the start of `bytes` to the end of the
 * document, as loading a file does: each line ends at a line feed, and
 * the carriage returns right before it are dropped with it. Fills the
 * last leaf straight from `bytes`, without a call per line. Stops before
 * the first line with no line feed in `bytes`, longer than a piece, or
 * beyond INT_MAX lines, and takes nothing when the tree is shared with a
 * snapshot; such lines are for doc_insert_line. Returns the bytes taken,
 * line feeds included. *result is DOC_OK, or DOC_NOMEM_TEXT /
 * DOC_NOMEM_ARRAY when a new leaf or the tree above it could not be
 * allocated: the lines taken before stay in the document. */
size_t doc_append_lines(const char *bytes, size_t n, int *result);
/* Ends the block appends of a load: while they go on, a helper thread
 * makes the pages of new leaves present ahead of them; this ends it (and
 * waits for it), so that no thread outlives the load. Harmless to call
 * when there is none. */
void doc_append_done();

/* Inserts the whole lines at the start of `bytes` as new lines from index
 * `at` (0 .. line_count) on, as a paste puts them in: each line ends at a
 * line feed, a carriage return, or a carriage return and a line feed,
 * and the break is not part of it (a carriage return at bytes[n - 1]
 * ends its line). The lines go into new leaves packed full and those
 * into the tree in one edit. Stops before the first line with no break
 * in `bytes`, longer than a piece, or beyond INT_MAX lines, and after
 * six leaves of lines (never more than DOC_INSERT_LINES_MAX bytes); with
 * `all`, such a stop before the end of `bytes` takes nothing and gives
 * DOC_TOO_LARGE. Returns the
 * bytes taken, breaks included (0 when nothing changed). *result is
 * DOC_OK, or DOC_BAD_POSITION / DOC_TOO_LARGE / DOC_NOMEM_TEXT /
 * DOC_NOMEM_ARRAY with the document as it was. */
size_t doc_insert_lines(int at, const char *bytes, size_t n, bool all, int *result);
#define DOC_INSERT_LINES_MAX (6 * 65536)

/* Removes `count` lines from index `at`. Removing every line leaves the
 * document without lines (`ed.lines` null). */
int doc_remove_lines(int at, int count);

/* Replaces `remove` bytes at byte `at` of line i with `add` bytes. */
int doc_splice(int i, uint64_t at, uint64_t remove, const char *bytes, uint64_t add);

/* Splits line i at byte `at`: line i keeps the bytes before `at`, a new
 * line i + 1 (open-comment flag 0) takes the rest. DOC_NOMEM_TEXT when
 * the new text, DOC_NOMEM_ARRAY when the tree above it cannot be
 * allocated. */
int doc_split_line(int i, uint64_t at);

/* Line `first` becomes its first `head_len` bytes followed by the bytes of
 * line `last` from `tail_from` on, and lines first + 1 .. last go (first
 * <= last; on one line, head_len <= tail_from). Joins two lines, or
 * deletes the text between two positions. DOC_NOMEM_TEXT when the new
 * text cannot be allocated. */
int doc_merge_lines(int first, uint64_t head_len, int last, uint64_t tail_from);

/* Sets line i's open-comment flag (nothing outside the document). Never
 * allocates: the flag is written in place. */
void doc_set_open_comment(int i, int open_comment);

/* What a line ends with, given the flag it starts with (see
 * doc_follow_flags): 1 inside a block comment, else 0. */
typedef int (*doc_flag_rule)(int i, const text_line &ln, int start, void *ctx);

/*
 * Sets the open-comment flags of lines first .. upto - 1, line `first`
 * starting with `flag`, and returns the flag line upto - 1 ends with
 * (`flag` when there are no such lines). delim[0] is the text that
 * opens a block comment, delim[1] the one that ends it (neither empty
 * nor holding a NUL). A line held whole whose bytes do not hold
 * delim[start] passes the flag it starts with on; every other line ends
 * with what `rule` says. With `delim` null every line passes the flag on.
 * Searches a leaf's text at once for the delimiter, so the lines that
 * pass the flag on cost about a memory scan of their bytes.
 */
int doc_follow_flags(int first, int upto, int flag, const char *const delim[2], doc_flag_rule rule, void *ctx);

/* Releases every line: the document has no lines afterwards. */
void doc_free_all();

/* Counts every change of the document's lines (edits, loads, restores),
 * so that a reader can tell whether the lines changed since it looked. */
uint64_t doc_edit_count();

/* ---- reading by leaves ------------------------------------------------ */

/* The first line of first .. last holding `pattern` (len > 0 bytes, no NUL
 * in it), each line searched from byte 0 up to its first NUL byte: its
 * index, with the byte of the occurrence in *at; -1 when none does. Scans
 * whole leaves with memmem. */
int64_t doc_search(int first, int last, const char *pattern, size_t len, uint64_t *at);

/* A place in the document's text: a line, and a byte within it. */
struct doc_read_pos {
    uint64_t line;
    uint64_t offset;
};
/* Copies the text from `pos` on - every line followed by "\n" - into
 * `out`, at most `cap` bytes, whole leaves at a time where they fit, and
 * moves `pos` past what was copied (a line longer than `cap` comes in
 * parts). Returns the bytes copied: 0 only at the end of the document. */
size_t doc_read_text(doc_read_pos *pos, char *out, size_t cap);
/* doc_read_text over the lines a snapshot holds (see doc_store_capture),
 * which later edits of the document do not change. */
size_t doc_snapshot_read_text(const undo_snapshot *slot, doc_read_pos *pos, char *out, size_t cap);
/* Where position (line, col) lies in that text: the bytes before it, with
 * a line feed after every line. A column past the line's end counts as
 * its end; a line past the last gives the length of the whole text. Costs
 * a walk down the tree and at most one leaf's sizes. */
uint64_t doc_text_offset(int line, uint64_t col);
/* Writes every line followed by "\n" to the descriptor, a leaf at a time
 * through a 1 MiB buffer that is not on the heap. Returns 0 or the errno
 * of the failed write. */
int doc_write_fd(int fd);

/* ---- undo snapshots -------------------------------------------------- */

/* Stores the current lines in slot->lines (other slot fields untouched):
 * one more reference to the tree, so it never allocates or fails. */
int doc_store_capture(undo_snapshot *slot);
/* Releases what slot->lines holds and sets it to null. */
void doc_store_release(undo_snapshot *slot);
/* Replaces the document's lines with the snapshot's. Never allocates or
 * fails; the open-comment flags are only right for the lines
 * doc_store_shared_lines counted before the restore. */
int doc_store_restore(const undo_snapshot *slot);
/* Lines at the start of the document that the snapshot holds unchanged
 * (a lower bound, found by comparing the two trees node by node). */
int doc_store_shared_lines(const undo_snapshot *slot);

/* Checks the storage's invariants (tree shape, counts, every line's
 * entry and text); null when they hold, else what is broken. */
const char *doc_store_check();

/* Bytes the line storage holds at the moment, the document and every
 * snapshot together. For measurements. */
size_t doc_store_bytes();
