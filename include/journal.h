/*
 * journal.h - the journal of unsaved changes, so that nothing typed is
 * lost however the editor ends (kill -9, the out-of-memory killer, a
 * power cut).
 *
 * Each document has at most one journal file in the state folder
 * ($XDG_STATE_HOME/zorva, else $HOME/.local/state/zorva; neither: no
 * journal). It starts with the identity of the file the changes apply to
 * (device, inode, size, modification time) and then holds one record per
 * change of the lines, in the terms the line operations of document.h take
 * (positions and bytes), an undo as a record of its own, and for a
 * document without a file (or one whose journal grew too large) the whole
 * text. Every record carries its length and a checksum, so a record cut
 * short by a crash is recognised and everything before it is kept.
 *
 * The records of one key are gathered in memory and written with one
 * write() before the screen shows them and before the next key is read
 * (journal_write_pending); typing, Backspace and Enter at the cursor go
 * into one record per run of keys, written again in place, grown, until a
 * sync starts. A helper thread makes them reach the disk (fdatasync)
 * within about a second, so no key waits for the disk. A running editor holds an flock on its
 * journal: a journal whose lock is free belongs to an editor that ended.
 *
 * Nothing here reports failure to the user: when the state folder cannot
 * be used, or a write fails, the document simply has no journal (the
 * journal written so far is cut back to its last whole record). The
 * journal file and its pending records belong to this module alone.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* Turns the journal on for this run (main calls it once, after the
 * terminal is set up): finds the state folder, removes journals older
 * than 30 days whose file is gone and stale ones, and, when the editor
 * starts without a file name (`unnamed_start`), writes the text of every
 * ended unnamed session into the folder's "recovered" subfolder as a file
 * named by date and time, removing its journal. Nothing is shown. Tests
 * that do not call it have no journal. */
void journal_start(bool unnamed_start);

/* Called when a file has been loaded into the document (`ed.filename`,
 * `ed.disk_stamp` set, the load's undo snapshot taken). Ends the previous
 * document's journal (removing it: that document was left), then looks
 * for a journal of this path left by an editor that ended: when its
 * identity matches the file, its changes are replayed and the message bar
 * says so; when not, it is kept under a ".stale" name and the message bar
 * says where. */
void journal_open_document();

/* After a successful save ("File saved" shown): the journal is removed;
 * the next change starts a new one from the file as saved. */
void journal_saved();

/* Quitting: the journal is removed and closed. */
void journal_quit();

/* Removes the journal file at once, when the emergency copy holds the
 * changes or there are none. Safe in a signal handler (unlink only). */
void journal_remove_now();

/* Closes the journal, keeping the file, and stops the helper thread.
 * free_editor and every way out of the editor call it. */
void journal_end();

/* Writes the records gathered since the last call, with one write(), and
 * wakes the helper thread to sync them. Called before the screen is
 * drawn and before every key read, so that a change on the screen is in
 * the journal. */
void journal_write_pending();

/* journal_write_pending once the records gathered fill a write: for a
 * paste, whose pieces come without a key between them. */
void journal_write_gathered();

/* ---- recording changes ----------------------------------------------
 * The editing operations change the lines through these: each calls the
 * document.h operation of the same name and, when it returns DOC_OK,
 * records the change. Results are the operation's. */
int journal_splice(int i, uint64_t at, uint64_t remove, const char *bytes, uint64_t add);
int journal_split_line(int i, uint64_t at);
int journal_merge_lines(int first, uint64_t head_len, int last, uint64_t tail_from);
int journal_insert_line(int at, const char *bytes, uint64_t len);
/* doc_insert_lines (without `all`), recorded as one record of the lines
 * taken; DOC_NOMEM_TEXT with nothing changed when a text with carriage
 * returns cannot be copied for the record. */
size_t journal_insert_lines(int at, const char *bytes, size_t n, int *result);

/* take_snapshot pushed the state before an edit (with the cursor). */
void journal_snapshot();
/* undo restored a snapshot. */
void journal_undo();


/* ---- for tests ------------------------------------------------------- */

/* The path of the current document's journal file ("" when none is
 * open). */
const char *journal_path();
/* Bytes written to the journal file so far. */
uint64_t journal_size();
/* Waits (up to 5 seconds) until the helper thread has started syncing
 * what was written last; false if it has not. */
bool journal_wait_synced();
/* The checksum records carry (CRC32C). */
uint32_t journal_checksum(const void *bytes, size_t n);
