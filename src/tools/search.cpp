/*
 * search.cpp - Forward search with wrap-around.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void search_prompt() {}
void find_next() {}
