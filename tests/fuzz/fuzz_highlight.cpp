/*
 * fuzz_highlight.cpp - the line highlighter over random documents.
 *
 * Input: byte 0 picks the language (or none), byte 1 the search settings,
 * bytes 2-3 the screen rows (their high halves the size of the pieces lines
 * are read in and how far they are asked for), byte 4 an edit; the rest is
 * the document, one line per "\n" (any other byte, NUL included, stays in
 * the line). Besides the sanitizers' checks, these results must agree:
 * highlighting every line with update_all_highlights and with
 * update_line_highlight one by one; an edit followed by
 * update_line_highlight on its line (the lines below recomputed as they are
 * read) with a complete recomputation; and lines read whole with lines read
 * in small pieces, asked for whole, up to a byte, and for windows that
 * start anywhere (what was noted about the pieces then in use). The locale
 * is UTF-8, edits and search texts are often UTF-8 characters (whole,
 * combining, broken), and a search occurrence must be coloured only where
 * it begins and ends at character boundaries.
 */
#include "document.h"
#include "utf8.h"
#include "zorva.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

/* Every line's classes and open-comment flag, one after another. */
struct doc_colours {
    unsigned char *bytes = nullptr;
    size_t size = 0;
};

/* Every line's classes and open-comment flag, lines asked for up to
 * byte `upto` only. */
doc_colours take_colours(uint64_t upto = UINT64_MAX)
{
    size_t total = 0;
    for (int i = 0; i < ed.line_count; i++)
        total += doc_line(i).size + 1;
    doc_colours c;
    c.bytes = static_cast<unsigned char *>(malloc(total ? total : 1));
    for (int i = 0; i < ed.line_count; i++) {
        const unsigned char *hl = highlight_classes(i, 0, upto);
        if (!hl)
            abort(); /* no allocation fails here */
        for (uint64_t j = 0; j < doc_line(i).size && j < upto; j++) {
            if (hl[j] > HL_PREPROC)
                abort();
            c.bytes[c.size++] = hl[j];
        }
        c.bytes[c.size++] = static_cast<unsigned char>(highlight_open_comment(i) ? 0xff : 0xfe);
    }
    return c;
}

/* Windows of `width` bytes of every line, starting at a few places, and
 * the last one, against the same bytes of `whole` (take_colours()). */
void expect_windows(const doc_colours &whole, uint64_t width)
{
    size_t off = 0;
    for (int i = 0; i < ed.line_count; i++) {
        uint64_t size = doc_line(i).size;
        const uint64_t froms[] = {1, size / 3, size / 2, size > width ? size - width : 0, size};
        for (uint64_t from : froms) {
            if (from > size)
                continue;
            const unsigned char *hl = highlight_classes(i, from, from + width);
            if (!hl)
                abort();
            for (uint64_t j = from; j < size && j < from + width; j++)
                if (hl[j - from] != whole.bytes[off + j])
                    abort();
        }
        off += size + 1;
    }
}

void expect_same(const doc_colours &a, const doc_colours &b)
{
    if (a.size != b.size || memcmp(a.bytes, b.bytes, a.size) != 0)
        abort();
    free(a.bytes);
    free(b.bytes);
}

const char *const edits[] = {"/*", "*/", "<!--", "-->", "\"", "'", "#", "//", "\\", "x", "1", " ",
                             "\xC3\xA9", "\xCC\x81", "\xE4\xB8\xAD", "\xC3", "\xA9", "\xE2\x80\xAE"};

/* Search texts of UTF-8 characters, picked instead of input bytes when
 * the settings byte asks for one. */
const char *const utf8_patterns[] = {"e", "\xC3\xA9", "e\xCC\x81", "\xCC\x81", "\xE4\xB8\xAD",
                                     "\xA9", "\xC3", "a\xE4"};

/* Every run of search colour begins and ends at a character boundary. */
void expect_whole_character_matches()
{
    for (int i = 0; i < ed.line_count; i++) {
        text_line ln = doc_line(i);
        const unsigned char *hl = highlight_classes(i, 0, UINT64_MAX);
        for (uint64_t j = 0; hl && j < ln.size; j++) {
            bool match = hl[j] == HL_MATCH;
            bool before = j > 0 && hl[j - 1] == HL_MATCH;
            if (match != before && !utf8_is_boundary(ln.chars, ln.size, j))
                abort();
        }
    }
}

