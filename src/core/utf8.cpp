/*
 * utf8.cpp - decoding characters in a line of bytes and measuring them.
 *
 * The decoder accepts only well-formed UTF-8: the shortest form of each
 * code point, no surrogate halves (U+D800-U+DFFF), nothing above U+10FFFF.
 * Every other byte is an invalid byte, a character of its own that the
 * drawing shows as the editor always has (Latin-1 or a control stand-in),
 * so a file with stray bytes still shows every byte and saves unchanged.
 *
 * Widths are the C library's wcwidth under the user's locale: 1 or 2 for a
 * printable code point, 0 for a mark that joins the code point before it,
 * -1 for one it calls non-printable. Code points that would act on the
 * terminal or reorder the text on it - the C1 controls and the
 * bidirectional controls - are stand-ins whatever wcwidth says, and so are
 * those whose width terminals disagree on (joiners, variation selectors,
 * skin-tone modifiers, regional indicators, spacing marks, Hangul jamo;
 * see disputed_widths.cpp): a terminal that drew one of them wider or
 * narrower than wcwidth would push the rest of the row out of place.
 *
 * Finding boundaries needs only a few bytes around a position: a code
 * point is at most 4 bytes and a lead byte is never a continuation byte,
 * so looking back at most 4 bytes finds the start of the one that holds a
 * byte; only a run of marks makes a character longer.
 */
#include "utf8.h"

#include <clocale>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

bool utf8_locale = false;

void utf8_init()
{
    const char *codeset = nl_langinfo(CODESET);
    utf8_locale = codeset && strcmp(codeset, "UTF-8") == 0;
}

static bool is_continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

int utf8_sequence_length(unsigned char lead)
{
    if (!utf8_locale)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

/* The bytes allowed right after a lead byte; they rule out overlong forms,
 * surrogates and code points above U+10FFFF. Later bytes are 80-BF. */
static void second_byte_range(unsigned char lead, unsigned char *lo, unsigned char *hi)
{
    *lo = 0x80;
    *hi = 0xBF;
    if (lead == 0xE0)
        *lo = 0xA0;
    else if (lead == 0xED)
        *hi = 0x9F;
    else if (lead == 0xF0)
        *lo = 0x90;
    else if (lead == 0xF4)
        *hi = 0x8F;
}

/* Whether the m bytes at p begin a well-formed sequence (m may be short of
 * its full length). */
static bool prefix_ok(const unsigned char *p, int m)
{
    int len = utf8_sequence_length(p[0]);
    if (len < 2 || m > len)
        return false;
    for (int i = 1; i < m; i++) {
        unsigned char lo = 0x80, hi = 0xBF;
        if (i == 1)
            second_byte_range(p[0], &lo, &hi);
        if (p[i] < lo || p[i] > hi)
            return false;
    }
    return true;
}

utf8_point utf8_decode(const char *s, size_t n, size_t at)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s) + at;
    utf8_point invalid{p[0], 1, p[0] < 0x80};
    if (!utf8_locale || p[0] < 0x80)
        return invalid;
    invalid.valid = false;
    int len = utf8_sequence_length(p[0]);
    if (len == 1 || n - at < static_cast<size_t>(len) || !prefix_ok(p, len))
        return invalid;
    uint32_t cp = p[0] & (0x7F >> len);
    for (int i = 1; i < len; i++)
        cp = (cp << 6) | (p[i] & 0x3F);
    return utf8_point{cp, len, true};
}

/* What one code point is for display and joining. */
enum point_class { P_TAB, P_BYTE, P_BASE, P_MARK, P_STAND_IN };

