/*
 * store_piece.cpp - lines held in pieces: making and releasing pieces,
 * chunks and long lines, finding the piece that holds a byte (with a
 * cache for walks piece after piece), and reading a long line's bytes.
 * The layout is described in store_internal.h.
 */
#include "store_internal.h"

/* ---- lines held in pieces -------------------------------------------- */


/* The largest piece for lines made from now on, 0 for PIECE_DEFAULT. */
static uint64_t piece_max;

void doc_store_set_piece_max(uint64_t bytes)
{
    piece_max = bytes;
    /* The lines already there are made again, cut the new way. */
    for (int i = 0; i < ed.line_count; i++) {
        const text_line ln = doc_line(i);
        char *copy = static_cast<char *>(zmalloc(ln.size + 1));
        if (!copy)
            return;
        doc_line_read(i, 0, ln.size, copy);
        doc_splice(i, 0, ln.size, copy, ln.size);
        zfree(copy);
    }
}

/* Lines longer than this are held in pieces of at most this many bytes. */
uint64_t piece_limit()
{
    return piece_max && piece_max < PIECE_DEFAULT ? piece_max : PIECE_DEFAULT;
}

/* A piece of `size` bytes for the caller to fill, NUL already after them. */
piece_blk *piece_new(uint64_t size)
{
    piece_blk *p = static_cast<piece_blk *>(zmalloc(piece_block(size)));
    if (!p)
        return nullptr;
    store_bytes += piece_block(size);
    p->refs = 1;
    p->unused = 0;
    p->size = size;
    p->note = piece_note{0, 0, 0};
    p->pad = 0;
    p->hl = piece_hl_note{};
    piece_chars(p)[size] = '\0';
    return p;
}

static void piece_release(piece_blk *p)
{
    if (--p->refs == 0) {
        store_bytes -= piece_block(p->size);
        zfree(p);
    }
}

piece_chunk *chunk_new()
{
    piece_chunk *c = static_cast<piece_chunk *>(zmalloc(sizeof(piece_chunk)));
    if (!c)
        return nullptr;
    store_bytes += sizeof(piece_chunk);
    c->refs = 1;
    c->count = 0;
    c->bytes = 0;
    c->hl = chunk_hl_note{};
    c->note = piece_note{0, 0, 0};
    return c;
}

static void chunk_release(piece_chunk *c)
{
    if (--c->refs == 0) {
        for (uint32_t j = 0; j < c->count; j++)
            piece_release(c->piece[j]);
        store_bytes -= sizeof(piece_chunk);
        zfree(c);
    }
}

long_line *ll_new(uint64_t cap)
{
    long_line *l = static_cast<long_line *>(zmalloc(ll_block(cap)));
    if (!l)
        return nullptr;
    store_bytes += ll_block(cap);
    l->refs = 1;
    l->count = 0;
    l->cap = static_cast<uint32_t>(cap);
    l->unused = 0;
    l->bytes = 0;
    return l;
}

/* The last piece looked up, so that walking a line piece after piece
 * costs no search. Forgotten when its line is freed. */
static struct {
    const long_line *line;
    piece_pos pos;
} piece_cache;

void ll_release(long_line *l)
{
    if (--l->refs == 0) {
        if (piece_cache.line == l)
            piece_cache.line = nullptr;
        for (uint32_t c = 0; c < l->count; c++)
            chunk_release(ll_chunk(l)[c]);
        store_bytes -= ll_block(l->cap);
        zfree(l);
    }
}

/* The piece holding byte `at` (< l->bytes), by two binary searches. */
piece_pos ll_find(long_line *l, uint64_t at)
{
    const uint64_t *e = ll_end(l);
    uint32_t c = static_cast<uint32_t>(std::upper_bound(e, e + l->count, at) - e);
    uint64_t base = c ? e[c - 1] : 0;
    piece_chunk *ch = ll_chunk(l)[c];
    uint32_t j = static_cast<uint32_t>(std::upper_bound(ch->end, ch->end + ch->count, at - base) - ch->end);
    return piece_pos{c, j, base + (j ? ch->end[j - 1] : 0)};
}