char pattern[16];

/* Makes the highlighter forget what it knows by a change it is not told
 * of. */
void forget_highlights()
{
    if (doc_insert_line(ed.line_count, "", 0) != DOC_OK || doc_remove_lines(ed.line_count - 1, 1) != DOC_OK)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!setlocale(LC_ALL, "C.UTF-8"))
        abort();
    utf8_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    ed.syntax = syntax_table[data[0] % 7]; /* entry 6 is the terminating null */
    uint8_t search_settings = data[1];
    size_t pattern_len = 1 + (search_settings >> 1) % 8;
    ed.search_active = data[1] & 1;
    ed.row_offset = data[2] % 16;
    ed.text_rows = data[3] % 16;
    /* Pieces up to a few times what the rules look ahead, so that their
     * notes are made and taken too. */
    static const uint64_t piece_sizes[] = {1, 2, 3, 5, 7, 12, 20, 33};
    uint64_t piece = piece_sizes[(data[2] >> 4) % 8];
    uint64_t upto = data[3] >> 4;
    uint8_t edit = data[4];
    data += 5;
    size -= 5;
    if (search_settings & 0x80) {
        const char *p = utf8_patterns[pattern_len % (sizeof utf8_patterns / sizeof *utf8_patterns)];
        memcpy(pattern, p, strlen(p) + 1);
        ed.search_pattern = pattern;
    } else if (size >= pattern_len) {
        memcpy(pattern, data, pattern_len);
        pattern[pattern_len] = '\0';
        ed.search_pattern = pattern[0] ? pattern : nullptr;
    } else {
        ed.search_pattern = nullptr;
    }

    const uint8_t *start = data;
    const uint8_t *end = data + size;
    for (;;) {
        const uint8_t *nl = static_cast<const uint8_t *>(memchr(start, '\n', end - start));
        const uint8_t *stop = nl ? nl : end;
        if (doc_insert_line(ed.line_count, reinterpret_cast<const char *>(start), stop - start) != DOC_OK)
            abort();
        if (!nl)
            break;
        start = nl + 1;
    }

    update_all_highlights();
    expect_whole_character_matches();
    doc_colours all = take_colours();
    for (int i = 0; i < ed.line_count; i++)
        update_line_highlight(i);
    expect_same(all, take_colours());

    /* An edit on one line, recoloured as the editor does it. */
    int line = edit % ed.line_count;
    const char *text = edits[(edit >> 3) % (sizeof edits / sizeof edits[0])];
    uint64_t at = doc_line(line).size ? (edit * 7u) % (doc_line(line).size + 1) : 0;
    if (edit & 4) {
        uint64_t remove = doc_line(line).size - at < 2 ? doc_line(line).size - at : 2;
        if (doc_splice(line, at, remove, nullptr, 0) != DOC_OK)
            abort();
    } else if (doc_splice(line, at, 0, text, strlen(text)) != DOC_OK) {
        abort();
    }
    update_line_highlight(line);
    doc_colours incremental = take_colours();
    /* A language change makes the highlighter forget everything it knew:
     * the colours are then computed from the first line on. */
    const syntax_def *language = ed.syntax;
    ed.syntax = nullptr;
    update_all_highlights();
    ed.syntax = language;
    update_all_highlights();
    expect_same(incremental, take_colours());

    /* Lines read in pieces get the colours they get read whole. */
    doc_colours whole = take_colours();
    doc_colours whole_again = take_colours();
    doc_colours prefix = take_colours(upto);
    doc_colours windows = take_colours();
    doc_store_set_piece_max(piece);
    forget_highlights();
    expect_same(prefix, take_colours(upto));
    forget_highlights();
    expect_same(whole, take_colours());
    /* The end flags followed first, by the pass that writes no classes. */
    forget_highlights();
    highlight_open_comment(ed.line_count - 1);
    expect_same(whole_again, take_colours());
    forget_highlights();
    expect_windows(windows, upto + 1);
    expect_windows(windows, 3);
    free(windows.bytes);
    doc_store_set_piece_max(0);

    doc_free_all();
    return 0;
}
