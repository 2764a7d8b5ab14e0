/*
 * line_reader.cpp - utf8.h's answers over a line held in pieces.
 *
 * Each utf8.h function reads a bounded number of bytes around its position:
 * a code point is at most 4 bytes, so a boundary test looks at most 4
 * bytes back and 4 ahead, and a step looks at the code points of one
 * character. So each answer here is utf8.h's answer over a window of the
 * line: the piece itself when the window lies inside it, else a copy of
 * the window made with doc_line_read. A window that starts after the
 * line's first byte or ends before its last gives a wrong answer only
 * near its edges; every function checks that its answer came from far
 * enough inside, and a run of combining marks longer than a window (the
 * only character that can be) is followed a byte at a time by boundary
 * tests instead. The finder of occurrences reads each piece in place and
 * copies only around the places where pieces meet.
 */
#include "line_reader.h"

#include <cstring>

/* Bytes on either side of a position that decide a boundary: the code
 * point holding the byte before it and the one starting at it. */
static const uint64_t MARGIN = 8;

bool reader_open(line_reader *r, int line)
{
    text_line ln = doc_line(line);
    if (!ln.chars)
        return false;
    r->line = line;
    r->size = ln.size;
    r->piece = line_piece{ln.chars, 0, ln.piece_size, nullptr, nullptr};
    return true;
}

static bool piece_holds(const line_piece &p, uint64_t from, uint64_t to)
{
    return p.chars && from >= p.from && to <= p.from + p.size;
}

const char *reader_span(line_reader *r, uint64_t from, uint64_t to, char *buf, uint64_t *n)
{
    if (to > r->size)
        to = r->size;
    if (from >= to) {
        *n = 0;
        return buf;
    }
    *n = to - from;
    if (!piece_holds(r->piece, from, to))
        r->piece = doc_line_piece(r->line, from);
    if (piece_holds(r->piece, from, to))
        return r->piece.chars + (from - r->piece.from);
    *n = doc_line_read(r->line, from, to - from, buf);
    return buf;
}

bool reader_is_boundary(line_reader *r, uint64_t at)
{
    if (at == 0 || at >= r->size)
        return true;
    uint64_t from = at > MARGIN ? at - MARGIN : 0;
    char buf[2 * MARGIN];
    uint64_t n;
    const char *s = reader_span(r, from, at + MARGIN, buf, &n);
    return utf8_is_boundary(s, n, at - from);
}

uint64_t reader_prev(line_reader *r, uint64_t at)
{
    if (at == 0)
        return 0;
    if (at > r->size)
        return r->size;
    const uint64_t back = WALK_WINDOW;
    uint64_t from = at > back ? at - back : 0;
    char buf[WALK_WINDOW + MARGIN];
    uint64_t n;
    const char *s = reader_span(r, from, at + MARGIN, buf, &n);
    uint64_t q = utf8_prev(s, n, at - from);
    /* Found at least MARGIN bytes inside the window, the start is right. */
    if (from == 0 || q >= MARGIN)
        return from + q;
    /* Else the character starts before from + MARGIN: a run of marks
     * that reaches back past the window, followed a byte at a time. */
    uint64_t x = from + MARGIN;
    while (!reader_is_boundary(r, x))
        x--;
    return x;
}

uint64_t reader_next(line_reader *r, uint64_t at)
{
    if (at >= r->size)
        return r->size;
    line_walk w;
    w.r = *r;
    w.piece = r->piece;
    w.at = at;
    if (!piece_holds(w.piece, at, at + 1))
        w.piece = doc_line_piece(r->line, at);
    const char *bytes;
    return at + walk_char(&w, &bytes).len;
}

uint64_t reader_floor(line_reader *r, uint64_t at)
{
    if (at >= r->size)
        return r->size;
    return reader_is_boundary(r, at) ? at : reader_prev(r, at);
}

