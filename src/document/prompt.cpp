/*
 * prompt.cpp - the one-line input on the message bar.
 *
 * prompt_line shows a prompt with the input typed so far, reads keys until
 * Enter or a cancel key, and hands back the input. It reads its own keys,
 * inside the call of the operation that needs an answer (a file name for
 * saving, a search text). Bytes 32-126 and 128-255 are text; a character
 * typed as several bytes goes in whole or, when it would not fit, not at
 * all, and Backspace takes back a whole character.
 */
#include "utf8.h"
#include "zalloc.h"
#include "zorva.h"

#include <curses.h>

static const int prompt_capacity = 128; /* 127 bytes and a NUL */

/* The input typed so far. `skip` counts the continuation bytes still to
 * come of a character that did not fit; they are dropped with it. */
struct prompt_input {
    char text[prompt_capacity];
    int len;
    int skip;
};

/* Appends one typed byte, never leaving half a character at the limit. */
static void prompt_add(prompt_input *in, unsigned char b)
{
    if (in->skip > 0 && (b & 0xC0) == 0x80) {
        in->skip--;
        return;
    }
    in->skip = 0;
    int need = utf8_sequence_length(b);
    if (in->len + need > prompt_capacity - 1) {
        in->skip = need - 1;
        return;
    }
    in->text[in->len++] = static_cast<char>(b);
    in->text[in->len] = '\0';
}

/* A paste inside the prompt: its bytes are typed, line breaks and other
 * control bytes left out (Enter inside a paste must not confirm). */
static void prompt_paste(prompt_input *in)
{
    size_t len = 0;
    char *text = read_paste(&len);
    for (size_t i = 0; text && i < len; i++) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 32 && b != 127)
            prompt_add(in, b);
    }
    zfree(text);
}

char *prompt_line(const char *format)
{
    prompt_input in;
    in.len = 0;
    in.skip = 0;
    in.text[0] = '\0';
    for (;;) {
        /* The caller's format holds one "%s" for the input. */
        set_status_message(format, in.text);
        refresh_screen();

        int key = read_key();
        if (key == 10 || key == 13) {
            if (in.len == 0) {
                set_status_message("");
                return nullptr;
            }
            char *answer = zstrdup(in.text);
            if (!answer)
                set_status_message("Error: out of memory (prompt).");
            return answer;
        }
        if (key == CTRL_KEY('c') || key == CTRL_KEY('q') || key == 27) {
            set_status_message("");
            return nullptr;
        }
        if (key == KEY_BACKSPACE || key == 127 || key == KEY_DC) {
            in.len = static_cast<int>(utf8_prev(in.text, static_cast<size_t>(in.len), static_cast<size_t>(in.len)));
            in.text[in.len] = '\0';
            in.skip = 0;
        } else if (key == PASTE_START_KEY) {
            prompt_paste(&in);
        } else if ((key >= 32 && key <= 126) || (key >= 128 && key <= 255)) {
            prompt_add(&in, static_cast<unsigned char>(key));
        }
    }
}
