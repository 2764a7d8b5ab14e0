/*
 * menu.cpp - The right-click context menu.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void draw_context_menu() {}
