/*
 * paste_input.cpp - reading the text of a bracketed paste. Its start
 * arrives as one key, PASTE_START; the text after it is read in blocks up
 * to its end marker (or until the terminal has sent nothing for a while),
 * so no byte inside it is ever taken for a command. In the main loop the
 * blocks go into the document as they come; elsewhere (a prompt, long
 * work that looks at the keys) the text is gathered in one heap block.
 */
#include "document.h"
#include "input_internal.h"
#include "journal.h"
#include "progress.h"
#include "zalloc.h"
#include "zorva.h"

#include <cstring>
#include <ctime>

/* A paste read ahead by long work (input_read_paste_ahead), for the
 * read_paste that follows its handed-back start key. */
static bool paste_held;
static char *held_text; /* null when memory ran out */
static size_t held_len;

void paste_input_discard()
{
    zfree(held_text);
    held_text = nullptr;
    paste_held = false;
}

/* A paste that sends no byte for this long has lost its end marker. */
static const int paste_timeout_ms = 2000;

/* The text of a paste as it is read. It grows by a quarter at a time, so
 * that the block is never much larger than the text. */
struct paste_buffer {
    char *text; /* null once memory ran out */
    size_t len, capacity;
    bool lost;  /* memory ran out: the rest is read and thrown away */
};

static void paste_append(paste_buffer *b, const char *bytes, size_t n)
{
    if (b->lost || n == 0)
        return;
    if (b->len + n > b->capacity) {
        size_t want = b->capacity + b->capacity / 4;
        if (want < b->len + n)
            want = b->len + n;
        if (want < 65536)
            want = 65536;
        char *bigger = static_cast<char *>(zrealloc(b->text, want));
        if (!bigger) {
            zfree(b->text);
            *b = paste_buffer{nullptr, 0, 0, true};
            return;
        }
        b->text = bigger;
        b->capacity = want;
    }
    memcpy(b->text + b->len, bytes, n);
    b->len += n;
}

static void take_into_buffer(void *buffer, const char *text, size_t len)
{
    paste_append(static_cast<paste_buffer *>(buffer), text, len);
}

/*
 * Reads the text of a paste whose start marker has just been read, up to
 * and without its end marker, a block at a time, and hands each block to
 * `take` as it comes. After 0.3 s the message bar shows how much has
 * come. When the terminal sends nothing for paste_timeout_ms, the paste
 * ends with what came, and the message bar says so.
 */
static void read_paste_blocks(void (*take)(void *ctx, const char *text, size_t len), void *ctx)
{
    progress watch;
    progress_begin(&watch);
    watch.cancellable = false; /* keys inside a paste are its text */
    unsigned long long total = input_text_left_len;
    if (input_text_left_len > 0)
        take(ctx, input_text_left, input_text_left_len);
    input_text_left_len = 0;
    timespec last_bytes;
    clock_gettime(CLOCK_MONOTONIC, &last_bytes);
    bool timed_out = false;
    int failures = 0;
    for (;;) {
        term_event ev;
        bool ended = false;
        while (!ended && input_next_event(&ev)) {
            if (ev.kind == TERM_TEXT && ev.len > 0) {
                take(ctx, ev.text, ev.len);
                total += ev.len;
            }
            ended = ev.kind == TERM_PASTE_END;
        }
        if (ended || !input_decoder.in_paste)
            break;
        input_act_on_signals();
        long left = paste_timeout_ms - input_ms_since(last_bytes);
        if (left <= 0) {
            term_decoder_end_paste(&input_decoder, &ev);
            if (ev.len > 0)
                take(ctx, ev.text, ev.len);
            timed_out = true;
            break;
        }
        fill_result r = input_fill_block(static_cast<int>(left));
        if (r == FILL_BYTES) {
            failures = 0;
            clock_gettime(CLOCK_MONOTONIC, &last_bytes);
            progress_step(&watch, "Pasting... %llu bytes", total);
        } else if (r == FILL_GONE) {
            editor_hangup();
        } else if (r == FILL_FAILED) {
            input_count_failure(&failures);
        }
    }
    progress_end(&watch);
    if (timed_out)
        set_status_message("Paste ended: the terminal sent no end marker.");
}

/* The paste's text in one heap block; see zorva.h. */
char *read_paste(size_t *len)
{
    if (paste_held) {
        paste_held = false;
        char *text = held_text;
        held_text = nullptr;
        *len = held_len;
        return text;
    }
    paste_buffer buf = {nullptr, 0, 0, false};
    read_paste_blocks(take_into_buffer, &buf);
    if (buf.lost)
        return nullptr;
    *len = buf.len;
    if (!buf.text)
        buf.text = static_cast<char *>(zmalloc(1));
    return buf.text;
}

bool input_paste_held()
{
    return paste_held;
}

void input_read_paste_ahead()
{
    size_t len = 0;
    char *text = read_paste(&len);
    held_text = text;
    held_len = text ? len : 0;
    paste_held = true;
}

/* Each block's changes go to the journal as the block goes in, a write
 * whenever they fill one, so that the journal's buffer never holds much
 * of the paste; the rest goes out before the screen shows the paste. */
static void take_into_document(void *, const char *text, size_t len)
{
    paste_add(text, len);
    journal_write_gathered();
}

/* A paste in the main loop: its text goes into the document block by
 * block as it is read, so that it is never held twice. */
void input_paste_key()
{
    if (!input_paste_held()) {
        paste_begin();
        read_paste_blocks(take_into_document, nullptr);
        paste_end();
        return;
    }
    size_t len = 0;
    char *text = read_paste(&len);
    if (!text) {
        set_status_message("Error: Out of memory for pasted text.");
        return;
    }
    paste_text(text, len);
    zfree(text);
}
