/*
 * store_snapshot.cpp - undo snapshots as references to a tree's root,
 * and how many lines at the start a snapshot shares with the document.
 */
#include "store_internal.h"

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
