/*
 * syntax_table.cpp - The built-in languages and the choice of one by file name.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

const syntax_def *const syntax_table[] = {nullptr};
void select_syntax_for_file() { ed.syntax = nullptr; }
