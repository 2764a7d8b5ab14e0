/*
 * store_check.cpp - the storage's invariants, checked by the tests and
 * fuzzers after every operation.
 */
#include "store_internal.h"

/* Checks a long line: counts, sizes and ends of its chunks and pieces,
 * NULs, references, and that every cut between two pieces is a character
 * boundary, or that the piece before it holds none at all. */
static const char *ll_check(long_line *l)
{
    // A count above the capacity is refused before the loop below uses it to index the chunk
    // table.
    if (l->refs == 0 || l->count == 0 || l->count > l->cap || l->bytes == 0)
        return "a long line's index is damaged";
    uint64_t acc = 0;
    for (uint32_t c = 0; c < l->count; c++) {
        piece_chunk *ch = ll_chunk(l)[c];
        if (ch->refs == 0 || ch->count == 0 || ch->count > CHUNK)
            return "a chunk of pieces is damaged";
        // Piece ends restart in each chunk, while ll_end runs on over the whole line: after a
        // chunk of 1000 bytes, one with pieces of 300 and 200 has ends 300 and 500, and its ll_end
        // is 1500.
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
    // The first piece starts at 0, which is no cut, so ll_next moves on to the second before
    // anything is tested.
    piece_pos p = ll_find(l, 0);
    uint64_t prev = 0;
    while (ll_next(l, &p)) {
        // cut_next leaves a cut off a boundary only when it finds none in the piece, so a bad cut
        // passes only if no position strictly between the two starts is a boundary. This also
        // covers lines that are not valid UTF-8.
        if (!ll_boundary(l, p.start))
            for (uint64_t x = prev + 1; x < p.start; x++)
                if (ll_boundary(l, x))
                    return "a piece is cut inside a character";
        prev = p.start;
    }
    return nullptr;
}

/* ---- invariants ------------------------------------------------------ */

static const char *check_node(const doc_store *n, int height, bool is_root, size_t *bytes_seen)
{
    if (n->refs == 0)
        return "a node in the tree has no references";
    // The expected height drops by one per level, so a root of height 2 must reach its leaves in
    // exactly two steps.
    if (n->height != height)
        return "leaves at different depths";
    if (n->lines == 0)
        return "an empty node in the tree";
    if (n->height == 0) {
        doc_leaf *l = as_leaf(const_cast<doc_store *>(n));
        if (n->count != 0 || l->block % 8 != 0)
            return "a leaf header is damaged";
        // Text grows up from the header and entries grow down from the block's end; they may meet
        // in a full leaf but not overlap.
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
            // For a long line this is its whole length, not its stub in the leaf. NULs are left
            // out: lines of 3 and 5 characters add 8, though they fill 10 bytes of text.
            bytes += r.size;
        }
        if (bytes != n->bytes)
            return "a leaf's byte count is wrong";
        if (longs != l->longs)
            return "a leaf's count of long lines is wrong";
        *bytes_seen += l->block;
        return nullptr;
    }
    // Below the root a single child is allowed, because append_edge_grow hangs chains of one-child
    // nodes down to a new leaf.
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

// Returns null when all holds, else a text naming the first rule found broken.
const char *doc_store_check()
{
    if (!ed.lines)
        return ed.line_count == 0 ? nullptr : "lines counted without a tree";
    if (ed.lines->lines != static_cast<uint64_t>(ed.line_count))
        return "the line count does not match the tree";
    size_t seen = 0;
    if (const char *e = check_node(ed.lines, ed.lines->height, true, &seen))
        return e;
    // The test is one-sided because the sum covers leaf blocks and inner nodes but not the chunks
    // and pieces of long lines.
    if (seen > store_bytes)
        return "the tree holds more bytes than were counted";
    return nullptr;
}
