/*
 * colors.cpp - Colour pairs and the colour configuration file.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void init_colors() {}
