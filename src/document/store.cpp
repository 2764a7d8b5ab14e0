/*
 * store.cpp - the document's line storage, shared with the undo history.
 *
 * The document is a growable index of chunks; a chunk holds up to
 * CHUNK_LINES line records in order. Chunks and line texts carry reference
 * counts, so an undo snapshot is only a copy of the index (one pointer and
 * one start line per chunk) plus one count increment per chunk: taking one
 * costs time and memory in proportion to the number of chunks, not to the
 * text.
 *
 * Copy on write: before the document changes a record, the chunk holding it
 * is copied when a snapshot also holds it (the copy shares every text block
 * of the original), and a line whose text changes gets a new text block;
 * the old block stays with whatever snapshot still needs it.
 *
 * Highlight arrays belong only to the live document. A record's `hl` in a
 * chunk the document holds is the document's; when the document copies a
 * shared chunk the arrays move to the copy, and when it lets go of a chunk
 * that snapshots still hold, they are released. A chunk that only snapshots
 * hold therefore has no highlight arrays, and the document writes `hl` in
 * place even in a chunk it shares, since snapshots never read it.
 *
 * Each text block is a 4-byte reference count followed by the line's bytes
 * and a NUL; a record's `chars` points just past the count, and its `size`
 * always equals the block's byte count, so a block is exactly
 * size + 5 bytes.
 */
#include "document.h"
#include "zalloc.h"

#include <cstring>

enum { CHUNK_LINES = 256 };

struct doc_chunk {
    uint32_t refs;  /* the document and every snapshot holding this chunk */
    uint32_t count; /* records in use, at the front of recs */
    text_line recs[CHUNK_LINES];
};

/* One entry of an index: a chunk and the line number of its first record. */
struct chunk_ref {
    doc_chunk *chunk;
    int start;
};

struct doc_store {
    chunk_ref *index;
    int nchunks;
    int cap;        /* entries allocated in index */
    int line_count;
    int cache;      /* chunk of the last lookup, for sequential reads */
};

/* Bytes the storage holds at the moment (text blocks, chunks, indexes). */
static size_t store_bytes;

size_t doc_store_bytes()
{
    return store_bytes;
}

/* ---- text blocks ----------------------------------------------------- */

enum { TEXT_HEADER = sizeof(uint32_t) };

static uint32_t *text_refs(const char *chars)
{
    return reinterpret_cast<uint32_t *>(const_cast<char *>(chars) - TEXT_HEADER);
}

/* A new text block holding the three pieces in order (any may be empty),
 * with one reference; null when it cannot be allocated. */
static char *text_new(const char *a, uint64_t alen, const char *b, uint64_t blen, const char *c, uint64_t clen)
{
    uint64_t len = alen + blen + clen;
    char *block = static_cast<char *>(zmalloc(TEXT_HEADER + len + 1));
    if (!block)
        return nullptr;
    store_bytes += TEXT_HEADER + len + 1;
    *reinterpret_cast<uint32_t *>(block) = 1;
    char *chars = block + TEXT_HEADER;
    if (alen)
        memcpy(chars, a, alen);
    if (blen)
        memcpy(chars + alen, b, blen);
    if (clen)
        memcpy(chars + alen + blen, c, clen);
    chars[len] = '\0';
    return chars;
}

static void text_drop(char *chars, uint64_t size)
{
    uint32_t *refs = text_refs(chars);
    if (--*refs > 0)
        return;
    store_bytes -= TEXT_HEADER + size + 1;
    zfree(refs);
}

/* ---- chunks ---------------------------------------------------------- */

static doc_chunk *chunk_new()
{
    doc_chunk *c = static_cast<doc_chunk *>(zmalloc(sizeof(doc_chunk)));
    if (!c)
        return nullptr;
    store_bytes += sizeof(doc_chunk);
    c->refs = 1;
    c->count = 0;
    return c;
}

/* Releases what one record owns in a chunk the document alone holds. */
static void record_free(text_line *r)
{
    text_drop(r->chars, r->size);
    zfree(r->hl);
    r->hl = nullptr;
}

/* Gives a record of a chunk the document owns a new text block of `size`
 * bytes. Its highlighting no longer fits and goes until recomputed. */
static void record_replace_text(text_line *r, char *text, uint64_t size)
{
    record_free(r);
    r->chars = text;
    r->size = size;
}

/* Gives up one holder's reference. `live` tells that the holder is the
 * document: its highlight arrays go when snapshots keep the chunk. */
