/*
 * main.cpp - Program entry: the command line, the start document and the main loop.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) { (void)argc; (void)argv; return 0; }
