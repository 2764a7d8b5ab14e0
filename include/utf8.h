/*
 * utf8.h - characters in a line of bytes.
 *
 * A line stays a string of bytes and positions stay byte indexes; this
 * module tells where the characters of such a line begin and end and how
 * many screen columns each takes. Drawing, cursor stepping, editing, search
 * and the prompt all ask it, so they agree on every boundary.
 *
 * Under a locale whose character set is UTF-8 (decided once at start-up by
 * utf8_init), a well-formed UTF-8 sequence - shortest form, no surrogates,
 * at most U+10FFFF - is one code point; any other byte is a code point of
 * its own (an invalid byte). A character is a code point together with the
 * zero-width marks that follow it (combining accents, joiners): they are
 * stepped over, deleted and drawn as one. Widths come from the C library's
 * wcwidth under the user's locale; code points whose width terminals
 * disagree on are one-column stand-ins instead, so every row takes the
 * columns the editor counts on any terminal.
 *
 * Under any other locale every byte is one character of one column, as the
 * editor has always shown them.
 *
 * All functions take a byte string `s` of `n` bytes and a byte index `at`
 * (0 .. n); none allocates, and none reads outside s[0 .. n-1]. The cost
 * of each is a few bytes around `at` (a run of marks at most), never the
 * whole line.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* True when the locale's character set is UTF-8. Set by utf8_init; tests
 * may set it directly. */
extern bool utf8_locale;

/* Decides utf8_locale from nl_langinfo(CODESET); call after setlocale. */
void utf8_init();

/* One code point as the decoder reads it at a byte position. */
struct utf8_point {
    uint32_t cp;  /* the code point; the byte's value for an invalid byte */
    int len;      /* bytes taken: 1 to 4 */
    bool valid;   /* a well-formed sequence (plain ASCII included) */
};

/* Decodes the code point at `at` (at < n). Outside a UTF-8 locale every
 * byte is one point, valid when it is ASCII. */
utf8_point utf8_decode(const char *s, size_t n, size_t at);

/* Whether terminals disagree on how many columns code point `cp` takes
 * (some draw it wider or narrower than wcwidth says, alone or joined to
 * its neighbours in an emoji sequence). */
bool utf8_width_disputed(uint32_t cp);

/* How a character is shown. */
enum utf8_kind : unsigned char {
    UTF8_TAB,      /* byte 9: the caller expands it to the next tab stop */
    UTF8_BYTE,     /* one byte shown as itself or, for a control byte, a stand-in */
    UTF8_GLYPH,    /* a printable code point, with its marks, written as such */
    UTF8_STAND_IN, /* invisible, reorders text or of disputed width: a stand-in */
};

/* One character: a code point and the marks that join it. */
struct utf8_char {
    size_t len;          /* bytes, marks included */
    int width;           /* screen columns: 1 or 2 (a tab counts 1 here) */
    utf8_kind kind;
    uint32_t cp;         /* the first code point, or the byte */
};

/* The character that starts at `at` (at < n; `at` a character boundary). */
utf8_char utf8_char_at(const char *s, size_t n, size_t at);

/* Whether the character at `at` (at < n) is a lone printable ASCII byte
 * (32-126): one column, shown as itself, with no mark after it to join it,
 * in any locale. Walks over a line can take such bytes without decoding. */
inline bool utf8_plain_ascii(const char *s, size_t n, size_t at)
{
    unsigned char b = static_cast<unsigned char>(s[at]);
    if (b < 32 || b >= 127)
        return false;
    return at + 1 == n || static_cast<unsigned char>(s[at + 1]) < 0x80;
}

/* Start of the character after the one at `at`; n at most. */
size_t utf8_next(const char *s, size_t n, size_t at);
/* Start of the character that ends at or holds byte at - 1; 0 at least.
 * From a position inside a character this is that character's start. */
size_t utf8_prev(const char *s, size_t n, size_t at);
/* Whether a character starts at `at` (0 and n always count). */
bool utf8_is_boundary(const char *s, size_t n, size_t at);
/* `at` when it is a boundary, else the start of the character holding it. */
size_t utf8_floor(const char *s, size_t n, size_t at);

/* Bytes a sequence starting with `lead` is meant to take: 2 to 4 for a
 * lead byte, 1 for anything else (and always 1 outside a UTF-8 locale). */
int utf8_sequence_length(unsigned char lead);

/* Whether `byte` continues a character the bytes before `at` have begun
 * but not finished: a lead byte and its continuation bytes so far, all
 * well-formed, still short of the sequence's length. Always false outside
 * a UTF-8 locale. */
bool utf8_continues(const char *s, size_t n, size_t at, unsigned char byte);

/* `n` less the bytes of an unfinished character at the end of the string
 * (the well-formed start of a sequence, cut short): where to cut a string
 * so that it ends with whole characters. */
size_t utf8_whole_length(const char *s, size_t n);

/* Copies the text from s[*at] on into `out` (size >= 4 bytes) as it may
 * go to a terminal as plain text: well-formed characters as they are, and
 * '?' for each control character (C0, DEL, C1) and for each byte that is
 * not part of a well-formed character (outside a UTF-8 locale, bytes
 * 160-255 pass as themselves). A line feed passes when keep_line_feeds is
 * set. Takes whole characters while they fit, advances *at past them and
 * returns the bytes written. Touches neither the heap nor stdio, so a
 * signal handler may call it; loop until *at == n. */
size_t utf8_visible_text(const char *s, size_t n, size_t *at, char *out, size_t size, bool keep_line_feeds);
