/*
 * store_edit.cpp - the line edits of the document's door: inserting,
 * splitting, splicing, removing and merging lines, each built as the one
 * or two new lines it makes and run through edit_run.
 */
#include "store_internal.h"

/* Where a new short line made from a long one is gathered: one buffer
 * for each of the two new lines an edit can make. */
static char gather[2][PIECE_DEFAULT + 1];

/*
 * The new line an edit makes: a's bytes 0 .. h - 1, m bytes at mid, b's
 * bytes from t on. A line up to piece_limit() bytes is inline, its bytes
 * taken where they lie or, when a long line gives some, gathered in
 * `scratch`; a longer one is a new long line whose reference the run
 * holds. DOC_NOMEM_TEXT when it cannot be made.
 */
static int fresh_line(const line_src &a, uint64_t h, const char *mid, uint64_t m, const line_src &b, uint64_t t,
                      int flag, char *scratch, line_run *out)
{
    *out = line_run{};
    out->flag = flag;
    const uint64_t tail = b.size - t, total = h + m + tail;
    if (total > piece_limit())
        return build_long(a, h, mid, m, b, t, &out->ll);
    if (!a.ll && !b.ll) {
        out->p[0] = a.chars, out->n[0] = h;
        out->p[1] = mid, out->n[1] = m;
        out->p[2] = tail ? b.chars + t : nullptr, out->n[2] = tail;
        return DOC_OK;
    }
    src_read(a, 0, h, scratch);
    if (m)
        memcpy(scratch + h, mid, m);
    src_read(b, t, tail, scratch + h + m);
    out->p[0] = scratch, out->n[0] = total;
    return DOC_OK;
}

/* Runs the edit and gives up its references to the new long lines (the
 * leaves took their own). */
static int edit_finish(edit_state *st)
{
    int r = edit_run(st);
    for (int k = 0; k < st->nfresh; k++)
        if (st->fresh[k].ll)
            ll_release(st->fresh[k].ll);
    return r;
}

int doc_insert_line(int at, const char *bytes, uint64_t len)
{
    if (at < 0 || at > ed.line_count)
        return DOC_BAD_POSITION;
    if (ed.line_count == INT32_MAX || len > DOC_LINE_MAX)
        return DOC_TOO_LARGE;
    int result;
    if (at == ed.line_count && len <= piece_limit() && append_in_place(bytes, len, &result))
        return result;
    edit_state st{};
    st.a = st.b = static_cast<uint64_t>(at);
    if (int r = fresh_line(no_src, 0, bytes, len, no_src, 0, 0, gather[0], &st.fresh[0]))
        return r;
    st.nfresh = 1;
    return edit_finish(&st);
}

int doc_split_line(int i, uint64_t at)
{
    line_src s;
    int flag;
    if (!line_at(i, &s, &flag) || at > s.size)
        return DOC_BAD_POSITION;
    if (ed.line_count == INT32_MAX)
        return DOC_TOO_LARGE;
    edit_state st{};
    if (at == s.size) {
        /* Line i stays as it is, highlighting and all. */
        st.a = st.b = static_cast<uint64_t>(i) + 1;
    } else {
        st.a = static_cast<uint64_t>(i);
        st.b = st.a + 1;
        if (int r = fresh_line(s, at, nullptr, 0, no_src, 0, flag, gather[0], &st.fresh[0]))
            return r;
        st.nfresh = 1;
    }
    if (int r = fresh_line(no_src, 0, nullptr, 0, s, at, 0, gather[1], &st.fresh[st.nfresh])) {
        if (st.nfresh && st.fresh[0].ll)
            ll_release(st.fresh[0].ll);
        return r;
    }
    st.nfresh++;
    return edit_finish(&st);
}

int doc_splice(int i, uint64_t at, uint64_t remove, const char *bytes, uint64_t add)
{
    line_src s;
    int flag;
    if (!line_at(i, &s, &flag) || at > s.size || remove > s.size - at)
        return DOC_BAD_POSITION;
    if (add > DOC_LINE_MAX || s.size - remove + add > DOC_LINE_MAX)
        return DOC_TOO_LARGE;
    edit_state st{};
    st.a = static_cast<uint64_t>(i);
    st.b = st.a + 1;
    if (int r = fresh_line(s, at, bytes, add, s, at + remove, flag, gather[0], &st.fresh[0]))
        return r;
    st.nfresh = 1;
    return edit_finish(&st);
}

int doc_remove_lines(int at, int count)
{
    if (count <= 0)
        return DOC_OK;
    if (at < 0 || at > ed.line_count - count)
        return DOC_BAD_POSITION;
    edit_state st{};
    st.a = static_cast<uint64_t>(at);
    st.b = st.a + static_cast<uint64_t>(count);
    return edit_run(&st);
}

int doc_merge_lines(int first, uint64_t head_len, int last, uint64_t tail_from)
{
    line_src a, b;
    int flag;
    if (!line_at(first, &a, &flag) || !line_at(last, &b, nullptr) || last < first || head_len > a.size
        || tail_from > b.size || (first == last && head_len > tail_from))
        return DOC_BAD_POSITION;
    if (head_len + (b.size - tail_from) > DOC_LINE_MAX)
        return DOC_TOO_LARGE;
    edit_state st{};
    st.a = static_cast<uint64_t>(first);
    st.b = static_cast<uint64_t>(last) + 1;
    if (int r = fresh_line(a, head_len, nullptr, 0, b, tail_from, flag, gather[0], &st.fresh[0]))
        return r;
    st.nfresh = 1;
    return edit_finish(&st);
}
