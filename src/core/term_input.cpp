/*
 * term_input.cpp - the decoder of what the terminal sends, and its table
 * of key strings.
 *
 * See term_input.h. The decoder is a small state machine over single
 * bytes; a paste is the exception, scanned a block at a time for the ESC
 * that may begin its end marker, so that pasted text costs a memchr and
 * a copy. Mouse reports are read in the SGR form (ESC [ < b ; x ; y M/m),
 * the X10 form (ESC [ M and three bytes) and rxvt's decimal form
 * (ESC [ b ; x ; y M), and given the bstate curses would give them with
 * click resolution off: a press, a release, a motion report with a button
 * held, the wheel as buttons 4 and 5.
 */
#include "term_input.h"
#include "zorva.h"

#include <cstdio>
#include <cstring>
#include <term.h>

enum decoder_state {
    IN_TEXT,       /* ground: every byte but ESC is a key */
    IN_ESC,        /* after ESC */
    IN_CSI,        /* after ESC [ */
    IN_SS3,        /* after ESC O */
    IN_SS3_PARAMS, /* ESC O followed by parameters (an old modified-key form) */
    IN_LINUX_FKEY, /* after ESC [ [ : one more byte */
    IN_STRING,     /* OSC, DCS, APC, PM or SOS, up to ST or BEL */
    IN_STRING_ESC, /* an ESC inside a string: ST when a backslash follows */
    IN_X10_MOUSE,  /* after ESC [ M : three more bytes */
    IN_LETTER,     /* the expiry owes the letter that followed an ESC */
};

static const char paste_end_marker[] = "\033[201~";
static const size_t paste_end_len = sizeof paste_end_marker - 1;

void term_decoder_init(term_decoder *d)
{
    *d = term_decoder{};
    d->state = IN_TEXT;
}

bool term_decoder_waiting(const term_decoder *d)
{
    return !d->in_paste && d->state != IN_TEXT;
}

static void decoder_ground(term_decoder *d)
{
    d->state = IN_TEXT;
    d->held_len = 0;
    d->string_len = 0;
    d->overflow = false;
}

static void decoder_hold(term_decoder *d, char b)
{
    if (d->held_len < TERM_SEQ_MAX)
        d->held[d->held_len++] = b;
    else
        d->overflow = true;
}

static void set_key(term_event *ev, int key)
{
    ev->kind = TERM_KEY;
    ev->key = key;
}

/* ---- mouse reports ---------------------------------------------------- */

/* Parses up to `max` decimal numbers separated by ';' from s[0..n).
 * Returns how many there were, or -1 when anything else is there. */
static int parse_numbers(const char *s, size_t n, int *out, int max)
{
    int count = 0;
    long value = -1;
    for (size_t i = 0; i <= n; i++) {
        if (i == n || s[i] == ';') {
            if (value < 0 || count == max)
                return -1;
            out[count++] = static_cast<int>(value);
            value = -1;
        } else if (s[i] >= '0' && s[i] <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (s[i] - '0');
            if (value > 1000000)
                return -1;
        } else {
            return -1;
        }
    }
    return count;
}

/* Makes the event of a mouse report: button code `cb` as the terminal
 * encodes it, 1-based cell (x, y), and whether the report is an SGR
 * release. False when the report means nothing curses would report. */
