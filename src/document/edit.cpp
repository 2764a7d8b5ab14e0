/*
 * edit.cpp - the editing operations: typing a byte, splitting a line
 * (Enter), deleting backwards (Backspace, DEL and the Delete key) one whole
 * character or a selection, and putting in a pasted text.
 *
 * Each operation first pushes an undo snapshot, then changes the document
 * through the line operations of document.h, each of which either
 * completes or leaves the lines as they were; so a failed edit leaves the
 * document as it was and reports why on the message bar. A successful
 * change sets `dirty` and re-highlights the lines it touched.
 */
#include "document.h"
#include "journal.h"
#include "line_reader.h"
#include "zorva.h"

/* What the store's refusal of an edit (DOC_TOO_LARGE) means: a line would
 * pass DOC_LINE_MAX bytes, or the document INT_MAX lines. */
static const char too_long_msg[] = "Error: Line too long.";
static const char too_many_msg[] = "Error: Too many lines.";

/* The cursor column lies on line i (0 .. size). */
static bool cursor_fits(int i)
{
    text_line ln = doc_line(i);
    return ln.chars && ed.cursor_col >= 0 && static_cast<uint64_t>(ed.cursor_col) <= ln.size;
}

/* Where the last typed byte went, and the undo position right after it:
 * a character typed as several bytes arrives one byte per key, and its
 * later bytes join the edit of its first, so one undo takes back the
 * whole character and never leaves half of it. */
static struct {
    int line, col, undo_pos;
} typed_end = {-1, -1, -1};

/* Whether byte c finishes or continues a character whose first bytes were
 * typed right before it, at the cursor. */
static bool continues_typed_char(int c)
{
    if (ed.cursor_line != typed_end.line || ed.cursor_col != typed_end.col || ed.undo_pos != typed_end.undo_pos)
        return false;
    line_reader r;
    return cursor_fits(ed.cursor_line) && reader_open(&r, ed.cursor_line) &&
           reader_continues(&r, static_cast<uint64_t>(ed.cursor_col), static_cast<unsigned char>(c));
}

void insert_char(int c)
{
    if (!continues_typed_char(c))
        take_snapshot();
    typed_end.line = -1;
    /* The cursor on the line after the last only happens in a document
     * without lines: make its first line for the byte to go into. */
    if (ed.cursor_line == ed.line_count && insert_newline() == -1) {
        set_status_message("Error: Failed to prepare new line for character insertion.");
        return;
    }
    if (!ed.lines || ed.cursor_line < 0 || ed.cursor_line >= ed.line_count || !cursor_fits(ed.cursor_line)) {
        set_status_message("Internal error: Invalid line state for character insertion.");
        return;
    }
    char byte = static_cast<char>(c);
    int r = journal_splice(ed.cursor_line, ed.cursor_col, 0, &byte, 1);
    if (r == DOC_TOO_LARGE) {
        set_status_message("%s", too_long_msg);
        return;
    }
    if (r != DOC_OK) {
        set_status_message("Error: Out of memory for line %d.", ed.cursor_line);
        return;
    }
    ed.cursor_col++;
    mark_modified();
    typed_end.line = ed.cursor_line;
    typed_end.col = ed.cursor_col;
    typed_end.undo_pos = ed.undo_pos;
    update_line_highlight(ed.cursor_line);
}

/* The first line of a document without lines. */
static int insert_first_line()
{
    int r = journal_insert_line(0, "", 0);
    if (r == DOC_NOMEM_ARRAY) {
        set_status_message("Error: Out of memory for initial lines array.");
        return -1;
    }
    if (r != DOC_OK) {
        set_status_message("Error: Out of memory for initial line text.");
        return -1;
    }
    ed.cursor_line = 0;
    ed.cursor_col = 0;
    mark_modified();
    update_line_highlight(0);
    return 0;
}

