/*
 * highlight.cpp - the line highlighter.
 *
 * Gives the bytes of a line an hl_class in one left-to-right pass, when
 * the line is drawn, and only the bytes between the screen's edges. The
 * only state carried from one line to the next is whether the line ends
 * inside an open block comment (hl_open_comment), kept with the line and
 * recomputed lazily below a change (highlight_flags.cpp) by a pass that
 * writes no classes and stops as soon as the rest of the line cannot
 * change it. Lines are read
 * piece by piece (a long line is held as a row of pieces), with a small
 * window copied across each joint so that tokens straddling it are seen
 * whole. The state at the left edge of the screen, and at the end of a
 * long line, is followed over the pieces with what each piece (and each
 * chunk of pieces) notes the first time a scan crosses it, so that the
 * far end of a long line costs about what its start costs. On top of the
 * language colouring, the occurrences of the search text are marked on
 * the lines that are on screen.
 */
#include "document.h"
#include "highlight.h"
#include "highlight_parts.h"
#include "line_reader.h"
#include "utf8.h"
#include "zalloc.h"
#include "zorva.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/* ---- the rules of a language -------------------------------------------- */

/* The furthest the rules read ahead of the byte they look at: the longest
 * keyword and the separator after it, or the longest delimiter. Keywords
 * and delimiters longer than this are never looked for; the built-in
 * languages stay far below it. */
static const uint64_t lookahead_max = 64;

/*
 * Length of `prefix` when the text at s begins with it, else 0. The text
 * is a line's bytes followed by a NUL that no prefix byte equals, so this
 * never reads past the line's end.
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
 * The rules of one language, made ready for the scan: its delimiters (null
 * when it has none) and its keywords grouped by their first byte, each
 * group in the order of the lists (keywords1 before keywords2), so that the
 * first fitting keyword is still the one the lists name first while only
 * the few keywords that can begin at a byte are compared. Built for one
 * language at a time, again when the language changes.
 */
struct scan_rules {
    struct entry {
        const char *word;
        unsigned char cls;
    };
    const syntax_def *built_for;
    unsigned tag;                        /* the language's tag in piece notes, 0: none */
    const char *line_comment;
    const char *block_start, *block_end; /* both null, or both set */
    uint64_t lookahead;                  /* bytes read from a position on, that one included */
    unsigned char kind[256];             /* what each byte can be: the BYTE_ bits */
    bool words_inert;                    /* no keyword holds a quote or a comment's first byte */
    unsigned char flag_stops[4];         /* the bytes that are quotes or a comment's first byte,
                                          * the first repeated to fill the four */
    unsigned char group[257];            /* entries of first byte b: group[b] .. group[b + 1] - 1 */
    entry entries[128];                  /* the largest built-in language has 44 keywords */
};

/* Bits of scan_rules::kind. A byte with none of them, outside strings
 * and comments and after a byte that is neither a separator nor part of a
 * number, changes nothing in the scan but its position. */
enum byte_kind : unsigned char {
    BYTE_SEP = 1,    /* a separator */
    BYTE_QUOTE = 2,  /* opens a string */
    BYTE_OPENS = 4,  /* the first byte of the block comment start or the line comment start */
    BYTE_ESCAPE = 8, /* the backslash, which escapes a byte in a string */
};

static const size_t keyword_room = sizeof(scan_rules::entries) / sizeof(scan_rules::entry);

/* Whether a keyword or delimiter is one the scan looks for. */
static bool rule_usable(const char *s)
{
    return s && s[0] && strlen(s) < lookahead_max;
}

/* A small number standing for a language in the pieces' notes (see
 * scan_line), 1 .. 255; 0 when every number is taken, and then no piece
 * is noted. */
static unsigned language_tag(const syntax_def *syn)
{
    static const syntax_def *tagged[255];
    for (unsigned t = 0; t < 255; t++) {
        if (tagged[t] == syn)
            return t + 1;
        if (!tagged[t]) {
            tagged[t] = syn;
            return t + 1;
        }
    }
    return 0;
}

