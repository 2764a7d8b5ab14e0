/*
 * file_io.cpp - Loading and saving the document.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

int64_t read_line(char **buffer, uint64_t *capacity, FILE *file, int *read_error) { (void)buffer; (void)capacity; (void)file; (void)read_error; return -1; }
void open_file(const char *path) { (void)path; }
int open_file_interactive(const char *path) { (void)path; return -1; }
void save_file() {}