/* The piece holding byte `at` (its last piece from the end on), through
 * the cache: the cached piece and its neighbours cost no search. */
piece_pos ll_seek(long_line *l, uint64_t at)
{
    if (at >= l->bytes)
        at = l->bytes - 1;
    piece_pos p;
    if (piece_cache.line == l) {
        p = piece_cache.pos;
        if (at >= p.start) {
            for (int step = 0; step < 2; step++) {
                if (at - p.start < ll_piece(l, p)->size) {
                    piece_cache.pos = p;
                    return p;
                }
                if (!ll_next(l, &p))
                    break;
            }
        } else if (ll_prev(l, &p) && at >= p.start) {
            piece_cache.pos = p;
            return p;
        }
    }
    p = ll_find(l, at);
    piece_cache.line = l;
    piece_cache.pos = p;
    return p;
}

/* Copies bytes from .. from + len - 1 (inside the line) out. */
void ll_read(long_line *l, uint64_t from, uint64_t len, char *out)
{
    if (len == 0)
        return;
    piece_pos p = ll_seek(l, from);
    uint64_t done = 0;
    for (;;) {
        piece_blk *b = ll_piece(l, p);
        uint64_t off = from + done - p.start;
        uint64_t n = b->size - off < len - done ? b->size - off : len - done;
        memcpy(out + done, piece_chars(b) + off, n);
        done += n;
        if (done == len || !ll_next(l, &p))
            break;
    }
    piece_cache.pos = p;
}

void src_read(const line_src &s, uint64_t from, uint64_t len, char *out)
{
    if (len == 0)
        return;
    if (s.ll)
        ll_read(s.ll, from, len, out);
    else
        memcpy(out, s.chars + from, len);
}

/* Whether byte `at` of a long line starts a character, judged on the
 * bytes around it. */
bool ll_boundary(long_line *l, uint64_t at)
{
    if (at == 0 || at >= l->bytes)
        return true;
    char w[2 * CUT_CONTEXT];
    uint64_t lo = at >= CUT_CONTEXT ? at - CUT_CONTEXT : 0;
    uint64_t hi = l->bytes - at > CUT_CONTEXT ? at + CUT_CONTEXT : l->bytes;
    ll_read(l, lo, hi - lo, w);
    return utf8_is_boundary(w, hi - lo, at - lo);
}

/* ---- pieces ------------------------------------------------------------ */

line_piece doc_line_piece(int i, uint64_t at)
{
    line_src s;
    if (!line_at(i, &s, nullptr) || at > s.size)
        return line_piece{nullptr, 0, 0, nullptr, nullptr};
    if (!s.ll)
        return line_piece{s.chars, 0, s.size, nullptr, nullptr};
    piece_pos p = ll_seek(s.ll, at);
    piece_blk *b = ll_piece(s.ll, p);
    return line_piece{piece_chars(b), p.start, b->size, &b->note, &b->hl};
}

line_chunk doc_line_chunk(int i, uint64_t at)
{
    line_src s;
    if (!line_at(i, &s, nullptr) || at > s.size)
        return line_chunk{0, 0, nullptr, nullptr};
    if (!s.ll)
        return line_chunk{0, s.size, nullptr, nullptr};
    piece_pos p = ll_seek(s.ll, at);
    piece_chunk *c = ll_chunk(s.ll)[p.c];
    return line_chunk{p.c > 0 ? ll_end(s.ll)[p.c - 1] : 0, c->bytes, &c->hl, &c->note};
}

uint64_t doc_line_read(int i, uint64_t from, uint64_t len, char *out)
{
    line_src s;
    if (!line_at(i, &s, nullptr) || from >= s.size)
        return 0;
    if (len > s.size - from)
        len = s.size - from;
    src_read(s, from, len, out);
    return len;
}
