/*
 * editor.cpp - Start-up and shutdown: the global state, curses set-up, the fatal path.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

editor_state ed;
void init_editor() {}
void free_editor() {}
[[noreturn]] void fatal_error(const char *msg) { fputs(msg, stderr); exit(1); }
[[noreturn]] void quit_editor() { free_editor(); exit(0); }
