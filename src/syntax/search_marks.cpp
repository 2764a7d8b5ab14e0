/*
 * search_marks.cpp - the occurrences of the search text, marked on top of
 * a line's language classes while the search colouring is on.
 *
 * Occurrences are found left to right without overlaps, up to the line's
 * first NUL byte, made of whole characters. A line held in pieces is
 * marked only in the bytes asked for, from a start worked out so that the
 * marks are those a search from the line's start would set.
 */
#include "document.h"
#include "highlight_parts.h"
#include "line_reader.h"
#include "zorva.h"

#include <algorithm>
#include <cstring>

/* ---- search marks --------------------------------------------------------- */

/* Whether line idx (held in pieces) has a NUL byte in bytes from .. end
 * - 1: each whole piece is looked at once, and its note keeps the
 * answer. */
static bool nul_in_pieces(int idx, uint64_t from, uint64_t end)
{
    uint64_t at = from;
    while (at < end) {
        line_piece p = doc_line_piece(idx, at);
        if (!p.chars || p.size == 0 || at < p.from)
            return false;
        uint64_t piece_end = p.from + p.size;
        if (piece_end <= end && p.hl && at == p.from) {
            if (!p.hl->nul)
                p.hl->nul = memchr(p.chars, 0, p.size) ? 2 : 1;
            if (p.hl->nul == 2)
                return true;
        } else if (memchr(p.chars + (at - p.from), 0, std::min(piece_end, end) - at)) {
            return true;
        }
        at = piece_end;
    }
    return false;
}

/* Whether line idx (held in pieces) has a NUL byte before byte `end`,
 * whole chunks of pieces at a time where their notes know. */
static bool nul_before(int idx, uint64_t end)
{
    uint64_t at = 0;
    while (at < end) {
        line_chunk c = doc_line_chunk(idx, at);
        uint64_t chunk_end = c.from + c.size;
        if (c.size == 0 || at < c.from || at >= chunk_end)
            return false;
        uint64_t to = std::min(chunk_end, end);
        if (c.hl && at == c.from && to == chunk_end) {
            if (!c.hl->nul)
                c.hl->nul = nul_in_pieces(idx, c.from, chunk_end) ? 2 : 1;
            if (c.hl->nul == 2)
                return true;
        } else if (nul_in_pieces(idx, at, to)) {
            return true;
        }
        at = to;
    }
    return false;
}

/*
 * Where the search for occurrences that reach byte `from` or past it may
 * start in the line rd reads (held in pieces), so that it finds what a search
 * from the line's start finds: UINT64_MAX when a NUL byte before it
 * ends the search. The search takes occurrences left to right without
 * overlaps, so one that reaches `from` may be skipped for an earlier
 * one that overlaps it. But a search that comes to a byte p no
 * occurrence before it reaches past (none begins in p - len + 1 .. p -
 * 1) stands at p or before it with nothing found in between: from p on
 * it goes as a search started at p. Such a byte is looked for from the
 * first byte an occurrence reaching `from` may begin at, backwards past
 * the occurrences that overlap it - at once, unless the text repeats
 * part of the pattern.
 */
static uint64_t search_start(line_reader *rd, const char *pattern, uint64_t len, uint64_t from)
{
    if (from < len)
        return 0;
    uint64_t p = from - len + 1;
    /* The finder stops at a NUL byte: an occurrence after one is not
     * seen and p stays, but that NUL lies before p, so the search ends
     * there all the same. */
    while (p > 0) {
        uint64_t s = reader_find(rd, p >= len ? p - len + 1 : 0, p, pattern, len);
        if (s == READER_NONE)
            break;
        p = s;
    }
    return nul_before(rd->line, p) ? UINT64_MAX : p;
}

/*
 * Marks the occurrences of `pattern` (len bytes) in line idx that begin
 * before byte `want`, in hl, which holds bytes from .. want - 1 (the marks
 * are cut to those). Occurrences are searched up to the line's first NUL,
 * are made of whole characters and do not overlap, left to right; each
 * search goes on right after the occurrence before it.
 */
static void search_marks_in(int idx, const text_line &ln, const char *pattern, uint64_t len, uint64_t from,
                            uint64_t want, unsigned char *hl)
{
    line_reader rd;
    if (!reader_open(&rd, idx))
        return;
    /* The first byte an occurrence may begin at. */
    uint64_t pos = ln.piece_size >= ln.size ? 0 : search_start(&rd, pattern, len, from);
    while (pos < want) {
        uint64_t at = reader_find(&rd, pos, want, pattern, len);
        if (at == READER_NONE)
            return;
        mark_classes(hl, from, want, at, at + len, HL_MATCH);
        pos = at + len;
    }
}

/* The lines that carry marks: those on screen at the last recolouring of
 * every line while the search colouring was on (the search's own, after
 * the view followed the cursor). Lines that scroll in afterwards keep the
 * plain classes of that recolouring until the next one. */
static int64_t marked_first, marked_end;

void search_marks_note_screen()
{
    marked_first = marked_end = 0;
    if (!ed.search_active)
        return;
    marked_first = ed.row_offset;
    marked_end = static_cast<int64_t>(ed.row_offset) + ed.text_rows;
}

void highlight_search_marks(int idx, const text_line &ln, uint64_t from, uint64_t want, unsigned char *hl)
{
    const char *pattern = ed.search_pattern;
    if (!ed.search_active || !pattern || !pattern[0])
        return;
    if (idx < marked_first || idx >= marked_end)
        return;
    search_marks_in(idx, ln, pattern, strlen(pattern), from, want, hl);
}