static void chunk_release(doc_chunk *c, bool live)
{
    if (--c->refs == 0) {
        for (uint32_t j = 0; j < c->count; j++)
            record_free(&c->recs[j]);
        store_bytes -= sizeof(doc_chunk);
        zfree(c);
        return;
    }
    if (!live)
        return;
    for (uint32_t j = 0; j < c->count; j++) {
        zfree(c->recs[j].hl);
        c->recs[j].hl = nullptr;
        c->recs[j].hl_open_comment = 0;
    }
}

/* Makes chunk k of the document its own before a record of it changes:
 * when snapshots share it, the document switches to a copy that shares the
 * text blocks and takes the highlight arrays along. */
static int chunk_own(doc_store *s, int k)
{
    doc_chunk *old = s->index[k].chunk;
    if (old->refs == 1)
        return DOC_OK;
    doc_chunk *copy = chunk_new();
    if (!copy)
        return DOC_NOMEM_ARRAY;
    copy->count = old->count;
    memcpy(copy->recs, old->recs, sizeof(text_line) * old->count);
    for (uint32_t j = 0; j < old->count; j++) {
        (*text_refs(old->recs[j].chars))++;
        old->recs[j].hl = nullptr;
        old->recs[j].hl_open_comment = 0;
    }
    old->refs--;
    s->index[k].chunk = copy;
    return DOC_OK;
}

/* ---- the index ------------------------------------------------------- */

static int chunk_end(const doc_store *s, int k)
{
    return s->index[k].start + static_cast<int>(s->index[k].chunk->count);
}

/* Chunk holding line i (0 <= i < line_count). Sequential reads hit the
 * cached chunk or the next one; others search the start lines. */
static int chunk_of(doc_store *s, int i)
{
    int k = s->cache;
    if (k < s->nchunks && s->index[k].start <= i) {
        if (i < chunk_end(s, k))
            return k;
        if (k + 1 < s->nchunks && i < chunk_end(s, k + 1))
            return s->cache = k + 1;
    }
    int lo = 0, hi = s->nchunks - 1;
    while (lo < hi) {
        int mid = lo + (hi - lo + 1) / 2;
        if (s->index[mid].start <= i)
            lo = mid;
        else
            hi = mid - 1;
    }
    return s->cache = lo;
}

static text_line *record_at(doc_store *s, int i)
{
    int k = chunk_of(s, i);
    return &s->index[k].chunk->recs[i - s->index[k].start];
}

/* Recomputes the start lines of chunks k onwards. */
static void index_restart(doc_store *s, int k)
{
    int start = k > 0 ? chunk_end(s, k - 1) : 0;
    for (; k < s->nchunks; k++) {
        s->index[k].start = start;
        start += static_cast<int>(s->index[k].chunk->count);
    }
    s->line_count = start;
    ed.line_count = start;
}

/* Room for one more index entry; the index doubles, so loading a file line
 * by line stays linear. */
static int index_reserve(doc_store *s)
{
    if (s->nchunks < s->cap)
        return DOC_OK;
    int cap = s->cap ? s->cap * 2 : 8;
    chunk_ref *grown = static_cast<chunk_ref *>(zrealloc(s->index, sizeof(chunk_ref) * cap));
    if (!grown)
        return DOC_NOMEM_ARRAY;
    store_bytes += sizeof(chunk_ref) * (cap - s->cap);
    s->index = grown;
    s->cap = cap;
    return DOC_OK;
}

static void index_insert(doc_store *s, int k, doc_chunk *c)
{
    memmove(&s->index[k + 1], &s->index[k], sizeof(chunk_ref) * (s->nchunks - k));
    s->index[k].chunk = c;
    s->nchunks++;
}

static void index_remove(doc_store *s, int k, int n)
{
    memmove(&s->index[k], &s->index[k + n], sizeof(chunk_ref) * (s->nchunks - k - n));
    s->nchunks -= n;
    if (s->cache >= s->nchunks)
        s->cache = 0;
}

static doc_store *store_new()
{
    doc_store *s = static_cast<doc_store *>(zcalloc(1, sizeof(doc_store)));
    if (s)
        store_bytes += sizeof(doc_store);
    return s;
}

/* Releases a store and its references; `live` as for chunk_release. */
static void store_free(doc_store *s, bool live)
{
    for (int k = 0; k < s->nchunks; k++)
        chunk_release(s->index[k].chunk, live);
    store_bytes -= sizeof(chunk_ref) * s->cap + sizeof(doc_store);
    zfree(s->index);
    zfree(s);
}

