/*
 * prompt.cpp - the one-line input on the message bar.
 *
 * prompt_line shows a prompt with the input typed so far, reads keys until
 * Enter or a cancel key, and hands back the input. It reads its own keys,
 * inside the call of the operation that needs an answer (a file name for
 * saving, a search text).
 */
#include "zalloc.h"
#include "zorva.h"

#include <curses.h>

static const int prompt_capacity = 128; /* 127 characters and a NUL */

char *prompt_line(const char *format)
{
    char input[prompt_capacity];
    int len = 0;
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
            if (len > 0)
                input[--len] = '\0';
        } else if (key >= 32 && key <= 126 && len < prompt_capacity - 1) {
            input[len++] = static_cast<char>(key);
            input[len] = '\0';
        }
    }
}
