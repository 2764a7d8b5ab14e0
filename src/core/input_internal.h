/*
 * input_internal.h - what the key reading (input.cpp) and the reading of
 * bracketed pastes (paste_input.cpp) share: the terminal's bytes read in
 * blocks, the decoder they go through, and the signal and failure
 * handling every wait for input does.
 */
#pragma once

#include "term_input.h"

#include <ctime>

/* The decoder of the terminal's bytes. */
extern term_decoder input_decoder;
/* Paste text that a plain key read met, given out one byte per key. */
extern const char *input_text_left;
extern size_t input_text_left_len;

/* The next event from the bytes read so far, or false when they hold no
 * more. */
bool input_next_event(term_event *ev);

/* Milliseconds since `from` (CLOCK_MONOTONIC). */
long input_ms_since(const timespec &from);

enum fill_result {
    FILL_BYTES,       /* a block was read */
    FILL_TIMEOUT,     /* nothing came within the time */
    FILL_INTERRUPTED, /* a signal came */
    FILL_GONE,        /* end of file, or the terminal hung up */
    FILL_FAILED,      /* the read failed otherwise */
};

/*
 * Waits at most `timeout_ms` (-1: without end) for the terminal to send
 * something and reads a block of it. Only called once every byte read
 * before has gone through the decoder.
 */
fill_result input_fill_block(int timeout_ms);

/* Acts on the signals that came since the last look: an end request ends
 * the editor; a stop stops it, with the terminal given back meanwhile. */
void input_act_on_signals();

/* A read that failed for a reason other than a signal: the terminal may
 * be gone without saying so. */
void input_count_failure(int *failures);

/* A paste key in the main loop: its text goes into the document. */
void input_paste_key();

/* Forgets a paste read ahead and not taken. */
void paste_input_discard();