/* The document has no lines: it has no store either. */
static void store_drop_if_empty()
{
    if (ed.lines && ed.lines->line_count == 0) {
        store_free(ed.lines, true);
        ed.lines = nullptr;
        ed.line_count = 0;
    }
}

/* ---- reading --------------------------------------------------------- */

const text_line *doc_line(int i)
{
    if (!ed.lines || i < 0 || i >= ed.lines->line_count)
        return nullptr;
    return record_at(ed.lines, i);
}

/* ---- inserting ------------------------------------------------------- */

/* Makes room for a record at line `at` (0 .. line_count): owns or adds the
 * chunk that will take it, splitting a full chunk in two. Allocates
 * everything it needs before moving any record; on failure the lines are
 * unchanged. On success *k_out and *pos_out name the free slot, already
 * opened in its chunk, and every chunk needed is the document's own. */
static int open_slot(doc_store *s, int at, int *k_out, int *pos_out)
{
    int k;
    if (s->nchunks == 0 || (at == s->line_count && s->index[s->nchunks - 1].chunk->count == CHUNK_LINES)) {
        /* A new chunk at the end: a load fills chunks to the brim. */
        if (index_reserve(s) != DOC_OK)
            return DOC_NOMEM_ARRAY;
        doc_chunk *c = chunk_new();
        if (!c)
            return DOC_NOMEM_ARRAY;
        k = s->nchunks;
        index_insert(s, k, c);
        s->index[k].start = s->line_count;
    } else {
        k = at == s->line_count ? s->nchunks - 1 : chunk_of(s, at);
        if (chunk_own(s, k) != DOC_OK)
            return DOC_NOMEM_ARRAY;
        doc_chunk *c = s->index[k].chunk;
        if (c->count == CHUNK_LINES) {
            if (index_reserve(s) != DOC_OK)
                return DOC_NOMEM_ARRAY;
            doc_chunk *upper = chunk_new();
            if (!upper)
                return DOC_NOMEM_ARRAY;
            uint32_t half = CHUNK_LINES / 2;
            upper->count = CHUNK_LINES - half;
            memcpy(upper->recs, &c->recs[half], sizeof(text_line) * upper->count);
            c->count = half;
            index_insert(s, k + 1, upper);
            s->index[k + 1].start = s->index[k].start + static_cast<int>(half);
            if (at > s->index[k + 1].start)
                k++;
        }
    }
    doc_chunk *c = s->index[k].chunk;
    int pos = at - s->index[k].start;
    memmove(&c->recs[pos + 1], &c->recs[pos], sizeof(text_line) * (c->count - pos));
    c->count++;
    *k_out = k;
    *pos_out = pos;
    return DOC_OK;
}

/* Puts the record made from `text` into the slot open_slot opened. */
static void fill_slot(doc_store *s, int k, int pos, char *text, uint64_t len)
{
    s->index[k].chunk->recs[pos] = text_line{text, len, nullptr, 0};
    for (int j = k + 1; j < s->nchunks; j++)
        s->index[j].start++;
    s->line_count++;
    ed.line_count = s->line_count;
}

int doc_insert_line(int at, const char *bytes, uint64_t len)
{
    if (at < 0 || at > ed.line_count)
        return DOC_BAD_POSITION;
    char *text = text_new(bytes, len, nullptr, 0, nullptr, 0);
    if (!text)
        return DOC_NOMEM_TEXT;
    if (!ed.lines && !(ed.lines = store_new())) {
        text_drop(text, len);
        return DOC_NOMEM_ARRAY;
    }
    int k, pos;
    if (open_slot(ed.lines, at, &k, &pos) != DOC_OK) {
        text_drop(text, len);
        store_drop_if_empty();
        return DOC_NOMEM_ARRAY;
    }
    fill_slot(ed.lines, k, pos, text, len);
    return DOC_OK;
}

