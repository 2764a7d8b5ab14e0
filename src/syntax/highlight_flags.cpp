/*
 * highlight_flags.cpp - the open-comment flags: which lines are known to
 * end inside a block comment, followed down the document as far as lines
 * are looked at.
 *
 * The flag is the only state the highlighter carries from one line to
 * the next (highlight.cpp scans the lines). It is kept with each line in
 * the store and made right, in order, below a change only when a line
 * further down is classified or its flag is asked for. Following it down
 * is the store's walk over leaves (doc_follow_flags), which hands over
 * only the lines that could change it.
 */
#include "document.h"
#include "highlight.h"
#include "highlight_parts.h"
#include "zorva.h"

/*
 * Lines 0 .. flags_right - 1 have right flags for the lines and language
 * of `flags_edits` / `flags_syntax`; the others are recomputed, in order,
 * when a line below them is classified or their flag is asked for. So
 * opening a file, a reset, an undo or a key typed in a long line costs
 * what the screen shows, and a block comment opened at the top is
 * followed down only as far as lines are looked at.
 */
static int flags_right;
static uint64_t flags_edits;
static const syntax_def *flags_syntax;

/* The flags are forgotten when lines changed without the highlighter
 * being told, or when the language changed. */
void flags_check()
{
    if (flags_edits != doc_edit_count() || flags_syntax != ed.syntax) {
        flags_right = 0;
        flags_edits = doc_edit_count();
        flags_syntax = ed.syntax;
    }
    if (flags_right > ed.line_count)
        flags_right = ed.line_count;
}

/* The end flag of a line that may change the flag it starts with, for
 * doc_follow_flags. */
static int flag_rule(int idx, const text_line &ln, int start, void *)
{
    return highlight_end_flag(idx, ln, start);
}

/* Makes the flags of lines 0 .. upto - 1 right, each from the one above.
 * The store follows them a leaf at a time, handing over only the lines
 * that hold the delimiter which could change the flag (or are held in
 * pieces), so that a look far down a large document costs about a scan
 * of the text above it at memory speed. */
void flags_make_right(int upto)
{
    flags_check();
    if (upto > ed.line_count)
        upto = ed.line_count;
    if (flags_right >= upto)
        return;
    if (!ed.syntax) {
        /* Every line keeps the flag it has. */
        flags_right = upto;
        return;
    }
    int prev = flags_right > 0 ? doc_line(flags_right - 1).hl_open_comment : 0;
    const char *delim[2];
    doc_follow_flags(flags_right, upto, prev, highlight_block_delimiters(delim) ? delim : nullptr, flag_rule,
                     nullptr);
    flags_right = upto;
}

void update_line_highlight(int idx)
{
    if (idx < 0 || idx >= ed.line_count)
        return;
    /* The caller changed line idx: the lines before it are as they were.
     * Its own flag is followed when a line below it is classified or its
     * flag is asked for, so a key typed in a long line scans nothing
     * here. */
    if (flags_syntax != ed.syntax)
        flags_right = 0;
    flags_edits = doc_edit_count();
    flags_syntax = ed.syntax;
    if (flags_right > idx)
        flags_right = idx;
}

void update_all_highlights()
{
    flags_check();
    search_marks_note_screen();
}

void highlight_lines_changed_from(int line)
{
    if (line < flags_right)
        flags_right = line < 0 ? 0 : line;
    flags_edits = doc_edit_count();
}

/* The classes of line idx decided its end flag, `end`: when it is the
 * first line whose flag is not known to be right, it now is. */
void flags_take_end(int idx, const text_line &ln, int end)
{
    if (idx != flags_right)
        return;
    if (end != ln.hl_open_comment)
        doc_set_open_comment(idx, end);
    flags_right++;
}

/* Lines followed between two steps: a MiB or two of ordinary text, so that
 * a Ctrl+C is noticed within milliseconds. */
static const int follow_batch_lines = 32768;

bool highlight_follow_flags(int upto, bool (*step)(void *ctx, int64_t done, int64_t total), void *ctx)
{
    flags_check();
    if (upto > ed.line_count)
        upto = ed.line_count;
    const int from = flags_right;
    while (flags_right < upto) {
        if (step(ctx, flags_right - from, upto - from))
            return false;
        flags_make_right(upto - flags_right > follow_batch_lines ? flags_right + follow_batch_lines : upto);
    }
    return true;
}

int highlight_open_comment(int idx)
{
    text_line ln = doc_line(idx);
    if (!ln.chars)
        return 0;
    flags_make_right(idx + 1);
    return doc_line(idx).hl_open_comment;
}
