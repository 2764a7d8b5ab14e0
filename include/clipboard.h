/*
 * clipboard.h - handing copied text to the system clipboard.
 *
 * clipboard_set_text takes over the copied text and sends it along every
 * road the session offers: to the terminal as an OSC 52 sequence (only for
 * texts of up to CLIPBOARD_OSC52_LIMIT bytes: terminals differ widely in
 * how much they take, and none says when it dropped a sequence), and to
 * the session's clipboard program (wl-copy, xclip or xsel, and tmux).
 *
 * A program is fed by the clipboard feeder without blocking: what its pipe
 * takes at once goes in at once, the rest while the main loop waits for
 * keys (read_key polls the descriptors of clipboard_poll_fds and calls
 * clipboard_service). The editor answers keys meanwhile. A program that
 * takes nothing for CLIPBOARD_STALL_MS, ends early or fails is stopped, so
 * that it does not keep a cut-off copy.
 *
 * The message bar tells the outcome, and "Copied %zu bytes." only when a
 * road took every byte: OSC 52 was sent, or a program took the whole text.
 * Until a program has it all (and no OSC 52 was sent) it shows "Copying
 * %zu bytes..."; the feeder replaces that with the outcome when it ends.
 */
#pragma once

#include <cstddef>
#include <poll.h>

/* Largest text sent to the terminal as OSC 52, in bytes of text. */
#define CLIPBOARD_OSC52_LIMIT 100000
/* A program that takes no byte for this long is given up on. */
#define CLIPBOARD_STALL_MS 30000
/* At most this many programs are fed at once (a desktop one and tmux). */
#define CLIPBOARD_MAX_FEEDS 2

/* Puts `length` bytes of `text` on the clipboard and sets the message.
 * `text` is a heap block (zmalloc) that passes to the clipboard module.
 * A copy still being fed when the next one starts is abandoned (its
 * programs are stopped). */
void clipboard_set_text(char *text, size_t length);

/* Whether a clipboard program is still being fed. */
bool clipboard_feeding();

/* Fills `out` (room for `room` entries) with the descriptors that wait to
 * take more of the text (events POLLOUT); returns how many. */
int clipboard_poll_fds(pollfd *out, int room);

/* Writes what the programs take now, without waiting, and gives up on a
 * stalled one. Returns true when the feed ended in this call; the message
 * bar then holds its outcome. */
bool clipboard_service();

/* Stops any feed at once: its programs are ended and the text released.
 * Called when the editor ends. */
void clipboard_stop();

/* Collects clipboard programs that have ended; never waits. */
void clipboard_reap();