int doc_split_line(int i, uint64_t at)
{
    const text_line *ln = doc_line(i);
    if (!ln || at > ln->size)
        return DOC_BAD_POSITION;
    /* Both texts are made first; the head keeps the old block when the
     * split is at the end of the line. */
    uint64_t tail_len = ln->size - at;
    char *tail = text_new(ln->chars + at, tail_len, nullptr, 0, nullptr, 0);
    if (!tail)
        return DOC_NOMEM_TEXT;
    char *head = nullptr;
    if (at < ln->size && !(head = text_new(ln->chars, at, nullptr, 0, nullptr, 0))) {
        text_drop(tail, tail_len);
        return DOC_NOMEM_HEAD;
    }
    doc_store *s = ed.lines;
    int k, pos;
    if (chunk_own(s, chunk_of(s, i)) != DOC_OK || open_slot(s, i + 1, &k, &pos) != DOC_OK) {
        text_drop(tail, tail_len);
        if (head)
            text_drop(head, at);
        return DOC_NOMEM_ARRAY;
    }
    /* Line i may have moved into another chunk by a split: look it up. */
    if (head) {
        text_line *cur = record_at(s, i);
        text_drop(cur->chars, cur->size);
        zfree(cur->hl);
        cur->chars = head;
        cur->size = at;
        cur->hl = nullptr;
    }
    fill_slot(s, k, pos, tail, tail_len);
    return DOC_OK;
}

/* ---- changing a line ------------------------------------------------- */

int doc_splice(int i, uint64_t at, uint64_t remove, const char *bytes, uint64_t add)
{
    const text_line *ln = doc_line(i);
    if (!ln || at > ln->size || remove > ln->size - at)
        return DOC_BAD_POSITION;
    char *text = text_new(ln->chars, at, bytes, add, ln->chars + at + remove, ln->size - at - remove);
    if (!text)
        return DOC_NOMEM_TEXT;
    uint64_t new_size = ln->size - remove + add;
    doc_store *s = ed.lines;
    if (chunk_own(s, chunk_of(s, i)) != DOC_OK) {
        text_drop(text, new_size);
        return DOC_NOMEM_ARRAY;
    }
    record_replace_text(record_at(s, i), text, new_size);
    return DOC_OK;
}

void doc_set_hl(int i, unsigned char *hl, int open_comment)
{
    if (!doc_line(i)) {
        zfree(hl);
        return;
    }
    /* Written in place even in a chunk snapshots share: they never read
     * highlighting, and the arrays in a chunk the document holds are its. */
    text_line *r = record_at(ed.lines, i);
    zfree(r->hl);
    r->hl = hl;
    r->hl_open_comment = open_comment;
}

/* ---- removing lines -------------------------------------------------- */

/* When chunk k has become small, moves its records into a neighbour that
 * has room, so that a document edited for long keeps its chunks well
 * filled. Optional: when a chunk cannot be made the document's own, the
 * chunks stay as they are. */
static void compact_around(doc_store *s, int k)
{
    if (k < 0 || k >= s->nchunks || s->index[k].chunk->count >= CHUNK_LINES / 4)
        return;
    int into = -1;
    if (k > 0 && s->index[k - 1].chunk->count + s->index[k].chunk->count <= CHUNK_LINES)
        into = k - 1;
    else if (k + 1 < s->nchunks && s->index[k + 1].chunk->count + s->index[k].chunk->count <= CHUNK_LINES)
        into = k + 1;
    if (into < 0 || chunk_own(s, k) != DOC_OK || chunk_own(s, into) != DOC_OK)
        return;
    doc_chunk *from = s->index[k].chunk;
    doc_chunk *to = s->index[into].chunk;
    if (into < k) {
        memcpy(&to->recs[to->count], from->recs, sizeof(text_line) * from->count);
    } else {
        memmove(&to->recs[from->count], to->recs, sizeof(text_line) * to->count);
        memcpy(to->recs, from->recs, sizeof(text_line) * from->count);
        s->index[into].start = s->index[k].start;
    }
    to->count += from->count;
    from->count = 0;
    chunk_release(from, true);
    index_remove(s, k, 1);
}

/* Chunk k lies wholly inside lines first .. last. */
static bool range_covers(const doc_store *s, int k, int first, int last)
{
    return first <= s->index[k].start && last >= chunk_end(s, k) - 1;
}

/* Makes the chunks that a removal of first .. last cuts (rather than drops
 * whole) the document's own, so that the removal cannot fail. */
static int own_range_ends(doc_store *s, int first, int last)
{
    int k = chunk_of(s, first);
    int kl = chunk_of(s, last);
    if (!range_covers(s, k, first, last) && chunk_own(s, k) != DOC_OK)
        return DOC_NOMEM_ARRAY;
    if (kl != k && !range_covers(s, kl, first, last) && chunk_own(s, kl) != DOC_OK)
        return DOC_NOMEM_ARRAY;
    return DOC_OK;
}

/* Removes lines first .. last (inclusive, inside the document) after
 * own_range_ends: chunks wholly inside the range are let go without being
 * copied, the cut ones lose their records. Never allocates. */
