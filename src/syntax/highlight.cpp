/*
 * highlight.cpp - the line highlighter.
 *
 * Gives every byte of a line an hl_class in one left-to-right pass. The
 * only state carried from one line to the next is whether the line ends
 * inside an open block comment (hl_open_comment); when that flag changes,
 * the lines below are recomputed in turn until a line's flag stays the
 * same. On top of the language colouring, the occurrences of the search
 * text are marked on the lines that are on screen.
 */
#include "document.h"
#include "utf8.h"
#include "zalloc.h"
#include "zorva.h"

#include <cstring>

/* ---- separators ---------------------------------------------------------- */

static constexpr const char separator_chars[] = ",.()+-/*=~%<>[];";

/* One entry per byte value: white space, NUL and the punctuation above. */
struct separator_table {
    bool is_sep[256];
    constexpr separator_table() : is_sep()
    {
        for (const char *s = " \t\n\v\f\r"; *s; s++)
            is_sep[static_cast<unsigned char>(*s)] = true;
        for (const char *s = separator_chars; *s; s++)
            is_sep[static_cast<unsigned char>(*s)] = true;
        is_sep[0] = true;
    }
};

static constexpr separator_table separators;

int is_separator(int c)
{
    if (c < 0 || c > 255)
        return 0;
    return separators.is_sep[c] ? 1 : 0;
}

/* ---- the scan ------------------------------------------------------------- */

/*
 * Length of `prefix` when the text at s begins with it, else 0. Line texts
 * end in a NUL that no prefix byte equals, so this never reads past the
 * line's first NUL (at the latest its terminator).
 */
static size_t prefix_len(const char *s, const char *prefix)
{
    size_t n = 0;
    while (prefix[n]) {
        if (s[n] != prefix[n])
            return 0;
        n++;
    }
    return n;
}

/*
 * The keywords of one language grouped by their first byte, each group in
 * the order of the lists (keywords1 before keywords2), so that the first
 * fitting keyword is still the one the lists name first while only the few
 * keywords that can begin at a byte are compared. Built for one language at
 * a time, again when the language changes.
 */
struct keyword_index {
    struct entry {
        const char *word;
        unsigned char cls;
    };
    const syntax_def *built_for;
    unsigned char group[257]; /* entries of first byte b: group[b] .. group[b + 1] - 1 */
    entry entries[128];       /* the largest built-in language has 44 keywords */
};

static const size_t keyword_room = sizeof(keyword_index::entries) / sizeof(keyword_index::entry);

static const keyword_index &keyword_index_for(const syntax_def *syn)
{
    static keyword_index ix;
    if (ix.built_for == syn)
        return ix;
    const struct {
        const char *const *list;
        unsigned char cls;
    } lists[] = {{syn->keywords1, HL_KEYWORD1}, {syn->keywords2, HL_KEYWORD2}};

    /* Count per first byte (an empty keyword never fits), then place each
     * keyword in its group in list order. */
    unsigned count[256] = {};
    size_t total = 0;
    for (const auto &l : lists) {
        for (const char *const *k = l.list; *k && total < keyword_room; k++) {
            if ((*k)[0]) {
                count[static_cast<unsigned char>((*k)[0])]++;
                total++;
            }
        }
    }
    unsigned at = 0;
    for (int b = 0; b < 256; b++) {
        ix.group[b] = static_cast<unsigned char>(at);
        at += count[b];
    }
    ix.group[256] = static_cast<unsigned char>(at);
    unsigned fill[256];
    for (int b = 0; b < 256; b++)
        fill[b] = ix.group[b];
    total = 0;
    for (const auto &l : lists) {
        for (const char *const *k = l.list; *k && total < keyword_room; k++) {
            if ((*k)[0]) {
                ix.entries[fill[static_cast<unsigned char>((*k)[0])]++] = {*k, l.cls};
                total++;
            }
        }
    }
    ix.built_for = syn;
    return ix;
}

/*
 * The first keyword (in list order) that the text at s begins with and
 * that is followed by a separator (the terminating NUL counts): its length,
 * with its class in *cls; 0 when none fits.
 */
static size_t keyword_at(const keyword_index &ix, const char *s, unsigned char *cls)
{
    unsigned char b = static_cast<unsigned char>(s[0]);
    for (unsigned e = ix.group[b]; e < ix.group[b + 1]; e++) {
        size_t n = prefix_len(s, ix.entries[e].word);
        if (n && separators.is_sep[static_cast<unsigned char>(s[n])]) {
            *cls = ix.entries[e].cls;
            return n;
        }
    }
    return 0;
}

/*
 * Classifies the `size` bytes of text (followed by a NUL) into hl, which
 * the caller filled with HL_NORMAL. `in_comment` tells whether the line
 * starts inside a block comment; the result tells whether it ends inside
 * one. The rules are tried in a fixed order at every byte: block comment,
 * single-line comment, string, quote, number, preprocessor line, keyword.
 */