static const scan_rules &rules_for(const syntax_def *syn)
{
    static scan_rules r;
    if (r.built_for == syn)
        return r;
    r.tag = language_tag(syn);
    r.line_comment = rule_usable(syn->singleline_comment_start) ? syn->singleline_comment_start : nullptr;
    bool has_block = rule_usable(syn->multiline_comment_start) && rule_usable(syn->multiline_comment_end);
    r.block_start = has_block ? syn->multiline_comment_start : nullptr;
    r.block_end = has_block ? syn->multiline_comment_end : nullptr;
    r.lookahead = 2; /* a string's escape and the byte it escapes */
    const char *delimiters[] = {r.line_comment, r.block_start, r.block_end};
    for (const char *d : delimiters)
        if (d)
            r.lookahead = std::max<uint64_t>(r.lookahead, strlen(d));

    const struct {
        const char *const *list;
        unsigned char cls;
    } lists[] = {{syn->keywords1, HL_KEYWORD1}, {syn->keywords2, HL_KEYWORD2}};

    /* Count per first byte, then place each keyword in its group in list
     * order. */
    unsigned count[256] = {};
    size_t total = 0;
    for (const auto &l : lists) {
        for (const char *const *k = l.list; *k && total < keyword_room; k++) {
            if (rule_usable(*k)) {
                count[static_cast<unsigned char>((*k)[0])]++;
                total++;
                r.lookahead = std::max<uint64_t>(r.lookahead, strlen(*k) + 1);
            }
        }
    }
    unsigned at = 0;
    for (int b = 0; b < 256; b++) {
        r.group[b] = static_cast<unsigned char>(at);
        at += count[b];
    }
    r.group[256] = static_cast<unsigned char>(at);
    unsigned fill[256];
    for (int b = 0; b < 256; b++)
        fill[b] = r.group[b];
    total = 0;
    for (const auto &l : lists) {
        for (const char *const *k = l.list; *k && total < keyword_room; k++) {
            if (rule_usable(*k)) {
                r.entries[fill[static_cast<unsigned char>((*k)[0])]++] = {*k, l.cls};
                total++;
            }
        }
    }
    for (int b = 0; b < 256; b++)
        r.kind[b] = separators.is_sep[b] ? BYTE_SEP : 0;
    r.kind[static_cast<unsigned char>('"')] |= BYTE_QUOTE;
    r.kind[static_cast<unsigned char>('\'')] |= BYTE_QUOTE;
    r.kind[static_cast<unsigned char>('\\')] |= BYTE_ESCAPE;
    if (r.block_start)
        r.kind[static_cast<unsigned char>(r.block_start[0])] |= BYTE_OPENS;
    if (r.line_comment)
        r.kind[static_cast<unsigned char>(r.line_comment[0])] |= BYTE_OPENS;
    unsigned stops = 0;
    for (int b = 0; b < 256; b++)
        if (r.kind[b] & (BYTE_QUOTE | BYTE_OPENS))
            r.flag_stops[stops++] = static_cast<unsigned char>(b); /* at most two quotes and two openers */
    for (; stops < 4; stops++)
        r.flag_stops[stops] = r.flag_stops[0];
    r.words_inert = true;
    for (size_t e = 0; e < total; e++)
        for (const char *c = r.entries[e].word; *c; c++)
            if (r.kind[static_cast<unsigned char>(*c)] & (BYTE_QUOTE | BYTE_OPENS))
                r.words_inert = false;
    r.built_for = syn;
    return r;
}

/*
 * The first keyword (in list order) that the text at s begins with and
 * that is followed by a separator (the line's closing NUL counts): its
 * length, with its class in *cls; 0 when none fits.
 */
static size_t keyword_at(const scan_rules &r, const char *s, unsigned char *cls)
{
    unsigned char b = static_cast<unsigned char>(s[0]);
    for (unsigned e = r.group[b]; e < r.group[b + 1]; e++) {
        size_t n = prefix_len(s, r.entries[e].word);
        if (n && separators.is_sep[static_cast<unsigned char>(s[n])]) {
            *cls = r.entries[e].cls;
            return n;
        }
    }
    return 0;
}

/* ---- the scan ------------------------------------------------------------- */

/* The first of bytes i .. stop - 1 of `text` (byte j at text[j - base])
 * that is a quote or a comment's first byte, or stop: what a pass for the
 * end flag steps over outside strings and comments. Sixteen bytes at a
 * time where the machine can, as lines are mostly such bytes. */
static uint64_t skip_to_flag_stop(const scan_rules &r, const char *text, uint64_t base, uint64_t i, uint64_t stop)
{
#if defined(__SSE2__)
    const __m128i s0 = _mm_set1_epi8(static_cast<char>(r.flag_stops[0]));
    const __m128i s1 = _mm_set1_epi8(static_cast<char>(r.flag_stops[1]));
    const __m128i s2 = _mm_set1_epi8(static_cast<char>(r.flag_stops[2]));
    const __m128i s3 = _mm_set1_epi8(static_cast<char>(r.flag_stops[3]));
    for (; i + 16 <= stop; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + (i - base)));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, s0), _mm_cmpeq_epi8(v, s1)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, s2), _mm_cmpeq_epi8(v, s3)));
        if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)))
            return i + static_cast<uint64_t>(__builtin_ctz(mask));
    }
