/*
 * render.cpp - Drawing the whole screen.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void refresh_screen() {}
void draw_rows() {}
void draw_status_bar() {}
void draw_message_bar() {}
void draw_clock() {}
