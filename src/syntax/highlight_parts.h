/*
 * highlight_parts.h - what the highlighter's files share: highlight.cpp
 * (the scan, the open-comment flags and the classes on demand) and
 * search_marks.cpp (the occurrences of the search text on top of them).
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
