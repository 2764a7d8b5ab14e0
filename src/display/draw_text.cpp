/*
 * draw_text.cpp - the safe byte drawing path.
 * (placeholder until this area is built)
 */
#include "zorva.h"

int draw_bytes(int row, int col, const char *bytes, size_t n, int max_cols) { (void)row; (void)col; (void)bytes; (void)n; (void)max_cols; return 0; }
int draw_printf(int row, int col, int max_cols, const char *format, ...) { (void)row; (void)col; (void)max_cols; (void)format; return 0; }