#endif
    while (i < stop && !(r.kind[static_cast<unsigned char>(text[i - base])] & (BYTE_QUOTE | BYTE_OPENS)))
        i++;
    return i;
}

/* Where a scan of one line stands: all it carries from a byte to the next. */
struct scan_state {
    uint64_t at;              /* the next byte to look at */
    int in_comment;           /* inside a block comment */
    unsigned char in_string;  /* the quote of the open string, or 0 */
    bool prev_sep;            /* the byte before is a separator (or there is none) */
    bool prev_number;         /* the byte before is part of a number */
    unsigned char rest;       /* HL_COMMENT or HL_PREPROC once the rest of the line
                               * is decided by a line comment or a preprocessor
                               * line, else HL_NORMAL */
};

static uint64_t bytes_scanned;

uint64_t highlight_bytes_scanned()
{
    return bytes_scanned;
}

/* What a scan does besides following the state: write the class of
 * every byte it steps over, nothing more (the state stays exact, so it
 * can be kept in a piece's note), or follow only what decides a line's
 * end flag, stepping over keywords and numbers. */
enum scan_mode { SCAN_CLASSES, SCAN_STATE, SCAN_FLAG };

/*
 * Runs the rules over the bytes st.at .. stop - 1 of a line of `size`
 * bytes, stopping early when the rest of the line is decided. `text` holds
 * the line's bytes from byte `base` on: text[j - base] is byte j, readable
 * up to r.lookahead bytes past every position looked at, or up to the
 * line's end followed by a NUL. With classes, hl (the bytes hl_from ..
 * room - 1, filled with HL_NORMAL; the scan starts at hl_from or after it)
 * gets the class of every byte stepped over; a token reaching past `room`
 * is cut there. The rules are tried in a fixed order at every byte: block
 * comment, single-line comment, string, quote, number, preprocessor line,
 * keyword.
 *
 * Where the scan stops changes nothing: run again from the state it
 * stopped in, it goes on as one run would have. And what it does at a
 * byte depends on the bytes from there on and the state only, save for
 * the preprocessor line at byte 0: so the run over a piece of a long line
 * from a state is the same in every line that holds the piece.
 */
