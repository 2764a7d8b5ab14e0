/*
 * zalloc.h - the editor's allocation module.
 *
 * Every heap block of the editor is taken and given back here, so that a
 * failing allocation can be produced on purpose: zalloc_fail_at(n) makes
 * the n-th allocating call from now on return null (and every later one
 * succeed again). A request of 0 bytes returns a valid, distinct block.
 */
#pragma once

#include <cstddef>

void *zmalloc(size_t size);
void *zcalloc(size_t count, size_t size);
/* Like realloc: on failure the old block stays valid and null is returned. */
void *zrealloc(void *block, size_t size);
void zfree(void *block);
/* Heap copy of a NUL-terminated string; caller frees. */
char *zstrdup(const char *s);
/* Heap copy of `len` bytes followed by a NUL; caller frees. */
char *zmemdup(const void *bytes, size_t len);

/* The reserve: a block held back from the start so that, when memory runs
 * out, the terminal library and the editor's ending paths still have room.
 * It is given back the moment an allocation first fails (which is then
 * tried once more), and lent around the screen update and the ways out.
 * zalloc_reserve_take takes it (again) when it is not held; harmless to
 * call when it is. While it cannot be taken, every allocation fails. */
void zalloc_reserve_take();
/* Gives the reserve back; true when it was held. */
bool zalloc_reserve_release();
bool zalloc_reserve_held();

/* Test hooks. */
void zalloc_fail_at(long n);     /* 0 switches failure off */
long zalloc_call_count();         /* allocating calls since the last reset */
void zalloc_reset_count();