int insert_newline()
{
    take_snapshot();
    if (ed.line_count == 0)
        return insert_first_line();
    if (ed.cursor_line < 0 || ed.cursor_line >= ed.line_count || !cursor_fits(ed.cursor_line)) {
        set_status_message("Internal error: Invalid line state for new line.");
        return -1;
    }
    if (ed.cursor_col > 0) {
        /* A split: the text from the cursor on moves to a new line below. */
        int r = journal_split_line(ed.cursor_line, ed.cursor_col);
        if (r != DOC_OK) {
            set_status_message(r == DOC_TOO_LARGE    ? too_many_msg
                               : r == DOC_NOMEM_TEXT ? "Error: Out of memory for split line text."
                               : r == DOC_NOMEM_HEAD ? "Error: out of memory for truncated line."
                                                     : "Error: Out of memory for lines array (realloc).");
            return -1;
        }
    } else {
        /* At column 0 an empty line goes in above, and the cursor stays
         * with the text. */
        int r = journal_insert_line(ed.cursor_line, "", 0);
        if (r != DOC_OK) {
            set_status_message(r == DOC_TOO_LARGE    ? too_many_msg
                               : r == DOC_NOMEM_TEXT ? "Error: Out of memory for new empty line text."
                                                     : "Error: Out of memory for lines array (realloc).");
            return -1;
        }
    }
    ed.cursor_line++;
    ed.cursor_col = 0;
    mark_modified();
    update_line_highlight(ed.cursor_line - 1);
    update_line_highlight(ed.cursor_line);
    return 0;
}

/* Selection ends in document order: (sl, sc) before or at (el, ec). */
static void selection_ordered(int *sl, int *sc, int *el, int *ec)
{
    *sl = ed.sel_anchor_line;
    *sc = ed.sel_anchor_col;
    *el = ed.sel_end_line;
    *ec = ed.sel_end_col;
    if (*sl > *el || (*sl == *el && *sc > *ec)) {
        int line = *sl, col = *sc;
        *sl = *el;
        *sc = *ec;
        *el = line;
        *ec = col;
    }
}

/* Removes the selected text; the two ends' lines become one. */
static void delete_selection()
{
    int sl, sc, el, ec;
    selection_ordered(&sl, &sc, &el, &ec);
    if (sl == el && sc == ec) {
        ed.selecting = false;
        set_status_message("No text selected for deletion.");
        return;
    }
    if (sc < 0 || ec < 0) {
        set_status_message("Internal error: Invalid selection for deletion.");
        return;
    }
    int r = journal_merge_lines(sl, sc, el, ec);
    if (r != DOC_OK) {
        set_status_message(r == DOC_TOO_LARGE    ? too_long_msg
                           : r == DOC_NOMEM_TEXT ? "Error: Out of memory for merged text."
                           : r == DOC_NOMEM_ARRAY ? "Error: Out of memory for new lines array during deletion."
                                                  : "Internal error: Invalid selection for deletion.");
        return;
    }
    ed.cursor_line = sl;
    ed.cursor_col = sc;
    ed.selecting = false;
    mark_modified();
    set_status_message("Selected text deleted.");
    for (int i = sl; i < ed.line_count; i++)
        update_line_highlight(i);
}

/* Backspace: the character before the cursor, or the line break before the
 * line when the cursor is at its start. */
