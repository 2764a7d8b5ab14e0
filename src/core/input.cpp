/*
 * input.cpp - The main loop step: one key or mouse event, dispatched.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void process_key() {}
