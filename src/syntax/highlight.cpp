/*
 * highlight.cpp - the line highlighter.
 *
 * Gives every byte of a line an hl_class in one left-to-right pass, when
 * the line is drawn. The only state carried from one line to the next is
 * whether the line ends inside an open block comment (hl_open_comment),
 * kept with the line and recomputed lazily below a change. On top of the
 * language colouring, the occurrences of the search text are marked on
 * the lines that are on screen.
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

/* ---- open-comment flags and classes on demand ----------------------------- */

/*
 * Classes are never stored: a line is classified when it is drawn. What
 * carries from one line to the next is its open-comment flag, kept with
 * the line in the store. Lines 0 .. flags_right - 1 have right flags for
 * the lines and language of `flags_edits` / `flags_syntax`; the others are
 * recomputed, in order, when a line at or below them is classified. So
 * opening a file, a reset, or an undo costs what the screen shows, and a
 * block comment opened at the top is followed down only as far as lines
 * are looked at.
 */
static int flags_right;
static uint64_t flags_edits;
static const syntax_def *flags_syntax;

/* The growing buffer every line is classified into. */
struct class_buffer {
    unsigned char *bytes;
    uint64_t capacity;
};
static class_buffer classes;

/* What the buffer holds: the language classes (no search marks) of one
 * line as it was at one count of edits, from one start flag. A line
 * recomputed after an edit is then drawn without a second scan, which
 * matters for a very long line. */
struct classes_key {
    bool valid;
    int line;
    uint64_t edits;
    int start;
    const syntax_def *syntax;
    int end; /* the flag the line ends with */
};
static classes_key held;

static unsigned char *buffer_for(class_buffer *b, uint64_t size)
{
    if (size == 0)
        size = 1;
    if (size > b->capacity) {
        uint64_t want = b->capacity ? b->capacity : 256;
        while (want < size)
            want *= 2;
        unsigned char *grown = static_cast<unsigned char *>(zrealloc(b->bytes, want));
        if (!grown)
            return nullptr;
        b->bytes = grown;
        b->capacity = want;
    }
    return b->bytes;
}

/* The flags are forgotten when lines changed without the highlighter
 * being told, or when the language changed. */
static void flags_check()
{
    if (flags_edits != doc_edit_count() || flags_syntax != ed.syntax) {
        flags_right = 0;
        flags_edits = doc_edit_count();
        flags_syntax = ed.syntax;
    }
    if (flags_right > ed.line_count)
        flags_right = ed.line_count;
}

/* Classifies line idx into the buffer, from the flag of the line above,
 * unless the buffer already holds it; returns the buffer (null when it
 * cannot grow to the line's size), with the line's end flag in *end. */
static unsigned char *classify(int idx, const text_line &ln, int *end)
{
    int start = idx > 0 ? doc_line(idx - 1).hl_open_comment : 0;
    if (held.valid && held.line == idx && held.edits == doc_edit_count() && held.start == start
        && held.syntax == ed.syntax) {
        *end = held.end;
        return classes.bytes;
    }
    held.valid = false;
    unsigned char *into = buffer_for(&classes, ln.size);
    if (!into)
        return nullptr;
    memset(into, HL_NORMAL, ln.size);
    /* Without a language the flag stays as it is. */
    *end = ed.syntax ? highlight_scan(ed.syntax, ln.chars, ln.size, into, start) : ln.hl_open_comment;
    held = classes_key{true, idx, doc_edit_count(), start, ed.syntax, *end};
    return into;
}

/* Makes the flags of lines 0 .. upto - 1 right. A line whose scan buffer
 * cannot be had keeps the flag it has. */
static void flags_make_right(int upto)
{
    flags_check();
    if (upto > ed.line_count)
        upto = ed.line_count;
    while (flags_right < upto) {
        int end;
        if (classify(flags_right, doc_line(flags_right), &end))
            doc_set_open_comment(flags_right, end);
        flags_right++;
    }
}

void update_line_highlight(int idx)
{
    if (idx < 0 || idx >= ed.line_count)
        return;
    /* The caller changed line idx: the lines before it are as they were. */
    if (flags_syntax != ed.syntax)
        flags_right = 0;
    flags_edits = doc_edit_count();
    flags_syntax = ed.syntax;
    if (flags_right > idx)
        flags_right = idx;
    flags_make_right(idx + 1);
}

void update_all_highlights()
{
    flags_check();
}

void highlight_lines_changed_from(int line)
{
    if (line < flags_right)
        flags_right = line < 0 ? 0 : line;
    flags_edits = doc_edit_count();
}

const unsigned char *highlight_classes(int idx, uint64_t upto)
{
    (void)upto; /* every byte of the line is classified */
    text_line ln = doc_line(idx);
    if (!ln.chars)
        return nullptr;
    flags_make_right(idx);
    int end;
    unsigned char *buf = classify(idx, ln, &end);
    if (!buf)
        return nullptr;
    if (idx == flags_right) {
        doc_set_open_comment(idx, end);
        flags_right++;
    }
    if (ed.syntax && ed.search_active) {
        /* The marks change the buffer: it no longer holds plain classes. */
        held.valid = false;
        highlight_search_marks(idx, ln.chars, ln.size, buf);
    }
    return buf;
}

int highlight_open_comment(int idx)
{
    text_line ln = doc_line(idx);
    if (!ln.chars)
        return 0;
    flags_make_right(idx + 1);
    return doc_line(idx).hl_open_comment;
}
