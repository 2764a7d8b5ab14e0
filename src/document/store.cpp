/*
 * store.cpp - the document's lines: a persistent balanced tree of text
 * leaves, shared with the undo history.
 *
 * Leaves. A leaf is one heap block holding many consecutive lines. Their
 * bytes lie one after another from the front of the block, each line
 * followed by a NUL; their entries grow down from the end of the block,
 * entry j being the j-th from the end. An entry is 32 bits: the offset of
 * the line's first byte in the leaf's text, and in its top bit the line's
 * open-comment flag; a line's size is where the next line starts (or the
 * end of the leaf's text) less its NUL. doc_line builds a text_line from
 * it. A leaf made by an edit is allocated exactly to size; a leaf the
 * document fills while a file loads is LEAF_BLOCK bytes, filled until text
 * and entries meet. An edit in a full leaf puts the lines around it in a
 * small leaf of their own (replace_in_leaf), so that the keys typed after
 * it copy a few KiB, not the whole leaf.
 *
 * Long lines. A line longer than a piece (PIECE_DEFAULT, a leaf less its
 * headers, or less for tests: doc_store_set_piece_max) is not in the leaf:
 * its text there is a pointer to a long_line, with a NUL after it, and its
 * entry has ENTRY_LONG set; the leaf counts such lines (`longs`) so that
 * copying or freeing a leaf without any costs nothing more. Leaf and inner
 * `bytes` counts are the lines' real sizes. A long_line is a row of
 * chunks, each a row of up to CHUNK pieces; both levels keep the running
 * ends of their parts, so the piece holding a byte is two binary searches
 * away, and a small cache of the last piece found makes walking a line
 * piece after piece cost no search. A piece is one block: its bytes and a
 * NUL. Every cut between two pieces is a character boundary of the whole
 * line, taken before an ASCII byte that follows one where there is such a
 * place near, else at the nearest boundary; only a piece with no boundary
 * at all in it (a run of marks longer than a piece) ends inside a
 * character. Pieces made by an edit hold between about a quarter and a
 * whole piece, the line's last piece excepted. A line that shrinks to a
 * piece or less is inline again.
 *
 * An edit of a long line (build_long) makes a new long_line: the chunks
 * and pieces away from the change are shared with the old line by
 * reference, the piece or two around it are cut anew with the new bytes,
 * and the chunks around those are copied - a few KiB of index and one or
 * two pieces per key, whatever the line's length. The halves of a split
 * and the parts of a join share the pieces they keep the same way.
 *
 * Inner nodes. An inner node has up to FANOUT children, all of the same
 * height; every node carries the number of lines and text bytes below it,
 * so line i is found in O(log n) by counting down from the root. All
 * leaves lie at the same depth.
 *
 * Ownership and lifetimes. Every node carries a reference count: one
 * reference for each parent holding it, one for the document when it is
 * the document's root (ed.lines), one for each undo snapshot whose root it
 * is (undo_snapshot.lines). A node's lines never change once it is in a
 * tree: an edit builds new leaves for the lines it changes and new copies
 * of the inner nodes above them (path copying), the copies taking further
 * references to every child they share with the old tree; then the old
 * root's reference is given up, which frees exactly the nodes nothing
 * else holds. A snapshot is therefore one more reference to the root. A
 * node is freed when its count reaches zero, and frees its references to
 * its children. The one exception to immutability is appending to a tree
 * nothing shares (every node on the right edge holding one reference),
 * which a file load does line after line: the last leaf is filled in
 * place, and its leaves come from slabs (see below), so a load allocates
 * once per slab of leaves.
 *
 * A leaf holds one reference to each of its long lines, a long_line one
 * to each of its chunks, a chunk one to each of its pieces. Like nodes,
 * none of them changes once it is in a tree, and each is freed when its
 * count reaches zero, giving up its references: so the undo snapshots,
 * the halves of a split and the document share pieces and chunks, and a
 * piece lives as long as any line that holds it. An edit holds one
 * reference to each new long line it makes until the leaves took theirs.
 *
 * Open-comment flags (the top bit of a line's entry) are the highlighter's
 * and are written in place even in leaves that snapshots share: they only
 * mean something up to the line the highlighter knows them to be right
 * for (see highlight.cpp), and the lines a restored snapshot shares with
 * the document before it carry the document's flags, which are right for
 * them. An edit copies the flags of the lines it keeps.
 *
 * Failures. An edit allocates every node, long line, chunk and piece it
 * needs before the document changes; if one allocation fails, what was
 * made so far is released (which gives back the references it took to
 * shared chunks and pieces) and the document is exactly as it was.
 */
#include "byte_find.h"
#include "document.h"
#include "utf8.h"
#include "zalloc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unistd.h>

enum {
    FANOUT = 16,              /* children of an inner node at most */
    MIN_KIDS = FANOUT / 4,    /* an inner node made by an edit with fewer is merged with a neighbour */
    LEAF_BLOCK = 64 * 1024,   /* bytes of a full leaf: text, NULs and entries */
    EDIT_LEAF = 4 * 1024,     /* an edit in a leaf of more than twice this keeps its lines in one of about this */
    LEAF_MIN = EDIT_LEAF / 2, /* a leaf made by an edit with fewer bytes is merged with a neighbour */
    LEAF_EVEN = LEAF_BLOCK / 4, /* the last of several leaves packed at once holds at least this */
    MAX_NEW = 8,              /* nodes one level of an edit can produce */
};

/* The header every node starts with; `height` 0 is a leaf. */
struct doc_store {
    uint32_t refs;
    uint16_t height;
    uint16_t count; /* children of an inner node; 0 in a leaf */
    uint64_t lines; /* lines below this node */
    uint64_t bytes; /* text bytes below this node, terminators not counted */
};

struct doc_inner {
    doc_store h;
    doc_store *kid[FANOUT];
};

struct leaf_slab;

struct doc_leaf {
    doc_store h;
    uint64_t used;  /* bytes of text in use at the front, NULs included */
    uint64_t block; /* size of the whole block, a multiple of 8 */
    leaf_slab *slab; /* the slab a full-size leaf was carved from, or null */
    uint64_t longs;  /* lines held in pieces among its lines */
};

/* A line's entry in its leaf: its text offset, and ENTRY_FLAG when the
 * line ends inside a block comment. */
typedef uint32_t leaf_entry;
static const leaf_entry ENTRY_FLAG = 0x80000000u;
/* The line is held in pieces: its text in the leaf is a long_line pointer. */
static const leaf_entry ENTRY_LONG = 0x40000000u;
static const leaf_entry ENTRY_OFF = 0x3fffffffu;

static_assert(sizeof(doc_leaf) % 8 == 0, "leaf layout needs 8-byte alignment");
static_assert(LEAF_BLOCK < ENTRY_LONG, "text offsets must fit below the flag bits");

/*
 * Copies n bytes in blocks of COPY_BLOCK. The C library copies a larger
 * block with `rep movsb`, which on some processors (measured on AMD EPYC)
 * runs ten times slower than its vector loop when source and destination
 * are aligned differently - as they are behind a typed byte whenever an
 * edit copies a leaf or a piece around it: 17 us instead of 1.6 us for a
 * 64 KB leaf. Blocks below that size keep to the vector loop everywhere.
 */
enum { COPY_BLOCK = 2048 };

static void copy_bytes(char *to, const char *from, uint64_t n)
{
    while (n > COPY_BLOCK) {
        memcpy(to, from, COPY_BLOCK);
        to += COPY_BLOCK, from += COPY_BLOCK, n -= COPY_BLOCK;
    }
    memcpy(to, from, n);
}

/* Bytes every node of every tree takes at the moment. */
static size_t store_bytes;

size_t doc_store_bytes()
{
    return store_bytes;
}

/* ---- lines held in pieces -------------------------------------------- */

/* The largest piece, and the longest line a leaf holds inline. */
static constexpr uint64_t PIECE_DEFAULT = LEAF_BLOCK - 64;
/* Pieces of a chunk at most. */
static constexpr uint64_t CHUNK = 64;
/* Bytes on each side of a position that decide whether it is a boundary. */
static constexpr uint64_t CUT_CONTEXT = 16;
/* A long line's text in its leaf: the pointer to it. */
static constexpr uint64_t LONG_TEXT = sizeof(void *);

/* A piece: its bytes follow the header, then a NUL. The note is what
 * readers learned about the bytes (document.h), written in place even in
 * a shared piece since the bytes never change. */
struct piece_blk {
    uint32_t refs;
    uint32_t unused;
    uint64_t size;
    piece_note note;
    uint32_t pad;
    piece_hl_note hl;
};
/* A piece of the largest size still fits a leaf-sized block. */
static_assert(sizeof(piece_blk) <= 64, "a piece's header must stay small");

/* A run of up to CHUNK consecutive pieces of a line. The note is the
 * highlighter's (document.h), written in place like a piece's. */
struct piece_chunk {
    uint32_t refs;
    uint32_t count;
    uint64_t bytes;
    uint64_t end[CHUNK]; /* end[j]: bytes of pieces 0 .. j */
    piece_blk *piece[CHUNK];
    chunk_hl_note hl;
};

/* A line held in pieces: its chunks, in order. The header is followed by
 * end[cap] (end[c]: bytes of chunks 0 .. c) and chunk[cap]. */
struct long_line {
    uint32_t refs;
    uint32_t count; /* chunks */
    uint32_t cap;   /* chunk slots */
    uint32_t unused;
    uint64_t bytes;
};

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
static uint64_t piece_limit()
{
    return piece_max && piece_max < PIECE_DEFAULT ? piece_max : PIECE_DEFAULT;
}

static char *piece_chars(piece_blk *p)
{
    return reinterpret_cast<char *>(p + 1);
}

static uint64_t piece_block(uint64_t size)
{
    return (sizeof(piece_blk) + size + 1 + 7) & ~uint64_t(7);
}

static uint64_t *ll_end(long_line *l)
{
    return reinterpret_cast<uint64_t *>(l + 1);
}

static piece_chunk **ll_chunk(long_line *l)
{
    return reinterpret_cast<piece_chunk **>(ll_end(l) + l->cap);
}

static uint64_t ll_block(uint64_t cap)
{
    return sizeof(long_line) + cap * (sizeof(uint64_t) + sizeof(piece_chunk *));
}

/* A piece of `size` bytes for the caller to fill, NUL already after them. */
static piece_blk *piece_new(uint64_t size)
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

