/*
 * highlight_parts.h - what the highlighter's files share: highlight.cpp
 * (the scan and the classes on demand), highlight_flags.cpp (the
 * open-comment flags) and search_marks.cpp (the occurrences of the search
 * text on top of them).
 */
#pragma once

#include "zorva.h"

#include <cstdint>
#include <cstring>

/* Gives line bytes from .. to - 1, cut to the bytes hl_from .. room - 1
 * that hl holds (hl[0] is byte hl_from), the class cls. */
inline void mark_classes(unsigned char *hl, uint64_t hl_from, uint64_t room, uint64_t from, uint64_t to,
                         unsigned char cls)
{
    if (to > room)
        to = room;
    if (from < hl_from)
        from = hl_from;
    if (from < to)
        memset(hl + (from - hl_from), cls, to - from);
}

/* Marks the search text's occurrences in bytes from .. want - 1 of line
 * idx (hl holds them) when the line was on screen at the last recolouring
 * of every line; the marks replace the language classes. */
void highlight_search_marks(int idx, const text_line &ln, uint64_t from, uint64_t want, unsigned char *hl);

/* Every line is being recoloured: the lines on screen now are the ones
 * that carry marks until the next time. */
void search_marks_note_screen();

/* ---- between the scan and the open-comment flags ---------------------- */

/* The end flag of line idx when it starts with flag `start`, from the
 * classes held for it when their scan decided it, else from a scan that
 * writes no classes. */
int highlight_end_flag(int idx, const text_line &ln, int start);

/* The texts that open and end a block comment in the current language
 * (delim[0], delim[1]); false without a language or without block
 * comments. */
bool highlight_block_delimiters(const char *delim[2]);

/* Forgets the flags known when lines changed without the highlighter
 * being told, or when the language changed. */
void flags_check();

/* Makes the flags of lines 0 .. upto - 1 right, each from the one above. */
void flags_make_right(int upto);

/* The classes of line idx decided its end flag, `end`: when it is the
 * first line whose flag is not known to be right, it now is. */
void flags_take_end(int idx, const text_line &ln, int end);
