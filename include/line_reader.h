/*
 * line_reader.h - the characters of one line, read across its pieces.
 *
 * A long line is held as a row of pieces (document.h), while utf8.h finds
 * characters in one string of bytes. These functions answer the utf8.h
 * questions - where a character starts, what it is, what comes before it -
 * for a byte of the whole line. Each answer depends only on a few bytes
 * around the byte asked about (a run of combining marks aside): when they
 * lie inside one piece the piece is read in place; near a place where one
 * piece ends and the next begins, those few bytes are copied to a small
 * buffer on the stack. Nothing here allocates or copies a line, and an
 * answer costs the same on a line of any length.
 *
 * The answers are those utf8.h gives over the whole line, whatever the
 * pieces are, even when a piece ends inside a character.
 *
 * reader_find finds a text's occurrences made of whole characters, for
 * the search command and for the colour of the search text's occurrences.
 *
 * Positions are byte indexes 0 .. size. Every pointer handed out is valid
 * until the next change to the document, or the next call with the same
 * buffer or walk.
 */
#pragma once

#include "document.h"
#include "utf8.h"

#include <cstddef>
#include <cstdint>

/* One line being read: its size and the piece looked at last. */
struct line_reader {
    int line;
    uint64_t size;
    line_piece piece;
};

/* Starts reading line `line`; false when there is no such line. */
bool reader_open(line_reader *r, int line);

/* Bytes from .. to - 1 (cut at the line's end) in one string: inside a
 * piece when one holds them all, else copied to `buf`, which has room for
 * to - from bytes. *n gets the count. */
const char *reader_span(line_reader *r, uint64_t from, uint64_t to, char *buf, uint64_t *n);

/* utf8_is_boundary, utf8_prev, utf8_next, utf8_floor and utf8_continues
 * over the whole line. */
bool reader_is_boundary(line_reader *r, uint64_t at);
uint64_t reader_prev(line_reader *r, uint64_t at);
uint64_t reader_next(line_reader *r, uint64_t at);
uint64_t reader_floor(line_reader *r, uint64_t at);
bool reader_continues(line_reader *r, uint64_t at, unsigned char byte);

/* Whether the line holds the `len` bytes of `bytes` from byte `at` on. */
bool reader_equals(line_reader *r, uint64_t at, const char *bytes, size_t len);

/* What reader_find gives when there is no occurrence. */
#define READER_NONE UINT64_MAX

/*
 * The first occurrence of the `len` bytes of `pattern` (len > 0, no NUL
 * among them) that begins at byte `from` or later and before `limit`, lies
 * before the line's first NUL byte at or after `from`, and is made of
 * whole characters: it begins and ends at character boundaries, so it is
 * never half of a character, nor a letter without the mark that joins it.
 * READER_NONE when there is none. The pieces are read in place, nothing
 * is copied but the few bytes around a piece's end that an occurrence
 * crossing into the next piece may hold, and nothing is read past the
 * last byte such an occurrence may hold, but for its boundary test.
 */
uint64_t reader_find(line_reader *r, uint64_t from, uint64_t limit, const char *pattern, size_t len);

/* ---- walking a line forwards, a character at a time ------------------ */

/* Bytes copied around a character that crosses into another piece: the
 * character and the code point after it that tells where it ends. */
enum { WALK_WINDOW = 64 };

struct line_walk {
    line_reader r;
    line_piece piece;  /* the piece holding `at`, or one before it */
    uint64_t at;       /* the character the walk stands on */
    line_chunk chunk{0, 0, nullptr, nullptr}; /* the chunk looked at last */
    char window[WALK_WINDOW];
};

/* Starts a walk of line `line` at byte `at` (a character boundary);
 * false when there is no such line. */
bool walk_open(line_walk *w, int line, uint64_t at);

/* The character at w->at (< w->r.size); *bytes gets its bytes, at least
 * its first few code points (all of them unless it is a run of marks
 * longer than WALK_WINDOW), valid until the walk moves on. */
utf8_char walk_char(line_walk *w, const char **bytes);

/* Whether the character at w->at (< w->r.size) is a lone printable ASCII
 * byte (utf8_plain_ascii): answered from the piece alone, and false when
 * that cannot tell, at the last byte of a piece, where walk_char tells. */
inline bool walk_plain_ascii(const line_walk *w)
{
    const line_piece &p = w->piece;
    uint64_t k = w->at - p.from;
    if (k + 1 < p.size || (k + 1 == p.size && p.from + p.size == w->r.size))
        return utf8_plain_ascii(p.chars, p.size, k);
    return false;
}

/* How many characters from w->at on, `max` at most, walk_plain_ascii
 * says yes to in a row without the walk leaving its piece: the same
 * answers, a byte at a time, so that a stretch of plain text is taken
 * in one step. The bytes are at walk_text. */
inline uint64_t walk_plain_run(const line_walk *w, uint64_t max)
{
    const line_piece &p = w->piece;
    uint64_t k = w->at - p.from;
    if (k >= p.size)
        return 0;
    /* The last byte of a piece is only taken at the line's end. */
    uint64_t end = p.from + p.size == w->r.size ? p.size : p.size - 1;
    if (end - k > max)
        end = k + max;
    /* Printable bytes, of which the last counts only when the byte
     * after it is not one that could join it (utf8_plain_ascii). */
    const unsigned char *s = reinterpret_cast<const unsigned char *>(p.chars);
    uint64_t j = k;
    while (j < end && s[j] >= 32 && s[j] < 127)
        j++;
    if (j > k && j < p.size && s[j] >= 0x80)
        j--;
    return j - k;
}

/* The bytes from w->at on, inside the walk's piece (walk_plain_run). */
inline const char *walk_text(const line_walk *w)
{
    return w->piece.chars + (w->at - w->piece.from);
}

/* ---- skipping whole pieces ------------------------------------------- */

/* Tab stops are every TAB_STOP columns; a tab takes at least one column. */
inline long columns_at(const utf8_char &c, long x)
{
    return c.kind == UTF8_TAB ? TAB_STOP - (x % TAB_STOP) : c.width;
}

/*
 * When the walk stands at the start of a piece of a line held in pieces
 * that ends at or before byte `limit`, that holds its characters whole,
 * and that a walk entering it at column x leaves at a column `stop` at
 * most: that column goes to *after and the byte after the piece to *end,
 * and the walk is left where it is (the caller moves it to *end). At the
 * start of a chunk that all this holds for, the whole chunk is taken
 * instead. False otherwise: the caller walks the characters. The first
 * time a piece is walked to its end here, what it takes is noted with
 * the piece, and a chunk's columns are the sum of its pieces', noted with
 * the chunk, so later calls cost nothing that depends on their length; a
 * walk that reaches `stop` first gives up, so that this never costs more
 * than the caller's own walk over the same characters.
 */
bool walk_piece_span(line_walk *w, uint64_t limit, long stop, long x, long *after, uint64_t *end);

/* Notes the columns of every piece of line `line` from the one holding
 * byte `from` on (and of the pieces not noted yet right before it), as a
 * walk to the line's end would: a long line being loaded, noted after
 * each part, has them before the first End or click far right needs
 * them, counted while its bytes are still in the cache. */
void walk_note_line(int line, uint64_t from);

/* Moves the walk, standing at display column *x, over the characters that
 * start before byte `limit` and left of column `stop`, whole pieces at a
 * time where it can; *x follows it. */
void walk_columns(line_walk *w, long *x, uint64_t limit, long stop);