static void delete_backwards()
{
    if (ed.line_count == 0 || ed.cursor_line < 0 || ed.cursor_line >= ed.line_count)
        return;
    if (ed.cursor_line == 0 && ed.cursor_col == 0)
        return;
    if (!cursor_fits(ed.cursor_line)) {
        set_status_message("Internal error: Invalid line state for deletion.");
        return;
    }
    if (ed.cursor_col > 0) {
        /* The whole character before the cursor goes, all its bytes and
         * marks. The line gets a new, shorter block (the old one may be
         * shared with the undo history); without memory nothing is
         * removed. */
        line_reader r;
        uint64_t from = reader_open(&r, ed.cursor_line) ? reader_prev(&r, static_cast<uint64_t>(ed.cursor_col)) : 0;
        if (journal_splice(ed.cursor_line, from, static_cast<uint64_t>(ed.cursor_col) - from, nullptr, 0) != DOC_OK) {
            /* Removing bytes is never too large: only memory can fail. */
            set_status_message("Error: Out of memory (del char realloc).");
            return;
        }
        ed.cursor_col = static_cast<int>(from);
        mark_modified();
        update_line_highlight(ed.cursor_line);
        return;
    }
    int prev = ed.cursor_line - 1;
    int r = journal_merge_lines(prev, doc_line(prev).size, ed.cursor_line, 0);
    if (r != DOC_OK) {
        set_status_message(r == DOC_TOO_LARGE ? too_long_msg : "Error: Out of memory (merge line realloc).");
        return;
    }
    /* The cursor goes to the end of the joined line. */
    ed.cursor_line = prev;
    ed.cursor_col = static_cast<int>(doc_line(prev).size);
    mark_modified();
    update_line_highlight(ed.cursor_line);
}

void delete_char()
{
    take_snapshot();
    if (ed.selecting)
        delete_selection();
    else
        delete_backwards();
}

/* Length of the line break at text[at] (CR, LF or CRLF), 0 when there is
 * none. */
static size_t line_break_at(const char *text, size_t len, size_t at)
{
    if (text[at] == '\n')
        return 1;
    if (text[at] != '\r')
        return 0;
    return at + 1 < len && text[at + 1] == '\n' ? 2 : 1;
}

/*
 * Puts pasted text in at the cursor as one edit with one undo snapshot:
 * CR, LF and CRLF become line breaks, every other byte goes in as it is
 * (control bytes included; they show as stand-ins). The cursor ends after
 * the text. The text may come in blocks (paste_add), as the terminal
 * sends it, so that it is never held twice; a CR at the end of a block
 * waits for the next one, which may begin with its LF. When memory runs
 * out part-way, what is already in is taken out again by joining the
 * first line's head to the last line's tail, which gives back the line as
 * it was.
 */
static struct {
    int first_line, first_col; /* where the paste began */
    bool failed;               /* nothing more goes in */
    const char *refusal;       /* the message when the store refused a piece as too large */
    bool cr_waiting;           /* the last block ended in a CR */
    bool told;                 /* the failure has set its message already */
} pasting;

void paste_begin()
{
    typed_end.line = -1;
    pasting.failed = false;
    pasting.refusal = nullptr;
    pasting.cr_waiting = false;
    pasting.told = true; /* the two failures below say so themselves */
    pasting.first_line = ed.cursor_line;
    pasting.first_col = ed.cursor_col;
    take_snapshot();
    if (ed.line_count == 0 && insert_first_line() == -1) {
        pasting.failed = true;
        return;
    }
    if (!cursor_fits(ed.cursor_line)) {
        set_status_message("Internal error: Invalid line state for paste.");
        pasting.failed = true;
        return;
    }
    pasting.first_line = ed.cursor_line;
    pasting.first_col = ed.cursor_col;
    pasting.told = false;
}

/* Ends the cursor's line at the cursor; false (and the paste failed) when
 * that cannot be done. */
static bool paste_break()
{
    int r = journal_split_line(ed.cursor_line, static_cast<uint64_t>(ed.cursor_col));
    if (r != DOC_OK) {
        pasting.failed = true;
        pasting.refusal = r == DOC_TOO_LARGE ? too_many_msg : nullptr;
        return false;
    }
    ed.cursor_line++;
    ed.cursor_col = 0;
    return true;
}

/* Puts bytes with no line break in at the cursor, which moves past them;
 * the columns of the pieces of a long line are counted while its bytes
 * are at hand, so that End on it later need not walk it. */
