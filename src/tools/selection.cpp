/*
 * selection.cpp - Selection and copying.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void start_selection() {}
void copy_selection() {}
void select_all() {}
