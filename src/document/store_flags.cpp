/*
 * store_flags.cpp - following the open-comment flags down many lines a
 * leaf at a time.
 *
 * Most lines pass the flag they start with on unchanged: outside a
 * comment every line without the text that opens one, inside a comment
 * every line without the text that ends it. Rather than look at the
 * lines one by one, the text of a leaf (its lines one after another,
 * each followed by a NUL that no delimiter holds) is searched at once
 * for the one delimiter that could change the flag; only the line that
 * holds it is handed to the caller's rule, and the search goes on from
 * the next line with the delimiter the new flag asks for.
 */
#include "byte_find.h"
#include "store_internal.h"

/* Gives lines j .. end - 1 of a leaf the open-comment flag `flag`. */
static void leaf_set_flags(doc_leaf *l, uint64_t j, uint64_t end, int flag)
{
    const leaf_entry bit = flag ? ENTRY_FLAG : 0;
    leaf_entry *e = leaf_ent(l, end - 1); /* entries lie in reverse order */
    for (uint64_t n = end - j; n > 0; n--, e++)
        *e = (*e & ~ENTRY_FLAG) | bit;
}

/* The line of a leaf, among lines j .. end - 1, whose text holds byte
 * `off` of the leaf's text. */
static uint64_t leaf_line_holding(doc_leaf *l, uint64_t j, uint64_t end, uint64_t off)
{
    /* The last line starting at or before `off`: most often one of the
     * next few, else found by halving. */
    for (uint64_t stop = std::min<uint64_t>(end, j + 16); j + 1 < stop; j++)
        if (leaf_off(l, j + 1) > off)
            return j;
    uint64_t lo = j, hi = end - 1;
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo + 1) / 2;
        if (leaf_off(l, mid) <= off)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

int doc_follow_flags(int first, int upto, int flag, const char *const delim[2], doc_flag_rule rule, void *ctx)
{
    if (first < 0)
        first = 0;
    if (upto > ed.line_count)
        upto = ed.line_count;
    const size_t len[2] = {delim ? strlen(delim[0]) : 0, delim ? strlen(delim[1]) : 0};
    uint64_t i = static_cast<uint64_t>(first);
    while (i < static_cast<uint64_t>(upto)) {
        uint64_t base;
        doc_leaf *l = find_leaf(ed.lines, i, &base);
        uint64_t j = i - base;
        const uint64_t end = std::min<uint64_t>(l->h.lines, static_cast<uint64_t>(upto) - base);
        while (j < end) {
            if (!delim) {
                leaf_set_flags(l, j, end, flag);
                j = end;
                break;
            }
            /* The first line from j on that may change the flag: one
             * holding the delimiter, or held in pieces (its text in the
             * leaf is a pointer, not its bytes). */
            uint64_t k = end;
            if (l->longs) {
                for (k = j; k < end; k++) {
                    line_src s = leaf_src(l, k);
                    if (s.ll || byte_find(s.chars, s.size, delim[flag], len[flag]))
                        break;
                }
            } else {
                const char *text = leaf_text(l);
                uint64_t from = leaf_off(l, j), to = leaf_off(l, end);
                if (const char *hit = byte_find(text + from, to - from, delim[flag], len[flag]))
                    k = leaf_line_holding(l, j, end, static_cast<uint64_t>(hit - text));
            }
            if (k > j)
                leaf_set_flags(l, j, k, flag);
            if (k == end) {
                j = end;
                break;
            }
            flag = rule(static_cast<int>(base + k), leaf_line(l, k), flag, ctx) ? 1 : 0;
            leaf_set_flags(l, k, k + 1, flag);
            j = k + 1;
        }
        i = base + j;
    }
    return flag;
}
