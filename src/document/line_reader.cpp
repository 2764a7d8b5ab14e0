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

#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
 * for the locale they were counted under. Two such transforms in a row
 * are one of the same form (note_add), so a chunk's note is the sum of
 * its pieces' notes.
 *
 * The walk of the piece must be the walk of the line: so a piece is only
 * taken whole when its characters start and end inside it. Its first
 * character starts at its first byte in every line holding the piece when
 * that byte starts a character whatever comes before it: an ASCII byte,
 * any byte under a byte locale, or under UTF-8 a lead byte whose code
 * point is no mark (a mark would join the character before it). The walk
 * that counts the widths checks that its last character ends at the
 * piece's end. The store cuts every piece with a boundary in it at a
 * boundary of the whole line, so that end is one in every line holding
 * the piece too. Any other piece (the inside of a run of marks longer
 * than a piece, or one starting with a mark) is walked a character at a
 * time, and so is a chunk holding one.
 */
enum : uint32_t {
    NOTE_BYTES = 1,  /* counted under a byte locale */
    NOTE_UTF8 = 2,   /* counted under a UTF-8 locale */
    NOTE_LOCALE = 3,
    NOTE_WALK = 4,   /* not taken whole: walked a character at a time */
    NOTE_TAB = 8,    /* holds a tab: after_tab is in use */
};

static uint32_t note_locale()
{
    return utf8_locale ? NOTE_UTF8 : NOTE_BYTES;
}

/* The column a walk entering at column x leaves a noted stretch at. */
static long note_after(const piece_note &n, long x)
{
    if (n.columns & NOTE_TAB)
        return TAB_STOP * ((x + n.before_tab) / TAB_STOP) + TAB_STOP + n.after_tab;
    return x + n.before_tab;
}

/* Appends the stretch noted `next` to the one noted `sum`. */
static void note_add(piece_note *sum, const piece_note &next)
{
    if (!(sum->columns & NOTE_TAB)) {
        sum->before_tab += next.before_tab;
        if (next.columns & NOTE_TAB) {
            sum->columns |= NOTE_TAB;
            sum->after_tab = next.after_tab;
        }
    } else if (next.columns & NOTE_TAB) {
        /* From a stop, c columns on, then the next piece's first tab. */
        sum->after_tab = TAB_STOP * ((sum->after_tab + next.before_tab) / TAB_STOP) + TAB_STOP + next.after_tab;
    } else {
        sum->after_tab += next.before_tab;
    }
}

/* Whether the piece's first byte starts a character in every line. */
static bool piece_starts_character(const line_piece &p)
{
    const unsigned char first = static_cast<unsigned char>(p.chars[0]);
    if (!utf8_locale || first < 0x80)
        return true;
    if (first < 0xC0)
        return false; /* a continuation byte */
    /* After a letter, a mark would join it: no boundary there. */
    char probe[1 + 8] = {'a'};
    const uint64_t n = p.size < 8 ? p.size : 8;
    memcpy(probe + 1, p.chars, n);
    return utf8_is_boundary(probe, 1 + n, 1);
}

/* Columns of a stretch of plain text and tabs counted so far, as a
 * piece's note counts them. */
struct plain_count {
    long x;      /* columns so far: before the first tab, then after its stop */
    long before; /* columns before the first tab */
    bool tab;
};

/* Counts a tab at the end of the bytes counted so far. */
static inline void plain_tab(plain_count *c)
{
    if (!c->tab) {
        c->tab = true;
        c->before = c->x;
        c->x = 0; /* counted from the stop the tab reaches */
    } else {
        c->x += TAB_STOP - c->x % TAB_STOP;
    }
}

/* Counts bytes that are all printable ASCII or tabs, where every byte but
 * a tab is one column in either locale; false (nothing to note) at the
 * first other byte. Sixteen bytes are looked at at once: most hold no
 * tab, and the others a few. */
static bool plain_columns(const char *s, uint64_t n, plain_count *c)
{
    uint64_t k = 0;
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    /* Flipped, 32 .. 126 become -96 .. -2. */
    const __m128i low = _mm_set1_epi8(static_cast<char>(32 - 128 - 1));
    const __m128i high = _mm_set1_epi8(static_cast<char>(126 - 128 + 1));
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k));
        const __m128i f = _mm_xor_si128(v, flip);
        const __m128i tabs = _mm_cmpeq_epi8(v, tab);
        const __m128i plain = _mm_and_si128(_mm_cmpgt_epi8(f, low), _mm_cmplt_epi8(f, high));
        if (_mm_movemask_epi8(_mm_or_si128(plain, tabs)) != 0xFFFF)
            return false;
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(tabs));
        unsigned last = 0;
        while (m) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(m));
            c->x += at - last;
            plain_tab(c);
            last = at + 1;
            m &= m - 1;
        }
        c->x += 16 - last;
    }
#endif
    for (; k < n; k++) {
        const unsigned char b = static_cast<unsigned char>(s[k]);
        if (b == '\t')
            plain_tab(c);
        else if (b >= 32 && b < 127)
            c->x++;
        else
            return false;
    }
    return true;
}

/* The note of plain text and tabs counted by plain_columns. */
static piece_note plain_note(const plain_count &c)
{
    const uint32_t flags = note_locale() | (c.tab ? uint32_t(NOTE_TAB) : uint32_t(0));
    return piece_note{flags, static_cast<int32_t>(c.tab ? c.before : c.x), static_cast<int32_t>(c.tab ? c.x : 0)};
}