static bool make_mouse(term_decoder *d, int cb, int x, int y, bool release, MEVENT *m)
{
    static const mmask_t pressed[] = {BUTTON1_PRESSED, BUTTON2_PRESSED, BUTTON3_PRESSED};
    static const mmask_t released[] = {BUTTON1_RELEASED, BUTTON2_RELEASED, BUTTON3_RELEASED};
    if (x < 1 || y < 1 || cb < 0)
        return false;
    mmask_t state = 0;
    int button = cb & 3;
    if (cb & 128)
        return false; /* buttons 8 to 11 */
    if (cb & 64) {
        if (release || button > 1)
            return false; /* the wheel's releases; sideways wheels */
        state = button == 0 ? BUTTON4_PRESSED : BUTTON5_PRESSED;
    } else if (cb & 32) {
        state = REPORT_MOUSE_POSITION;
    } else if (release) {
        if (button == 3)
            return false;
        state = released[button];
    } else if (button == 3) {
        state = released[d->pressed]; /* X10 does not say which button */
    } else {
        state = pressed[button];
        d->pressed = button;
    }
    if (cb & 4)
        state |= BUTTON_SHIFT;
    if (cb & 8)
        state |= BUTTON_ALT;
    if (cb & 16)
        state |= BUTTON_CTRL;
    *m = MEVENT{};
    m->x = x - 1;
    m->y = y - 1;
    m->bstate = state;
    return true;
}

/* SGR (ESC [ < b ; x ; y M or m) and rxvt (ESC [ b ; x ; y M) reports. */
static bool decode_numbered_mouse(term_decoder *d, const char *seq, size_t len, term_event *ev)
{
    if (len < 4)
        return false;
    const char *s = seq + 2;
    size_t n = len - 3;
    char final = seq[len - 1];
    bool sgr = n > 0 && s[0] == '<';
    if (sgr) {
        s++;
        n--;
    }
    if (final != 'M' && !(sgr && final == 'm'))
        return false;
    int v[3];
    if (parse_numbers(s, n, v, 3) != 3)
        return false;
    int cb = sgr ? v[0] : v[0] - 32;
    if (make_mouse(d, cb, v[1], v[2], final == 'm', &ev->mouse))
        ev->kind = TERM_MOUSE;
    return true; /* a mouse report, used or dropped */
}

/* ---- complete sequences ---------------------------------------------- */

/* Acts on a complete CSI or SS3 sequence in `held`. */
static void finish_sequence(term_decoder *d, term_event *ev)
{
    char s[TERM_SEQ_MAX];
    size_t n = d->held_len;
    memcpy(s, d->held, n);
    if (d->overflow) {
        decoder_ground(d);
        return;
    }
    if (n == 3 && memcmp(s, "\033[M", 3) == 0) {
        d->state = IN_X10_MOUSE;
        return;
    }
    decoder_ground(d);
    if (n == 6 && memcmp(s, "\033[200~", 6) == 0) {
        d->in_paste = true;
        set_key(ev, PASTE_START_KEY);
        return;
    }
    if (s[1] == '[' && decode_numbered_mouse(d, s, n, ev))
        return;
    int code = term_keys_find(s, n);
    if (code)
        set_key(ev, code);
    /* Anything else - focus reports, answers to queries, keys the table
     * does not know, a stray paste end - is dropped whole. */
}

static void finish_x10_mouse(term_decoder *d, term_event *ev)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(d->held + 3);
    if (make_mouse(d, u[0] - 32, u[1] - 32, u[2] - 32, false, &ev->mouse))
        ev->kind = TERM_MOUSE;
    decoder_ground(d);
}

/* ---- the byte machine ------------------------------------------------- */

static bool is_final(unsigned char b) { return b >= 0x40 && b <= 0x7e; }
static bool is_param(unsigned char b) { return b >= 0x30 && b <= 0x3f; }
static bool is_intermediate(unsigned char b) { return b >= 0x20 && b <= 0x2f; }

/* Whether `held` (ESC [ and more) holds only digits after the ESC [:
 * rxvt's shifted keys then end with '$'. */
static bool only_digits(const term_decoder *d)
{
    if (d->held_len < 3 || d->overflow)
        return false;
    for (size_t i = 2; i < d->held_len; i++)
        if (d->held[i] < '0' || d->held[i] > '9')
            return false;
    return true;
}

/* Takes one byte b outside a paste. Returns whether b was taken; a byte
 * that breaks the sequence is not, so that it is read afresh. */