static void remove_range(doc_store *s, int first, int last)
{
    int k = chunk_of(s, first);
    int j = k;
    /* The start lines stay as they were until the loop ends. */
    while (j < s->nchunks && s->index[j].start <= last) {
        doc_chunk *c = s->index[j].chunk;
        if (range_covers(s, j, first, last)) {
            chunk_release(c, true);
            index_remove(s, j, 1);
            continue;
        }
        int start = s->index[j].start;
        int a = (first > start ? first : start) - start;
        int end = chunk_end(s, j) - 1;
        int b = (last < end ? last : end) - start;
        for (int r = a; r <= b; r++)
            record_free(&c->recs[r]);
        memmove(&c->recs[a], &c->recs[b + 1], sizeof(text_line) * (c->count - b - 1));
        c->count -= b - a + 1;
        j++;
    }
    index_restart(s, k);
    if (s->nchunks > 0) {
        int near = k < s->nchunks ? k : s->nchunks - 1;
        compact_around(s, near);
        index_restart(s, near > 0 ? near - 1 : 0);
    }
}

int doc_remove_lines(int at, int count)
{
    if (count <= 0)
        return DOC_OK;
    if (at < 0 || at > ed.line_count - count)
        return DOC_BAD_POSITION;
    doc_store *s = ed.lines;
    if (own_range_ends(s, at, at + count - 1) != DOC_OK)
        return DOC_NOMEM_ARRAY;
    remove_range(s, at, at + count - 1);
    store_drop_if_empty();
    return DOC_OK;
}

int doc_merge_lines(int first, uint64_t head_len, int last, uint64_t tail_from)
{
    const text_line *a = doc_line(first);
    const text_line *b = doc_line(last);
    if (!a || !b || last < first || head_len > a->size || tail_from > b->size
        || (first == last && head_len > tail_from))
        return DOC_BAD_POSITION;
    uint64_t len = head_len + (b->size - tail_from);
    char *text = text_new(a->chars, head_len, b->chars + tail_from, b->size - tail_from, nullptr, 0);
    if (!text)
        return DOC_NOMEM_TEXT;
    doc_store *s = ed.lines;
    if (chunk_own(s, chunk_of(s, first)) != DOC_OK
        || (last > first && own_range_ends(s, first + 1, last) != DOC_OK)) {
        text_drop(text, len);
        return DOC_NOMEM_ARRAY;
    }
    record_replace_text(record_at(s, first), text, len);
    if (last > first)
        remove_range(s, first + 1, last);
    return DOC_OK;
}

void doc_free_all()
{
    if (ed.lines)
        store_free(ed.lines, true);
    ed.lines = nullptr;
    ed.line_count = 0;
}

/* ---- snapshots ------------------------------------------------------- */

/* A store holding a further reference to each chunk of `from`, with an
 * index of exactly its chunks; null when it cannot be allocated. */
static doc_store *store_share(const doc_store *from)
{
    doc_store *s = store_new();
    if (!s)
        return nullptr;
    int n = from ? from->nchunks : 0;
    if (n > 0) {
        s->index = static_cast<chunk_ref *>(zmalloc(sizeof(chunk_ref) * n));
        if (!s->index) {
            store_free(s, false);
            return nullptr;
        }
        store_bytes += sizeof(chunk_ref) * n;
        memcpy(s->index, from->index, sizeof(chunk_ref) * n);
        for (int k = 0; k < n; k++)
            s->index[k].chunk->refs++;
        s->nchunks = s->cap = n;
        s->line_count = from->line_count;
    }
    return s;
}

int doc_store_capture(undo_snapshot *slot)
{
    doc_store *s = store_share(ed.lines);
    if (!s)
        return DOC_NOMEM_ARRAY;
    slot->lines = s;
    return DOC_OK;
}

void doc_store_release(undo_snapshot *slot)
{
    if (!slot->lines)
        return;
    store_free(slot->lines, false);
    slot->lines = nullptr;
}

int doc_store_restore(const undo_snapshot *slot)
{
    const doc_store *from = slot->lines;
    if (!from || from->line_count == 0) {
        doc_free_all();
        return DOC_OK;
    }
    /* The new references are taken before the old ones are given up, so a
     * chunk that both hold is never released on the way. */
    doc_store *s = store_share(from);
    doc_free_all();
    if (!s)
        return DOC_NOMEM_ARRAY;
    ed.lines = s;
    ed.line_count = s->line_count;
    return DOC_OK;
}
