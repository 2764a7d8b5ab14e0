/*
 * message.cpp - the message bar's text.
 *
 * Every subsystem reports to the user through set_status_message: the text
 * is formatted into the fixed 80-byte `status_msg` (cut to 79 bytes) and
 * time-stamped; draw_message_bar shows it for the next few seconds. A
 * text that is cut loses its last character whole, never half of it.
 */
#include "utf8.h"
#include "zorva.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

void set_status_message(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int len = vsnprintf(ed.status_msg, sizeof ed.status_msg, format, ap);
    va_end(ap);
    if (len < 0) {
        ed.status_msg[0] = '\0';
    } else if (static_cast<size_t>(len) >= sizeof ed.status_msg) {
        /* Cut: drop a character the cut left unfinished. */
        size_t end = utf8_whole_length(ed.status_msg, sizeof ed.status_msg - 1);
        ed.status_msg[end] = '\0';
    }
    ed.status_msg_time = time(nullptr);
}
