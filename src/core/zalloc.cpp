/*
 * zalloc.cpp - allocation with a failure switch for tests.
 *
 * A thin layer over malloc/realloc/free. Each allocating call (zmalloc,
 * zcalloc, zrealloc, zstrdup, zmemdup) is counted; when the count reaches
 * the number set by zalloc_fail_at, that one call fails as if memory were
 * exhausted.
 *
 * The reserve, a block taken at start-up, keeps room that the editor's own
 * blocks never get: the terminal library allocates behind the editor's
 * back (its first screen update, for one) and crashes inside itself when
 * that fails. A real failure gives the reserve back and tries once more:
 * most often the failing request is a large one that the reserve cannot
 * satisfy anyway, and its room is left to the terminal library and to the
 * paths that report the failure or end the editor. The screen update and
 * the ending paths lend the reserve to the library too, and it is taken
 * again afterwards; while it cannot be taken again, the editor's own
 * allocations fail, as memory is then at its end.
 */
#include "zalloc.h"

#include <cstdlib>
#include <cstring>

static long call_count;
static long fail_at;

/* Large enough to be mapped on its own, so that giving it back returns its
 * address space to the system, not only to the heap. */
static const size_t reserve_size = 512 * 1024;
/* How much of the stack to touch in advance: a stack that still has to
 * grow when memory is gone would fault in the middle of drawing. */
static const size_t stack_reserve_size = 256 * 1024;
static void *reserve;

/* Touches stack_reserve_size bytes of stack below the caller; the barrier
 * keeps the compiler from leaving the writes out. */
[[gnu::noinline]] static void zalloc_grow_stack()
{
    char room[stack_reserve_size];
    memset(room, 0, sizeof room);
    asm volatile("" : : "r"(room) : "memory");
}

void zalloc_reserve_take()
{
    if (reserve)
        return;
    reserve = malloc(reserve_size);
    static bool stack_grown;
    if (!stack_grown) {
        stack_grown = true;
        zalloc_grow_stack();
    }
}

bool zalloc_reserve_held()
{
    return reserve != nullptr;
}

bool zalloc_reserve_release()
{
    if (!reserve)
        return false;
    free(reserve);
    reserve = nullptr;
    return true;
}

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

/* Before an allocation of the editor: the reserve must be held, so that
 * the editor's own blocks never take its room. When it was given back and
 * cannot be taken again, memory is at its end: the allocation fails. */
static bool zalloc_reserve_ready()
{
    zalloc_reserve_take();
    return reserve != nullptr;
}

void *zmalloc(size_t size)
{
    if (zalloc_should_fail() || !zalloc_reserve_ready())
        return nullptr;
    void *block = malloc(size ? size : 1);
    if (!block && zalloc_reserve_release())
        block = malloc(size ? size : 1);
    return block;
}

void *zcalloc(size_t count, size_t size)
{
    if (zalloc_should_fail() || !zalloc_reserve_ready())
        return nullptr;
    if (count == 0 || size == 0)
        count = size = 1;
    void *block = calloc(count, size);
    if (!block && zalloc_reserve_release())
        block = calloc(count, size);
    return block;
}

void *zrealloc(void *block, size_t size)
{
    if (zalloc_should_fail() || !zalloc_reserve_ready())
        return nullptr;
    void *grown = realloc(block, size ? size : 1);
    if (!grown && zalloc_reserve_release())
        grown = realloc(block, size ? size : 1);
    return grown;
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
