/*
 * store_tree.cpp - the tree's nodes and their references, finding the
 * leaf that holds a line (with a cache of the last lookup), and the
 * document's root.
 */
#include "store_internal.h"

/* Bytes every node of every tree takes at the moment. */
size_t store_bytes;

size_t doc_store_bytes()
{
    return store_bytes;
}

/* ---- inner nodes and references ------------------------------------- */

/* The last lookup, so that reading lines in order costs no descent. Only
 * valid while `cache_root` is alive; node_free forgets it. */
const doc_store *cache_root;
static doc_leaf *cache_leaf;
static uint64_t cache_base;

static void node_free(doc_store *n);

void node_release(doc_store *n)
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
doc_store *inner_new(doc_store *const *kids, int count)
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
doc_leaf *find_leaf(doc_store *root, uint64_t i, uint64_t *base)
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
bool line_at(int i, line_src *src, int *flag)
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

/* ---- the document's root --------------------------------------------- */

/* Changes of the document's lines so far. */
uint64_t edit_count;

uint64_t doc_edit_count()
{
    return edit_count;
}

/* Makes `root` (whose reference the caller passes on) the document. */
void set_root(doc_store *root)
{
    edit_count++;
    ed.lines = root;
    ed.line_count = root ? static_cast<int>(root->lines) : 0;
}

/* Gives up the document's tree. */
void release_live()
{
    node_release(ed.lines);
    set_root(nullptr);
}

void doc_free_all()
{
    release_live();
}
