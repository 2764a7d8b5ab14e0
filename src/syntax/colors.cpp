/*
 * colors.cpp - colour pairs and the colour configuration file.
 *
 * At start-up, on a terminal with colours, the nine colour numbers are read
 * from ".zorvarc" in the home directory (the file is created with a default
 * text when it does not exist) and the colour pairs that draw each hl_class
 * are defined once. Pair n draws hl_class n, pair 8 selected text, pair 1
 * also the line-number gutter. ncurses keeps pair 0 for the terminal's own
 * colours, so HL_NORMAL text of a coloured document is drawn in a pair of
 * its own (HL_NORMAL_PAIR) with the hl_normal colour; see hl_color_pair().
 */
#include "colors.h"

#include "zalloc.h"
#include "zorva.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

color_settings color_config;

/* Set when init_pair accepted HL_NORMAL_PAIR. */
static bool normal_pair_defined;

const char default_config_text[] =
    "# Zorva Configuration File\n"
    "# You can use hex colors, named colors, or ANSI numbers\n"
    "\n"
    "hl_normal=#FFFFFF\n"
    "hl_comment=#008080\n"
    "hl_keyword1=#FFFF00\n"
    "hl_keyword2=#00FF00\n"
    "hl_string=#FF00FF\n"
    "hl_number=#FF0000\n"
    "hl_match=#000000\n"
    "hl_preproc=#0000FF\n"
    "hl_selection=#FFFFFF\n"
    "\n"
    "# Restart Zorva after editing for changes to take effect\n";

/* The nine keys, in pair order, with the field each one sets. */
static const struct {
    const char *key;
    int color_settings::*field;
} config_keys[] = {
    {"hl_normal", &color_settings::hl_normal},
    {"hl_comment", &color_settings::hl_comment},
    {"hl_keyword1", &color_settings::hl_keyword1},
    {"hl_keyword2", &color_settings::hl_keyword2},
    {"hl_string", &color_settings::hl_string},
    {"hl_number", &color_settings::hl_number},
    {"hl_match", &color_settings::hl_match},
    {"hl_preproc", &color_settings::hl_preproc},
    {"hl_selection", &color_settings::hl_selection},
};

static const struct {
    const char *name;
    int color;
} color_names[] = {
    {"black", COLOR_BLACK}, {"red", COLOR_RED},         {"green", COLOR_GREEN}, {"yellow", COLOR_YELLOW},
    {"blue", COLOR_BLUE},   {"magenta", COLOR_MAGENTA}, {"cyan", COLOR_CYAN},   {"white", COLOR_WHITE},
};

void set_default_colors()
{
    color_config = color_settings{
        COLOR_WHITE, COLOR_CYAN,    COLOR_YELLOW, COLOR_GREEN, COLOR_MAGENTA,
        COLOR_RED,   COLOR_BLACK,   COLOR_BLUE,   COLOR_WHITE,
    };
}

/* An empty variable counts as unset: it would put the file in "/". */
const char *get_home_dir()
{
    const char *home = getenv("USERPROFILE");
    if (home && home[0])
        return home;
    home = getenv("HOME");
    if (home && home[0])
        return home;
    return nullptr;
}

/* Sized to the home directory, so a long one is never cut into another path. */
char *config_path()
{
    const char *home = get_home_dir();
    if (!home)
        return nullptr;
    size_t size = strlen(home) + sizeof("/.zorvarc");
    char *path = static_cast<char *>(zmalloc(size));
    if (!path)
        return nullptr;
    snprintf(path, size, "%s/.zorvarc", home);
    return path;
}

/*
 * Creates the file exclusively, so that a file which exists but could not
 * be read is never overwritten. A file that could not be written whole is
 * removed again, so the next start tries anew instead of reading half of it.
 */
void write_default_config(const char *path)
{
    FILE *file = fopen(path, "wx");
    if (!file)
        return;
    size_t len = sizeof(default_config_text) - 1;
    bool written = fwrite(default_config_text, 1, len, file) == len;
    if (fclose(file) != 0 || !written)
        remove(path);
}

/* Level 0..5 of one #RRGGBB component: two hexadecimal bytes at s. */
static int hex_level(const char *s)
{
    char pair[3] = {s[0], s[1], '\0'};
    long v = strtol(pair, nullptr, 16);
    if (v <= 0)
        return 0;
    int level = static_cast<int>(v / 255.0 * 5);
    return level > 5 ? 5 : level;
}

/*
 * A decimal value: its leading digits with an optional "-". The digits are
 * summed with a ceiling instead of atoi, whose overflow is undefined; every
 * number outside -1..255 is rejected anyway.
 */
