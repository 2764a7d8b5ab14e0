/*
 * prompt.cpp - The one-line prompt on the message bar.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

char *prompt_line(const char *format) { (void)format; return nullptr; }
