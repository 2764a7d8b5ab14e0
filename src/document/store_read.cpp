/*
 * store_read.cpp - reading the document a leaf at a time: searching for
 * a pattern, copying the text out, and writing it to a file.
 */
#include "byte_find.h"
#include "store_internal.h"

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
 * summed from the counts the nodes keep: no leaf is read but the last. */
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