static bool take_byte(term_decoder *d, unsigned char b, term_event *ev)
{
    switch (d->state) {
    case IN_TEXT:
        if (b == 0x1b) {
            d->state = IN_ESC;
            decoder_hold(d, '\033');
            return true;
        }
        if (b == 8 && term_keys_find("\b", 1))
            set_key(ev, term_keys_find("\b", 1));
        else
            set_key(ev, b);
        return true;
    case IN_ESC:
        if (b == 0x1b) {
            set_key(ev, 27); /* this ESC begins the next sequence */
            return true;
        }
        if (b == '[' || b == 'O' || b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
            d->state = b == '[' ? IN_CSI : b == 'O' ? IN_SS3 : IN_STRING;
            decoder_hold(d, static_cast<char>(b));
            return true;
        }
        set_key(ev, 27); /* Escape, then b as a key of its own */
        decoder_ground(d);
        return false;
    case IN_CSI:
        if (b == '[' && d->held_len == 2) {
            d->state = IN_LINUX_FKEY;
            decoder_hold(d, static_cast<char>(b));
            return true;
        }
        if (b == '$' && only_digits(d)) {
            decoder_hold(d, static_cast<char>(b));
            finish_sequence(d, ev);
            return true;
        }
        if (is_param(b) || is_intermediate(b)) {
            decoder_hold(d, static_cast<char>(b));
            return true;
        }
        if (is_final(b)) {
            decoder_hold(d, static_cast<char>(b));
            finish_sequence(d, ev);
            return true;
        }
        break;
    case IN_SS3:
    case IN_SS3_PARAMS:
        if ((b >= '0' && b <= '9') || b == ';') {
            d->state = IN_SS3_PARAMS;
            decoder_hold(d, static_cast<char>(b));
            return true;
        }
        if (is_final(b) || (d->state == IN_SS3 && b >= 0x20 && b < 0x7f)) {
            decoder_hold(d, static_cast<char>(b));
            finish_sequence(d, ev);
            return true;
        }
        break;
    case IN_LINUX_FKEY:
        if (b >= 0x20 && b < 0x7f) {
            decoder_hold(d, static_cast<char>(b));
            finish_sequence(d, ev);
            return true;
        }
        break;
    case IN_STRING:
        if (b == 7) {
            decoder_ground(d);
        } else if (b == 0x1b) {
            d->state = IN_STRING_ESC;
        } else if (++d->string_len > TERM_STRING_MAX) {
            decoder_ground(d);
        }
        return true;
    case IN_STRING_ESC:
        if (b == '\\') {
            decoder_ground(d);
            return true;
        }
        /* Not ST: the string ended at that ESC, which begins something new. */
        decoder_ground(d);
        d->state = IN_ESC;
        decoder_hold(d, '\033');
        return false;
    case IN_X10_MOUSE:
        decoder_hold(d, static_cast<char>(b));
        if (d->held_len == 6)
            finish_x10_mouse(d, ev);
        return true;
    default:
        break;
    }
    /* A byte that cannot be part of the sequence: the sequence so far is
     * dropped and the byte read afresh. */
    decoder_ground(d);
    return false;
}

/* Paste text from `bytes`, up to the ESC that may begin the end marker. */
static size_t take_paste(term_decoder *d, const char *bytes, size_t n, term_event *ev)
{
    if (d->marker_len > 0) {
        if (bytes[0] != paste_end_marker[d->marker_len]) {
            /* Not the marker: what was held of it is text. */
            ev->kind = TERM_TEXT;
            ev->text = paste_end_marker;
            ev->len = d->marker_len;
            d->marker_len = 0;
            return 0;
        }
        if (++d->marker_len == paste_end_len) {
            d->marker_len = 0;
            d->in_paste = false;
            ev->kind = TERM_PASTE_END;
        }
        return 1;
    }
    const char *esc = static_cast<const char *>(memchr(bytes, 0x1b, n));
    if (esc == bytes) {
        d->marker_len = 1;
        return 1;
    }
    size_t len = esc ? static_cast<size_t>(esc - bytes) : n;
    ev->kind = TERM_TEXT;
    ev->text = bytes;
    ev->len = len;
    return len;
}

