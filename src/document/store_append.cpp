/*
 * store_append.cpp - appending lines in place to a tree nothing shares,
 * as loading a file does: the right edge of the tree is kept between
 * appends, and whole blocks of lines are taken at once.
 */
#include "store_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
bool append_in_place(const char *bytes, uint64_t len, int *result)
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
    populator_want();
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
