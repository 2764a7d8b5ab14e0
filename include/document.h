/*
 * document.h - access to the document's lines.
 *
 * No subsystem touches the line storage directly: lines are read with
 * doc_line() and changed with the few line-level operations below, so the
 * storage (shared with the undo history) can change without touching any
 * caller. `ed.line_count` always holds the number of lines.
 *
 * Operations that allocate return DOC_OK or one of the DOC_NOMEM_* codes;
 * on failure the document is exactly as it was before the call.
 */
#pragma once

#include "zorva.h"

enum doc_result {
    DOC_OK = 0,
    DOC_NOMEM_ARRAY = -1, /* the line array could not grow */
    DOC_NOMEM_TEXT = -2,  /* a line's text block could not be allocated */
};

/* Line i, or null when i is outside the document. The pointer is valid
 * until the next change to the document. */
const text_line *doc_line(int i);

/* Inserts a new line at index `at` (0 .. line_count) holding a copy of
 * `len` bytes; its hl is null and its open-comment flag 0. */
int doc_insert_line(int at, const char *bytes, uint64_t len);

/* Removes `count` lines from index `at`, releasing their blocks. */
void doc_remove_lines(int at, int count);

/* Replaces `remove` bytes at byte `at` of line i with `add` bytes. */
int doc_splice(int i, uint64_t at, uint64_t remove, const char *bytes, uint64_t add);

/* Gives line i a new highlight array (ownership passes to the document;
 * null allowed) and its open-comment flag. The old array is released. */
void doc_set_hl(int i, unsigned char *hl, int open_comment);

/* Releases every line: the document has no lines afterwards. */
void doc_free_all();

/* ---- undo snapshots -------------------------------------------------- */

/* Stores the current lines in slot->lines (other slot fields untouched). */
int doc_store_capture(undo_snapshot *slot);
/* Releases what slot->lines holds and sets it to null. */
void doc_store_release(undo_snapshot *slot);
/* Replaces the document's lines with the snapshot's (hl arrays null). On
 * failure the document is left without lines. */
int doc_store_restore(const undo_snapshot *slot);