template <scan_mode mode>
static void scan_run(const scan_rules &r, scan_state &io, const char *text, uint64_t base, uint64_t stop,
                     uint64_t size, unsigned char *hl, uint64_t hl_from, uint64_t room)
{
    const bool with_classes = mode == SCAN_CLASSES;
    /* A copy the compiler can keep in registers: the state would
     * otherwise be written back at every byte, as the line's bytes may
     * alias it. */
    scan_state st = io;
    uint64_t i = st.at;
    while (i < stop) {
        const char *s = text + (i - base);
        unsigned char ch = static_cast<unsigned char>(*s);
        size_t n;

        /* Runs of bytes that change nothing but their class are stepped
         * over in one go: inside a block comment everything up to a byte
         * that may end it, inside a string everything but its quote, an
         * escape or a comment start, and elsewhere, after a byte that
         * lets no keyword or number begin, everything but separators,
         * quotes and comment starts. */
        if (st.in_comment && r.block_start) {
            const char *e = static_cast<const char *>(memchr(s, r.block_end[0], stop - i));
            uint64_t to = e ? i + static_cast<uint64_t>(e - s) : stop;
            if (to > i) {
                if (with_classes)
                    mark_classes(hl, hl_from, room, i, to, HL_COMMENT);
                i = to;
                st.prev_number = false;
                continue;
            }
        } else if (st.in_string) {
            uint64_t to = i;
            while (to < stop && !(r.kind[static_cast<unsigned char>(text[to - base])] & (BYTE_OPENS | BYTE_ESCAPE))
                   && static_cast<unsigned char>(text[to - base]) != st.in_string)
                to++;
            if (to > i) {
                if (with_classes)
                    mark_classes(hl, hl_from, room, i, to, HL_STRING);
                i = to;
                continue;
            }
        } else {
            /* Keywords and numbers change no comment or string, so a pass
             * for the end flag alone steps over them too when no keyword
             * holds a byte that could; a '#' as the first byte stays, as
             * it may start a preprocessor line. */
            bool flag_only = mode == SCAN_FLAG && r.words_inert && (i > 0 || ch != '#');
            if (flag_only || (!st.prev_sep && !st.prev_number)) {
                const unsigned char stops = BYTE_SEP | BYTE_QUOTE | BYTE_OPENS;
                uint64_t to = i;
                if (flag_only)
                    to = skip_to_flag_stop(r, text, base, i, stop);
                else
                    while (to < stop && !(r.kind[static_cast<unsigned char>(text[to - base])] & stops))
                        to++;
                if (to > i) {
                    i = to;
                    continue;
                }
            }
        }

        if (st.in_comment && r.block_start) {
            if ((n = prefix_len(s, r.block_end))) {
                st.in_comment = 0;
                st.prev_sep = true;
            } else {
                n = 1;
            }
            if (with_classes)
                mark_classes(hl, hl_from, room, i, i + n, HL_COMMENT);
            i += n;
            st.prev_number = false;
            continue;
        }
        bool opens = r.kind[ch] & BYTE_OPENS;
        if (opens && r.block_start && (n = prefix_len(s, r.block_start))) {
            if (with_classes)
                mark_classes(hl, hl_from, room, i, i + n, HL_COMMENT);
            i += n;
            st.in_comment = 1;
            st.prev_number = false;
            continue;
        }
        if (opens && r.line_comment && prefix_len(s, r.line_comment)) {
            if (with_classes)
                mark_classes(hl, hl_from, room, i, size, HL_COMMENT);
            st.rest = HL_COMMENT;
            break;
        }
        if (st.in_string) {
            if (ch == '\\' && i + 1 < size) {
                /* The escaped byte never closes the string. */
                if (with_classes)
                    mark_classes(hl, hl_from, room, i, i + 2, HL_STRING);
                i += 2;
                st.prev_number = false;
                continue;
            }
            if (with_classes)
                hl[i - hl_from] = HL_STRING;
            if (ch == st.in_string)
                st.in_string = 0;
            i++;
            st.prev_sep = false;
            st.prev_number = false;
            continue;
        }
        if (ch == '"' || ch == '\'') {
            st.in_string = ch;
            if (with_classes)
                hl[i - hl_from] = HL_STRING;
            i++;
            st.prev_sep = false;
            st.prev_number = false;
            continue;
        }
        if (ch >= '0' && ch <= '9' && (st.prev_sep || st.prev_number)) {
            if (with_classes)
                hl[i - hl_from] = HL_NUMBER;
            i++;
            st.prev_sep = false;
            st.prev_number = true;
            continue;
        }
        if (i == 0 && ch == '#') {
            if (with_classes)
                mark_classes(hl, hl_from, room, 0, size, HL_PREPROC);
            st.rest = HL_PREPROC;
            break;
        }
        st.prev_number = false;
        if (st.prev_sep && r.group[ch] != r.group[ch + 1]) {
            unsigned char cls;
            if ((n = keyword_at(r, s, &cls))) {
                if (with_classes)
                    mark_classes(hl, hl_from, room, i, i + n, cls);
                i += n;
                st.prev_sep = false;
                continue;
            }
        }
        st.prev_sep = separators.is_sep[ch];
        i++;
    }
    bytes_scanned += i - st.at;
    st.at = i;
    io = st;
}

/* ---- what a piece's note keeps -------------------------------------------- */

/*
 * A state packed in 16 bits for a piece's note: the language's tag (8
 * bits, never 0), the open comment, the two flags about the byte before,
 * the open string's quote and what decided the rest of the line. The
 * position is kept beside it.
 */
static uint16_t scan_pack(const scan_state &st, unsigned tag)
{
    unsigned quote = st.in_string == '"' ? 1 : st.in_string ? 2 : 0;
    unsigned rest = st.rest == HL_COMMENT ? 1 : st.rest == HL_PREPROC ? 2 : 0;
    return static_cast<uint16_t>((st.in_comment ? 1 : 0) | (st.prev_sep ? 2 : 0) | (st.prev_number ? 4 : 0)
                                 | quote << 3 | rest << 5 | tag << 8);
}

static void scan_unpack(uint16_t packed, scan_state *st)
{
    st->in_comment = packed & 1;
    st->prev_sep = packed & 2;
    st->prev_number = packed & 4;
    unsigned quote = (packed >> 3) & 3, rest = (packed >> 5) & 3;
    st->in_string = quote == 1 ? '"' : quote == 2 ? '\'' : 0;
    st->rest = rest == 1 ? HL_COMMENT : rest == 2 ? HL_PREPROC : HL_NORMAL;
}