bool reader_continues(line_reader *r, uint64_t at, unsigned char byte)
{
    if (at > r->size)
        return false;
    /* utf8_continues looks at most 3 bytes back. */
    uint64_t from = at > 3 ? at - 3 : 0;
    char buf[3];
    uint64_t n;
    const char *s = reader_span(r, from, at, buf, &n);
    return utf8_continues(s, n, at - from, byte);
}

bool reader_equals(line_reader *r, uint64_t at, const char *bytes, size_t len)
{
    if (at > r->size || len > r->size - at)
        return false;
    char buf[WALK_WINDOW];
    for (size_t done = 0; done < len;) {
        size_t part = len - done < sizeof buf ? len - done : sizeof buf;
        uint64_t n;
        const char *s = reader_span(r, at + done, at + done + part, buf, &n);
        if (n != part || memcmp(s, bytes + done, part) != 0)
            return false;
        done += part;
    }
    return true;
}

static bool reader_whole_chars(line_reader *r, uint64_t at, size_t len)
{
    return reader_is_boundary(r, at) && reader_is_boundary(r, at + len);
}

/* reader_is_boundary for byte at of piece p, read in place when the
 * bytes that decide it lie in the piece. */
static bool piece_is_boundary(line_reader *r, const line_piece &p, uint64_t at)
{
    const uint64_t k = at - p.from;
    if ((p.from == 0 || k >= MARGIN) && (p.from + p.size == r->size || p.size - k >= MARGIN))
        return utf8_is_boundary(p.chars, p.size, k);
    return reader_is_boundary(r, at);
}

/* memmem, but an occurrence in the first few bytes is found by comparing
 * them: memmem fills a table for every call, which costs more than the
 * search itself where occurrences lie close together. */
static const char *find_bytes(const char *text, size_t n, const char *pattern, size_t len)
{
    const size_t near = n < 64 ? n : 64;
    for (size_t i = 0; i + len <= near; i++) {
        if (text[i] == pattern[0] && memcmp(text + i, pattern, len) == 0)
            return text + i;
    }
    if (near == n)
        return nullptr;
    const size_t skip = near >= len ? near - len + 1 : 0;
    return static_cast<const char *>(memmem(text + skip, n - skip, pattern, len));
}

/*
 * A piece at a time: memmem finds the occurrences that lie inside the
 * piece, a NUL byte before one ends the search, and an occurrence that
 * begins in the piece and ends in a later one begins in its last len - 1
 * bytes, which are compared one by one. The boundary tests of an
 * occurrence inside the piece read the piece in place.
 */
uint64_t reader_find(line_reader *r, uint64_t from, uint64_t limit, const char *pattern, size_t len)
{
    if (len == 0 || len > r->size)
        return READER_NONE;
    if (limit > r->size - len + 1)
        limit = r->size - len + 1;
    for (uint64_t at = from; at < limit;) {
        if (!piece_holds(r->piece, at, at + 1))
            r->piece = doc_line_piece(r->line, at);
        const line_piece p = r->piece;
        if (!p.chars || !piece_holds(p, at, at + 1))
            return READER_NONE;
        const uint64_t end = p.from + p.size;
        /* The bytes of this piece that an occurrence beginning before
         * `limit` may hold. */
        const uint64_t stop = end < limit + len - 1 ? end : limit + len - 1;
        const char *text = p.chars + (at - p.from);
        const size_t n = static_cast<size_t>(stop - at);
        size_t k = 0;
        while (n - k >= len) {
            const char *hit = find_bytes(text + k, n - k, pattern, len);
            if (!hit)
                break;
            const size_t h = static_cast<size_t>(hit - text);
            if (memchr(text + k, 0, h - k))
                return READER_NONE;
            if (piece_is_boundary(r, p, at + h) && piece_is_boundary(r, p, at + h + len))
                return at + h;
            k = h + 1;
        }
        if (memchr(text + k, 0, n - k) || stop < end || end >= r->size)
            return READER_NONE;
        /* Across the piece's end: an occurrence holds no NUL, so one that
         * begins before the end lies before the first NUL. */
        for (uint64_t s = end - at >= len ? end - len + 1 : at; s < end && s < limit; s++) {
            if (p.chars[s - p.from] == pattern[0] && reader_equals(r, s, pattern, len) &&
                reader_whole_chars(r, s, len))
                return s;
        }
        at = end;
    }
    return READER_NONE;
}

