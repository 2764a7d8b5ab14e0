/*
 * byte_find.h - finding a byte string in a block of bytes, at memory
 * speed.
 *
 * A search over the whole document is one pass over its text. A
 * general-purpose finder first builds a table for the pattern and then
 * walks the text a little slower than memory can deliver it; here the
 * text is looked at 32 bytes at a time for places where both the first
 * and the last byte of the pattern sit at the right distance, and only
 * those places are compared in full.
 */
#pragma once

#include <cstddef>

/* The first occurrence of `pattern` (len bytes) in text[0 .. n - 1], or
 * null. An empty pattern is found at the start. Like memmem. */
const char *byte_find(const char *text, size_t n, const char *pattern, size_t len);
