/*
 * highlight.h - what the highlighter shows of its work, for tests and
 * measurements. Everything else it offers is declared in zorva.h.
 */
#pragma once

#include <cstdint>

/* Bytes the highlighter's scans have stepped over since the program
 * started: classifying a line for drawing and following the open-comment
 * state both count; the stretches of a long line taken whole from what
 * its pieces note do not, nor does comparing a piece with the copy kept
 * of where the last scan stopped in it. Tests read it before and after
 * an operation to bound the work done. */
uint64_t highlight_bytes_scanned();