static piece_chunk *chunk_new()
{
    piece_chunk *c = static_cast<piece_chunk *>(zmalloc(sizeof(piece_chunk)));
    if (!c)
        return nullptr;
    store_bytes += sizeof(piece_chunk);
    c->refs = 1;
    c->count = 0;
    c->bytes = 0;
    c->hl = chunk_hl_note{};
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

/* Appends a piece to a chunk with room, taking over the caller's reference. */
static void chunk_push(piece_chunk *c, piece_blk *p)
{
    c->bytes += p->size;
    c->end[c->count] = c->bytes;
    c->piece[c->count++] = p;
}

static long_line *ll_new(uint64_t cap)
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

/* A place in a long line: chunk c, its piece j, starting at byte `start`. */
struct piece_pos {
    uint32_t c, j;
    uint64_t start;
};

/* The last piece looked up, so that walking a line piece after piece
 * costs no search. Forgotten when its line is freed. */
static struct {
    const long_line *line;
    piece_pos pos;
} piece_cache;

static void ll_release(long_line *l)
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

static piece_blk *ll_piece(long_line *l, piece_pos p)
{
    return ll_chunk(l)[p.c]->piece[p.j];
}

/* The piece holding byte `at` (< l->bytes), by two binary searches. */
static piece_pos ll_find(long_line *l, uint64_t at)
{
    const uint64_t *e = ll_end(l);
    uint32_t c = static_cast<uint32_t>(std::upper_bound(e, e + l->count, at) - e);
    uint64_t base = c ? e[c - 1] : 0;
    piece_chunk *ch = ll_chunk(l)[c];
    uint32_t j = static_cast<uint32_t>(std::upper_bound(ch->end, ch->end + ch->count, at - base) - ch->end);
    return piece_pos{c, j, base + (j ? ch->end[j - 1] : 0)};
}

static bool ll_next(long_line *l, piece_pos *p)
{
    piece_chunk *ch = ll_chunk(l)[p->c];
    uint64_t next = p->start + ch->piece[p->j]->size;
    if (p->j + 1 < ch->count)
        p->j++;
    else if (p->c + 1 < l->count)
        p->c++, p->j = 0;
    else
        return false;
    p->start = next;
    return true;
}

static bool ll_prev(long_line *l, piece_pos *p)
{
    if (p->j > 0)
        p->j--;
    else if (p->c > 0)
        p->c--, p->j = ll_chunk(l)[p->c]->count - 1;
    else
        return false;
    p->start -= ll_piece(l, *p)->size;
    return true;
}

/* The piece holding byte `at` (its last piece from the end on), through
 * the cache: the cached piece and its neighbours cost no search. */
static piece_pos ll_seek(long_line *l, uint64_t at)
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
static void ll_read(long_line *l, uint64_t from, uint64_t len, char *out)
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

/* A line as an edit reads it: inline bytes, or a long line. */
struct line_src {
    const char *chars; /* null for a long line */
    uint64_t size;
    long_line *ll;
};

static const line_src no_src = {nullptr, 0, nullptr};

static void src_read(const line_src &s, uint64_t from, uint64_t len, char *out)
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
static bool ll_boundary(long_line *l, uint64_t at)
{
    if (at == 0 || at >= l->bytes)
        return true;
    char w[2 * CUT_CONTEXT];
    uint64_t lo = at >= CUT_CONTEXT ? at - CUT_CONTEXT : 0;
    uint64_t hi = l->bytes - at > CUT_CONTEXT ? at + CUT_CONTEXT : l->bytes;
    ll_read(l, lo, hi - lo, w);
    return utf8_is_boundary(w, hi - lo, at - lo);
}

/*
 * Cutting. The stretch of a line an edit rebuilds is cut into pieces: its
 * bytes come in three parts (old bytes before the edit, the new ones, old
 * bytes after), with up to CUT_CONTEXT bytes of the line on each side so
 * that boundaries are judged as over the whole line.
 */
struct cut_source {
    const char *p[3];
    uint64_t n[3];
    uint64_t total;
    uint64_t max; /* bytes of a piece at most */
    char before[CUT_CONTEXT];
    uint64_t nb;
    char after[CUT_CONTEXT];
    uint64_t na;
};

static unsigned char cut_byte(const cut_source &s, uint64_t at)
{
    for (int k = 0; k < 2; k++) {
        if (at < s.n[k])
            return static_cast<unsigned char>(s.p[k][at]);
        at -= s.n[k];
    }
    return static_cast<unsigned char>(s.p[2][at]);
}

static void cut_copy(const cut_source &s, uint64_t from, uint64_t len, char *out)
{
    for (int k = 0; k < 3 && len; k++) {
        if (from >= s.n[k]) {
            from -= s.n[k];
            continue;
        }
        uint64_t n = s.n[k] - from < len ? s.n[k] - from : len;
        copy_bytes(out, s.p[k] + from, n);
        out += n, len -= n, from = 0;
    }
}

/* Whether position `at` (0 < at < total) of the stretch is a character
 * boundary of the line. */
static bool cut_boundary(const cut_source &s, uint64_t at)
{
    char w[2 * CUT_CONTEXT];
    size_t n = 0;
    if (at < CUT_CONTEXT) {
        uint64_t take = CUT_CONTEXT - at < s.nb ? CUT_CONTEXT - at : s.nb;
        memcpy(w, s.before + s.nb - take, take);
        n = take;
    }
    uint64_t lo = at >= CUT_CONTEXT ? at - CUT_CONTEXT : 0;
    uint64_t hi = s.total - at > CUT_CONTEXT ? at + CUT_CONTEXT : s.total;
    size_t mid = n + (at - lo);
    cut_copy(s, lo, hi - lo, w + n);
    n += hi - lo;
    if (hi == s.total) {
        uint64_t take = at + CUT_CONTEXT - s.total < s.na ? at + CUT_CONTEXT - s.total : s.na;
        memcpy(w + n, s.after, take);
        n += take;
    }
    return utf8_is_boundary(w, n, mid);
}

/*
 * The end of the piece starting at `pos`. What is left is shared evenly
 * among as few pieces as it needs; each cut is moved back to just before
 * an ASCII byte that follows one when there is such a place close by, else
 * to the nearest character boundary (back, then forward within the
 * piece), and only with no boundary in the whole piece left where it is.
 */
static uint64_t cut_next(const cut_source &s, uint64_t pos)
{
    uint64_t rem = s.total - pos;
    if (rem <= s.max)
        return s.total;
    uint64_t k = (rem + s.max - 1) / s.max;
    uint64_t ideal = (rem + k - 1) / k;
    uint64_t hi = pos + ideal;
    uint64_t back = ideal / 2 < 1024 ? ideal / 2 : 1024;
    for (uint64_t c = hi; c > pos && hi - c <= back; c--)
        if (cut_byte(s, c - 1) < 0x80 && cut_byte(s, c) < 0x80)
            return c;
    for (uint64_t c = hi; c > pos; c--)
        if (cut_boundary(s, c))
            return c;
    for (uint64_t c = hi + 1; c <= pos + s.max && c < s.total; c++)
        if (cut_boundary(s, c))
            return c;
    return hi;
}

/* The bytes of old pieces a rebuilt stretch takes in at either end. */
static char edge_left[2 * PIECE_DEFAULT + 64], edge_right[2 * PIECE_DEFAULT + 64];

/*
 * A new long line: a's bytes 0 .. h - 1, then m bytes at mid, then b's
 * bytes from t on (a and b may be the same line, inline or long, or
 * no_src). The old pieces away from the edit are shared by reference, as
 * are whole chunks; the stretch around the edit is cut into new pieces.
 * It takes in the old pieces next to it while they end within CUT_CONTEXT
 * bytes of a changed byte (a boundary there may have changed) or while it
 * is smaller than a quarter piece, and its run of pieces takes in a
 * neighbouring chunk when it has fewer than a quarter chunk. Everything is
 * allocated before anything is shared for good: on failure the new line
 * is released whole and the old ones are as they were.
 */
static int build_long(const line_src &a, uint64_t h, const char *mid, uint64_t m, const line_src &b, uint64_t t,
                      long_line **out)
{
    const uint64_t max = piece_limit();
    /* The stretch: a's bytes dl .. h - 1, the new bytes, b's t .. dr - 1. */
    uint64_t dl = 0, dr = b.size;
    piece_pos lp{}, rp{};
    if (a.ll && h > 0) {
        lp = ll_find(a.ll, h - 1);
        while (lp.start > 0 && lp.start + CUT_CONTEXT > h && ll_prev(a.ll, &lp)) {
        }
        dl = lp.start;
    }
    if (b.ll && t < b.size) {
        rp = ll_find(b.ll, t);
        dr = rp.start + ll_piece(b.ll, rp)->size;
        while (dr < b.size && dr < t + CUT_CONTEXT && ll_next(b.ll, &rp))
            dr = rp.start + ll_piece(b.ll, rp)->size;
    }
    while ((h - dl) + m + (dr - t) < max / 4) {
        if (dl > 0) {
            piece_pos q = lp;
            ll_prev(a.ll, &q);
            if (h - q.start > sizeof edge_left)
                break;
            lp = q;
            dl = lp.start;
        } else if (dr < b.size) {
            piece_pos q = rp;
            ll_next(b.ll, &q);
            if (q.start + ll_piece(b.ll, q)->size - t > sizeof edge_right)
                break;
            rp = q;
            dr = rp.start + ll_piece(b.ll, rp)->size;
        } else {
            break;
        }
    }
    cut_source s{};
    src_read(a, dl, h - dl, edge_left);
    src_read(b, t, dr - t, edge_right);
    s.p[0] = edge_left, s.n[0] = h - dl;
    s.p[1] = mid, s.n[1] = m;
    s.p[2] = edge_right, s.n[2] = dr - t;
    s.total = s.n[0] + s.n[1] + s.n[2];
    s.max = max;
    s.nb = dl < CUT_CONTEXT ? dl : CUT_CONTEXT;
    src_read(a, dl - s.nb, s.nb, s.before);
    s.na = b.size - dr < CUT_CONTEXT ? b.size - dr : CUT_CONTEXT;
    src_read(b, dr, s.na, s.after);
    uint64_t nn = 0;
    for (uint64_t pos = 0; pos < s.total; pos = cut_next(s, pos))
        nn++;

    /* Kept before: a's chunks 0 .. lwhole - 1 whole, then nl loose pieces
     * from chunk lwhole on. Kept after: nr loose pieces after rp, then
     * b's chunks rfrom .. whole. */
    uint64_t lwhole = 0, nl = 0, nr = 0, rfrom = 0, rwhole = 0;
    if (dl > 0)
        lwhole = lp.c, nl = lp.j;
    if (dr < b.size) {
        nr = ll_chunk(b.ll)[rp.c]->count - rp.j - 1;
        rfrom = rp.c + 1;
        rwhole = b.ll->count - rfrom;
    }
    while (nl + nn + nr < CHUNK / 4) {
        if (lwhole > 0)
            nl += ll_chunk(a.ll)[--lwhole]->count;
        else if (rwhole > 0)
            nr += ll_chunk(b.ll)[rfrom++]->count, rwhole--;
        else
            break;
    }
    const uint64_t total = nl + nn + nr, k = (total + CHUNK - 1) / CHUNK;
    long_line *l = ll_new(lwhole + k + rwhole);
    if (!l)
        return DOC_NOMEM_TEXT;
    for (uint64_t c = 0; c < lwhole; c++) {
        ll_chunk(l)[l->count++] = ll_chunk(a.ll)[c];
        ll_chunk(a.ll)[c]->refs++;
    }
    piece_pos li{static_cast<uint32_t>(lwhole), 0, 0};
    piece_pos ri = rp;
    if (nr > 0)
        ll_next(b.ll, &ri);
    uint64_t made = 0, pos = 0;
    for (uint64_t q = 0; q < k; q++) {
        piece_chunk *ch = chunk_new();
        if (!ch) {
            ll_release(l);
            return DOC_NOMEM_TEXT;
        }
        ll_chunk(l)[l->count++] = ch;
        for (uint64_t x = total * q / k; x < total * (q + 1) / k; x++, made++) {
            piece_blk *p;
            if (made < nl) {
                p = ll_piece(a.ll, li);
                p->refs++;
                ll_next(a.ll, &li);
            } else if (made < nl + nn) {
                uint64_t e = cut_next(s, pos);
                p = piece_new(e - pos);
                if (!p) {
                    ll_release(l);
                    return DOC_NOMEM_TEXT;
                }
                cut_copy(s, pos, e - pos, piece_chars(p));
                pos = e;
            } else {
                p = ll_piece(b.ll, ri);
                p->refs++;
                ll_next(b.ll, &ri);
            }
            chunk_push(ch, p);
        }
    }
    for (uint64_t c = rfrom; c < rfrom + rwhole; c++) {
        ll_chunk(l)[l->count++] = ll_chunk(b.ll)[c];
        ll_chunk(b.ll)[c]->refs++;
    }
    for (uint32_t c = 0; c < l->count; c++) {
        l->bytes += ll_chunk(l)[c]->bytes;
        ll_end(l)[c] = l->bytes;
    }
    *out = l;
    return DOC_OK;
}

/* Checks a long line: counts, sizes and ends of its chunks and pieces,
 * NULs, references, and that every cut between two pieces is a character
 * boundary, or that the piece before it holds none at all. */
static const char *ll_check(long_line *l)
{
    if (l->refs == 0 || l->count == 0 || l->count > l->cap || l->bytes == 0)
        return "a long line's index is damaged";
    uint64_t acc = 0;
    for (uint32_t c = 0; c < l->count; c++) {
        piece_chunk *ch = ll_chunk(l)[c];
        if (ch->refs == 0 || ch->count == 0 || ch->count > CHUNK)
            return "a chunk of pieces is damaged";
        uint64_t in = 0;
        for (uint32_t j = 0; j < ch->count; j++) {
            piece_blk *p = ch->piece[j];
            if (p->refs == 0 || p->size == 0 || p->size > PIECE_DEFAULT)
                return "a piece has no references or a wrong size";
            if (piece_chars(p)[p->size] != '\0')
                return "a piece is not NUL-ended";
            in += p->size;
            if (ch->end[j] != in)
                return "a chunk's piece ends are wrong";
        }
        if (ch->bytes != in)
            return "a chunk's byte count is wrong";
        acc += in;
        if (ll_end(l)[c] != acc)
            return "a long line's chunk ends are wrong";
    }
    if (acc != l->bytes)
        return "a long line's byte count is wrong";
    piece_pos p = ll_find(l, 0);
    uint64_t prev = 0;
    while (ll_next(l, &p)) {
        if (!ll_boundary(l, p.start))
            for (uint64_t x = prev + 1; x < p.start; x++)
                if (ll_boundary(l, x))
                    return "a piece is cut inside a character";
        prev = p.start;
    }
    return nullptr;
}

/* ---- leaves ---------------------------------------------------------- */

static doc_leaf *as_leaf(doc_store *n)
{
    return reinterpret_cast<doc_leaf *>(n);
}

static doc_inner *as_inner(doc_store *n)
{
    return reinterpret_cast<doc_inner *>(n);
}

static char *leaf_text(doc_leaf *l)
{
    return reinterpret_cast<char *>(l + 1);
}

/* Entry j of a leaf (0 is its first line). */
static leaf_entry *leaf_ent(doc_leaf *l, uint64_t j)
{
    return reinterpret_cast<leaf_entry *>(reinterpret_cast<char *>(l) + l->block) - 1 - j;
}

/* Offset in the leaf's text where line j starts; the leaf's text size for
 * j == lines. */
static uint64_t leaf_off(doc_leaf *l, uint64_t j)
{
    return j < l->h.lines ? *leaf_ent(l, j) & ENTRY_OFF : l->used;
}

/* The long line line j of a leaf is, or null for an inline line. */
static long_line *leaf_long(doc_leaf *l, uint64_t j)
{
    leaf_entry e = *leaf_ent(l, j);
    if (!(e & ENTRY_LONG))
        return nullptr;
    long_line *ll;
    memcpy(&ll, leaf_text(l) + (e & ENTRY_OFF), sizeof ll);
    return ll;
}

/* Line j of a leaf; a long line by its first piece. */
static text_line leaf_line(doc_leaf *l, uint64_t j)
{
    leaf_entry e = *leaf_ent(l, j);
    const int flag = (e & ENTRY_FLAG) ? 1 : 0;
    if (long_line *ll = leaf_long(l, j)) {
        piece_blk *p = ll_chunk(ll)[0]->piece[0];
        return text_line{piece_chars(p), ll->bytes, flag, p->size};
    }
    uint64_t from = e & ENTRY_OFF;
    const uint64_t size = leaf_off(l, j + 1) - from - 1;
    return text_line{leaf_text(l) + from, size, flag, size};
}

static line_src leaf_src(doc_leaf *l, uint64_t j)
{
    if (long_line *ll = leaf_long(l, j))
        return line_src{nullptr, ll->bytes, ll};
    uint64_t from = leaf_off(l, j);
    return line_src{leaf_text(l) + from, leaf_off(l, j + 1) - from - 1, nullptr};
}

/* Free bytes between the text and the entries. */
static uint64_t leaf_room(doc_leaf *l)
{
    return l->block - sizeof(doc_leaf) - l->used - l->h.lines * sizeof(leaf_entry);
}

static uint64_t round8(uint64_t n)
{
    return (n + 7) & ~uint64_t(7);
}

/* Bytes a line of `size` bytes takes in a leaf. */
static uint64_t line_cost(uint64_t size)
{
    return size + 1 + sizeof(leaf_entry);
}

/*
 * Slabs. The full-size leaves a load fills after its first are carved out
 * of slabs of SLAB_LEAVES leaves: a load then allocates once per slab, and
 * the pages of a new slab's leaves are made present in one call
 * (MADV_POPULATE_WRITE) instead of one page fault per 4 KiB as the text
 * reaches them, which was most of the time of opening a large file on a
 * machine whose page faults are slow. During a load that call runs on a
 * helper thread (see slab_populate) while the load goes on filling the
 * slab's first leaves. (Huge pages were tried too: fewer faults, but slower on a
 * machine whose memory has to be compacted for them.) A freed slab leaf goes on its slab's free list and is the next
 * one taken; a slab all of whose leaves are free is given back. A slab is
 * counted in store_bytes whole, for as long as it lives.
 */
enum {
    SLAB_LEAVES = 32,  /* leaves of a slab */
    SLAB_ALIGN = 4096, /* a slab's leaves start on a page */
    SLAB_PAYLOAD = SLAB_LEAVES * LEAF_BLOCK,
};

struct leaf_slab {
    leaf_slab *prev, *next; /* in the list of slabs with a leaf to give */
    char *first;            /* leaf 0, SLAB_ALIGN aligned */
    uint32_t live;          /* leaves handed out */
    uint32_t fresh;         /* leaves fresh .. SLAB_LEAVES - 1 were never handed out */
    doc_leaf *free;         /* freed leaves, linked through their `slab` field's place */
};

/* Slabs with a leaf to give, the one to take from first. */
static leaf_slab *slabs_open;

static void slab_unlink(leaf_slab *s)
{
    if (s->prev)
        s->prev->next = s->next;
    else
        slabs_open = s->next;
    if (s->next)
        s->next->prev = s->prev;
    s->prev = s->next = nullptr;
}

static void slab_link(leaf_slab *s)
{
    s->prev = nullptr;
    s->next = slabs_open;
    if (slabs_open)
        slabs_open->prev = s;
    slabs_open = s;
}

/*
 * Making a new slab's pages present costs the kernel about as long as a
 * load takes to fill the slab (zeroing 2 MiB and mapping 512 pages), so
 * while a file loads (from the first block of lines doc_append_lines takes
 * to doc_append_done) it is left to a helper thread, and the two run side
 * by side on a machine with a free processor: the thread makes the pages
 * present in one call while the load writes the first leaves, taking page
 * faults only where it gets ahead of the thread. The thread does nothing
 * else, touches no structure of the editor, blocks every signal (the
 * editor's handlers run on the main thread as before) and is ended with
 * the load, so that no thread is left when the editor forks. Making a
 * page present never changes what it holds, so it does no harm even if
 * the slab is freed meanwhile. One slab is handed over at a time: a slab
 * that comes while the thread is busy, outside a load, or when the thread
 * could not be started, has its pages made present at once.
 */
static struct {
    pthread_mutex_t lock;
    pthread_cond_t wake;
    char *range;  /* the slab's pages to make present, or null */
    bool stop;    /* the thread is to end once `range` is done */
    bool wanted;  /* a load's block appends are going on */
    bool running;
    pthread_t thread;
} populator = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, nullptr, false, false, false, {}};