static int parse_number(const char *text)
{
    bool negative = text[0] == '-';
    long value = 0;
    for (const char *p = text + (negative ? 1 : 0); *p >= '0' && *p <= '9'; p++) {
        if (value < 100000)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    return value >= -1 && value <= 255 ? static_cast<int>(value) : COLOR_WHITE;
}

int parse_color(const char *text)
{
    if (!text)
        return COLOR_WHITE;
    bool digit0 = text[0] >= '0' && text[0] <= '9';
    if (digit0 || (text[0] == '-' && text[1] >= '0' && text[1] <= '9'))
        return parse_number(text);
    if (text[0] == '#' && strlen(text) >= 7)
        return 16 + 36 * hex_level(text + 1) + 6 * hex_level(text + 3) + hex_level(text + 5);
    for (const auto &c : color_names) {
        if (strcmp(text, c.name) == 0)
            return c.color;
    }
    return COLOR_WHITE;
}

/* Applies one line of the file, when it is a "key=value" line of one of
 * the nine keys; the value is everything after the "=", blanks included. */
static void config_apply_line(char *line)
{
    line[strcspn(line, "\n")] = '\0';
    if (line[0] == '\0' || line[0] == '#')
        return;
    for (const auto &k : config_keys) {
        size_t n = strlen(k.key);
        if (strncmp(line, k.key, n) == 0 && line[n] == '=') {
            color_config.*k.field = parse_color(line + n + 1);
            return;
        }
    }
}

/*
 * Takes the text in lines of at most 511 bytes (a longer line comes in
 * pieces, each taken as a line of its own).
 */
void config_read_text(const char *text, size_t length)
{
    char line[512];
    size_t i = 0;
    while (i < length) {
        size_t n = 0;
        while (i < length && n < sizeof line - 1) {
            char c = text[i++];
            line[n++] = c;
            if (c == '\n')
                break;
        }
        line[n] = '\0';
        config_apply_line(line);
    }
}

void config_read(FILE *file)
{
    char *text = static_cast<char *>(zmalloc(CONFIG_READ_LIMIT));
    if (!text)
        return;
    size_t length = fread(text, 1, CONFIG_READ_LIMIT, file);
    config_read_text(text, length);
    zfree(text);
}

/* Reads up to CONFIG_READ_LIMIT bytes of a regular file at `path` and
 * applies them. Anything but a regular file (a device, a FIFO, a folder,
 * also behind a link) is not read: it could block or never end. The file
 * is opened without blocking, and checked again once open, in case it was
 * replaced in between. */
static void config_read_regular_file(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    char *text = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        text = static_cast<char *>(zmalloc(CONFIG_READ_LIMIT));
    size_t length = 0;
    while (text && length < CONFIG_READ_LIMIT) {
        ssize_t n = read(fd, text + length, CONFIG_READ_LIMIT - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
    }
    close(fd);
    if (text)
        config_read_text(text, length);
    zfree(text);
}

/*
 * The built-in colours, then the file's settings. A missing file is
 * created with the default text, but this run keeps the built-in colours.
 * A file that exists but cannot be opened, or is no regular file, is left
 * alone.
 */
void load_config()
{
    set_default_colors();
    char *path = config_path();
    if (!path)
        return;
    struct stat st;
    if (lstat(path, &st) != 0 && errno == ENOENT)
        write_default_config(path);
    else
        config_read_regular_file(path);
    zfree(path);
}

/*
 * The basic colour (0..7) nearest to a palette entry the terminal does not
 * offer: a cube entry by which of its components reach the middle level, a
 * grey of the ramp as black or white, a bright colour as its plain one. The
 * basic colour numbers are bit sets of red, green and blue in every curses.
 */
static int basic_color(int color)
{
    if (color >= 8 && color < 16)
        return color - 8;
    if (color >= 232)
        return color >= 242 ? COLOR_WHITE : COLOR_BLACK;
    int cube = color - 16;
    int r = cube / 36, g = cube / 6 % 6, b = cube % 6;
    return (r >= 2 ? COLOR_RED : 0) | (g >= 2 ? COLOR_GREEN : 0) | (b >= 2 ? COLOR_BLUE : 0);
}

/*
 * Defines one pair. A colour number beyond what the terminal offers (the
 * default file's 256-colour values on an 8-colour terminal) is refused by
 * ncurses, which would leave the pair black on black and the text
 * unreadable; such a pair gets the nearest basic colour instead. A pair
 * refused even so stays as ncurses has it. Returns whether it is defined.
 */
static bool define_pair(int pair, int fg, int bg)
{
    if (init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg)) == OK)
        return true;
    if (fg < 8 || fg < COLORS || fg > 255)
        return false;
    return init_pair(static_cast<short>(pair), static_cast<short>(basic_color(fg)), static_cast<short>(bg)) == OK;
}

/*
 * Defines the colour pairs once. Nothing is read or written on a terminal
 * without colours. ncurses refuses pair 0, so HL_NORMAL text of a coloured
 * document gets HL_NORMAL_PAIR; when that pair cannot be defined it falls
 * back to the default pair.
 */
void init_colors()
{
    if (!has_colors())
        return;
    load_config();
    start_color();
    use_default_colors();
    const color_settings &c = color_config;
    define_pair(HL_COMMENT, c.hl_comment, COLOR_BLACK);
    define_pair(HL_KEYWORD1, c.hl_keyword1, COLOR_BLACK);
    define_pair(HL_KEYWORD2, c.hl_keyword2, COLOR_BLACK);
    define_pair(HL_STRING, c.hl_string, COLOR_BLACK);
    define_pair(HL_NUMBER, c.hl_number, COLOR_BLACK);
    define_pair(HL_MATCH, c.hl_match, COLOR_YELLOW);
    define_pair(HL_PREPROC, c.hl_preproc, COLOR_BLACK);
    define_pair(HL_SELECTION, c.hl_selection, COLOR_BLUE);
    normal_pair_defined = define_pair(HL_NORMAL_PAIR, c.hl_normal, COLOR_BLACK);
}

int hl_color_pair(int hl_class)
{
    if (hl_class == HL_NORMAL)
        return normal_pair_defined ? HL_NORMAL_PAIR : 0;
    return hl_class;
}
