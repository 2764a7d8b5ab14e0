/*
 * store_bulk.cpp - putting many whole lines in at once, as a paste does:
 * the lines go straight from the text into new leaves packed full, and
 * those leaves are spliced into the tree in one edit, so that a block of
 * thousands of lines costs one walk down the tree and one copy of the
 * leaf it lands in, not one of each per line.
 */
#include "store_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/* Bit k set when p[k] is a line feed or a carriage return, for the first
 * `avail` bytes (all 64 when there are as many). */
static inline uint64_t break_mask(const char *p, size_t avail)
{
    uint64_t m = 0;
    if (avail < 64) {
        for (size_t k = 0; k < avail; k++)
            m |= static_cast<uint64_t>(p[k] == '\n' || p[k] == '\r') << k;
        return m;
    }
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const __m128i *v = reinterpret_cast<const __m128i *>(p);
    for (int k = 0; k < 4; k++) {
        __m128i x = _mm_loadu_si128(v + k);
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr));
        m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (16 * k);
    }
#else
    for (size_t k = 0; k < 64; k++)
        m |= static_cast<uint64_t>(p[k] == '\n' || p[k] == '\r') << k;
#endif
    return m;
}

/* Walks the lines of a text: each ends at a line feed, a carriage return
 * or the two in that order, looked for 64 bytes at a time. */
struct line_scan {
    const char *bytes;
    size_t n;
    size_t block;  /* where the bytes of `mask` start */
    uint64_t mask; /* line breaks among them not passed yet */
    size_t pos;    /* where the next line starts */
};

static line_scan scan_start(const char *bytes, size_t n)
{
    return line_scan{bytes, n, 0, break_mask(bytes, n), 0};
}

/* The next line: where it starts and its length without its break;
 * false when no break follows. */
static bool scan_line(line_scan *s, size_t *from, uint64_t *len)
{
    for (;;) {
        if (s->mask == 0) {
            if (s->n - s->block <= 64)
                return false;
            s->block += 64;
            s->mask = break_mask(s->bytes + s->block, s->n - s->block);
            continue;
        }
        const size_t at = s->block + static_cast<size_t>(__builtin_ctzll(s->mask));
        s->mask &= s->mask - 1;
        if (at < s->pos)
            continue; /* the line feed of a CR LF */
        *from = s->pos;
        *len = at - s->pos;
        s->pos = at + 1;
        if (s->bytes[at] == '\r' && s->pos < s->n && s->bytes[s->pos] == '\n')
            s->pos++;
        return true;
    }
}

/*
 * The leaf the lines land in: when its lines before them (the head) or
 * after them (the tail) are too few for a leaf of their own, which the
 * edit would merge with a neighbour, copying that one too, they go into
 * the new leaves with the pasted lines instead.
 */
struct bulk_edges {
    doc_leaf *leaf; /* null in a document without lines */
    uint64_t base;  /* the document's line where the leaf starts */
    uint64_t lo;    /* the leaf's line the new lines go in before */
    bool head, tail;
};

static bulk_edges bulk_edges_at(int at)
{
    bulk_edges e{};
    if (!ed.lines)
        return e;
    const uint64_t i = static_cast<uint64_t>(at < ed.line_count ? at : at - 1);
    e.leaf = find_leaf(ed.lines, i, &e.base);
    e.lo = static_cast<uint64_t>(at) - e.base;
    e.head = e.lo > 0 && leaf_span_cost(e.leaf, 0, e.lo) < LEAF_MIN;
    e.tail = e.lo < e.leaf->h.lines && leaf_span_cost(e.leaf, e.lo, e.leaf->h.lines) < LEAF_MIN;
    return e;
}

/* What one new leaf gets: its number of pasted lines and the bytes all
 * its lines take. */
struct bulk_plan {
    uint64_t lines[BULK_LEAVES];
    uint64_t cost[BULK_LEAVES];
    int leaves;
    size_t taken; /* bytes of the lines, breaks included */
};

/* Shares out the text's lines among new leaves, in order, each filled as
 * far as it goes: up to the first line without a break, longer than a
 * piece, beyond INT_MAX lines in the document, or past BULK_LEAVES
 * leaves. The head goes first in the first leaf, the tail last in the
 * last one when it fits there (else it is left out). */