static void *populator_main(void *)
{
    pthread_mutex_lock(&populator.lock);
    for (;;) {
        while (!populator.range && !populator.stop)
            pthread_cond_wait(&populator.wake, &populator.lock);
        char *range = populator.range;
        if (!range)
            break;
        pthread_mutex_unlock(&populator.lock);
        madvise(range, SLAB_PAYLOAD, MADV_POPULATE_WRITE);
        pthread_mutex_lock(&populator.lock);
        populator.range = nullptr;
    }
    pthread_mutex_unlock(&populator.lock);
    return nullptr;
}

/* Starts the helper thread, with every signal blocked in it. */
static void populator_start()
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    populator.stop = false;
    populator.running = pthread_create(&populator.thread, nullptr, populator_main, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void doc_append_done()
{
    populator.wanted = false;
    if (!populator.running)
        return;
    pthread_mutex_lock(&populator.lock);
    populator.stop = true;
    pthread_cond_signal(&populator.wake);
    pthread_mutex_unlock(&populator.lock);
    pthread_join(populator.thread, nullptr);
    populator.running = false;
}

/* Makes the pages of a new slab present: by the helper thread during a
 * load when it is free, else at once. Only a way to fault the pages in
 * early: where the kernel does not know the call, they fault in one by
 * one as before. */
static void slab_populate(leaf_slab *s)
{
    if (populator.wanted && !populator.running)
        populator_start();
    bool handed = false;
    if (populator.running) {
        pthread_mutex_lock(&populator.lock);
        if (!populator.range) {
            populator.range = s->first;
            handed = true;
            pthread_cond_signal(&populator.wake);
        }
        pthread_mutex_unlock(&populator.lock);
    }
    if (!handed)
        madvise(s->first, SLAB_PAYLOAD, MADV_POPULATE_WRITE);
}

/* A full-size leaf block from a slab, a new slab when none has one free;
 * null when a new slab cannot be allocated. */
static doc_leaf *slab_take()
{
    leaf_slab *s = slabs_open;
    if (!s) {
        /* The block holds the header, then room to align leaf 0 to a
         * page, as madvise wants. */
        char *block = static_cast<char *>(zmalloc(sizeof(leaf_slab) + SLAB_ALIGN + SLAB_PAYLOAD));
        if (!block)
            return nullptr;
        s = reinterpret_cast<leaf_slab *>(block);
        uintptr_t at = reinterpret_cast<uintptr_t>(block + sizeof(leaf_slab));
        s->first = reinterpret_cast<char *>((at + SLAB_ALIGN - 1) & ~uintptr_t(SLAB_ALIGN - 1));
        slab_populate(s);
        s->live = s->fresh = 0;
        s->free = nullptr;
        slab_link(s);
        store_bytes += SLAB_PAYLOAD;
    }
    doc_leaf *l;
    if (s->free) {
        l = s->free;
        s->free = reinterpret_cast<doc_leaf *>(l->slab);
    } else {
        l = reinterpret_cast<doc_leaf *>(s->first + uint64_t(s->fresh++) * LEAF_BLOCK);
    }
    if (++s->live == SLAB_LEAVES)
        slab_unlink(s);
    l->slab = s;
    return l;
}

/* Gives a slab leaf back to its slab, and the slab back when it is all
 * free. */
static void slab_put(doc_leaf *l)
{
    leaf_slab *s = l->slab;
    if (s->live-- == SLAB_LEAVES)
        slab_link(s);
    if (s->live == 0) {
        slab_unlink(s);
        store_bytes -= SLAB_PAYLOAD;
        zfree(s);
        return;
    }
    l->slab = reinterpret_cast<leaf_slab *>(s->free);
    s->free = l;
}

/* A leaf block of `block` bytes; `from_slab` takes a full-size one from a
 * slab. */
static doc_leaf *leaf_new(uint64_t block, bool from_slab = false)
{
    block = round8(block);
    doc_leaf *l;
    if (from_slab && block == LEAF_BLOCK) {
        l = slab_take();
        if (!l)
            return nullptr;
    } else {
        l = static_cast<doc_leaf *>(zmalloc(block));
        if (!l)
            return nullptr;
        store_bytes += block;
        l->slab = nullptr;
    }
    l->h = doc_store{1, 0, 0, 0, 0};
    l->used = 0;
    l->block = block;
    l->longs = 0;
    return l;
}

/* Appends a line, made of up to three pieces, to a leaf with room for it. */
static void leaf_push(doc_leaf *l, const char *const p[3], const uint64_t n[3], int flag)
{
    char *at = leaf_text(l) + l->used;
    uint64_t size = 0;
    for (int k = 0; k < 3; k++) {
        if (n[k])
            copy_bytes(at + size, p[k], n[k]);
        size += n[k];
    }
    at[size] = '\0';
    *leaf_ent(l, l->h.lines) = static_cast<leaf_entry>(l->used) | (flag ? ENTRY_FLAG : 0);
    l->used += size + 1;
    l->h.lines++;
    l->h.bytes += size;
}

/* Appends a long line to a leaf with room for it: its pointer and a NUL,
 * and one more reference to it. */
static void leaf_push_long(doc_leaf *l, long_line *ll, int flag)
{
    char *at = leaf_text(l) + l->used;
    memcpy(at, &ll, sizeof ll);
    at[sizeof ll] = '\0';
    *leaf_ent(l, l->h.lines) = static_cast<leaf_entry>(l->used) | ENTRY_LONG | (flag ? ENTRY_FLAG : 0);
    l->used += sizeof ll + 1;
    l->h.lines++;
    l->h.bytes += ll->bytes;
    l->longs++;
    ll->refs++;
}

/* ---- inner nodes and references ------------------------------------- */

/* The last lookup, so that reading lines in order costs no descent. Only
 * valid while `cache_root` is alive; node_free forgets it. */
static const doc_store *cache_root;
static doc_leaf *cache_leaf;
static uint64_t cache_base;

static void node_free(doc_store *n);

static void node_release(doc_store *n)
{
    if (n && --n->refs == 0)
        node_free(n);
}

static void node_free(doc_store *n)
{
    if (n == cache_root || n == reinterpret_cast<doc_store *>(cache_leaf))
        cache_root = nullptr, cache_leaf = nullptr;
    if (n->height == 0) {
        doc_leaf *l = as_leaf(n);
        for (uint64_t j = 0; l->longs > 0 && j < n->lines; j++)
            if (long_line *ll = leaf_long(l, j))
                ll_release(ll);
        if (as_leaf(n)->slab) {
            slab_put(as_leaf(n));
            return;
        }
        store_bytes -= as_leaf(n)->block;
    } else {
        for (int k = 0; k < n->count; k++)
            node_release(as_inner(n)->kid[k]);
        store_bytes -= sizeof(doc_inner);
    }
    zfree(n);
}

/* An inner node over kids[0 .. count), taking over the references the
 * caller holds to them; null (the references still the caller's) when it
 * cannot be allocated. */
static doc_store *inner_new(doc_store *const *kids, int count)
{
    doc_inner *in = static_cast<doc_inner *>(zmalloc(sizeof(doc_inner)));
    if (!in)
        return nullptr;
    store_bytes += sizeof(doc_inner);
    in->h = doc_store{1, static_cast<uint16_t>(kids[0]->height + 1), static_cast<uint16_t>(count), 0, 0};
    for (int k = 0; k < count; k++) {
        in->kid[k] = kids[k];
        in->h.lines += kids[k]->lines;
        in->h.bytes += kids[k]->bytes;
    }
    return &in->h;
}

/* ---- lookup ---------------------------------------------------------- */

/* The leaf holding line i of the tree under root (i < root->lines), and
 * the line number of its first line. */
static doc_leaf *find_leaf(doc_store *root, uint64_t i, uint64_t *base)
{
    if (cache_root == root && cache_leaf && i >= cache_base && i - cache_base < cache_leaf->h.lines) {
        *base = cache_base;
        return cache_leaf;
    }
    doc_store *n = root;
    uint64_t start = 0;
    while (n->height > 0) {
        doc_inner *in = as_inner(n);
        int k = 0;
        while (k + 1 < n->count && i - start >= in->kid[k]->lines) {
            start += in->kid[k]->lines;
            k++;
        }
        n = in->kid[k];
    }
    cache_root = root;
    cache_leaf = as_leaf(n);
    cache_base = start;
    *base = start;
    return as_leaf(n);
}

static bool inside(int i)
{
    return ed.lines && i >= 0 && static_cast<uint64_t>(i) < ed.lines->lines;
}

static text_line whole_line(int i)
{
    if (!inside(i))
        return text_line{nullptr, 0, 0, 0};
    uint64_t base;
    doc_leaf *l = find_leaf(ed.lines, static_cast<uint64_t>(i), &base);
    return leaf_line(l, static_cast<uint64_t>(i) - base);
}

text_line doc_line(int i)
{
    return whole_line(i);
}

/* Line i as an edit reads it, and its open-comment flag; false outside
 * the document. */
static bool line_at(int i, line_src *src, int *flag)
{
    if (!inside(i))
        return false;
    uint64_t base;
    doc_leaf *l = find_leaf(ed.lines, static_cast<uint64_t>(i), &base);
    *src = leaf_src(l, static_cast<uint64_t>(i) - base);
    if (flag)
        *flag = (*leaf_ent(l, static_cast<uint64_t>(i) - base) & ENTRY_FLAG) ? 1 : 0;
    return true;
}

void doc_set_open_comment(int i, int open_comment)
{
    if (!inside(i))
        return;
    uint64_t base;
    doc_leaf *l = find_leaf(ed.lines, static_cast<uint64_t>(i), &base);
    leaf_entry *e = leaf_ent(l, static_cast<uint64_t>(i) - base);
    *e = open_comment ? *e | ENTRY_FLAG : *e & ~ENTRY_FLAG;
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
        return line_chunk{0, 0, nullptr};
    if (!s.ll)
        return line_chunk{0, s.size, nullptr};
    piece_pos p = ll_seek(s.ll, at);
    piece_chunk *c = ll_chunk(s.ll)[p.c];
    return line_chunk{p.c > 0 ? ll_end(s.ll)[p.c - 1] : 0, c->bytes, &c->hl};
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

/* ---- the document's root --------------------------------------------- */

/* Changes of the document's lines so far. */
static uint64_t edit_count;

uint64_t doc_edit_count()
{
    return edit_count;
}

/* Makes `root` (whose reference the caller passes on) the document. */
static void set_root(doc_store *root)
{
    edit_count++;
    ed.lines = root;
    ed.line_count = root ? static_cast<int>(root->lines) : 0;
}

/* Gives up the document's tree. */
static void release_live()
{
    node_release(ed.lines);
    set_root(nullptr);
}

void doc_free_all()
{
    release_live();
}

/* ---- edits ----------------------------------------------------------- */

/*
 * Every edit replaces lines [a, b) of the document with at most two new
 * lines. A run is a source of lines for the new leaves: either lines
 * [from, to) of an old leaf, kept with their highlighting, or one new line
 * of up to three pieces.
 */
struct line_run {
    doc_leaf *leaf; /* null for a new line */
    uint64_t from, to;
    const char *p[3];
    uint64_t n[3];
    long_line *ll; /* a new long line (the edit's reference), else null */
    int flag;
};

struct edit_state {
    uint64_t a, b;
    line_run fresh[2];
    int nfresh;
    int fail; /* DOC_OK until an allocation fails */
};

static uint64_t run_lines(const line_run &r)
{
    return r.leaf ? r.to - r.from : 1;
}

/* Bytes lines [from, to) of a leaf take in it: text, NULs and entries. */
static uint64_t leaf_span_cost(doc_leaf *l, uint64_t from, uint64_t to)
{
    return leaf_off(l, to) - leaf_off(l, from) + (to - from) * sizeof(leaf_entry);
}

/* Bytes line j of a run takes in a leaf: its text (a long line's
 * pointer), NUL and entry. */
static uint64_t run_cost(const line_run &r, uint64_t j)
{
    if (r.leaf)
        return leaf_span_cost(r.leaf, r.from + j, r.from + j + 1);
    return line_cost(r.ll ? LONG_TEXT : r.n[0] + r.n[1] + r.n[2]);
}

/* Appends lines j .. end - 1 of a run to a leaf with room for them. Lines
 * of an old leaf lie back to back there, so their text is copied in one go
 * and their entries moved by the difference of offsets. */
static void run_push(doc_leaf *into, const line_run &r, uint64_t j, uint64_t end)
{
    if (!r.leaf) {
        if (r.ll)
            leaf_push_long(into, r.ll, r.flag);
        else
            leaf_push(into, r.p, r.n, r.flag);
        return;
    }
    const uint64_t a = leaf_off(r.leaf, r.from + j), b = leaf_off(r.leaf, r.from + end);
    copy_bytes(leaf_text(into) + into->used, leaf_text(r.leaf) + a, b - a);
    const leaf_entry *from = leaf_ent(r.leaf, r.from + j);
    leaf_entry *to = leaf_ent(into, into->h.lines);
    const leaf_entry shift = static_cast<leaf_entry>(into->used - a);
    for (uint64_t k = 0; k < end - j; k++)
        *(to - k) = (*(from - k) & ENTRY_FLAG) | ((*(from - k) & ~ENTRY_FLAG) + shift);
    into->h.lines += end - j;
    into->used += b - a;
    into->h.bytes += (b - a) - (end - j);
    /* Long lines: one more reference each, and their real sizes. */
    for (uint64_t k = j; r.leaf->longs > 0 && k < end; k++) {
        if (long_line *ll = leaf_long(r.leaf, r.from + k)) {
            ll->refs++;
            into->longs++;
            into->h.bytes += ll->bytes - LONG_TEXT;
        }
    }
}

/*
 * Packs the lines of the runs, in order, into new leaves of at most
 * LEAF_BLOCK bytes each (a longer line alone in its own), made to size.
 * The last two leaves share their lines evenly, so that none is left
 * nearly empty. Appends the leaves to out; false when one cannot be made
 * (those made are released).
 */
static bool pack_runs(edit_state *st, const line_run *runs, int nruns, doc_store **out, int *nout)
{
    /* Cut points: the line (run, index) each leaf starts at. */
    struct cut {
        int run;
        uint64_t j;
        uint64_t cost;
    };
    cut cuts[MAX_NEW + 1];
    int ncuts = 0;
    uint64_t acc = 0, total_lines = 0;
    for (int r = 0; r < nruns; r++) {
        for (uint64_t j = 0; j < run_lines(runs[r]); j++) {
            /* The rest of an old leaf's run that fits in the leaf being
             * filled goes in at once. */
            if (runs[r].leaf && ncuts > 0 && j + 1 < run_lines(runs[r])) {
                const line_run &lr = runs[r];
                uint64_t rest = leaf_span_cost(lr.leaf, lr.from + j, lr.to);
                if (acc + rest <= LEAF_BLOCK - sizeof(doc_leaf)) {
                    acc += rest;
                    cuts[ncuts - 1].cost = acc;
                    total_lines += lr.to - lr.from - j;
                    break;
                }
            }
            uint64_t c = run_cost(runs[r], j);
            if (ncuts == 0 || (acc > 0 && acc + c > LEAF_BLOCK - sizeof(doc_leaf))) {
                cuts[ncuts++] = cut{r, j, 0};
                acc = 0;
            }
            acc += c;
            cuts[ncuts - 1].cost = acc;
            total_lines++;
        }
    }
    if (total_lines == 0)
        return true;
    /* Even out the last two leaves by moving their cut. */
    if (ncuts >= 2 && cuts[ncuts - 1].cost < LEAF_EVEN) {
        uint64_t both = cuts[ncuts - 2].cost + cuts[ncuts - 1].cost;
        int r = cuts[ncuts - 2].run;
        uint64_t j = cuts[ncuts - 2].j;
        uint64_t first = 0;
        for (;;) {
            uint64_t c = run_cost(runs[r], j);
            if (first > 0 && first + c > both / 2)
                break;
            first += c;
            if (++j == run_lines(runs[r]))
                r++, j = 0;
            while (r < nruns && run_lines(runs[r]) == 0)
                r++;
        }
        cuts[ncuts - 1] = cut{r, j, both - first};
        cuts[ncuts - 2].cost = first;
    }
    int made = 0;
    for (int c = 0; c < ncuts; c++) {
        doc_leaf *l = leaf_new(sizeof(doc_leaf) + round8(cuts[c].cost));
        if (!l) {
            for (int k = 0; k < made; k++)
                node_release(out[*nout + k]);
            st->fail = DOC_NOMEM_TEXT;
            return false;
        }
        int r = cuts[c].run;
        uint64_t j = cuts[c].j;
        int stop_r = c + 1 < ncuts ? cuts[c + 1].run : nruns;
        uint64_t stop_j = c + 1 < ncuts ? cuts[c + 1].j : 0;
        while (r < nruns && !(r == stop_r && j == stop_j)) {
            uint64_t end = r == stop_r ? stop_j : run_lines(runs[r]);
            if (j < end) {
                run_push(l, runs[r], j, end);
                j = end;
            }
            if (j >= run_lines(runs[r]))
                r++, j = 0;
        }
        out[*nout + made++] = &l->h;
    }
    *nout += made;
    return true;
}

static bool underfull(const doc_store *n)
{
    if (n->height == 0)
        return as_leaf(const_cast<doc_store *>(n))->used + n->lines * sizeof(leaf_entry) < LEAF_MIN;
    return n->count < MIN_KIDS;
}

/*
 * Merges two neighbouring nodes of one height, x before y, into one or two
 * new ones (appended to out). The caller keeps its references to x and y.
 */
static bool merge_pair(edit_state *st, doc_store *x, doc_store *y, doc_store **out, int *nout)
{
    if (x->height == 0) {
        line_run runs[2] = {};
        runs[0].leaf = as_leaf(x);
        runs[0].to = x->lines;
        runs[1].leaf = as_leaf(y);
        runs[1].to = y->lines;
        return pack_runs(st, runs, 2, out, nout);
    }
    doc_store *kids[2 * FANOUT];
    int n = 0;
    for (int k = 0; k < x->count; k++)
        kids[n++] = as_inner(x)->kid[k];
    for (int k = 0; k < y->count; k++)
        kids[n++] = as_inner(y)->kid[k];
    int parts = n > FANOUT ? 2 : 1;
    int first = parts == 2 ? n / 2 : n;
    doc_store *p0 = inner_new(kids, first);
    doc_store *p1 = parts == 2 && p0 ? inner_new(kids + first, n - first) : nullptr;
    if (!p0 || (parts == 2 && !p1)) {
        if (p0) {
            p0->count = 0; /* its kids were never referenced by it */
            node_release(p0);
        }
        st->fail = DOC_NOMEM_ARRAY;
        return false;
    }
    for (int k = 0; k < n; k++)
        kids[k]->refs++;
    out[(*nout)++] = p0;
    if (p1)
        out[(*nout)++] = p1;
    return true;
}

static bool replace_in(edit_state *st, doc_store *node, uint64_t lo, uint64_t hi, bool with_fresh,
                       doc_store **out, int *nout);

/*
 * Replaces lines [lo, hi) of a leaf with the edit's new lines when
 * `with_fresh`, appending the new leaves to out. Since every key pushes
 * a snapshot that shares the leaf, each edit copies the leaf it changes.
 * In a leaf of more than twice EDIT_LEAF bytes, the lines around the
 * change go into a leaf of their own of about EDIT_LEAF bytes, and those
 * before and after into others: the first edit there copies the whole
 * leaf once, and the edits that follow near it copy only the small one.
 * A part before or after of less than half of EDIT_LEAF stays with the
 * lines around the change, so no new leaf is smaller than that unless
 * the whole leaf is.
 */
static bool replace_in_leaf(edit_state *st, doc_leaf *l, uint64_t lo, uint64_t hi, bool with_fresh,
                            doc_store **out, int *nout)
{
    const uint64_t lines = l->h.lines;
    uint64_t mid_lo = 0, mid_hi = lines; /* old lines that join the new ones */
    if (leaf_span_cost(l, 0, lines) > 2 * EDIT_LEAF) {
        const uint64_t half = EDIT_LEAF / 2;
        mid_lo = lo;
        while (mid_lo > 0 && leaf_span_cost(l, mid_lo, lo) < half)
            mid_lo--;
        if (leaf_span_cost(l, 0, mid_lo) < half)
            mid_lo = 0;
        mid_hi = hi;
        while (mid_hi < lines && leaf_span_cost(l, hi, mid_hi) < half)
            mid_hi++;
        if (leaf_span_cost(l, mid_hi, lines) < half)
            mid_hi = lines;
    }
    const int first = *nout;
    line_run runs[4] = {};
    int nr = 0;
    if (mid_lo > 0) {
        runs[0].leaf = l, runs[0].from = 0, runs[0].to = mid_lo;
        if (!pack_runs(st, runs, 1, out, nout))
            return false;
    }
    runs[nr].leaf = l, runs[nr].from = mid_lo, runs[nr].to = lo, nr++;
    if (with_fresh)
        for (int k = 0; k < st->nfresh; k++)
            runs[nr++] = st->fresh[k];
    runs[nr].leaf = l, runs[nr].from = hi, runs[nr].to = mid_hi, nr++;
    bool ok = pack_runs(st, runs, nr, out, nout);
    if (ok && mid_hi < lines) {
        line_run after = {};
        after.leaf = l, after.from = mid_hi, after.to = lines;
        ok = pack_runs(st, &after, 1, out, nout);
    }
    if (!ok) {
        for (int k = first; k < *nout; k++)
            node_release(out[k]);
        *nout = first;
    }
    return ok;
}

/*
 * The new children of an inner node: old kids [0, c1), the new nodes
 * made below, old kids (c2, count). New nodes that came out underfull are
 * merged with a neighbour; then the list is cut into nodes of at most
 * FANOUT children. Entries of the list are references the list holds.
 */
static bool rebuild_inner(edit_state *st, doc_inner *old, int c1, int c2, doc_store **made, int nmade,
                          doc_store **out, int *nout)
{
    doc_store *list[FANOUT + 2 * MAX_NEW];
    bool fresh[FANOUT + 2 * MAX_NEW];
    int n = 0;
    for (int k = 0; k < old->h.count; k++) {
        doc_store *kid = old->kid[k];
        if (k < c1 || k > c2) {
            kid->refs++;
            list[n] = kid, fresh[n] = false, n++;
        }
        if (k == c2)
            for (int m = 0; m < nmade; m++)
                list[n] = made[m], fresh[n] = true, n++;
    }
    bool ok = true;
    for (int i = 0; ok && i < n; i++) {
        if (!fresh[i] || !underfull(list[i]) || n < 2)
            continue;
        int x = i + 1 < n ? i : i - 1; /* merge x and x + 1 */
        doc_store *merged[MAX_NEW];
        int nm = 0;
        if (!merge_pair(st, list[x], list[x + 1], merged, &nm)) {
            ok = false;
            break;
        }
        node_release(list[x]);
        node_release(list[x + 1]);
        memmove(&list[x + nm], &list[x + 2], sizeof(list[0]) * (n - x - 2));
        memmove(&fresh[x + nm], &fresh[x + 2], sizeof(fresh[0]) * (n - x - 2));
        for (int m = 0; m < nm; m++)
            list[x + m] = merged[m], fresh[x + m] = false;
        n += nm - 2;
        /* The merge's output counts as settled: a leaf of two small
         * neighbours may still be small, which is fine. */
        i = x + nm - 1;
    }
    if (ok && n > 0) {
        int parts = (n + FANOUT - 1) / FANOUT;
        int made_parts = 0;
        for (int p = 0; p < parts; p++) {
            int from = n * p / parts, to = n * (p + 1) / parts;
            doc_store *in = inner_new(list + from, to - from);
            if (!in) {
                for (int k = 0; k < made_parts; k++) {
                    out[*nout + k]->count = 0;
                    node_release(out[*nout + k]);
                }
                st->fail = DOC_NOMEM_ARRAY;
                ok = false;
                break;
            }
            out[*nout + made_parts++] = in;
        }
        if (ok) {
            *nout += made_parts;
            return true;
        }
    }
    for (int k = 0; k < n; k++)
        node_release(list[k]);
    return ok;
}

/*
 * Replaces lines [lo, hi) of the subtree `node` with the edit's new lines when `with_fresh`.
 * Appends to out the nodes, of node's height, that take node's place
 * (none when nothing is left), holding one reference each.
 */
static bool replace_in(edit_state *st, doc_store *node, uint64_t lo, uint64_t hi, bool with_fresh,
                       doc_store **out, int *nout)
{
    if (node->height == 0)
        return replace_in_leaf(st, as_leaf(node), lo, hi, with_fresh, out, nout);
    doc_inner *in = as_inner(node);
    /* c1: the child holding line lo (the last one when lo is the end);
     * c2: the child holding line hi - 1, or c1 for a pure insertion. */
    int c1 = 0;
    uint64_t s1 = 0;
    while (c1 + 1 < node->count && lo >= s1 + in->kid[c1]->lines)
        s1 += in->kid[c1++]->lines;
    int c2 = c1;
    uint64_t s2 = s1;
    while (hi > lo && c2 + 1 < node->count && hi - 1 >= s2 + in->kid[c2]->lines)
        s2 += in->kid[c2++]->lines;
    doc_store *made[2 * MAX_NEW];
    int nmade = 0;
    if (c1 == c2) {
        if (!replace_in(st, in->kid[c1], lo - s1, hi - s1, with_fresh, made, &nmade))
            return false;
    } else {
        if (!replace_in(st, in->kid[c1], lo - s1, in->kid[c1]->lines, with_fresh, made, &nmade))
            return false;
        if (!replace_in(st, in->kid[c2], 0, hi - s2, false, made, &nmade)) {
            for (int k = 0; k < nmade; k++)
                node_release(made[k]);
            return false;
        }
    }
    return rebuild_inner(st, in, c1, c2, made, nmade, out, nout);
}

/* Runs the edit st on the document: on success the new tree is the
 * document; on failure nothing changed. */
static int edit_run(edit_state *st)
{
    doc_store *made[MAX_NEW];
    int nmade = 0;
    doc_store *old = ed.lines;
    if (!old) {
        line_run runs[2];
        for (int k = 0; k < st->nfresh; k++)
            runs[k] = st->fresh[k];
        if (!pack_runs(st, runs, st->nfresh, made, &nmade))
            return st->fail;
    } else if (!replace_in(st, old, st->a, st->b, true, made, &nmade)) {
        return st->fail;
    }
    /* One root: grow a level while there are several, drop levels of a
     * single child. */
    while (nmade > 1) {
        doc_store *root = inner_new(made, nmade);
        if (!root) {
            for (int k = 0; k < nmade; k++)
                node_release(made[k]);
            return DOC_NOMEM_ARRAY;
        }
        made[0] = root;
        nmade = 1;
    }
    doc_store *root = nmade ? made[0] : nullptr;
    while (root && root->height > 0 && root->count == 1) {
        doc_store *only = as_inner(root)->kid[0];
        only->refs++;
        node_release(root);
        root = only;
    }
    node_release(old);
    set_root(root);
    return DOC_OK;
}

/* Where a new short line made from a long one is gathered: one buffer
 * for each of the two new lines an edit can make. */
static char gather[2][PIECE_DEFAULT + 1];

/*
 * The new line an edit makes: a's bytes 0 .. h - 1, m bytes at mid, b's
 * bytes from t on. A line up to piece_limit() bytes is inline, its bytes
 * taken where they lie or, when a long line gives some, gathered in
 * `scratch`; a longer one is a new long line whose reference the run
 * holds. DOC_NOMEM_TEXT when it cannot be made.
 */
static int fresh_line(const line_src &a, uint64_t h, const char *mid, uint64_t m, const line_src &b, uint64_t t,
                      int flag, char *scratch, line_run *out)
{
    *out = line_run{};
    out->flag = flag;
    const uint64_t tail = b.size - t, total = h + m + tail;
    if (total > piece_limit())
        return build_long(a, h, mid, m, b, t, &out->ll);
    if (!a.ll && !b.ll) {
        out->p[0] = a.chars, out->n[0] = h;
        out->p[1] = mid, out->n[1] = m;
        out->p[2] = tail ? b.chars + t : nullptr, out->n[2] = tail;
        return DOC_OK;
    }
    src_read(a, 0, h, scratch);
    if (m)
        memcpy(scratch + h, mid, m);
    src_read(b, t, tail, scratch + h + m);
    out->p[0] = scratch, out->n[0] = total;
    return DOC_OK;
}

/* Runs the edit and gives up its references to the new long lines (the
 * leaves took their own). */
static int edit_finish(edit_state *st)
{
    int r = edit_run(st);
    for (int k = 0; k < st->nfresh; k++)
        if (st->fresh[k].ll)
            ll_release(st->fresh[k].ll);
    return r;
}

/* The right edge of the tree the last append went into. It is still the
 * edge, every node on it unshared, while the document has the same root
 * with one reference and no change was counted since (every change of
 * shape goes through set_root; a snapshot takes a reference to the
 * root): the next append then skips the walk down the edge. */
static struct {
    const doc_store *root;
    uint64_t edits;
    int depth; /* 0: the document has no lines */
    doc_store *path[64];
} append_edge;

/* Makes append_edge the document's right edge, walking down to it unless
 * the last append left it so. False when a node on it is shared: then the
 * tree may not be changed in place. */
static bool append_edge_find()
{
    if (ed.lines && append_edge.root == ed.lines && append_edge.edits == edit_count && ed.lines->refs == 1)
        return true;
    append_edge.root = nullptr;
    int depth = 0;
    for (doc_store *n = ed.lines; n; n = n->height ? as_inner(n)->kid[n->count - 1] : nullptr) {
        if (n->refs != 1)
            return false;
        append_edge.path[depth++] = n;
    }
    append_edge.root = ed.lines;
    append_edge.edits = edit_count;
    append_edge.depth = depth;
    return true;
}

/* The last leaf of the edge, or null for a document without lines. */
static doc_leaf *append_edge_leaf()
{
    return append_edge.depth ? as_leaf(append_edge.path[append_edge.depth - 1]) : nullptr;
}

/* Counts `lines` lines of `bytes` text bytes, just written into the edge's
 * last leaf (whose own counts the writer keeps), in every node above it,
 * and counts the change. */
static void append_edge_count(uint64_t lines, uint64_t bytes)
{
    for (int k = 0; k < append_edge.depth - 1; k++) {
        append_edge.path[k]->lines += lines;
        append_edge.path[k]->bytes += bytes;
    }
    set_root(ed.lines);
    append_edge.edits = edit_count;
}

/* Hangs a new empty full-size leaf at the end of the edge: the lowest node
 * on it with a free slot takes a new chain down to the leaf; with none,
 * the root gets a parent. A document without lines gets a first leaf,
 * allocated alone so that a small file takes no slab. The caller puts a
 * line into the leaf at once, since no leaf stays empty. DOC_OK, or
 * DOC_NOMEM_TEXT / DOC_NOMEM_ARRAY with the tree unchanged. */
static int append_edge_grow()
{
    doc_store **path = append_edge.path;
    int depth = append_edge.depth;
    if (depth == 0) {
        doc_leaf *first = leaf_new(LEAF_BLOCK);
        if (!first)
            return DOC_NOMEM_TEXT;
        set_root(&first->h);
        path[0] = ed.lines;
        depth = 1;
    } else {
        int at = depth - 2;
        while (at >= 0 && path[at]->count == FANOUT)
            at--;
        int chain = at >= 0 ? depth - 2 - at : depth - 1;
        doc_leaf *leaf = leaf_new(LEAF_BLOCK, true);
        if (!leaf)
            return DOC_NOMEM_TEXT;
        doc_store *top = &leaf->h;
        for (int k = 0; k < chain; k++) {
            doc_store *up = inner_new(&top, 1);
            if (!up) {
                node_release(top);
                return DOC_NOMEM_ARRAY;
            }
            top = up;
        }
        if (at < 0) {
            doc_store *pair[2] = {ed.lines, top};
            doc_store *root = inner_new(pair, 2);
            if (!root) {
                node_release(top);
                return DOC_NOMEM_ARRAY;
            }
            cache_root = nullptr;
            set_root(root);
            path[0] = root;
            depth = 1;
        } else {
            as_inner(path[at])->kid[path[at]->count++] = top;
            set_root(ed.lines);
            depth = at + 1;
        }
        /* The new edge runs down the last child of each node. */
        for (doc_store *m = path[depth - 1]; m->height; m = path[depth - 1])
            path[depth++] = as_inner(m)->kid[m->count - 1];
    }
    append_edge.root = ed.lines;
    append_edge.edits = edit_count;
    append_edge.depth = depth;
    return DOC_OK;
}

/* The one edit that may change a tree in place: a line appended to a tree
 * nothing shares, going into the last leaf when it has room, or into a
 * fresh full-size leaf hung on the right edge. False when the tree does
 * not allow it (nothing changed); DOC_NOMEM_* in *result on failure. */
static bool append_in_place(const char *bytes, uint64_t len, int *result)
{
    if (line_cost(len) + sizeof(doc_leaf) > LEAF_BLOCK || !append_edge_find())
        return false;
    const char *p[3] = {bytes, nullptr, nullptr};
    const uint64_t n[3] = {len, 0, 0};
    doc_leaf *last = append_edge_leaf();
    if (!last || leaf_room(last) < line_cost(len)) {
        *result = append_edge_grow();
        if (*result != DOC_OK)
            return true;
        last = append_edge_leaf();
    }
    leaf_push(last, p, n, 0);
    append_edge_count(1, len);
    *result = DOC_OK;
    return true;
}

/*
 * Finding the line feeds of a loaded block in order. Lines of source text
 * are short (some 40 bytes), so one memchr call per line costs more in
 * calls than in looking: the bytes are compared 64 at a time instead, into
 * a mask of the line feeds among them, and each line end is the lowest bit
 * left in the mask.
 */

/* Bit k set when p[k] is a line feed, for the first `avail` (< 64) bytes. */
static uint64_t lf_mask_tail(const char *p, size_t avail)
{
    uint64_t m = 0;
    for (size_t k = 0; k < avail; k++)
        m |= static_cast<uint64_t>(p[k] == '\n') << k;
    return m;
}

/* Bit k set when p[k] is a line feed, for the first `avail` bytes (all 64
 * when there are as many). */
static inline uint64_t lf_mask(const char *p, size_t avail)
{
    if (avail < 64)
        return lf_mask_tail(p, avail);
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i *v = reinterpret_cast<const __m128i *>(p);
    uint64_t m0 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v), lf)));
    uint64_t m1 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 1), lf)));
    uint64_t m2 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 2), lf)));
    uint64_t m3 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 3), lf)));
    return m0 | m1 << 16 | m2 << 32 | m3 << 48;
