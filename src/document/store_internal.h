/*
 * store_internal.h - what the parts of the line store share: the document's
 * lines as a persistent balanced tree of text leaves, shared with the undo history.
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
 * for (see highlight_flags.cpp), and the lines a restored snapshot shares
 * with the document before it carry the document's flags, which are right
 * for them. An edit copies the flags of the lines it keeps.
 *
 * Failures. An edit allocates every node, long line, chunk and piece it
 * needs before the document changes; if one allocation fails, what was
 * made so far is released (which gives back the references it took to
 * shared chunks and pieces) and the document is exactly as it was.
 *
 * The parts: store_piece.cpp (lines held in pieces), store_cut.cpp
 * (cutting an edited stretch into pieces), store_leaf.cpp (leaves and the
 * slabs they come from), store_tree.cpp (inner nodes, references, lookup,
 * the document's root), store_rebuild.cpp (replacing lines by path
 * copying), store_edit.cpp (the line edits), store_append.cpp (appending
 * in place while a file loads), store_bulk.cpp (whole lines put in
 * at once, as a paste does), store_read.cpp (search and reading by
 * leaves), store_flags.cpp (following the open-comment flags a leaf at
 * a time), store_snapshot.cpp (undo snapshots), store_check.cpp
 * (invariants).
 */
#pragma once

#include "document.h"
#include "utf8.h"
#include "zalloc.h"

#include <algorithm>
#include <cstring>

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

static inline void copy_bytes(char *to, const char *from, uint64_t n)
{
    while (n > COPY_BLOCK) {
        memcpy(to, from, COPY_BLOCK);
        to += COPY_BLOCK, from += COPY_BLOCK, n -= COPY_BLOCK;
    }
    memcpy(to, from, n);
}

/* Bytes every node of every tree takes at the moment. */
extern size_t store_bytes;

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

/* A run of up to CHUNK consecutive pieces of a line. The notes are the
 * highlighter's and the columns reader's (document.h), written in place
 * like a piece's. */
struct piece_chunk {
    uint32_t refs;
    uint32_t count;
    uint64_t bytes;
    uint64_t end[CHUNK]; /* end[j]: bytes of pieces 0 .. j */
    piece_blk *piece[CHUNK];
    chunk_hl_note hl;
    piece_note note; /* the columns reader's, like a piece's */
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

static inline char *piece_chars(piece_blk *p)
{
    return reinterpret_cast<char *>(p + 1);
}

static inline uint64_t piece_block(uint64_t size)
{
    return (sizeof(piece_blk) + size + 1 + 7) & ~uint64_t(7);
}

static inline uint64_t *ll_end(long_line *l)
{
    return reinterpret_cast<uint64_t *>(l + 1);
}

static inline piece_chunk **ll_chunk(long_line *l)
{
    return reinterpret_cast<piece_chunk **>(ll_end(l) + l->cap);
}

static inline uint64_t ll_block(uint64_t cap)
{
    return sizeof(long_line) + cap * (sizeof(uint64_t) + sizeof(piece_chunk *));
}

/* Appends a piece to a chunk with room, taking over the caller's reference. */
static inline void chunk_push(piece_chunk *c, piece_blk *p)
{
    c->bytes += p->size;
    c->end[c->count] = c->bytes;
    c->piece[c->count++] = p;
}

/* A place in a long line: chunk c, its piece j, starting at byte `start`. */
struct piece_pos {
    uint32_t c, j;
    uint64_t start;
};

static inline piece_blk *ll_piece(long_line *l, piece_pos p)
{
    return ll_chunk(l)[p.c]->piece[p.j];
}

static inline bool ll_next(long_line *l, piece_pos *p)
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

static inline bool ll_prev(long_line *l, piece_pos *p)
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

/* A line as an edit reads it: inline bytes, or a long line. */
struct line_src {
    const char *chars; /* null for a long line */
    uint64_t size;
    long_line *ll;
};

static const line_src no_src = {nullptr, 0, nullptr};

/* ---- leaves: reading a leaf's lines -------------------------------- */

static inline doc_leaf *as_leaf(doc_store *n)
{
    return reinterpret_cast<doc_leaf *>(n);
}

static inline doc_inner *as_inner(doc_store *n)
{
    return reinterpret_cast<doc_inner *>(n);
}

static inline char *leaf_text(doc_leaf *l)
{
    return reinterpret_cast<char *>(l + 1);
}

/* Entry j of a leaf (0 is its first line). */
static inline leaf_entry *leaf_ent(doc_leaf *l, uint64_t j)
{
    return reinterpret_cast<leaf_entry *>(reinterpret_cast<char *>(l) + l->block) - 1 - j;
}

/* Offset in the leaf's text where line j starts; the leaf's text size for
 * j == lines. */
static inline uint64_t leaf_off(doc_leaf *l, uint64_t j)
{
    return j < l->h.lines ? *leaf_ent(l, j) & ENTRY_OFF : l->used;
}

/* The long line line j of a leaf is, or null for an inline line. */
static inline long_line *leaf_long(doc_leaf *l, uint64_t j)
{
    leaf_entry e = *leaf_ent(l, j);
    if (!(e & ENTRY_LONG))
        return nullptr;
    long_line *ll;
    memcpy(&ll, leaf_text(l) + (e & ENTRY_OFF), sizeof ll);
    return ll;
}

/* Line j of a leaf; a long line by its first piece. */
static inline text_line leaf_line(doc_leaf *l, uint64_t j)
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

static inline line_src leaf_src(doc_leaf *l, uint64_t j)
{
    if (long_line *ll = leaf_long(l, j))
        return line_src{nullptr, ll->bytes, ll};
    uint64_t from = leaf_off(l, j);
    return line_src{leaf_text(l) + from, leaf_off(l, j + 1) - from - 1, nullptr};
}

/* Free bytes between the text and the entries. */
static inline uint64_t leaf_room(doc_leaf *l)
{
    return l->block - sizeof(doc_leaf) - l->used - l->h.lines * sizeof(leaf_entry);
}

static inline uint64_t round8(uint64_t n)
{
    return (n + 7) & ~uint64_t(7);
}

/* Bytes a line of `size` bytes takes in a leaf. */
static inline uint64_t line_cost(uint64_t size)
{
    return size + 1 + sizeof(leaf_entry);
}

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
    /* Leaves of whole new lines, already packed, that a bulk insertion
     * puts in place of lines [a, b) - lines of one leaf, which the new
     * leaves hold too - instead of fresh lines; the tree takes a
     * reference of its own to each. */
    doc_store *const *bulk;
    int nbulk;
    int fail; /* DOC_OK until an allocation fails */
};

