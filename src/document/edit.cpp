/*
 * edit.cpp - Editing operations: typing, splitting and joining lines, deleting.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void insert_char(int c) { (void)c; }
int insert_newline() { return -1; }
void delete_char() {}
