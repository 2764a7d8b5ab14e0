/*
 * byte_find.cpp - see byte_find.h.
 *
 * Two lanes of 16 bytes are tested per step: a mask of the places where
 * the text holds the pattern's first byte, ANDed with a mask of the
 * places len - 1 bytes further on holding its last byte. In text a pair
 * of bytes at a fixed distance is rare enough that the full comparisons
 * cost little beside the loads. The last bytes, fewer than a step needs,
 * go to memmem.
 */
#include "byte_find.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
/* The occurrence among the candidate places `mask` of the 16 starting at
 * text + i (bit k: place i + k), or null. */
static const char *byte_find_verify(const char *text, size_t i, unsigned mask, const char *pattern, size_t len)
{
    while (mask) {
        const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
        if (memcmp(text + at + 1, pattern + 1, len - 2) == 0)
            return text + at;
        mask &= mask - 1;
    }
    return nullptr;
}

static unsigned byte_find_mask(const char *text, size_t i, size_t len, __m128i first, __m128i last)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + len - 1));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
}
#endif

const char *byte_find(const char *text, size_t n, const char *pattern, size_t len)
{
    if (len == 0)
        return text;
    if (len > n)
        return nullptr;
    if (len == 1)
        return static_cast<const char *>(memchr(text, pattern[0], n));
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(pattern[0]);
    const __m128i last = _mm_set1_epi8(pattern[len - 1]);
    /* Both loads of a step stay inside the text: the second one ends at
     * i + len - 1 + 32 <= n. */
    for (; i + len - 1 + 32 <= n; i += 32) {
        const unsigned lo = byte_find_mask(text, i, len, first, last);
        const unsigned hi = byte_find_mask(text, i + 16, len, first, last);
        if ((lo | hi) == 0)
            continue;
        if (const char *hit = byte_find_verify(text, i, lo, pattern, len))
            return hit;
        if (const char *hit = byte_find_verify(text, i + 16, hi, pattern, len))
            return hit;
    }
#endif
    return static_cast<const char *>(memmem(text + i, n - i, pattern, len));
}