static bool is_bidi_control(uint32_t cp)
{
    return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

static point_class classify(const utf8_point &p, int *width)
{
    *width = 1;
    if (p.cp == '\t' && p.len == 1)
        return P_TAB;
    if (!utf8_locale || !p.valid || p.cp < 32 || p.cp == 127)
        return P_BYTE;
    if (p.cp < 128)
        return P_BASE;
    if (p.cp <= 0x9F || is_bidi_control(p.cp) || utf8_width_disputed(p.cp))
        return P_STAND_IN;
    int w = wcwidth(static_cast<wchar_t>(p.cp));
    if (w < 0)
        return P_STAND_IN;
    if (w == 0)
        return P_MARK;
    *width = w > 2 ? 2 : w;
    return P_BASE;
}

static point_class classify_at(const char *s, size_t n, size_t at)
{
    int width;
    return classify(utf8_decode(s, n, at), &width);
}

/* A mark joins a printable code point, or a mark that already stands on
 * one (or alone). */
static bool takes_marks(point_class c)
{
    return c == P_BASE || c == P_MARK;
}

/* Start of the code point that holds byte at - 1 (at > 0): at most 4
 * bytes back. */
static size_t point_prev(const char *s, size_t n, size_t at)
{
    if (!utf8_locale)
        return at - 1;
    for (size_t k = 1; k <= 4 && k <= at; k++) {
        if (is_continuation(static_cast<unsigned char>(s[at - k])))
            continue;
        utf8_point p = utf8_decode(s, n, at - k);
        if (p.valid && at - k + static_cast<size_t>(p.len) >= at)
            return at - k;
        break;
    }
    return at - 1;
}

/* Whether a code point starts at `at` (0 < at < n). */
static bool point_boundary(const char *s, size_t n, size_t at)
{
    if (!utf8_locale || !is_continuation(static_cast<unsigned char>(s[at])))
        return true;
    for (size_t k = 1; k <= 3 && k <= at; k++) {
        if (is_continuation(static_cast<unsigned char>(s[at - k])))
            continue;
        utf8_point p = utf8_decode(s, n, at - k);
        return !(p.valid && at - k + static_cast<size_t>(p.len) > at);
    }
    return true;
}

utf8_char utf8_char_at(const char *s, size_t n, size_t at)
{
    utf8_point p = utf8_decode(s, n, at);
    int width = 1;
    point_class c = classify(p, &width);
    switch (c) {
    case P_TAB:
        return utf8_char{1, 1, UTF8_TAB, p.cp};
    case P_BYTE:
        return utf8_char{1, 1, UTF8_BYTE, p.cp};
    case P_STAND_IN:
        return utf8_char{static_cast<size_t>(p.len), 1, UTF8_STAND_IN, p.cp};
    default:
        break;
    }
    size_t len = static_cast<size_t>(p.len);
    while (at + len < n) {
        utf8_point q = utf8_decode(s, n, at + len);
        int w;
        if (classify(q, &w) != P_MARK)
            break;
        len += static_cast<size_t>(q.len);
    }
    /* A mark with nothing to stand on is invisible: shown as a stand-in,
     * together with any marks after it. */
    if (c == P_MARK)
        return utf8_char{len, 1, UTF8_STAND_IN, p.cp};
    return utf8_char{len, width, UTF8_GLYPH, p.cp};
}

size_t utf8_next(const char *s, size_t n, size_t at)
{
    if (at >= n)
        return n;
    return at + utf8_char_at(s, n, at).len;
}

size_t utf8_prev(const char *s, size_t n, size_t at)
{
    if (at == 0)
        return 0;
    if (at > n)
        return n;
    size_t q = point_prev(s, n, at);
    if (!utf8_locale)
        return q;
    while (q > 0 && classify_at(s, n, q) == P_MARK) {
        size_t r = point_prev(s, n, q);
        if (!takes_marks(classify_at(s, n, r)))
            break;
        q = r;
    }
    return q;
}

bool utf8_is_boundary(const char *s, size_t n, size_t at)
{
    if (at == 0 || at >= n)
        return true;
    if (!point_boundary(s, n, at))
        return false;
    if (!utf8_locale || classify_at(s, n, at) != P_MARK)
        return true;
    return !takes_marks(classify_at(s, n, point_prev(s, n, at)));
}

size_t utf8_floor(const char *s, size_t n, size_t at)
{
    if (at >= n)
        return n;
    return utf8_is_boundary(s, n, at) ? at : utf8_prev(s, n, at);
}

bool utf8_continues(const char *s, size_t n, size_t at, unsigned char byte)
{
    if (!utf8_locale || !is_continuation(byte) || at > n)
        return false;
    for (size_t k = 1; k <= 3 && k <= at; k++) {
        unsigned char b = static_cast<unsigned char>(s[at - k]);
        if (is_continuation(b))
            continue;
        if (static_cast<size_t>(utf8_sequence_length(b)) <= k)
            return false;
        unsigned char seq[4];
        memcpy(seq, s + at - k, k);
        seq[k] = byte;
        return prefix_ok(seq, static_cast<int>(k) + 1);
    }
    return false;
}

size_t utf8_whole_length(const char *s, size_t n)
{
    if (!utf8_locale)
        return n;
    for (size_t k = 1; k <= 3 && k <= n; k++) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(s) + n - k;
        if (is_continuation(p[0]))
            continue;
        if (static_cast<size_t>(utf8_sequence_length(p[0])) > k && prefix_ok(p, static_cast<int>(k)))
            return n - k;
        break;
    }
    return n;
}

/* Whether a code point would act on the terminal instead of showing. */
static bool is_control_point(uint32_t cp)
{
    return cp < 32 || (cp >= 127 && cp <= 0x9F);
}

size_t utf8_visible_text(const char *s, size_t n, size_t *at, char *out, size_t size, bool keep_line_feeds)
{
    size_t used = 0;
    while (*at < n) {
        utf8_point p = utf8_decode(s, n, *at);
        size_t len = static_cast<size_t>(p.len);
        if (len > size - used)
            break;
        bool shown = p.valid ? !is_control_point(p.cp) || (keep_line_feeds && p.cp == '\n')
                             : !utf8_locale && p.cp >= 160;
        if (shown)
            memcpy(out + used, s + *at, len);
        else
            out[used] = '?';
        used += shown ? len : 1;
        *at += len;
    }
    return used;
}
