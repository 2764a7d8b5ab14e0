/*
 * prompt.cpp - the one-line input on the message bar.
 *
 * prompt_line shows a prompt with the input typed so far, reads keys until
 * Enter or a cancel key, and hands back the input. It reads its own keys,
 * inside the call of the operation that needs an answer (a file name for
 * saving, a search text).
 *
 * The input may start with a given text (a file name to try again). When
 * the prompt and its input do not fit on the message bar, the end of the
 * input - where the typing happens - is shown after "...". Typing stops at
 * prompt_limit bytes, and a key refused for that says so.
 */
#include "zalloc.h"
#include "zorva.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <curses.h>

static const int prompt_limit = 127; /* bytes the user may type */
/* A start text may be a longer file name; typing never grows it. */
static const int prompt_capacity = PATH_MAX;

/* Bytes of the formatted prompt the message bar can show. */
static int prompt_room()
{
    int room = STATUS_MSG_SIZE - 1;
    int cols = ed.screen_cols - sidebar_width();
    if (cols < room)
        room = cols;
    return room > 0 ? room : 0;
}

/* Shows the prompt, with as much of the input's end as fits. */
static void prompt_show(const char *format, const char *input, int len)
{
    static const char cut_mark[] = "...";
    static const int cut_len = sizeof cut_mark - 1;
    char view[prompt_capacity + cut_len];
    const char *shown = input;
    int fixed = snprintf(nullptr, 0, format, "");
    int avail = prompt_room() - (fixed > 0 ? fixed : 0);
    if (len > avail) {
        if (avail > cut_len) {
            snprintf(view, sizeof view, "%s%s", cut_mark, input + len - (avail - cut_len));
            shown = view;
        } else {
            shown = input + len - (avail > 0 ? avail : 0);
        }
    }
    set_status_message(format, shown);
}

char *prompt_line(const char *format, const char *start)
{
    char input[prompt_capacity];
    int len = 0;
    input[0] = '\0';
    if (start) {
        size_t n = strnlen(start, prompt_capacity - 1);
        memcpy(input, start, n);
        input[n] = '\0';
        len = static_cast<int>(n);
    }
    int limit = len > prompt_limit ? len : prompt_limit;
    bool refused = false; /* the last key was refused: the input is full */
    for (;;) {
        /* The caller's format holds one "%s" for the input. */
        if (refused)
            set_status_message("Too long: %d characters at most", prompt_limit);
        else
            prompt_show(format, input, len);
        refused = false;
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
        } else if (key >= 32 && key <= 126) {
            if (len < limit) {
                input[len++] = static_cast<char>(key);
                input[len] = '\0';
            } else {
                refused = true;
            }
        }
    }
}