#else
    uint64_t m = 0;
    for (size_t k = 0; k < 64; k++)
        m |= static_cast<uint64_t>(p[k] == '\n') << k;
    return m;
#endif
}

/* Copies n bytes of whole lines, each line feed becoming the NUL that
 * ends its line in a leaf. */
static void copy_lines_text(char *to, const char *from, uint64_t n)
{
    uint64_t k = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; k + 16 <= n; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), _mm_andnot_si128(_mm_cmpeq_epi8(v, lf), v));
    }
#endif
    for (; k < n; k++)
        to[k] = from[k] == '\n' ? '\0' : from[k];
}

/*
 * A leaf being filled by doc_append_lines. Accepted lines get their
 * entries at once, but their bytes are copied when the leaf is closed, in
 * runs as long as the source allows: a run breaks only where carriage
 * returns before a line feed are left out. Each line feed copied becomes
 * its line's NUL. It is passed by value, so that the fill loop keeps it
 * in registers.
 */
struct leaf_fill {
    doc_leaf *leaf;
    leaf_entry *ent;     /* the next line's entry */
    uint64_t room;       /* bytes still free */
    uint64_t used;       /* the leaf's text size with the accepted lines */
    uint64_t lines;      /* lines accepted so far */
    uint64_t bytes;      /* their text bytes */
    const char *run;     /* the first source byte not copied yet */
    uint64_t run_to;     /* where in the leaf's text it goes */
};

