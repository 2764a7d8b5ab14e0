/*
 * clipboard.h - handing copied text to the system clipboard.
 *
 * clipboard_copy sends a stretch of the document's text along every road
 * the session offers: to the terminal as an OSC 52 sequence (only for
 * texts of up to CLIPBOARD_OSC52_LIMIT bytes: terminals differ widely in
 * how much they take, and none says when it dropped a sequence), and to
 * the session's clipboard program (wl-copy, xclip or xsel, and tmux).
 * Which roads can take the text is decided before a byte is read; with
 * none, the message says so at once.
 *
 * The text is never built whole. The copy holds a snapshot of the
 * document (one more reference to its tree), so later edits cannot change
 * it, and the feeder reads it from there a buffer at a time into the
 * programs' pipes, without blocking, while the main loop waits for keys
 * (read_key polls the descriptors of clipboard_poll_fds and calls
 * clipboard_service). The editor answers keys meanwhile; after about
 * 0.3 s the message bar shows how far the copy has come, and Ctrl+C
 * cancels it (clipboard_cancel). A program that takes nothing for
 * CLIPBOARD_STALL_MS, ends early or fails is stopped, so that it does not
 * keep a cut-off copy.
 *
 * The message bar tells the outcome, and "Copied %zu bytes." only when a
 * road took every byte: OSC 52 was sent, or a program took the whole text
 * and then ended with status 0.
 */
#pragma once

#include "document.h"

#include <cstddef>
#include <poll.h>

/* Largest text sent to the terminal as OSC 52, in bytes of text. */
#define CLIPBOARD_OSC52_LIMIT 100000
/* A program that takes no byte for this long is given up on. */
#define CLIPBOARD_STALL_MS 30000
/* At most this many programs are fed at once (a desktop one and tmux). */
#define CLIPBOARD_MAX_FEEDS 2

/* How long a program that has the whole text may take to end before it
 * is stopped and counted as failed; one that closed its input early gets
 * a second. */
#define CLIPBOARD_EXIT_MS 10000

/* Copies `length` bytes of the document's text, as doc_read_text gives it
 * (a line feed after every line), from `from` on, and sets the message. A
 * copy still being fed when the next one starts is abandoned (its
 * programs are stopped). Allocates nothing. */
void clipboard_copy(doc_read_pos from, size_t length);

/* Whether a copy is still going on: a program is being fed, or has yet
 * to end. */
bool clipboard_feeding();

/* Fills `out` (room for `room` entries) with the descriptors that wait to
 * take more of the text (events POLLOUT); returns how many. While the
 * programs only have to end, there are none: the caller wakes now and
 * then (at most every 250 ms) to look. */
int clipboard_poll_fds(pollfd *out, int room);

/* Writes what the programs take now, without waiting, collects the ones
 * that ended and gives up on a stalled one. Returns true when the message
 * bar changed: the progress, or the outcome when the feed ended. */
bool clipboard_service();

/* Ctrl+C during a copy: its programs are ended and the message says
 * "Copy cancelled.". */
void clipboard_cancel();

/* Stops any feed at once: its programs are ended and the text released.
 * Called when the editor ends. */
void clipboard_stop();

/* Collects clipboard programs that have ended; never waits. */
void clipboard_reap();