/* The state a scan entering a piece or a chunk of pieces in state st (at
 * a byte past the line's first) leaves it in, from its notes `scans`, the
 * piece or chunk starting at byte `from`: true and st moved there, or
 * false when the notes do not hold it. Offsets in a piece take 16 bits,
 * in a chunk 32. */
template <class Scan>
static bool scan_from_note(Scan (&scans)[2], uint64_t from, unsigned tag, scan_state &st)
{
    uint16_t entry = scan_pack(st, tag);
    uint64_t at = st.at - from;
    for (const Scan &n : scans) {
        if (n.entry == entry && n.entry_at == at) {
            scan_unpack(static_cast<uint16_t>(n.exit), &st);
            st.at = from + n.exit_at;
            return true;
        }
    }
    return false;
}

/* Notes that a scan entering in packed state `entry` at byte `entry_at`
 * left in state st, the older of the two notes giving way. */
template <class Scan>
static void scan_note(Scan (&scans)[2], uint64_t from, unsigned tag, uint16_t entry, uint64_t entry_at,
                      const scan_state &st)
{
    using offset = decltype(Scan::entry_at);
    scans[1] = scans[0];
    scans[0] = Scan{entry, static_cast<offset>(entry_at), scan_pack(st, tag), static_cast<offset>(st.at - from)};
}

/*
 * Where the last scan that follows the state stopped inside a piece (or
 * a line held whole), short of the part a note covers: the state it
 * entered the piece in, the state it stopped in, and a copy of the
 * piece's bytes that state depends on. A key typed at the far end of a
 * long line makes its last piece anew, with no note; but the new piece
 * starts where the old one did and holds its bytes up to the key, so the
 * next scan compares them (memcmp, much faster than a scan) and goes on
 * from where the last one stopped. Nothing but this memo is lost when its
 * copy cannot grow.
 */
struct scan_memo {
    bool valid;
    uint64_t piece_from; /* the line's byte the piece starts at */
    uint16_t entry;      /* the state the piece was entered in, packed */
    uint64_t entry_at;   /* the byte of the piece it was entered at */
    scan_state reached;  /* the state the scan stopped in */
    char *bytes;         /* the piece's bytes 0 .. held - 1 */
    uint64_t held, capacity;
};
static scan_memo memo;

/* Moves st, the state piece p was entered in, on to where the memo
 * stopped, when the memo was made in a piece with the same start, entry
 * and bytes, and stopped at byte `limit` or before it. */
static bool memo_take(const line_piece &p, unsigned tag, uint64_t limit, scan_state &st)
{
    if (!memo.valid || memo.piece_from != p.from || memo.entry != scan_pack(st, tag)
        || memo.entry_at != st.at - p.from || memo.reached.at > limit || memo.held > p.size
        || memcmp(memo.bytes, p.chars, memo.held) != 0)
        return false;
    st = memo.reached;
    return true;
}

/* Keeps where a scan that entered piece p in `entry` (packed; at byte
 * entry_at of p) stopped: st. `same` when the memo already holds the
 * piece's first bytes (memo_take said so), which are then not copied
 * again. The state depends on the bytes up to `look` past the last byte
 * looked at. */
static void memo_keep(const line_piece &p, uint16_t entry, uint64_t entry_at, const scan_state &st, uint64_t look,
                      bool same)
{
    uint64_t need = st.at - p.from + look;
    if (need > p.size || st.at <= p.from + entry_at)
        return; /* it read past the piece, or went nowhere */
    if (!same)
        memo.valid = false;
    if (need > memo.capacity) {
        uint64_t want = std::max<uint64_t>(need, 2 * memo.capacity);
        char *grown = static_cast<char *>(zrealloc(memo.bytes, want));
        if (!grown) {
            memo.valid = false;
            return;
        }
        memo.bytes = grown;
        memo.capacity = want;
    }
    uint64_t have = memo.valid ? std::min(memo.held, need) : 0;
    memcpy(memo.bytes + have, p.chars + have, need - have);
    memo = scan_memo{true, p.from, entry, entry_at, st, memo.bytes, need, memo.capacity};
}

/* ---- scanning a line ------------------------------------------------------- */

/* The memo is kept between 1 and 2 KiB before where a scan stops, at a
 * multiple of 1 KiB in the piece, so that the next scan finds it after a
 * key taken back or the view moved a little to the left too, and it is
 * copied anew only every KiB. */
static const uint64_t memo_step = 1024;

/* Follows the state from where it entered piece p (or a line held
 * whole) on to byte `stop` or past it, reading the piece directly (the
 * line's last piece, or short of the part r.lookahead bytes before its
 * end), from where the memo stopped when it can. */
