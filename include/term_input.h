/*
 * term_input.h - the decoder of what the terminal sends.
 *
 * Every byte the editor reads from its terminal goes through one decoder,
 * which turns the byte stream into the events the rest of the editor
 * handles: keys (a byte 0-255, a curses key code such as KEY_UP, or
 * PASTE_START_KEY), mouse events (an MEVENT whose bstate means what
 * curses' getmouse would say), and the text of a bracketed paste with its
 * end. The decoder does no input or output: the key reader (input.cpp)
 * reads the terminal in blocks, hands each block over, and tells it when
 * the escape delay or the paste time-out has passed.
 *
 * Escape sequences are cut where ECMA-48 says they end (CSI: parameter
 * bytes 0x30-0x3F, intermediates 0x20-0x2F, one final byte 0x40-0x7E;
 * SS3: one byte; OSC, DCS, APC, PM, SOS: up to ST or BEL). A complete
 * sequence that is a known key or mouse report becomes that event; any
 * other complete sequence is dropped whole, so none of its bytes is ever
 * typed. An Escape followed at once by something that does not start a
 * sequence (Alt+letter, a second Escape) is the Escape key and then that.
 * A sequence still incomplete when the escape delay passes is the Escape
 * key when it is a lone ESC, the Escape key and the letter when it is ESC
 * and one introducer letter, and dropped otherwise.
 *
 * Inside a paste every byte is text until the end marker ESC [ 201 ~.
 * The text comes as spans pointing into the block being decoded (or into
 * the decoder, for the bytes of a marker that turned out not to be one);
 * a span stays valid until the next call on the decoder or until the
 * block changes. An end marker outside a paste is dropped.
 *
 * The key table holds the well-known forms (both cursor-key modes, the
 * Home/End variants of xterm, tmux, screen and rxvt, the linux console's
 * function keys, xterm's and rxvt's shifted forms) and, once
 * term_keys_load_terminfo has run, the key strings of the terminal
 * description in use, which take precedence.
 *
 * Nothing here allocates.
 */
#pragma once

#include <curses.h>

#include <cstddef>

enum term_event_kind {
    TERM_NONE,      /* nothing complete yet (or a sequence was dropped) */
    TERM_KEY,       /* `key` */
    TERM_MOUSE,     /* `mouse` */
    TERM_TEXT,      /* paste text: `len` bytes at `text` */
    TERM_PASTE_END, /* the paste's end marker */
};

struct term_event {
    term_event_kind kind;
    int key;
    MEVENT mouse;
    const char *text;
    size_t len;
};

/* Longest sequence kept byte for byte; a longer CSI is read to its final
 * byte and dropped. */
#define TERM_SEQ_MAX 64
/* Longest string sequence (OSC, DCS, APC, PM, SOS): past it, the
 * sequence counts as ended and what follows is read afresh, so a
 * terminator that never comes cannot swallow the input. */
#define TERM_STRING_MAX 65536

struct term_decoder {
    int state;               /* where in a sequence the decoder is */
    char held[TERM_SEQ_MAX]; /* the sequence's bytes so far */
    size_t held_len;
    size_t string_len;       /* bytes of a string sequence so far */
    bool overflow;           /* the CSI outgrew `held`: it is dropped */
    bool in_paste;           /* between the paste's start and end markers */
    size_t marker_len;       /* bytes of a possible end marker held in a paste */
    int pressed;             /* button of the last X10 press, for its release */
};

/* Starts a decoder in its ground state, outside a paste. */
void term_decoder_init(term_decoder *d);

/* Decodes from `bytes` (n > 0 of them) until one event is complete or the
 * bytes run out. Returns how many bytes were taken; *ev tells what came of
 * them (TERM_NONE: nothing yet). It may take no byte, together with an
 * event or after dropping a broken sequence: call again with what is left.
 * A TERM_TEXT span points into `bytes` or into the decoder. */
size_t term_decoder_step(term_decoder *d, const char *bytes, size_t n, term_event *ev);

/* Whether a sequence outside a paste is incomplete, waiting for bytes (the
 * key reader then waits at most the escape delay for more). */
bool term_decoder_waiting(const term_decoder *d);

/* The escape delay has passed: settles the incomplete sequence as the
 * header says. Returns true with an event in *ev; call until it returns
 * false. */
bool term_decoder_expire(term_decoder *d, term_event *ev);

/* Ends a paste whose end marker did not come: *ev is the held bytes of a
 * marker begun at the end, as text (len may be 0), and the decoder is out
 * of the paste. */
void term_decoder_end_paste(term_decoder *d, term_event *ev);

/* ---- the key table ---- */

/* Empties the table and fills it with the well-known forms. */
void term_keys_reset();
/* Adds a key string (ESC-prefixed, or the single byte 8) for `code`,
 * ahead of the entries already there. False when the table is full or the
 * string cannot be a key. */
bool term_keys_add(const char *sequence, int code);
/* Fills the table anew with the well-known forms and the key strings of
 * the terminal description curses has set up, unless it already holds
 * those of that description. */
void term_keys_load_terminfo();
/* The code of a key string, or 0 when the table has none. */
int term_keys_find(const char *sequence, size_t len);

/* ---- the key reader's side (input.cpp) ---- */

/* The mouse event of the last KEY_MOUSE read_key gave: OK, or ERR when
 * none came. */
int input_get_mouse(MEVENT *event);
