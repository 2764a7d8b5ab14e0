/*
 * explorer.cpp - The file explorer sidebar.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void explorer_toggle() {}
void explorer_move(int delta) { (void)delta; }
void explorer_toggle_expand() {}
void explorer_open_entry() {}
void explorer_draw() {}
void explorer_node_free(explorer_node *node) { (void)node; }