static bulk_plan bulk_plan_of(const char *bytes, size_t n, bulk_edges *e)
{
    bulk_plan plan{};
    const uint64_t longest = piece_limit();
    const uint64_t room = LEAF_BLOCK - sizeof(doc_leaf);
    if (e->head)
        plan.cost[plan.leaves++] = leaf_span_cost(e->leaf, 0, e->lo);
    uint64_t may_add = static_cast<uint64_t>(INT32_MAX - ed.line_count);
    line_scan s = scan_start(bytes, n);
    size_t from;
    uint64_t len;
    while (may_add > 0 && scan_line(&s, &from, &len) && len <= longest) {
        const uint64_t c = line_cost(len);
        if (plan.leaves == 0 || plan.cost[plan.leaves - 1] + c > room) {
            if (plan.leaves == BULK_LEAVES)
                break;
            plan.leaves++;
        }
        plan.lines[plan.leaves - 1]++;
        plan.cost[plan.leaves - 1] += c;
        plan.taken = s.pos;
        may_add--;
    }
    e->tail = e->tail && plan.leaves > 0;
    if (e->tail) {
        const uint64_t c = leaf_span_cost(e->leaf, e->lo, e->leaf->h.lines);
        e->tail = plan.cost[plan.leaves - 1] + c <= room;
        plan.cost[plan.leaves - 1] += e->tail ? c : 0;
    }
    return plan;
}

/* Appends the next `lines` lines of the scan to a new leaf. */
static void bulk_fill(doc_leaf *l, line_scan *s, uint64_t lines)
{
    char *text = leaf_text(l);
    for (uint64_t k = 0; k < lines; k++) {
        size_t from = 0;
        uint64_t len = 0;
        scan_line(s, &from, &len); /* the plan counted the line: it is there */
        *leaf_ent(l, l->h.lines++) = static_cast<leaf_entry>(l->used);
        memcpy(text + l->used, s->bytes + from, len);
        text[l->used + len] = '\0';
        l->used += len + 1;
        l->h.bytes += len;
    }
}

size_t doc_insert_lines(int at, const char *bytes, size_t n, bool all, int *result)
{
    *result = DOC_OK;
    if (at < 0 || at > ed.line_count) {
        *result = DOC_BAD_POSITION;
        return 0;
    }
    bulk_edges e = bulk_edges_at(at);
    /* What is taken must then depend on the text alone, not on how the
     * leaves around it lie: lines that fitted six leaves after a head
     * fit them without one. */
    if (all)
        e.head = e.tail = false;
    const bulk_plan plan = bulk_plan_of(bytes, n, &e);
    if (all && plan.taken < n) {
        *result = DOC_TOO_LARGE;
        return 0;
    }
    if (plan.taken == 0)
        return 0;
    doc_store *leaves[BULK_LEAVES];
    int made = 0;
    line_scan s = scan_start(bytes, plan.taken);
    line_run edge = {};
    edge.leaf = e.leaf;
    for (; made < plan.leaves; made++) {
        doc_leaf *l = leaf_new(sizeof(doc_leaf) + round8(plan.cost[made]));
        if (!l)
            break;
        if (made == 0 && e.head)
            edge.from = 0, edge.to = e.lo, run_push(l, edge, 0, e.lo);
        bulk_fill(l, &s, plan.lines[made]);
        if (made == plan.leaves - 1 && e.tail)
            edge.from = e.lo, edge.to = e.leaf->h.lines, run_push(l, edge, 0, edge.to - edge.from);
        leaves[made] = &l->h;
    }
    if (made == plan.leaves) {
        edit_state st{};
        st.a = e.base + (e.head ? 0 : e.lo);
        st.b = e.base + (e.tail ? e.leaf->h.lines : e.lo);
        if (!e.leaf)
            st.a = st.b = 0;
        st.bulk = leaves;
        st.nbulk = made;
        *result = edit_run(&st);
    } else {
        *result = DOC_NOMEM_TEXT;
    }
    /* The tree took references of its own to the leaves. */
    for (int k = 0; k < made; k++)
        node_release(leaves[k]);
    return *result == DOC_OK ? plan.taken : 0;
}
