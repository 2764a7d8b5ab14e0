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

/* Appends one typed byte to the input of *len bytes, never leaving half a
 * character at the limit: a character that does not fit is dropped, and
 * *skip counts its continuation bytes still to come, dropped with it. */
static void prompt_add(char *input, int *len, int *skip, unsigned char b)
{
    if (*skip > 0 && (b & 0xC0) == 0x80) {
        (*skip)--;
        return;
    }
    *skip = 0;
    int need = utf8_sequence_length(b);
    if (*len + need > prompt_capacity - 1) {
        *skip = need - 1;
        return;
    }
    input[(*len)++] = static_cast<char>(b);
    input[*len] = '\0';
}

/* A paste inside the prompt: its bytes are typed, line breaks and other
 * control bytes left out (Enter inside a paste must not confirm). */
static void prompt_paste(char *input, int *len, int *skip)
{
    size_t n = 0;
    char *text = read_paste(&n);
    for (size_t i = 0; text && i < n; i++) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 32 && b != 127)
            prompt_add(input, len, skip, b);
    }
    zfree(text);
}

char *prompt_line(const char *format)
{
    char input[prompt_capacity];
    int len = 0;
    int skip = 0;
    input[0] = '\0';
    for (;;) {
        /* The caller's format holds one "%s" for the input. */
        set_status_message(format, input);
        refresh_screen();

        int key = read_key();
        if (key == 10 || key == 13) {
            if (len == 0) {
                set_status_message("");
                return nullptr;
            }
            char *answer = zstrdup(input);
            if (!answer)
                set_status_message("Error: out of memory (prompt).");
            return answer;
        }
        if (key == CTRL_KEY('c') || key == CTRL_KEY('q') || key == 27) {
            set_status_message("");
            return nullptr;
        }
        if (key == KEY_BACKSPACE || key == 127 || key == KEY_DC) {
            len = static_cast<int>(utf8_prev(input, static_cast<size_t>(len), static_cast<size_t>(len)));
            input[len] = '\0';
            skip = 0;
        } else if (key == PASTE_START_KEY) {
            prompt_paste(input, &len, &skip);
        } else if ((key >= 32 && key <= 126) || (key >= 128 && key <= 255)) {
            prompt_add(input, &len, &skip, static_cast<unsigned char>(key));
        }
    }
}
