/*
 * clipboard.cpp - The system clipboard.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void clipboard_set_text(const char *text, size_t length) { (void)text; (void)length; }