size_t term_decoder_step(term_decoder *d, const char *bytes, size_t n, term_event *ev)
{
    ev->kind = TERM_NONE;
    size_t used = 0;
    while (used < n && ev->kind == TERM_NONE) {
        if (d->in_paste) {
            size_t took = take_paste(d, bytes + used, n - used, ev);
            used += took;
            if (took == 0)
                break;
            continue;
        }
        /* A byte not taken is read afresh from the state take_byte left:
         * the ground, which takes every byte, or a fresh ESC. */
        if (take_byte(d, static_cast<unsigned char>(bytes[used]), ev))
            used++;
    }
    return used;
}

bool term_decoder_expire(term_decoder *d, term_event *ev)
{
    ev->kind = TERM_NONE;
    if (d->in_paste)
        return false;
    switch (d->state) {
    case IN_TEXT:
        return false;
    case IN_ESC:
        set_key(ev, 27);
        decoder_ground(d);
        return true;
    case IN_LETTER:
        set_key(ev, static_cast<unsigned char>(d->held[1]));
        decoder_ground(d);
        return true;
    default:
        break;
    }
    /* ESC and one introducer (Alt+[ , Alt+O, ...): Escape, then the letter. */
    if (d->held_len == 2 && d->string_len == 0 && d->state != IN_STRING_ESC) {
        set_key(ev, 27);
        d->state = IN_LETTER;
        return true;
    }
    decoder_ground(d); /* cut short: dropped */
    return false;
}

void term_decoder_end_paste(term_decoder *d, term_event *ev)
{
    ev->kind = TERM_TEXT;
    ev->text = paste_end_marker;
    ev->len = d->marker_len;
    d->marker_len = 0;
    d->in_paste = false;
}

/* ---- the key table ----------------------------------------------------- */

struct key_entry {
    char seq[24];
    unsigned char len;
    int code;
};

static key_entry key_table[320];
static size_t key_count;
/* The terminal description whose key strings the table holds. */
static TERMINAL *loaded_for;