bool walk_open(line_walk *w, int line, uint64_t at)
{
    if (!reader_open(&w->r, line))
        return false;
    if (at > w->r.size)
        at = w->r.size;
    w->at = at;
    w->piece = w->r.piece;
    if (!piece_holds(w->piece, at, at) || (at == w->piece.from + w->piece.size && at < w->r.size))
        w->piece = doc_line_piece(line, at);
    return true;
}

/*
 * utf8_char_at decodes the character's code points and the one after it,
 * which tells that the character ends: inside the piece, with 4 bytes
 * left for that last code point, it reads only bytes of the piece. Else
 * the character is read from a copy of the next WALK_WINDOW bytes; one
 * that reaches near the copy's end is a run of marks, whose end is found
 * by boundary tests.
 */
utf8_char walk_char(line_walk *w, const char **bytes)
{
    const uint64_t size = w->r.size;
    if (w->at - w->piece.from >= w->piece.size)
        w->piece = doc_line_piece(w->r.line, w->at);
    const line_piece &p = w->piece;
    uint64_t k = w->at - p.from;
    utf8_char c = utf8_char_at(p.chars, p.size, k);
    if (p.from + p.size == size || k + c.len + 4 <= p.size) {
        *bytes = p.chars + k;
        return c;
    }
    uint64_t n = doc_line_read(w->r.line, w->at, sizeof w->window, w->window);
    c = utf8_char_at(w->window, n, 0);
    *bytes = w->window;
    if (c.len + 4 <= n || w->at + n == size)
        return c;
    uint64_t end = w->at + c.len;
    while (end < size && !reader_is_boundary(&w->r, end))
        end++;
    c.len = end - w->at;
    return c;
}

/*
 * A piece's column transform. Columns advance by each character's width,
 * save that a tab goes on to the next multiple of TAB_STOP. So a walk that
 * enters a piece without a tab at column x leaves it at x + w, w the sum
 * of its widths; and one that enters a piece with a tab reaches the first
 * tab at x + w1, goes on to the stop after it, TAB_STOP * floor((x + w1) /
 * TAB_STOP) + TAB_STOP, and from that multiple of TAB_STOP on the rest of
 * the piece adds a fixed c whatever x was. The note keeps w1 (or w) and c
 * for the locale they were counted under.
 *
 * The walk of the piece must be the walk of the line: so a piece is only
 * taken whole when its characters start and end inside it. Its first
 * character starts at its first byte when that byte is ASCII (or under a
 * byte locale, where every byte is a character) in every line holding
 * the piece, and the walk that counts the widths checks that its last
 * character ends at the piece's end. The store cuts every piece with a
 * boundary in it at a boundary of the whole line, so that end is one in
 * every line holding the piece too. Any other piece (the inside of a run
 * of marks longer than a piece, or one starting with a non-ASCII byte) is
 * walked a character at a time.
 */
enum : uint32_t {
    NOTE_BYTES = 1,  /* counted under a byte locale */
    NOTE_UTF8 = 2,   /* counted under a UTF-8 locale */
    NOTE_LOCALE = 3,
    NOTE_WALK = 4,   /* not taken whole: walked a character at a time */
    NOTE_TAB = 8,    /* holds a tab: after_tab is in use */
};

/* Walks the piece the walk stands at the start of, entered at column x,
 * and notes its columns; gives up without noting anything as soon as the
 * walk reaches column `stop`, where the caller stops anyway, so that
 * noting costs no more than the caller's own walk. False when it gave up. */
