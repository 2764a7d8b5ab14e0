/*
 * cursor.cpp - Cursor movement, the viewport and the screen geometry.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void move_cursor(int key) { (void)key; }
void scroll_to_cursor() {}
void screen_to_document(int x, int y, int *line_out, int *col_out) { (void)x; (void)y; *line_out = 0; *col_out = 0; }
int gutter_width() { return 0; }
int cursor_display_column() { return 0; }
int sidebar_width() { return ed.explorer_open ? EXPLORER_WIDTH : 0; }