static int highlight_scan(const syntax_def *syn, const char *text, uint64_t size, unsigned char *hl,
                          int in_comment)
{
    const char *line_comment = syn->singleline_comment_start;
    const char *block_start = syn->multiline_comment_start;
    const char *block_end = syn->multiline_comment_end;
    bool has_block = block_start && block_end && block_start[0] && block_end[0];
    const keyword_index &keywords = keyword_index_for(syn);
    bool prev_sep = true;
    int in_string = 0;
    uint64_t i = 0;

    while (i < size) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        unsigned char prev = i > 0 ? hl[i - 1] : static_cast<unsigned char>(HL_NORMAL);
        size_t n;

        if (has_block) {
            if (in_comment) {
                hl[i] = HL_COMMENT;
                if ((n = prefix_len(text + i, block_end))) {
                    memset(hl + i, HL_COMMENT, n);
                    i += n;
                    in_comment = 0;
                    prev_sep = true;
                } else {
                    i++;
                }
                continue;
            }
            if ((n = prefix_len(text + i, block_start))) {
                memset(hl + i, HL_COMMENT, n);
                i += n;
                in_comment = 1;
                continue;
            }
        }
        if (line_comment && line_comment[0] && prefix_len(text + i, line_comment)) {
            memset(hl + i, HL_COMMENT, size - i);
            break;
        }
        if (in_string) {
            hl[i] = HL_STRING;
            if (ch == '\\' && i + 1 < size) {
                /* The escaped byte never closes the string. */
                hl[i + 1] = HL_STRING;
                i += 2;
                continue;
            }
            if (ch == in_string)
                in_string = 0;
            i++;
            prev_sep = false;
            continue;
        }
        if (ch == '"' || ch == '\'') {
            in_string = ch;
            hl[i] = HL_STRING;
            i++;
            prev_sep = false;
            continue;
        }
        if (ch >= '0' && ch <= '9' && (prev_sep || prev == HL_NUMBER)) {
            hl[i] = HL_NUMBER;
            i++;
            prev_sep = false;
            continue;
        }
        if (i == 0 && ch == '#') {
            memset(hl, HL_PREPROC, size);
            break;
        }
        if (prev_sep) {
            unsigned char cls;
            if ((n = keyword_at(keywords, text + i, &cls))) {
                memset(hl + i, cls, n);
                i += n;
                prev_sep = false;
                continue;
            }
        }
        prev_sep = separators.is_sep[ch];
        i++;
    }
    return in_comment;
}

/*
 * Marks every occurrence of the search text in a line that is on screen
 * now. Occurrences are searched up to the line's first NUL, are made of
 * whole characters and do not overlap; the marks replace the language
 * classes.
 */
static void highlight_search_marks(int idx, const char *text, uint64_t size, unsigned char *hl)
{
    const char *pattern = ed.search_pattern;
    if (!ed.search_active || !pattern || !pattern[0])
        return;
    if (idx < ed.row_offset || static_cast<long long>(idx) >= static_cast<long long>(ed.row_offset) + ed.text_rows)
        return;
    size_t len = strlen(pattern);
    for (const char *p = strstr(text, pattern); p;) {
        uint64_t at = static_cast<uint64_t>(p - text);
        if (at >= size)
            break;
        uint64_t end = at + len < size ? at + len : size;
        /* Only whole characters match, as in the search itself. */
        if (!utf8_is_boundary(text, size, at) || !utf8_is_boundary(text, size, end)) {
            p = strstr(p + 1, pattern);
            continue;
        }
        memset(hl + at, HL_MATCH, end - at);
        p = strstr(p + len, pattern);
    }
}

/*
 * Recomputes line idx alone. Returns 1 when its open-comment flag changed,
 * so that the caller knows the next line must be recomputed too. When the
 * new array cannot be allocated the line is left without one and its flag
 * as it was (result 0).
 */
static int highlight_one_line(int idx)
{
    const text_line *ln = doc_line(idx);
    if (!ln)
        return 0;
    int old_flag = ln->hl_open_comment;
    unsigned char *hl = static_cast<unsigned char *>(zmalloc(ln->size));
    if (!hl) {
        doc_set_hl(idx, nullptr, old_flag);
        return 0;
    }
    memset(hl, HL_NORMAL, ln->size);
    if (!ed.syntax) {
        doc_set_hl(idx, hl, old_flag);
        return 0;
    }
    const text_line *prev = doc_line(idx - 1);
    int in_comment = highlight_scan(ed.syntax, ln->chars, ln->size, hl, prev ? prev->hl_open_comment : 0);
    highlight_search_marks(idx, ln->chars, ln->size, hl);
    doc_set_hl(idx, hl, in_comment);
    return in_comment != old_flag;
}

/*
 * Highlights line idx and, while the open-comment flag keeps changing, the
 * lines below it. A loop rather than a call per line: opening a block
 * comment at the top of a long file walks the whole document, which must
 * not grow the stack.
 */
void update_line_highlight(int idx)
{
    while (idx >= 0 && idx < ed.line_count && highlight_one_line(idx))
        idx++;
}

/*
 * Recomputes every line, first to last. Each line sees its predecessor's
 * final flag, so no propagation chain is needed: the result equals calling
 * update_line_highlight on every line in order, in one pass.
 */
void update_all_highlights()
{
    for (int i = 0; i < ed.line_count; i++)
        highlight_one_line(i);
}
