/*
 * zalloc.cpp - allocation with a failure switch for tests.
 *
 * A thin layer over malloc/realloc/free. Each allocating call (zmalloc,
 * zcalloc, zrealloc, zstrdup, zmemdup) is counted; when the count reaches
 * the number set by zalloc_fail_at, that one call fails as if memory were
 * exhausted.
 */
#include "zalloc.h"

#include <cstdlib>
#include <cstring>

static long call_count;
static long fail_at;

/* Counts one allocating call and tells whether it must fail. */
static bool zalloc_should_fail()
{
    call_count++;
    if (fail_at > 0 && call_count == fail_at) {
        fail_at = 0;
        return true;
    }
    return false;
}

void *zmalloc(size_t size)
{
    if (zalloc_should_fail())
        return nullptr;
    return malloc(size ? size : 1);
}

void *zcalloc(size_t count, size_t size)
{
    if (zalloc_should_fail())
        return nullptr;
    if (count == 0 || size == 0)
        count = size = 1;
    return calloc(count, size);
}

void *zrealloc(void *block, size_t size)
{
    if (zalloc_should_fail())
        return nullptr;
    return realloc(block, size ? size : 1);
}

void zfree(void *block)
{
    free(block);
}

char *zmemdup(const void *bytes, size_t len)
{
    char *copy = static_cast<char *>(zmalloc(len + 1));
    if (!copy)
        return nullptr;
    if (len)
        memcpy(copy, bytes, len);
    copy[len] = '\0';
    return copy;
}

char *zstrdup(const char *s)
{
    return zmemdup(s, strlen(s));
}

void zalloc_fail_at(long n)
{
    call_count = 0;
    fail_at = n;
}

long zalloc_call_count()
{
    return call_count;
}

void zalloc_reset_count()
{
    call_count = 0;
}
