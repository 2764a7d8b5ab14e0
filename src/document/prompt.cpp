/*
 * prompt.cpp - the one-line input on the message bar.
 *
 * prompt_line shows a prompt with the input typed so far, reads keys until
 * Enter or a cancel key, and hands back the input. It reads its own keys,
 * inside the call of the operation that needs an answer (a file name for
 * saving, a search text). Bytes 32-126 and 128-255 are text; a character
 * typed as several bytes goes in whole or, when it would not fit, not at
 * all, and Backspace takes back a whole character.
 *
 * The input may start with a given text (a file name to try again). When
 * the prompt and its input do not fit on the message bar, the end of the
 * input - where the typing happens - is shown after "...". Typing stops at
 * prompt_limit bytes, and a key refused for that says so.
 */
#include "utf8.h"
#include "zalloc.h"
#include "zorva.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <curses.h>

static const int prompt_limit = 127; /* bytes the user may type */
/* A start text may be a longer file name; typing never grows it. */
static const int prompt_capacity = PATH_MAX;

/* Appends one typed byte to the input of *len bytes, never leaving half a
 * character at the limit: a character that does not fit is dropped, and
 * *skip counts its continuation bytes still to come, dropped with it.
 * Returns false when the byte was refused because the input is full. */
static bool prompt_add(char *input, int *len, int limit, int *skip, unsigned char b)
{
    if (*skip > 0 && (b & 0xC0) == 0x80) {
        (*skip)--;
        return true;
    }
    *skip = 0;
    int need = utf8_sequence_length(b);
    if (*len + need > limit) {
        *skip = need - 1;
        return false;
    }
    input[(*len)++] = static_cast<char>(b);
    input[*len] = '\0';
    return true;
}

/* A paste inside the prompt: its bytes are typed, line breaks and other
 * control bytes left out (Enter inside a paste must not confirm). Returns
 * false when some of it was refused because the input is full. */
static bool prompt_paste(char *input, int *len, int limit, int *skip)
{
    size_t n = 0;
    bool fitted = true;
    char *text = read_paste(&n);
    for (size_t i = 0; text && i < n; i++) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 32 && b != 127 && !prompt_add(input, len, limit, skip, b))
            fitted = false;
    }
    zfree(text);
    return fitted;
}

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
        int keep = avail > cut_len ? avail - cut_len : (avail > 0 ? avail : 0);
        /* Start the shown end at a whole character. */
        size_t n = static_cast<size_t>(len), from = n - static_cast<size_t>(keep);
        if (!utf8_is_boundary(input, n, from))
            from = utf8_next(input, n, utf8_floor(input, n, from));
        if (avail > cut_len) {
            snprintf(view, sizeof view, "%s%s", cut_mark, input + from);
            shown = view;
        } else {
            shown = input + from;
        }
    }
    set_status_message(format, shown);
}

char *prompt_line(const char *format, const char *start)
{
    char input[prompt_capacity];
    int len = 0;
    int skip = 0;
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
            set_status_message("Too long: %d bytes at most", prompt_limit);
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
            len = static_cast<int>(utf8_prev(input, static_cast<size_t>(len), static_cast<size_t>(len)));
            input[len] = '\0';
            skip = 0;
        } else if (key == PASTE_START_KEY) {
            refused = !prompt_paste(input, &len, limit, &skip);
        } else if ((key >= 32 && key <= 126) || (key >= 128 && key <= 255)) {
            refused = !prompt_add(input, &len, limit, &skip, static_cast<unsigned char>(key));
        }
    }
}
