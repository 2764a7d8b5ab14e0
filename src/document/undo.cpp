/*
 * undo.cpp - The undo history of whole-document snapshots.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void take_snapshot() {}
void undo() {}
void free_snapshot(undo_snapshot *slot) { (void)slot; }
void undo_clear() {}
