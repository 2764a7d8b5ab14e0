/*
 * colors.h - the colour configuration.
 *
 * The nine colour numbers come from the per-user file ".zorvarc" in the
 * home directory, read once at start-up by init_colors() (declared in
 * zorva.h), and feed the colour pairs that draw each hl_class. These are
 * the pieces of that start-up, open to tests.
 */
#pragma once

#include <cstdio>

/* One curses colour number per configuration key, in pair order. */
struct color_settings {
    int hl_normal;
    int hl_comment;
    int hl_keyword1;
    int hl_keyword2;
    int hl_string;
    int hl_number;
    int hl_match;
    int hl_preproc;
    int hl_selection;
};

extern color_settings color_config;

/* The colour pair that draws HL_NORMAL text while a language is active
 * (a pair of its own, since ncurses keeps pair 0 for the terminal's
 * default colours). */
#define HL_NORMAL_PAIR 9

/* The text written when the configuration file is missing. */
extern const char default_config_text[];

/* Fills color_config from the file in the home directory (only a regular
 * file, and only its first CONFIG_READ_LIMIT bytes), writing the default
 * file when there is none. */
void load_config();
/* Puts the built-in named colours into color_config. */
void set_default_colors();
/* USERPROFILE, else HOME; null when neither is set to a non-empty value. */
const char *get_home_dir();
/* Heap string "<home>/.zorvarc" (caller frees), or null without a home
 * directory or memory. */
char *config_path();
/* Creates the file at path with the default text; an existing file is
 * never replaced. */
void write_default_config(const char *path);
/* The colour number for a value text; null gives COLOR_WHITE. */
int parse_color(const char *text);
/* How much of the configuration file is read at most. */
#define CONFIG_READ_LIMIT (64 * 1024)
/* Applies every setting line of the first CONFIG_READ_LIMIT bytes of an
 * open configuration file to color_config. */
void config_read(FILE *file);
/* The same for the file's text, all `length` bytes of it. */
void config_read_text(const char *text, size_t length);