static leaf_fill leaf_fill_start(doc_leaf *l, const char *from)
{
    if (!l)
        return leaf_fill{nullptr, nullptr, 0, 0, 0, 0, from, 0};
    return leaf_fill{l, leaf_ent(l, l->h.lines), leaf_room(l), l->used, 0, 0, from, l->used};
}

/* Copies the last run (up to and with the line feed at `end` - 1) and
 * counts the accepted lines in the leaf and the tree. */
static void leaf_fill_close(const leaf_fill f, const char *end)
{
    doc_leaf *l = f.leaf;
    if (!l || f.lines == 0)
        return;
    copy_lines_text(leaf_text(l) + f.run_to, f.run, static_cast<uint64_t>(end - f.run));
    l->used = f.used;
    l->h.lines += f.lines;
    l->h.bytes += f.bytes;
    append_edge_count(f.lines, f.bytes);
}

size_t doc_append_lines(const char *bytes, size_t n, int *result)
{
    *result = DOC_OK;
    if (!append_edge_find())
        return 0;
    populator.wanted = true;
    const uint64_t longest = piece_limit();
    /* Lines that may still be added before the document has INT_MAX. */
    uint64_t may_add = static_cast<uint64_t>(INT32_MAX - ed.line_count);
    leaf_fill f = leaf_fill_start(append_edge_leaf(), bytes);
    size_t pos = 0;   /* where the next line starts */
    size_t block = 0; /* where the bytes of `mask` start */
    uint64_t mask = lf_mask(bytes, n);
    for (;;) {
        if (mask == 0) {
            if (n - block <= 64)
                break;
            block += 64;
            mask = lf_mask(bytes + block, n - block);
            continue;
        }
        const size_t lf = block + static_cast<size_t>(__builtin_ctzll(mask));
        mask &= mask - 1;
        size_t end = lf;
        while (end > pos && bytes[end - 1] == '\r')
            end--;
        const uint64_t len = end - pos;
        if (len > longest || may_add == 0)
            break;
        if (line_cost(len) > f.room) {
            leaf_fill_close(f, bytes + pos);
            *result = append_edge_grow();
            if (*result != DOC_OK)
                return pos;
            f = leaf_fill_start(append_edge_leaf(), bytes + pos);
        }
        /* The line's entry; its bytes go with the run they belong to. */
        *f.ent-- = static_cast<leaf_entry>(f.used);
        if (end != lf) {
            const uint64_t k = static_cast<uint64_t>(bytes + end - f.run);
            copy_lines_text(leaf_text(f.leaf) + f.run_to, f.run, k);
            f.run = bytes + lf;
            f.run_to += k;
        }
        f.used += len + 1;
        f.room -= line_cost(len);
        f.lines++;
        f.bytes += len;
        may_add--;
        pos = lf + 1;
    }
    leaf_fill_close(f, bytes + pos);
    return pos;
}