static void scan_piece_part(const scan_rules &r, const line_piece &p, scan_state &st, uint64_t stop, uint64_t size)
{
    if (r.tag) {
        uint16_t entry = scan_pack(st, r.tag);
        uint64_t entry_at = st.at - p.from;
        bool same = memo_take(p, r.tag, stop, st);
        uint64_t into = stop - p.from;
        if (into >= 2 * memo_step) {
            uint64_t keep = p.from + into - into % memo_step - memo_step;
            if (st.at < keep) {
                scan_run<SCAN_STATE>(r, st, p.chars, p.from, keep, size, nullptr, 0, keep);
                memo_keep(p, entry, entry_at, st, r.lookahead, same);
            }
        }
    }
    scan_run<SCAN_STATE>(r, st, p.chars, p.from, stop, size, nullptr, 0, stop);
}

/*
 * Moves st (a state of line idx; ln as doc_line gave it) on to byte
 * `limit` or past it, or until the rest of the line is decided. With
 * classes, hl (the bytes hl_from .. limit - 1, filled with HL_NORMAL,
 * st.at being hl_from or after it) gets the classes of the bytes stepped
 * over.
 *
 * The line is read piece by piece. Inside a piece the rules read its
 * memory directly while they stay r.lookahead bytes clear of its end;
 * across a joint they read a small window copied from both sides of it,
 * so that a token straddling the joint is seen as in one run of bytes.
 * The window ends at the joint, so that a scan enters the next piece at
 * its first byte unless a token runs across. The last piece is followed
 * by the line's NUL and is read directly to its end.
 *
 * A scan that only follows the state takes the part of a piece read
 * directly - from where it enters up to r.lookahead bytes before the
 * piece's end - in one step when the piece's note holds the state it
 * enters in, and notes that step the first time it scans it: that part's
 * run depends on nothing but the piece's bytes and the state (byte 0 of
 * the line is scanned first, on its own). A piece never changes while it
 * lives, so a note holds in every line that shares the piece, before and
 * after edits elsewhere in the line; the note is tagged with the
 * language. The chunks the store groups a line's pieces in (up to 64
 * pieces each) are noted the same way, from where the scan enters a chunk
 * up to r.lookahead bytes before its end, the joints inside included
 * (unless `by_chunks` is false: the scan that makes a chunk's note). So
 * following the state to the far end of a long line costs a step per
 * chunk and one per joint between chunks, a step per piece in the chunk
 * changed since the last look, and the bytes of the piece changed - or,
 * with the memo above, a KiB or two of them.
 */
