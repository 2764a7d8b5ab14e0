/*
 * store_rebuild.cpp - how an edit replaces lines of the tree: new leaves
 * packed from the lines it keeps and the new ones, new copies of the
 * inner nodes above them (path copying), underfull nodes merged with a
 * neighbour, and the new root.
 */
#include "store_internal.h"

/* ---- edits ----------------------------------------------------------- */


static uint64_t run_lines(const line_run &r)
{
    return r.leaf ? r.to - r.from : 1;
}

/* Bytes lines [from, to) of a leaf take in it: text, NULs and entries. */
uint64_t leaf_span_cost(doc_leaf *l, uint64_t from, uint64_t to)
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
void run_push(doc_leaf *into, const line_run &r, uint64_t j, uint64_t end)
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
/*
 * Puts the edit's packed leaves in place of lines [lo, hi) of a leaf
 * (which they hold already, when lo < hi): the leaf's lines before and
 * after them go into a leaf each, or the leaf itself stays whole when
 * the leaves go in before or after all its lines.
 */
static bool insert_bulk_in_leaf(edit_state *st, doc_leaf *l, uint64_t lo, uint64_t hi, doc_store **out, int *nout)
{
    const int first = *nout;
    const uint64_t lines = l->h.lines;
    const bool whole_after = lo == hi && lo == lines, whole_before = lo == hi && lo == 0;
    line_run part = {};
    part.leaf = l;
    bool ok = true;
    if (whole_after) {
        l->h.refs++;
        out[(*nout)++] = &l->h;
    } else if (lo > 0) {
        part.from = 0, part.to = lo;
        ok = pack_runs(st, &part, 1, out, nout);
    }
    for (int k = 0; ok && k < st->nbulk; k++) {
        st->bulk[k]->refs++;
        out[(*nout)++] = st->bulk[k];
    }
    if (ok && whole_before) {
        l->h.refs++;
        out[(*nout)++] = &l->h;
    } else if (ok && hi < lines && !whole_after) {
        part.from = hi, part.to = lines;
        ok = pack_runs(st, &part, 1, out, nout);
    }
    if (!ok) {
        for (int k = first; k < *nout; k++)
            node_release(out[k]);
        *nout = first;
    }
    return ok;
}

static bool replace_in_leaf(edit_state *st, doc_leaf *l, uint64_t lo, uint64_t hi, bool with_fresh,
                            doc_store **out, int *nout)
{
    if (with_fresh && st->nbulk > 0)
        return insert_bulk_in_leaf(st, l, lo, hi, out, nout);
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
int edit_run(edit_state *st)
{
    doc_store *made[MAX_NEW];
    int nmade = 0;
    doc_store *old = ed.lines;
    if (!old && st->nbulk > 0) {
        for (int k = 0; k < st->nbulk; k++) {
            st->bulk[k]->refs++;
            made[nmade++] = st->bulk[k];
        }
    } else if (!old) {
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
