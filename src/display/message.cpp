/*
 * message.cpp - The message bar text.
 * (placeholder until this area is built)
 */
#include "zorva.h"

#include <cstdio>
#include <cstdlib>

void set_status_message(const char *format, ...) { va_list ap; va_start(ap, format); vsnprintf(ed.status_msg, sizeof ed.status_msg, format, ap); va_end(ap); ed.status_msg_time = time(nullptr); }