int doc_insert_line(int at, const char *bytes, uint64_t len)
{
    if (at < 0 || at > ed.line_count)
        return DOC_BAD_POSITION;
    if (ed.line_count == INT32_MAX || len > DOC_LINE_MAX)
        return DOC_TOO_LARGE;
    int result;
    if (at == ed.line_count && len <= piece_limit() && append_in_place(bytes, len, &result))
        return result;
    edit_state st{};
    st.a = st.b = static_cast<uint64_t>(at);
    if (int r = fresh_line(no_src, 0, bytes, len, no_src, 0, 0, gather[0], &st.fresh[0]))
        return r;
    st.nfresh = 1;
    return edit_finish(&st);
}

int doc_split_line(int i, uint64_t at)
{
    line_src s;
    int flag;
    if (!line_at(i, &s, &flag) || at > s.size)
        return DOC_BAD_POSITION;
    if (ed.line_count == INT32_MAX)
        return DOC_TOO_LARGE;
    edit_state st{};
    if (at == s.size) {
        /* Line i stays as it is, highlighting and all. */
        st.a = st.b = static_cast<uint64_t>(i) + 1;
    } else {
        st.a = static_cast<uint64_t>(i);
        st.b = st.a + 1;
        if (int r = fresh_line(s, at, nullptr, 0, no_src, 0, flag, gather[0], &st.fresh[0]))
            return r;
        st.nfresh = 1;
    }
    if (int r = fresh_line(no_src, 0, nullptr, 0, s, at, 0, gather[1], &st.fresh[st.nfresh])) {
        if (st.nfresh && st.fresh[0].ll)
            ll_release(st.fresh[0].ll);
        return r;
    }
    st.nfresh++;
    return edit_finish(&st);
}