static bool paste_bytes(const char *text, size_t len)
{
    if (len == 0)
        return true;
    int r = journal_splice(ed.cursor_line, static_cast<uint64_t>(ed.cursor_col), 0, text, len);
    if (r != DOC_OK) {
        pasting.failed = true;
        pasting.refusal = r == DOC_TOO_LARGE ? too_long_msg : nullptr;
        return false;
    }
    const uint64_t from = static_cast<uint64_t>(ed.cursor_col);
    ed.cursor_col += static_cast<int>(len);
    text_line ln = doc_line(ed.cursor_line);
    if (ln.piece_size < ln.size)
        walk_note_line(ed.cursor_line, from);
    return true;
}

/* Puts whole lines (each ending in a line break) in above the cursor's
 * line, at whose start the cursor stands: as many as go at once into new
 * leaves, and a line too long for a leaf on its own. */
static bool paste_lines(const char *text, size_t len)
{
    size_t at = 0;
    while (at < len) {
        int r;
        const int before = ed.line_count;
        /* One insertion takes at most DOC_INSERT_LINES_MAX bytes: look at
         * no more, and cut the window outside a CR LF. */
        size_t window = len - at < DOC_INSERT_LINES_MAX ? len - at : DOC_INSERT_LINES_MAX;
        if (at + window < len && text[at + window - 1] == '\r' && text[at + window] == '\n')
            window--;
        size_t taken = journal_insert_lines(ed.cursor_line, text + at, window, &r);
        if (r == DOC_OK && taken == 0) {
            /* The next line is longer than a leaf, or there is no room
             * for another line. */
            size_t end = at;
            while (!line_break_at(text, len, end))
                end++;
            r = journal_insert_line(ed.cursor_line, text + at, end - at);
            if (r == DOC_OK) {
                walk_note_line(ed.cursor_line, 0);
                ed.cursor_line++;
            }
            taken = end + line_break_at(text, len, end) - at;
        } else {
            ed.cursor_line += ed.line_count - before;
        }
        if (r != DOC_OK) {
            pasting.failed = true;
            pasting.refusal = r == DOC_TOO_LARGE ? too_many_msg : nullptr;
            return false;
        }
        at += taken;
    }
    return true;
}

void paste_add(const char *text, size_t len)
{
    if (pasting.failed || len == 0)
        return;
    size_t at = 0;
    if (pasting.cr_waiting) {
        pasting.cr_waiting = false;
        if (!paste_break())
            return;
        if (text[0] == '\n')
            at = 1;
    }
    if (len > at && text[len - 1] == '\r') {
        pasting.cr_waiting = true;
        len--;
    }
    /* The cursor's line gets the text up to the first break and is cut
     * there; the whole lines after it go in above the part cut off, and
     * the text after the last break at the start of that part. */
    size_t first = at;
    while (first < len && !line_break_at(text, len, first))
        first++;
    if (!paste_bytes(text + at, first - at) || first == len)
        return;
    if (!paste_break())
        return;
    at = first + line_break_at(text, len, first);
    size_t last = len;
    while (last > at && text[last - 1] != '\n' && text[last - 1] != '\r')
        last--;
    if (!paste_lines(text + at, last - at))
        return;
    paste_bytes(text + last, len - last);
}

void paste_end()
{
    if (pasting.cr_waiting && !pasting.failed)
        paste_break();
    pasting.cr_waiting = false;
    const int first_line = pasting.first_line, first_col = pasting.first_col;
    bool changed = ed.cursor_line != first_line || ed.cursor_col != first_col;
    if (pasting.failed && changed &&
        journal_merge_lines(first_line, static_cast<uint64_t>(first_col), ed.cursor_line,
                        static_cast<uint64_t>(ed.cursor_col)) == DOC_OK) {
        ed.cursor_line = first_line;
        ed.cursor_col = first_col;
        changed = false;
    }
    if (changed)
        mark_modified();
    for (int i = first_line; i <= ed.cursor_line && i < ed.line_count; i++)
        update_line_highlight(i);
    if (pasting.failed && !pasting.told)
        set_status_message("%s", pasting.refusal ? pasting.refusal : "Error: Out of memory for pasted text.");
}

void paste_text(const char *text, size_t len)
{
    paste_begin();
    paste_add(text, len);
    paste_end();
}