template <scan_mode mode>
static void scan_line(const scan_rules &r, int idx, const text_line &ln, scan_state &st, uint64_t limit,
                      unsigned char *hl, uint64_t hl_from, bool by_chunks = true)
{
    if (limit > ln.size)
        limit = ln.size;
    const uint64_t look = r.lookahead;
    char window[2 * lookahead_max + 1];
    /* The first piece too is asked of the store, which gives its notes. */
    line_piece piece{ln.chars, 0, ln.piece_size < ln.size ? 0 : ln.size, nullptr, nullptr};
    line_chunk chunk{0, 0, nullptr, nullptr};
    by_chunks = by_chunks && mode == SCAN_STATE && r.tag && ln.piece_size < ln.size;
    while (st.at < limit && st.rest == HL_NORMAL) {
        if (by_chunks && st.at > 0) {
            if (st.at >= chunk.from + chunk.size)
                chunk = doc_line_chunk(idx, st.at);
            uint64_t chunk_end = chunk.from + chunk.size;
            uint64_t noted = chunk_end > look ? chunk_end - look : 0; /* where a chunk's note ends */
            if (chunk.hl && chunk_end < ln.size && st.at >= chunk.from && st.at < noted && limit >= noted) {
                if (scan_from_note(chunk.hl->scans, chunk.from, r.tag, st))
                    continue;
                uint16_t entry = scan_pack(st, r.tag);
                uint64_t entry_at = st.at - chunk.from;
                scan_line<SCAN_STATE>(r, idx, ln, st, noted, nullptr, 0, false);
                if (st.at >= noted || st.rest != HL_NORMAL)
                    scan_note(chunk.hl->scans, chunk.from, r.tag, entry, entry_at, st);
                continue;
            }
        }
        if (st.at < piece.from || st.at >= piece.from + piece.size) {
            piece = doc_line_piece(idx, st.at);
            if (!piece.chars || st.at < piece.from || st.at >= piece.from + piece.size)
                break; /* the line ends short of what doc_line said */
        }
        uint64_t piece_end = piece.from + piece.size;
        if (piece_end >= ln.size) {
            if (mode == SCAN_STATE)
                scan_piece_part(r, piece, st, limit, ln.size);
            else
                scan_run<mode>(r, st, piece.chars, piece.from, limit, ln.size, hl, hl_from, limit);
        } else if (piece_end > look && st.at < piece_end - look) {
            uint64_t direct = piece_end - look;
            if (mode == SCAN_STATE && piece.hl && r.tag && limit >= direct && piece.size <= UINT16_MAX) {
                if (st.at == 0) {
                    /* Byte 0 may start a preprocessor line: not noted. */
                    scan_run<mode>(r, st, piece.chars, piece.from, 1, ln.size, hl, hl_from, limit);
                    continue;
                }
                if (scan_from_note(piece.hl->scans, piece.from, r.tag, st))
                    continue;
                uint16_t entry = scan_pack(st, r.tag);
                uint64_t entry_at = st.at - piece.from;
                scan_run<mode>(r, st, piece.chars, piece.from, direct, ln.size, hl, hl_from, limit);
                scan_note(piece.hl->scans, piece.from, r.tag, entry, entry_at, st);
                continue;
            }
            if (mode == SCAN_STATE)
                scan_piece_part(r, piece, st, std::min<uint64_t>(limit, direct), ln.size);
            else
                scan_run<mode>(r, st, piece.chars, piece.from, std::min<uint64_t>(limit, direct), ln.size, hl,
                               hl_from, limit);
        } else {
            /* The window holds 2 * look bytes from st.at on (fewer at the
             * line's end, then followed by a NUL); its first `look`
             * positions can be looked at with all their lookahead. */
            uint64_t got = doc_line_read(idx, st.at, 2 * look, window);
            window[got] = '\0';
            uint64_t stop = got == 2 * look ? st.at + look : st.at + got;
            stop = std::min<uint64_t>(stop, piece_end);
            scan_run<mode>(r, st, window, st.at, std::min<uint64_t>(limit, stop), ln.size, hl, hl_from, limit);
            if (got == 0)
                break;
        }
    }
}

/* The state a scan of line idx starts in, from the flag of the line
 * above. */
static scan_state scan_start(int start)
{
    return scan_state{0, start, 0, true, false, HL_NORMAL};
}

/* Whether a scan that stopped at `st` decided the line's end flag, which
 * is then st.in_comment. */
static bool scan_decided(const scan_state &st, const text_line &ln)
{
    return st.rest != HL_NORMAL || st.at >= ln.size;
}

/* The end flag of line idx when it starts with flag `start`: a pass that
 * writes no classes and stops where the rest of the line cannot change
 * the flag. Asked only for the lines that hold the delimiter which could
 * change the flag, or are held in pieces (see flags_make_right). A line
 * held in pieces is followed exactly, so that the pieces' notes serve; a
 * line held whole only as far as the flag needs.
 * A language without block comments passes the flag on as it is, and
 * without a language the line keeps the flag it has. */
static int line_end_flag(int idx, const text_line &ln, int start)
{
    if (!ed.syntax)
        return ln.hl_open_comment;
    const scan_rules &r = rules_for(ed.syntax);
    if (!r.block_start)
        return start;
    scan_state st = scan_start(start);
    if (ln.piece_size < ln.size)
        scan_line<SCAN_STATE>(r, idx, ln, st, ln.size, nullptr, 0);
    else
        scan_line<SCAN_FLAG>(r, idx, ln, st, ln.size, nullptr, 0);
    return st.in_comment;
}

/* ---- classes on demand ---------------------------------------------------- */

/*
 * Classes are never stored: a line is classified when it is drawn, as far
 * as it is seen, from the open-comment flag of the line above
 * (highlight_flags.cpp), which the classes of a line scanned to its end
 * decide in turn.
 */

/* The growing buffer lines are classified into. */
struct class_buffer {
    unsigned char *bytes;
    uint64_t capacity;
};
static class_buffer classes;

/* What the buffer holds: the language classes (no search marks) of bytes
 * from .. upto - 1 of one line as it was at one count of edits, from one
 * start flag. An ask for bytes within those is answered from it. */
struct classes_key {
    bool valid;
    int line;
    uint64_t edits;
    int start;
    const syntax_def *syntax;
    uint64_t from, upto;
    bool end_known; /* the scan decided the line's end flag: `end` */
    int end;
};
static classes_key held;