int doc_splice(int i, uint64_t at, uint64_t remove, const char *bytes, uint64_t add)
{
    line_src s;
    int flag;
    if (!line_at(i, &s, &flag) || at > s.size || remove > s.size - at)
        return DOC_BAD_POSITION;
    if (add > DOC_LINE_MAX || s.size - remove + add > DOC_LINE_MAX)
        return DOC_TOO_LARGE;
    edit_state st{};
    st.a = static_cast<uint64_t>(i);
    st.b = st.a + 1;
    if (int r = fresh_line(s, at, bytes, add, s, at + remove, flag, gather[0], &st.fresh[0]))
        return r;
    st.nfresh = 1;
    return edit_finish(&st);
}

int doc_remove_lines(int at, int count)
{
    if (count <= 0)
        return DOC_OK;
    if (at < 0 || at > ed.line_count - count)
        return DOC_BAD_POSITION;
    edit_state st{};
    st.a = static_cast<uint64_t>(at);
    st.b = st.a + static_cast<uint64_t>(count);
    return edit_run(&st);
}

int doc_merge_lines(int first, uint64_t head_len, int last, uint64_t tail_from)
{
    line_src a, b;
    int flag;
    if (!line_at(first, &a, &flag) || !line_at(last, &b, nullptr) || last < first || head_len > a.size
        || tail_from > b.size || (first == last && head_len > tail_from))
        return DOC_BAD_POSITION;
    if (head_len + (b.size - tail_from) > DOC_LINE_MAX)
        return DOC_TOO_LARGE;
    edit_state st{};
    st.a = static_cast<uint64_t>(first);
    st.b = static_cast<uint64_t>(last) + 1;
    if (int r = fresh_line(a, head_len, nullptr, 0, b, tail_from, flag, gather[0], &st.fresh[0]))
        return r;
    st.nfresh = 1;
    return edit_finish(&st);
}

/* ---- reading by leaves ----------------------------------------------- */

/* Where the bytes on both sides of a cut between two pieces are gathered
 * to find an occurrence that spans it. */
static char straddle_buffer[1 << 16];

/* Whether the pattern occurs at byte `from` of a long line. */
static bool ll_matches(long_line *l, uint64_t from, const char *pattern, size_t len)
{
    char part[256];
    for (size_t done = 0; done < len;) {
        size_t n = len - done < sizeof part ? len - done : sizeof part;
        ll_read(l, from + done, n, part);
        if (memcmp(part, pattern + done, n) != 0)
            return false;
        done += n;
    }
    return true;
}

/* The first occurrence in a long line, searched up to its first NUL,
 * piece by piece: before the occurrences inside a piece come those that
 * span the cut in front of it. */
static bool ll_search(long_line *l, const char *pattern, size_t len, uint64_t *at)
{
    uint64_t limit = l->bytes; /* the first NUL, once seen */
    piece_pos p = ll_find(l, 0);
    do {
        piece_blk *b = ll_piece(l, p);
        if (p.start >= limit)
            break;
        uint64_t vis = b->size;
        if (const char *z = static_cast<const char *>(memchr(piece_chars(b), '\0', vis))) {
            vis = static_cast<uint64_t>(z - piece_chars(b));
            limit = p.start + vis;
        }
        if (p.start > 0 && len > 1) {
            uint64_t from = p.start >= len - 1 ? p.start - (len - 1) : 0;
            uint64_t to = limit - p.start > len - 1 ? p.start + len - 1 : limit;
            if (to - from <= sizeof straddle_buffer) {
                ll_read(l, from, to - from, straddle_buffer);
                const char *hit = static_cast<const char *>(memmem(straddle_buffer, to - from, pattern, len));
                if (hit) {
                    *at = from + static_cast<uint64_t>(hit - straddle_buffer);
                    return true;
                }
            } else {
                for (uint64_t c = from; c < p.start && c + len <= limit; c++)
                    if (ll_matches(l, c, pattern, len)) {
                        *at = c;
                        return true;
                    }
            }
        }
        if (const char *hit = byte_find(piece_chars(b), vis, pattern, len)) {
            *at = p.start + static_cast<uint64_t>(hit - piece_chars(b));
            return true;
        }
    } while (ll_next(l, &p));
    return false;
}

/* Line by line through a leaf holding long lines: lines j .. end_j. */
static bool leaf_search_lines(doc_leaf *l, uint64_t j, uint64_t end_j, const char *pattern, size_t len,
                              uint64_t *line, uint64_t *at)
{
    for (; j <= end_j; j++) {
        line_src s = leaf_src(l, j);
        if (s.ll) {
            if (ll_search(s.ll, pattern, len, at)) {
                *line = j;
                return true;
            }
            continue;
        }
        const char *z = static_cast<const char *>(memchr(s.chars, '\0', s.size));
        size_t vis = z ? static_cast<size_t>(z - s.chars) : s.size;
        if (const char *hit = byte_find(s.chars, vis, pattern, len)) {
            *at = static_cast<uint64_t>(hit - s.chars);
            *line = j;
            return true;
        }
    }
    return false;
}

int64_t doc_search(int first, int last, const char *pattern, size_t len, uint64_t *at)
{
    if (!ed.lines || len == 0 || first < 0 || last >= ed.line_count || first > last)
        return -1;
    uint64_t i = static_cast<uint64_t>(first);
    const uint64_t stop = static_cast<uint64_t>(last);
    while (i <= stop) {
        uint64_t base;
        doc_leaf *l = find_leaf(ed.lines, i, &base);
        uint64_t end_line = base + l->h.lines - 1 < stop ? base + l->h.lines - 1 : stop;
        if (l->longs > 0) {
            /* A long line's text in the leaf is a pointer, not its bytes. */
            uint64_t j;
            if (leaf_search_lines(l, i - base, end_line - base, pattern, len, &j, at))
                return static_cast<int64_t>(base + j);
            i = end_line + 1;
            continue;
        }
        /* The lines i .. end_line lie back to back in this leaf, each
         * ended by its NUL, which no occurrence can contain. */
        const char *from = leaf_text(l) + leaf_off(l, i - base);
        const char *limit = leaf_text(l) + leaf_off(l, end_line - base + 1) - 1;
        while (from < limit) {
            const char *hit = byte_find(from, static_cast<size_t>(limit - from), pattern, len);
            if (!hit)
                break;
            /* The line holding the hit: entries run in text order. */
            uint64_t a = i - base, b = end_line - base;
            while (a < b) {
                uint64_t mid = a + (b - a + 1) / 2;
                if (leaf_text(l) + leaf_off(l, mid) <= hit)
                    a = mid;
                else
                    b = mid - 1;
            }
            const text_line ln = leaf_line(l, a);
            /* A NUL byte inside a line ends the part that can match. */
            if (!memchr(ln.chars, '\0', static_cast<size_t>(hit - ln.chars))) {
                *at = static_cast<uint64_t>(hit - ln.chars);
                return static_cast<int64_t>(base + a);
            }
            from = ln.chars + ln.size + 1;
        }
        i = end_line + 1;
    }
    return -1;
}

