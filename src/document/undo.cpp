/*
 * undo.cpp - the undo history: up to UNDO_SLOTS whole-document snapshots.
 *
 * Every edit pushes the state before it, loads and saves push the state
 * after them, and undo puts back the newest snapshot not yet restored.
 * Slots 0 .. undo_count - 1 are in use, oldest first; undo_pos counts the
 * snapshots undo can still restore, and the next push drops the states
 * undo stepped back over. A snapshot shares the document's unchanged text
 * (see store_internal.h), so pushing one costs little even for a large file.
 */
#include "document.h"
#include "journal.h"
#include "zorva.h"

#include <cstring>

void free_snapshot(undo_snapshot *slot)
{
    doc_store_release(slot);
    slot->line_count = 0;
    slot->cursor_col = 0;
    slot->cursor_line = 0;
    slot->dirty = 0;
    slot->version = 0;
}

void mark_modified()
{
    ed.version = ++ed.versions_made;
    ed.dirty = 1;
}

/* The oldest snapshot, dropped by the last push into a full history. Its
 * lines are given up by undo_release_dropped, which the main loop calls
 * once the screen shows the key: freeing the nodes only it held is work
 * the key's echo need not wait for. */
static undo_snapshot dropped;

void undo_release_dropped()
{
    free_snapshot(&dropped);
}

void take_snapshot()
{
    /* States undo stepped back over are gone once something new happens. */
    if (ed.undo_pos < ed.undo_count) {
        for (int i = ed.undo_pos; i < ed.undo_count; i++)
            free_snapshot(&ed.undo_stack[i]);
        ed.undo_count = ed.undo_pos;
    }
    if (ed.undo_count == UNDO_SLOTS) {
        undo_release_dropped();
        dropped = ed.undo_stack[0];
        memmove(&ed.undo_stack[0], &ed.undo_stack[1], sizeof(undo_snapshot) * (UNDO_SLOTS - 1));
        ed.undo_stack[UNDO_SLOTS - 1] = undo_snapshot{};
        ed.undo_count--;
        ed.undo_pos--;
    }
    undo_snapshot *slot = &ed.undo_stack[ed.undo_pos];
    if (doc_store_capture(slot) != DOC_OK) {
        set_status_message("Undo error: Out of memory for snapshot lines.");
        return;
    }
    slot->line_count = ed.line_count;
    slot->cursor_col = ed.cursor_col;
    slot->cursor_line = ed.cursor_line;
    slot->dirty = ed.dirty;
    slot->version = ed.version;
    ed.undo_count++;
    ed.undo_pos++;
    journal_snapshot();
}

int undo_step()
{
    if (ed.undo_pos <= 0)
        return -1;
    ed.undo_pos--;
    const undo_snapshot *slot = &ed.undo_stack[ed.undo_pos];
    ed.cursor_col = slot->cursor_col;
    ed.cursor_line = slot->cursor_line;
    /* Modified is measured against the file as last saved, which may be
     * newer or older than the state restored. */
    ed.version = slot->version;
    ed.dirty = ed.version != ed.saved_version;
    int unchanged = doc_store_shared_lines(slot);
    if (doc_store_restore(slot) != DOC_OK) {
        /* The document is left without lines: the only place for the
         * cursor is the start, where typing makes a first line again. */
        ed.cursor_line = 0;
        ed.cursor_col = 0;
        return -2;
    }
    return unchanged;
}

void undo()
{
    int unchanged = undo_step();
    if (unchanged == -1) {
        set_status_message("Nothing to undo.");
        return;
    }
    if (unchanged < 0) {
        set_status_message("Undo error: Out of memory restoring lines.");
        return;
    }
    journal_undo();
    highlight_lines_changed_from(unchanged);
    set_status_message("Undo successful.");
    refresh_screen();
}

void undo_clear()
{
    undo_release_dropped();
    for (int i = 0; i < UNDO_SLOTS; i++)
        free_snapshot(&ed.undo_stack[i]);
    ed.undo_count = 0;
    ed.undo_pos = 0;
}