/* Leaves one bulk insertion packs at most: with the two parts of the
 * leaf it goes into, one level of the edit makes at most MAX_NEW nodes. */
enum { BULK_LEAVES = MAX_NEW - 2 };
static_assert(uint64_t(BULK_LEAVES) * LEAF_BLOCK <= DOC_INSERT_LINES_MAX, "a bulk insertion's text fits its limit");

/* ---- lines held in pieces (store_piece.cpp, store_cut.cpp) ---------- */

/* Lines longer than this are held in pieces of at most this many bytes. */
uint64_t piece_limit();
/* A piece of `size` bytes for the caller to fill, NUL already after them. */
piece_blk *piece_new(uint64_t size);
piece_chunk *chunk_new();
long_line *ll_new(uint64_t cap);
void ll_release(long_line *l);
/* The piece holding byte `at` (< l->bytes), by two binary searches. */
piece_pos ll_find(long_line *l, uint64_t at);
/* The piece holding byte `at` (its last piece from the end on), through
 * the cache: the cached piece and its neighbours cost no search. */
piece_pos ll_seek(long_line *l, uint64_t at);
/* Copies bytes from .. from + len - 1 (inside the line) out. */
void ll_read(long_line *l, uint64_t from, uint64_t len, char *out);
void src_read(const line_src &s, uint64_t from, uint64_t len, char *out);
/* Whether byte `at` of a long line starts a character, judged on the
 * bytes around it. */
bool ll_boundary(long_line *l, uint64_t at);
/* A new long line: a's bytes 0 .. h - 1, then m bytes at mid, then b's
 * bytes from t on; DOC_NOMEM_TEXT with nothing changed on failure. */
int build_long(const line_src &a, uint64_t h, const char *mid, uint64_t m, const line_src &b, uint64_t t,
               long_line **out);

/* ---- leaves (store_leaf.cpp) ----------------------------------------- */

/* A leaf block of `block` bytes; `from_slab` takes a full-size one from a
 * slab. */
doc_leaf *leaf_new(uint64_t block, bool from_slab = false);
/* Gives a slab leaf back to its slab, and the slab back when it is all
 * free. */
void slab_put(doc_leaf *l);
/* A load's block appends are going on: new slabs go to the helper thread. */
void populator_want();
/* Appends a line, made of up to three pieces, to a leaf with room for it. */
void leaf_push(doc_leaf *l, const char *const p[3], const uint64_t n[3], int flag);
/* Appends a long line to a leaf with room for it: its pointer and a NUL,
 * and one more reference to it. */
void leaf_push_long(doc_leaf *l, long_line *ll, int flag);

/* ---- the tree (store_tree.cpp) --------------------------------------- */

/* The root of the last lookup; node_free forgets it. */
extern const doc_store *cache_root;
/* Changes of the document's lines so far. */
extern uint64_t edit_count;

void node_release(doc_store *n);
/* An inner node over kids[0 .. count), taking over the references the
 * caller holds to them; null (the references still the caller's) when it
 * cannot be allocated. */
doc_store *inner_new(doc_store *const *kids, int count);
/* The leaf holding line i of the tree under root (i < root->lines), and
 * the line number of its first line. */
doc_leaf *find_leaf(doc_store *root, uint64_t i, uint64_t *base);
/* Line i as an edit reads it, and its open-comment flag; false outside
 * the document. */
bool line_at(int i, line_src *src, int *flag);
/* Makes `root` (whose reference the caller passes on) the document. */
void set_root(doc_store *root);
/* Gives up the document's tree. */
void release_live();

/* ---- edits (store_rebuild.cpp, store_append.cpp) --------------------- */

/* Bytes lines [from, to) of a leaf take in it: text, NULs and entries. */
uint64_t leaf_span_cost(doc_leaf *l, uint64_t from, uint64_t to);
/* Appends lines j .. end - 1 of a run to a leaf with room for them. */
void run_push(doc_leaf *into, const line_run &r, uint64_t j, uint64_t end);
/* Runs the edit st on the document: on success the new tree is the
 * document; on failure nothing changed. */
int edit_run(edit_state *st);
/* A line appended in place to a tree nothing shares; false when the tree
 * does not allow it (nothing changed); DOC_NOMEM_* in *result on failure. */
bool append_in_place(const char *bytes, uint64_t len, int *result);
