/*
 * highlight.cpp - The line highlighter.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void update_line_highlight(int idx) { (void)idx; }
void update_all_highlights() { for (int i = 0; i < ed.line_count; i++) update_line_highlight(i); }
int is_separator(int c) { (void)c; return 0; }
