/*
 * store_cut.cpp - the stretch of a long line an edit rebuilds, cut into
 * new pieces at character boundaries, with the pieces and chunks away
 * from the edit shared by reference.
 */
#include "store_internal.h"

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
int build_long(const line_src &a, uint64_t h, const char *mid, uint64_t m, const line_src &b, uint64_t t,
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