/* Buffers larger than this are given back when a much smaller line is
 * asked for, so one look at a long line whole does not keep its size. */
static const uint64_t class_buffer_keep = 1 << 20;

static unsigned char *buffer_for(class_buffer *b, uint64_t size)
{
    if (size == 0)
        size = 1;
    if (b->capacity > class_buffer_keep && size <= b->capacity / 8) {
        uint64_t want = class_buffer_keep;
        while (want < size)
            want *= 2;
        unsigned char *shrunk = static_cast<unsigned char *>(zrealloc(b->bytes, want));
        if (shrunk) {
            b->bytes = shrunk;
            b->capacity = want;
        }
    }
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

/* Whether `held` describes line idx as it is now, from flag `start`. */
static bool held_matches(int idx, int start)
{
    return held.valid && held.line == idx && held.edits == doc_edit_count() && held.start == start
           && held.syntax == ed.syntax;
}

int highlight_end_flag(int idx, const text_line &ln, int start)
{
    if (held_matches(idx, start) && held.end_known)
        return held.end;
    return line_end_flag(idx, ln, start);
}

bool highlight_block_delimiters(const char *delim[2])
{
    if (!ed.syntax)
        return false;
    const scan_rules &r = rules_for(ed.syntax);
    delim[0] = r.block_start;
    delim[1] = r.block_end;
    return r.block_start != nullptr;
}

/*
 * Classifies bytes from .. want - 1 of line idx into the buffer, from the
 * flag of the line above, unless the buffer already holds them; returns
 * where byte `from` is in the buffer, null when it cannot grow to hold
 * the bytes. The state at `from` is followed by a scan that writes no
 * classes, over the pieces' notes (scan_line); the classifying scan
 * starts from it less than r.lookahead bytes before `from`, so that a
 * token running into `from` gets its class. So the buffer holds the
 * bytes asked for and a few before them, and classes far into a long
 * line cost what classes at its start cost, and a step per piece.
 */
static unsigned char *classify(int idx, const text_line &ln, uint64_t from, uint64_t want)
{
    int start = idx > 0 ? doc_line(idx - 1).hl_open_comment : 0;
    if (held_matches(idx, start) && held.from <= from && held.upto >= want)
        return classes.bytes + (from - held.from);
    held.valid = false;
    if (!ed.syntax) {
        /* Without a language the flag stays as it is. */
        unsigned char *into = buffer_for(&classes, want - from);
        if (!into)
            return nullptr;
        memset(into, HL_NORMAL, want - from);
        held = classes_key{true, idx, doc_edit_count(), start, ed.syntax, from, want, true, ln.hl_open_comment};
        return into;
    }
    const scan_rules &r = rules_for(ed.syntax);
    scan_state st = scan_start(start);
    /* A step that starts before `lead` ends before `from`: no token is
     * longer than r.lookahead bytes. */
    uint64_t lead = from > r.lookahead ? from - r.lookahead : 0;
    if (lead > 0)
        scan_line<SCAN_STATE>(r, idx, ln, st, lead, nullptr, 0);
    uint64_t first = st.rest == HL_NORMAL ? std::min(st.at, from) : from;
    unsigned char *into = buffer_for(&classes, want - first);
    if (!into)
        return nullptr;
    if (st.rest != HL_NORMAL) {
        /* A line comment or a preprocessor line before `from` takes
         * the rest of the line. */
        memset(into, st.rest, want - first);
    } else {
        memset(into, HL_NORMAL, want - first);
        scan_line<SCAN_CLASSES>(r, idx, ln, st, want, into, first);
    }
    held = classes_key{true, idx, doc_edit_count(), start, ed.syntax, first, want, false, 0};
    if (scan_decided(st, ln)) {
        held.end_known = true;
        held.end = st.in_comment;
    }
    return into + (from - first);
}

const unsigned char *highlight_classes(int idx, uint64_t from, uint64_t upto)
{
    text_line ln = doc_line(idx);
    if (!ln.chars)
        return nullptr;
    uint64_t want = upto < ln.size ? upto : ln.size;
    if (from > want)
        from = want;
    flags_make_right(idx);
    unsigned char *buf = classify(idx, ln, from, want);
    if (!buf)
        return nullptr;
    if (held.end_known)
        flags_take_end(idx, ln, held.end);
    if (ed.syntax && ed.search_active) {
        /* The marks change the buffer: it no longer holds plain classes. */
        held.valid = false;
        highlight_search_marks(idx, ln, from, want, buf);
    }
    return buf;
}