/* The forms terminals and multiplexers send whatever TERM says. */
static const struct {
    const char *seq;
    int code;
} well_known_keys[] = {
    {"\033[A", KEY_UP}, {"\033[B", KEY_DOWN}, {"\033[C", KEY_RIGHT}, {"\033[D", KEY_LEFT},
    {"\033OA", KEY_UP}, {"\033OB", KEY_DOWN}, {"\033OC", KEY_RIGHT}, {"\033OD", KEY_LEFT},
    {"\033[H", KEY_HOME}, {"\033OH", KEY_HOME}, {"\033[1~", KEY_HOME}, {"\033[7~", KEY_HOME},
    {"\033[F", KEY_END}, {"\033OF", KEY_END}, {"\033[4~", KEY_END}, {"\033[8~", KEY_END},
    {"\033[2~", KEY_IC}, {"\033[3~", KEY_DC}, {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
    {"\033OM", KEY_ENTER}, {"\033[Z", KEY_BTAB},
    {"\033OP", KEY_F(1)}, {"\033OQ", KEY_F(2)}, {"\033OR", KEY_F(3)}, {"\033OS", KEY_F(4)},
    {"\033[11~", KEY_F(1)}, {"\033[12~", KEY_F(2)}, {"\033[13~", KEY_F(3)}, {"\033[14~", KEY_F(4)},
    {"\033[15~", KEY_F(5)}, {"\033[17~", KEY_F(6)}, {"\033[18~", KEY_F(7)}, {"\033[19~", KEY_F(8)},
    {"\033[20~", KEY_F(9)}, {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
    /* the linux console */
    {"\033[[A", KEY_F(1)}, {"\033[[B", KEY_F(2)}, {"\033[[C", KEY_F(3)}, {"\033[[D", KEY_F(4)},
    {"\033[[E", KEY_F(5)},
    /* xterm's shifted keys */
    {"\033[1;2A", KEY_SR}, {"\033[1;2B", KEY_SF}, {"\033[1;2C", KEY_SRIGHT}, {"\033[1;2D", KEY_SLEFT},
    {"\033[1;2H", KEY_SHOME}, {"\033[1;2F", KEY_SEND}, {"\033[2;2~", KEY_SIC}, {"\033[3;2~", KEY_SDC},
    {"\033[5;2~", KEY_SPREVIOUS}, {"\033[6;2~", KEY_SNEXT},
    /* rxvt's shifted keys */
    {"\033[a", KEY_SR}, {"\033[b", KEY_SF}, {"\033[c", KEY_SRIGHT}, {"\033[d", KEY_SLEFT},
    {"\033[2$", KEY_SIC}, {"\033[3$", KEY_SDC}, {"\033[5$", KEY_SPREVIOUS}, {"\033[6$", KEY_SNEXT},
    {"\033[7$", KEY_SHOME}, {"\033[8$", KEY_SEND},
};

void term_keys_reset()
{
    key_count = 0;
    loaded_for = nullptr; /* a new terminal at the same address loads anew */
    for (const auto &k : well_known_keys)
        term_keys_add(k.seq, k.code);
}

bool term_keys_add(const char *sequence, int code)
{
    size_t len = strlen(sequence);
    bool usable = (len >= 2 && sequence[0] == '\033') || (len == 1 && sequence[0] == '\b');
    if (!usable || len >= sizeof key_table[0].seq || key_count == sizeof key_table / sizeof key_table[0])
        return false;
    key_entry &e = key_table[key_count++];
    memcpy(e.seq, sequence, len);
    e.len = static_cast<unsigned char>(len);
    e.code = code;
    return true;
}

int term_keys_find(const char *sequence, size_t len)
{
    if (key_count == 0)
        term_keys_reset();
    /* The latest entry wins: the terminal description's over the
     * well-known forms. */
    for (size_t i = key_count; i-- > 0;)
        if (key_table[i].len == len && memcmp(key_table[i].seq, sequence, len) == 0)
            return key_table[i].code;
    return 0;
}

/* Adds the string of terminfo capability `name`, if the description has it. */
static void add_capability(const char *name, int code)
{
    char *s = tigetstr(name);
    if (s && s != reinterpret_cast<char *>(-1))
        term_keys_add(s, code);
}

void term_keys_load_terminfo()
{
    /* Once per terminal description: curses may be set up anew (the
     * tests start one terminal after another). */
    if (!cur_term || cur_term == loaded_for)
        return;
    term_keys_reset();
    loaded_for = cur_term;
    static const struct {
        const char *name;
        int code;
    } caps[] = {
        {"kcuu1", KEY_UP}, {"kcud1", KEY_DOWN}, {"kcub1", KEY_LEFT}, {"kcuf1", KEY_RIGHT},
        {"khome", KEY_HOME}, {"kend", KEY_END}, {"kpp", KEY_PPAGE}, {"knp", KEY_NPAGE},
        {"kich1", KEY_IC}, {"kdch1", KEY_DC}, {"kent", KEY_ENTER}, {"kcbt", KEY_BTAB},
        {"kbs", KEY_BACKSPACE}, {"kbeg", KEY_BEG}, {"ka1", KEY_A1}, {"ka3", KEY_A3},
        {"kb2", KEY_B2}, {"kc1", KEY_C1}, {"kc3", KEY_C3}, {"kind", KEY_SF}, {"kri", KEY_SR},
        {"kLFT", KEY_SLEFT}, {"kRIT", KEY_SRIGHT}, {"kHOM", KEY_SHOME}, {"kEND", KEY_SEND},
        {"kDC", KEY_SDC}, {"kIC", KEY_SIC}, {"kNXT", KEY_SNEXT}, {"kPRV", KEY_SPREVIOUS},
    };
    for (const auto &c : caps)
        add_capability(c.name, c.code);
    for (int f = 1; f <= 63; f++) {
        char name[8];
        snprintf(name, sizeof name, "kf%d", f);
        add_capability(name, KEY_F(f));
    }
}