/* Whether the byte after the walk's piece may begin a mark. */
static bool mark_may_follow(line_walk *w)
{
    const uint64_t end = w->piece.from + w->piece.size;
    if (!utf8_locale || end >= w->r.size)
        return false;
    char next;
    uint64_t n;
    const char *s = reader_span(&w->r, end, end + 1, &next, &n);
    return n != 1 || static_cast<unsigned char>(s[0]) >= 0x80;
}

/* Walks the piece the walk stands at the start of, entered at column x,
 * and notes its columns; gives up without noting anything as soon as the
 * walk reaches column `stop`, where the caller stops anyway, so that
 * noting costs no more than the caller's own walk. False when it gave up. */
static bool note_columns(line_walk *w, piece_note *note, long x_in, long stop)
{
    const line_piece p = w->piece;
    const uint32_t locale = note_locale();
    if (!piece_starts_character(p)) {
        note->columns = locale | NOTE_WALK;
        return true;
    }
    /* Every byte takes a column at least: when the caller's walk would
     * cross the whole piece anyway, plain text is counted at once, unless
     * a byte after it could be a mark joining its last character. */
    plain_count plain{0, 0, false};
    if (stop - x_in >= static_cast<long>(p.size) && plain_columns(p.chars, p.size, &plain) && !mark_may_follow(w)) {
        *note = plain_note(plain);
        return true;
    }
    line_walk c = *w;
    const uint64_t end = p.from + p.size;
    long x = 0, before = 0, base = x_in; /* the real column is base + x */
    bool tab = false;
    while (c.at < end) {
        if (base + x >= stop)
            return false;
        uint64_t plain = walk_plain_run(&c, static_cast<uint64_t>(stop - (base + x)));
        if (plain > 0) {
            x += static_cast<long>(plain);
            c.at += plain;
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

/* Moves the walk to the piece holding w->at; false for a line held whole. */
static bool walk_find_piece(line_walk *w)
{
    if (w->at - w->piece.from >= w->piece.size || !w->piece.note)
        w->piece = doc_line_piece(w->r.line, w->at);
    return w->piece.note != nullptr;
}

/* The piece the walk stands at the start of, noted (false when it gave
 * up at `stop`, entered at column x). */
static bool walk_note_piece(line_walk *w, long x, long stop)
{
    piece_note *note = w->piece.note;
    return (note->columns & NOTE_LOCALE) == note_locale() || note_columns(w, note, x, stop);
}

/* Notes the chunk the walk stands at the start of, entered at column x,
 * as the sum of its pieces' notes, noting them first; gives up as a piece
 * does once the walk reaches `stop` (the pieces noted so far stay so). */
static bool note_chunk(line_walk *w, long x, long stop)
{
    const line_chunk ch = w->chunk;
    piece_note sum{note_locale(), 0, 0};
    line_walk c = *w;
    for (c.at = ch.from; c.at < ch.from + ch.size; c.at = c.piece.from + c.piece.size) {
        if (!walk_find_piece(&c) || !walk_note_piece(&c, note_after(sum, x), stop))
            return false;
        if (c.piece.note->columns & NOTE_WALK) {
            sum.columns |= NOTE_WALK;
            break;
        }
        note_add(&sum, *c.piece.note);
        if (note_after(sum, x) > stop)
            return false;
    }
    *ch.note = sum;
    return true;
}

/* walk_piece_span for the chunk the walk stands at the start of. */
static bool walk_chunk_span(line_walk *w, uint64_t limit, long stop, long x, long *after, uint64_t *end)
{
    line_chunk &ch = w->chunk;
    if (!ch.note || w->at < ch.from || w->at - ch.from >= ch.size)
        ch = doc_line_chunk(w->r.line, w->at);
    if (!ch.note || w->at != ch.from || ch.from + ch.size > limit || ch.size <= w->piece.size)
        return false;
    if ((ch.note->columns & NOTE_LOCALE) != note_locale() && !note_chunk(w, x, stop))
        return false;
    if (ch.note->columns & NOTE_WALK)
        return false;
    *after = note_after(*ch.note, x);
    *end = ch.from + ch.size;
    return *after <= stop;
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
    if (walk_chunk_span(w, limit, stop, x, after, end))
        return true;
    const line_piece &p = w->piece;
    if (p.from + p.size > limit)
        return false; /* not noted: the caller walks only part of it */
    if (!walk_note_piece(w, x, stop))
        return false;
    const piece_note *note = p.note;
    if (note->columns & NOTE_WALK)
        return false;
    *after = note_after(*note, x);
    *end = p.from + p.size;
    return *after <= stop;
}

void walk_note_line(int line, uint64_t from)
{
    line_walk w;
    if (!walk_open(&w, line, from) || !walk_find_piece(&w))
        return;
    /* An edit at `from` may have cut new pieces just before it too. */
    while (w.piece.from > 0) {
        line_piece before = doc_line_piece(line, w.piece.from - 1);
        if (!before.note || (before.note->columns & NOTE_LOCALE) == note_locale())
            break;
        w.piece = before;
    }
    for (w.at = w.piece.from; w.at < w.r.size; w.at = w.piece.from + w.piece.size) {
        if (!walk_find_piece(&w))
            return;
        walk_note_piece(&w, 0, LONG_MAX);
    }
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