/* Where doc_write_fd gathers text for one write. Static, so that the
 * emergency copy works without the heap. */
static char write_buffer[1 << 20];

/* The end k of the longest run of whole lines j .. k - 1 of a leaf whose
 * text, a NUL after each line, fits in `room` bytes (j when not even
 * line j does). */
static uint64_t leaf_lines_fitting(doc_leaf *l, uint64_t j, uint64_t room)
{
    const uint64_t from = leaf_off(l, j);
    if (l->used - from <= room)
        return l->h.lines;
    uint64_t lo = j, hi = l->h.lines; /* line lo fits as an end, hi does not */
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (leaf_off(l, mid) - from <= room)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

/* doc_read_text over the tree under `root`: the document's or a
 * snapshot's. */
static size_t read_text(doc_store *root, doc_read_pos *pos, char *out, size_t cap)
{
    size_t used = 0;
    const uint64_t n = root ? root->lines : 0;
    while (pos->line < n && used < cap) {
        uint64_t base;
        doc_leaf *l = find_leaf(root, pos->line, &base);
        uint64_t j = pos->line - base;
        /* The leaf's text from line j on is the lines with a NUL after
         * each: as many whole lines as fit are copied in one go, and the
         * NULs that end them become line feeds. */
        const uint64_t take = pos->offset == 0 && l->longs == 0 ? leaf_lines_fitting(l, j, cap - used) : j;
        if (take > j) {
            const uint64_t from = leaf_off(l, j);
            const size_t n = static_cast<size_t>(leaf_off(l, take) - from);
            memcpy(out + used, leaf_text(l) + from, n);
            /* The NUL ending line k lies just before line k + 1. */
            for (uint64_t k = j + 1; k <= take; k++)
                out[used + static_cast<size_t>(leaf_off(l, k) - 1 - from)] = '\n';
            used += n;
            pos->line = base + take;
            continue;
        }
        /* One line alone: held in pieces, the rest of a line begun
         * before, or one that does not fit whole (copied in part). */
        const line_src r = leaf_src(l, j);
        uint64_t left = r.size - pos->offset;
        size_t room = cap - used;
        if (left + 1 > room) {
            size_t part = static_cast<size_t>(left < room ? left : room);
            src_read(r, pos->offset, part, out + used);
            pos->offset += part;
            return used + part;
        }
        src_read(r, pos->offset, left, out + used);
        used += static_cast<size_t>(left);
        out[used++] = '\n';
        pos->line++;
        pos->offset = 0;
    }
    return used;
}

size_t doc_read_text(doc_read_pos *pos, char *out, size_t cap)
{
    return read_text(ed.lines, pos, out, cap);
}

size_t doc_snapshot_read_text(const undo_snapshot *slot, doc_read_pos *pos, char *out, size_t cap)
{
    return read_text(slot->lines, pos, out, cap);
}

/* Text bytes of lines 0 .. i - 1 of the tree under root (i <= its lines),
 * summed from the counts the nodes keep: no leaf is read. */
static uint64_t bytes_before(const doc_store *root, uint64_t i)
{
    uint64_t sum = 0;
    const doc_store *n = root;
    while (n && i > 0 && n->height > 0) {
        const doc_inner *in = reinterpret_cast<const doc_inner *>(n);
        int k = 0;
        while (k + 1 < n->count && i >= in->kid[k]->lines) {
            i -= in->kid[k]->lines;
            sum += in->kid[k]->bytes;
            k++;
        }
        n = in->kid[k];
    }
    if (n && i > 0) {
        doc_leaf *l = as_leaf(const_cast<doc_store *>(n));
        for (uint64_t j = 0; j < i; j++)
            sum += leaf_src(l, j).size;
    }
    return sum;
}

uint64_t doc_text_offset(int line, uint64_t col)
{
    const uint64_t n = ed.lines ? ed.lines->lines : 0;
    if (line < 0)
        return 0;
    uint64_t i = static_cast<uint64_t>(line);
    if (i >= n)
        return (n ? ed.lines->bytes : 0) + n;
    uint64_t size = doc_line(line).size;
    return bytes_before(ed.lines, i) + i + (col < size ? col : size);
}

int doc_write_fd(int fd)
{
    doc_read_pos pos = {0, 0};
    while (size_t n = doc_read_text(&pos, write_buffer, sizeof write_buffer)) {
        if (int err = write_all(fd, write_buffer, n))
            return err;
    }
    return 0;
}

/* ---- snapshots ------------------------------------------------------- */

int doc_store_capture(undo_snapshot *slot)
{
    if (ed.lines)
        ed.lines->refs++;
    slot->lines = ed.lines;
    return DOC_OK;
}

void doc_store_release(undo_snapshot *slot)
{
    node_release(slot->lines);
    slot->lines = nullptr;
}

int doc_store_restore(const undo_snapshot *slot)
{
    /* The snapshot's reference is taken before the document's is given
     * up, so a node both hold is never freed on the way. */
    doc_store *root = slot->lines;
    if (root)
        root->refs++;
    release_live();
    set_root(root);
    return DOC_OK;
}

/* Lines at the start that trees a and b hold as the same nodes: the
 * subtrees both share, up to the first pair of nodes that differ. */
static uint64_t shared_prefix(const doc_store *a, const doc_store *b)
{
    if (!a || !b)
        return 0;
    if (a == b)
        return a->lines;
    if (a->height != b->height)
        return 0;
    if (a->height == 0)
        return 0;
    const doc_inner *x = reinterpret_cast<const doc_inner *>(a);
    const doc_inner *y = reinterpret_cast<const doc_inner *>(b);
    uint64_t lines = 0;
    for (int k = 0; k < a->count && k < b->count; k++) {
        if (x->kid[k] != y->kid[k])
            return lines + shared_prefix(x->kid[k], y->kid[k]);
        lines += x->kid[k]->lines;
    }
    return lines;
}

/* Whether line j of leaf x and line k of leaf y are the same: the same
 * bytes (for lines in pieces, the same long line) and the same flags. */
static bool leaf_lines_same(doc_leaf *x, uint64_t j, doc_leaf *y, uint64_t k)
{
    if ((*leaf_ent(x, j) & ~ENTRY_OFF) != (*leaf_ent(y, k) & ~ENTRY_OFF))
        return false;
    const uint64_t from_x = leaf_off(x, j), from_y = leaf_off(y, k);
    const uint64_t size = leaf_off(x, j + 1) - from_x;
    return size == leaf_off(y, k + 1) - from_y &&
           memcmp(leaf_text(x) + from_x, leaf_text(y) + from_y, static_cast<size_t>(size)) == 0;
}

/* Goes on from line `line`, where the nodes of trees a and b stopped
 * matching one for one: an edit copies the lines before the one it
 * changes into its new leaf, and one that merged or split inner nodes,
 * or cut a leaf in parts, leaves the nodes around it different while the
 * lines in them are the same. Leaves both trees hold at the same line are
 * skipped whole; other lines are compared until the first that differs,
 * so that the highlighter need not follow the same lines again. */
static uint64_t shared_prefix_from(doc_store *a, doc_store *b, uint64_t line)
{
    const uint64_t end = std::min(a->lines, b->lines);
    while (line < end) {
        uint64_t base_a, base_b;
        doc_leaf *x = find_leaf(a, line, &base_a);
        doc_leaf *y = find_leaf(b, line, &base_b);
        if (x == y && base_a == base_b) {
            line = base_a + x->h.lines;
            continue;
        }
        for (uint64_t j = line - base_a, k = line - base_b; j < x->h.lines && k < y->h.lines; j++, k++) {
            if (!leaf_lines_same(x, j, y, k))
                return line;
            line++;
        }
    }
    return end;
}

int doc_store_shared_lines(const undo_snapshot *slot)
{
    if (!ed.lines || !slot->lines)
        return 0;
    return static_cast<int>(shared_prefix_from(ed.lines, slot->lines, shared_prefix(ed.lines, slot->lines)));
}

/* ---- invariants ------------------------------------------------------ */

static const char *check_node(const doc_store *n, int height, bool is_root, size_t *bytes_seen)
{
    if (n->refs == 0)
        return "a node in the tree has no references";
    if (n->height != height)
        return "leaves at different depths";
    if (n->lines == 0)
        return "an empty node in the tree";
    if (n->height == 0) {
        doc_leaf *l = as_leaf(const_cast<doc_store *>(n));
        if (n->count != 0 || l->block % 8 != 0)
            return "a leaf header is damaged";
        if (sizeof(doc_leaf) + l->used + l->h.lines * sizeof(leaf_entry) > l->block)
            return "a leaf's text runs into its entries";
        if (leaf_off(l, 0) != 0)
            return "a leaf's first line does not start its text";
        uint64_t bytes = 0, longs = 0;
        for (uint64_t j = 0; j < n->lines; j++) {
            /* Each line takes at least its NUL, up to where the next starts. */
            if (leaf_off(l, j + 1) <= leaf_off(l, j))
                return "a leaf's lines are not in text order";
            if (leaf_text(l)[leaf_off(l, j + 1) - 1] != '\0')
                return "a line is not NUL-ended at its size";
            line_src r = leaf_src(l, j);
            if (r.ll) {
                if (leaf_off(l, j + 1) - leaf_off(l, j) != LONG_TEXT + 1)
                    return "a long line's entry is damaged";
                if (const char *e = ll_check(r.ll))
                    return e;
                longs++;
            } else if (r.size > PIECE_DEFAULT) {
                return "an inline line is longer than a piece";
            }
            bytes += r.size;
        }
        if (bytes != n->bytes)
            return "a leaf's byte count is wrong";
        if (longs != l->longs)
            return "a leaf's count of long lines is wrong";
        *bytes_seen += l->block;
        return nullptr;
    }
    if (n->count < (is_root ? 2 : 1) || n->count > FANOUT)
        return "an inner node has a wrong number of children";
    const doc_inner *in = reinterpret_cast<const doc_inner *>(n);
    uint64_t lines = 0, bytes = 0;
    for (int k = 0; k < n->count; k++) {
        if (const char *e = check_node(in->kid[k], height - 1, false, bytes_seen))
            return e;
        lines += in->kid[k]->lines;
        bytes += in->kid[k]->bytes;
    }
    if (lines != n->lines || bytes != n->bytes)
        return "an inner node's counts are not its children's sum";
    *bytes_seen += sizeof(doc_inner);
    return nullptr;
}

const char *doc_store_check()
{
    if (!ed.lines)
        return ed.line_count == 0 ? nullptr : "lines counted without a tree";
    if (ed.lines->lines != static_cast<uint64_t>(ed.line_count))
        return "the line count does not match the tree";
    size_t seen = 0;
    if (const char *e = check_node(ed.lines, ed.lines->height, true, &seen))
        return e;
    if (seen > store_bytes)
        return "the tree holds more bytes than were counted";
    return nullptr;
}
