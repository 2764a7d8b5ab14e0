/*
 * store.cpp - the document's line storage.
 *
 * A plain array of text_line records owned by the live document. Every
 * other subsystem reaches it through document.h.
 */
#include "document.h"
#include "zalloc.h"

#include <cstring>

struct doc_store {
    text_line *recs;
    int count;
};

static doc_store *store()
{
    if (!ed.lines) {
        ed.lines = static_cast<doc_store *>(zcalloc(1, sizeof(doc_store)));
    }
    return ed.lines;
}

const text_line *doc_line(int i)
{
    if (!ed.lines || i < 0 || i >= ed.line_count)
        return nullptr;
    return &ed.lines->recs[i];
}

int doc_insert_line(int at, const char *bytes, uint64_t len)
{
    doc_store *s = store();
    if (!s)
        return DOC_NOMEM_ARRAY;
    char *text = zmemdup(bytes, len);
    if (!text)
        return DOC_NOMEM_TEXT;
    text_line *grown = static_cast<text_line *>(zrealloc(s->recs, sizeof(text_line) * (s->count + 1)));
    if (!grown) {
        zfree(text);
        return DOC_NOMEM_ARRAY;
    }
    s->recs = grown;
    memmove(&s->recs[at + 1], &s->recs[at], sizeof(text_line) * (s->count - at));
    s->recs[at] = text_line{text, len, nullptr, 0};
    s->count++;
    ed.line_count = s->count;
    return DOC_OK;
}

void doc_remove_lines(int at, int count)
{
    doc_store *s = ed.lines;
    if (!s || count <= 0)
        return;
    for (int i = at; i < at + count; i++) {
        zfree(s->recs[i].chars);
        zfree(s->recs[i].hl);
    }
    memmove(&s->recs[at], &s->recs[at + count], sizeof(text_line) * (s->count - at - count));
    s->count -= count;
    ed.line_count = s->count;
}

int doc_splice(int i, uint64_t at, uint64_t remove, const char *bytes, uint64_t add)
{
    text_line *ln = &ed.lines->recs[i];
    uint64_t new_size = ln->size - remove + add;
    char *text = static_cast<char *>(zmalloc(new_size + 1));
    if (!text)
        return DOC_NOMEM_TEXT;
    memcpy(text, ln->chars, at);
    if (add)
        memcpy(text + at, bytes, add);
    memcpy(text + at + add, ln->chars + at + remove, ln->size - at - remove);
    text[new_size] = '\0';
    zfree(ln->chars);
    ln->chars = text;
    ln->size = new_size;
    return DOC_OK;
}

void doc_set_hl(int i, unsigned char *hl, int open_comment)
{
    text_line *ln = &ed.lines->recs[i];
    zfree(ln->hl);
    ln->hl = hl;
    ln->hl_open_comment = open_comment;
}

void doc_free_all()
{
    if (!ed.lines)
        return;
    doc_remove_lines(0, ed.lines->count);
    zfree(ed.lines->recs);
    zfree(ed.lines);
    ed.lines = nullptr;
    ed.line_count = 0;
}

/* ---- snapshots: deep copies of the text ------------------------------ */

int doc_store_capture(undo_snapshot *slot)
{
    doc_store *copy = static_cast<doc_store *>(zcalloc(1, sizeof(doc_store)));
    if (!copy)
        return DOC_NOMEM_ARRAY;
    copy->recs = static_cast<text_line *>(zcalloc(ed.line_count ? ed.line_count : 1, sizeof(text_line)));
    if (!copy->recs) {
        zfree(copy);
        return DOC_NOMEM_ARRAY;
    }
    for (int i = 0; i < ed.line_count; i++) {
        const text_line *ln = doc_line(i);
        copy->recs[i].chars = zmemdup(ln->chars, ln->size);
        if (!copy->recs[i].chars) {
            copy->count = i;
            slot->lines = copy;
            doc_store_release(slot);
            return DOC_NOMEM_TEXT;
        }
        copy->recs[i].size = ln->size;
    }
    copy->count = ed.line_count;
    slot->lines = copy;
    return DOC_OK;
}

void doc_store_release(undo_snapshot *slot)
{
    doc_store *s = slot->lines;
    if (!s)
        return;
    for (int i = 0; i < s->count; i++)
        zfree(s->recs[i].chars);
    zfree(s->recs);
    zfree(s);
    slot->lines = nullptr;
}

int doc_store_restore(const undo_snapshot *slot)
{
    doc_free_all();
    const doc_store *src = slot->lines;
    for (int i = 0; i < src->count; i++) {
        int r = doc_insert_line(i, src->recs[i].chars, src->recs[i].size);
        if (r != DOC_OK) {
            doc_free_all();
            return r;
        }
    }
    return DOC_OK;
}
