/*
 * search.cpp - forward search with wrap-around.
 *
 * Ctrl+F and Ctrl+W ask for a text; the cursor moves to its next
 * occurrence after the cursor, wrapping past the end of the document to
 * line 0. Entering the same text again goes on one byte after the last
 * occurrence, so overlapping occurrences are all visited. While
 * `search_active` is set the highlighter colours the occurrences.
 */
#include "document.h"
#include "line_reader.h"
#include "progress.h"
#include "tools.h"
#include "zalloc.h"

#include <climits>
#include <cstring>
#include <string_view>

/*
 * Byte index of the first occurrence of `pattern` in line `idx` that
 * starts at byte `from` or later, or -1. The line is searched as a
 * NUL-terminated text from `from` on: a NUL byte ends the part that can
 * match. Bytes are compared; only occurrences made of whole characters
 * count, never half of a character nor a letter without the accent that
 * joins it.
 */
static int64_t search_line(int idx, int64_t from, std::string_view pattern)
{
    line_reader r;
    if (!reader_open(&r, idx) || from < 0)
        return -1;
    uint64_t at = reader_find(&r, static_cast<uint64_t>(from), r.size, pattern.data(), pattern.size());
    return at == READER_NONE ? -1 : static_cast<int64_t>(at);
}

static void search_report_none()
{
    set_status_message("No more matches for '%s'", ed.search_pattern);
    ed.search_last_line = -1;
    ed.search_last_col = -1;
    refresh_screen();
}

/* Lines searched between two looks at the clock and the keys: a few MiB
 * of ordinary text, so that Ctrl+C is noticed within milliseconds. */
static const int64_t search_batch_lines = 32768;

/* Percent of the walk's `steps` lines done after `done`. */
static unsigned long long search_percent(int64_t done, int64_t steps)
{
    return steps > 0 ? static_cast<unsigned long long>(done * 100 / steps) : 0;
}

/* The search's watch while the comment flags are followed down to its
 * occurrence. A line followed costs about what a line scanned costs, so
 * the percent counts both: the lines the scan walked to the occurrence,
 * then the lines followed. */
struct search_flags_watch {
    progress *watch;
    int64_t scanned; /* lines the scan walked to the occurrence */
};

static bool search_flags_step(void *ctx, int64_t done, int64_t total)
{
    const search_flags_watch *w = static_cast<const search_flags_watch *>(ctx);
    return progress_step(w->watch, "Searching... %llu%%", search_percent(w->scanned + done, w->scanned + total));
}

/*
 * Moves the cursor to the next occurrence of `search_pattern`: from the
 * cursor for a new text, else from one byte after the last occurrence.
 * The walk covers the start line from the start byte, every other line
 * from byte 0 (wrapping to line 0 after the last), and finally the start
 * line from byte 0 again, which can only find an occurrence before the
 * start byte. A long walk - the colouring of a far occurrence's screen
 * included - shows how far it has come after 0.3 s and stops on Ctrl+C:
 * then nothing changes and false comes back.
 */
bool find_next()
{
    if (!ed.search_pattern)
        return true;
    std::string_view pattern(ed.search_pattern);
    if (pattern.empty())
        return true;

    int64_t start_line = ed.cursor_line;
    int64_t start_col = ed.cursor_col;
    if (ed.search_last_line != -1) {
        start_line = ed.search_last_line;
        start_col = static_cast<int64_t>(ed.search_last_col) + 1;
    }
    if (start_col < 0)
        start_col = 0;
    int64_t n = ed.line_count;
    if (start_line < 0 || start_line >= n) {
        search_report_none();
        return true;
    }

    progress watch;
    progress_begin(&watch);
    int64_t steps = n + (start_col > 0 ? 1 : 0);
    for (int64_t k = 0; k < steps; k++) {
        if (progress_step(&watch, "Searching... %llu%%", search_percent(k, steps))) {
            progress_end(&watch);
            return false;
        }
        int line = static_cast<int>((start_line + k) % n);
        int64_t at = -1;
        if (k == 0 || k == n) {
            at = search_line(line, k == 0 ? start_col : 0, pattern);
        } else {
            /* The lines up to the end or up to the start line are scanned
             * a leaf at a time, for bytes, a batch of lines at a time; the
             * line holding them is then searched from there for whole
             * characters, and when those bytes hold none the scan goes on
             * with the next line. */
            int64_t last = line > start_line ? n - 1 : start_line - 1;
            if (last - line >= search_batch_lines)
                last = line + search_batch_lines - 1;
            uint64_t col = 0;
            int64_t found = doc_search(line, static_cast<int>(last), pattern.data(), pattern.size(), &col);
            k += (found < 0 ? last : found) - line;
            if (found < 0)
                continue;
            line = static_cast<int>(found);
            at = search_line(line, static_cast<int64_t>(col), pattern);
        }
        if (at < 0 || at > INT_MAX)
            continue;
        /* The screen at the occurrence is coloured from the open-comment
         * flags of the lines above it: following them down to a far line
         * is a scan of the text above, shown and stopped like the search. */
        search_flags_watch flags{&watch, k};
        if (!highlight_follow_flags(line, search_flags_step, &flags)) {
            progress_end(&watch);
            return false;
        }
        progress_end(&watch);
        ed.cursor_line = line;
        ed.cursor_col = static_cast<int>(at);
        ed.search_last_line = line;
        ed.search_last_col = static_cast<int>(at);
        set_status_message("Found '%s' at %d:%d", ed.search_pattern, line + 1, static_cast<int>(at) + 1);
        refresh_screen();
        return true;
    }
    progress_end(&watch);
    search_report_none();
    return true;
}

/* Ends a search the way a cancelled prompt does, with `message`. */
static void search_off(const char *message)
{
    set_status_message("%s", message);
    ed.search_active = false;
    update_all_highlights();
    refresh_screen();
}

void search_with_text(char *entered)
{
    if (!entered) {
        search_off("");
        return;
    }
    char *old_pattern = ed.search_pattern;
    const int old_line = ed.search_last_line, old_col = ed.search_last_col;
    const bool same = old_pattern && strcmp(old_pattern, entered) == 0;
    if (!same) {
        /* A different text: the next find starts at the cursor. */
        ed.search_pattern = entered;
        ed.search_last_line = -1;
        ed.search_last_col = -1;
    }
    /* The same text goes on after the last occurrence. */
    ed.search_active = true;
    if (!find_next()) {
        /* Cancelled: the text and the last occurrence are as before. */
        ed.search_pattern = old_pattern;
        ed.search_last_line = old_line;
        ed.search_last_col = old_col;
        zfree(entered);
        search_off("Search cancelled.");
        return;
    }
    zfree(same ? entered : old_pattern);
    /* The view may have followed the cursor: colour the occurrences on the
     * lines now shown. */
    update_all_highlights();
    refresh_screen();
}

/* Asks for a search text and finds its next occurrence. The prompt starts
 * empty; cancelling (or an empty input) turns the highlighting off. */
void search_prompt()
{
    search_with_text(prompt_line("Search (Use arrows to navigate, ESC to cancel): %s"));
}