static bool note_columns(line_walk *w, piece_note *note, long x_in, long stop)
{
    const line_piece p = w->piece;
    const uint32_t locale = utf8_locale ? NOTE_UTF8 : NOTE_BYTES;
    if (utf8_locale && static_cast<unsigned char>(p.chars[0]) >= 0x80) {
        note->columns = locale | NOTE_WALK;
        return true;
    }
    line_walk c = *w;
    const uint64_t end = p.from + p.size;
    long x = 0, before = 0, base = x_in; /* the real column is base + x */
    bool tab = false;
    while (c.at < end) {
        if (base + x >= stop)
            return false;
        if (walk_plain_ascii(&c)) {
            x++;
            c.at++;
            continue;
        }
        const char *bytes;
        utf8_char ch = walk_char(&c, &bytes);
        if (ch.kind == UTF8_TAB && !tab) {
            tab = true;
            before = x;
            base = TAB_STOP * ((x_in + x) / TAB_STOP) + TAB_STOP;
            x = 0; /* counted from the stop the tab reaches */
        } else {
            x += columns_at(ch, x);
        }
        c.at += ch.len;
    }
    if (c.at != end) {
        note->columns = locale | NOTE_WALK;
        return true;
    }
    note->before_tab = static_cast<int32_t>(tab ? before : x);
    note->after_tab = static_cast<int32_t>(tab ? x : 0);
    note->columns = locale | (tab ? uint32_t(NOTE_TAB) : uint32_t(0));
    return true;
}

bool walk_piece_span(line_walk *w, uint64_t limit, long stop, long x, long *after, uint64_t *end)
{
    if (w->at >= w->r.size)
        return false;
    if (w->at - w->piece.from >= w->piece.size)
        w->piece = doc_line_piece(w->r.line, w->at);
    if (w->at != w->piece.from)
        return false;
    if (!w->piece.note) {
        /* A line held whole, or its first piece as reader_open has it. */
        if (w->piece.size >= w->r.size)
            return false;
        w->piece = doc_line_piece(w->r.line, w->at);
        if (!w->piece.note)
            return false;
    }
    const line_piece &p = w->piece;
    if (p.from + p.size > limit)
        return false; /* not noted: the caller walks only part of it */
    piece_note *note = p.note;
    const uint32_t locale = utf8_locale ? NOTE_UTF8 : NOTE_BYTES;
    if ((note->columns & NOTE_LOCALE) != locale && !note_columns(w, note, x, stop))
        return false;
    if (note->columns & NOTE_WALK)
        return false;
    if (note->columns & NOTE_TAB)
        *after = TAB_STOP * ((x + note->before_tab) / TAB_STOP) + TAB_STOP + note->after_tab;
    else
        *after = x + note->before_tab;
    *end = p.from + p.size;
    return *after <= stop;
}

void walk_columns(line_walk *w, long *x, uint64_t limit, long stop)
{
    while (w->at < w->r.size && w->at < limit && *x < stop) {
        long after;
        uint64_t end;
        /* Only a walk at the start of a piece, or past the piece it
         * holds, can take a piece whole. */
        bool piece_start = w->at == w->piece.from || w->at - w->piece.from >= w->piece.size;
        if (piece_start && walk_piece_span(w, limit, stop, *x, &after, &end)) {
            *x = after;
            w->at = end;
            continue;
        }
        uint64_t room = limit - w->at;
        if (static_cast<uint64_t>(stop - *x) < room)
            room = static_cast<uint64_t>(stop - *x);
        uint64_t plain = walk_plain_run(w, room);
        if (plain > 0) {
            *x += static_cast<long>(plain);
            w->at += plain;
            continue;
        }
        const char *bytes;
        utf8_char c = walk_char(w, &bytes);
        *x += columns_at(c, *x);
        w->at += c.len;
    }
}
