/*
 * zorva.h - the shared declarations of the editor.
 *
 * All state lives in one global `editor_state` record (`ed`); every
 * subsystem reads and writes its fields directly, each field being kept
 * valid by the subsystem that owns it. This header holds the record, the
 * line and language types, and the operations that several subsystems
 * call. Operations private to one subsystem live in that subsystem's
 * files.
 */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

/* ---- constants ------------------------------------------------------- */

#define ZORVA_VERSION "0.1.4"
#define TAB_STOP 4
#define EXPLORER_WIDTH 30
#define UNDO_SLOTS 20
#define STATUS_MSG_SIZE 80
#define MESSAGE_LIFETIME 4

/* Control keys as the terminal delivers them in raw mode. */
#define CTRL_KEY(k) ((k) & 0x1f)

/* ---- highlight classes ---------------------------------------------- */

/* One byte per character; the value is also the colour pair that draws it. */
enum hl_class : unsigned char {
    HL_NORMAL = 0,
    HL_COMMENT = 1,
    HL_KEYWORD1 = 2,
    HL_KEYWORD2 = 3,
    HL_STRING = 4,
    HL_NUMBER = 5,
    HL_MATCH = 6,
    HL_PREPROC = 7,
    HL_SELECTION = 8, /* colour pair of selected text, never stored in hl */
};

/* ---- document line --------------------------------------------------- */

/*
 * One document line. `chars` holds `size` bytes followed by a NUL; the
 * line terminator is never stored, but any other byte (NUL included) may
 * be. `hl_open_comment` is the highlighter's note that the line ends
 * inside a block comment; read it through highlight_open_comment(), which
 * knows how far the notes are right. Lines are read through doc_line() and
 * changed only through the document operations in document.h.
 */
struct text_line {
    char *chars;
    uint64_t size;
    int hl_open_comment;
};

/* ---- languages -------------------------------------------------------- */

struct syntax_def {
    const char *const *filematch;
    const char *const *keywords1;
    const char *const *keywords2;
    const char *singleline_comment_start;
    const char *multiline_comment_start;
    const char *multiline_comment_end;
};

extern const syntax_def *const syntax_table[];

/* ---- file explorer ---------------------------------------------------- */

struct explorer_node {
    char *name;
    char *path;
    bool is_dir;
    bool expanded;
    explorer_node **children;
    int child_count;
    /* The directory this entry was listed in; null for the root. */
    explorer_node *parent;
    /* Device and inode of a directory, so that a directory met again on
     * its own path (a symbolic-link cycle) is listed but not read again. */
    uint64_t dev, ino;
    /* Scratch link of the tree walks (reading, listing, freeing), which
     * use it as an explicit stack instead of recursion. Meaningless
     * between walks. */
    explorer_node *walk_next;
};

/* ---- undo history ----------------------------------------------------- */

/* Line storage shared between the live document and its snapshots. */
struct doc_store;

/* One saved state of the document. An empty slot has `lines` null. */
struct undo_snapshot {
    doc_store *lines;
    int line_count;
    int cursor_col;
    int cursor_line;
    int dirty;
};

/* ---- the editor state ------------------------------------------------- */

struct editor_state {
    /* document */
    doc_store *lines; /* read through doc_line(); null when there is no document */
    int line_count;
    char *filename;
    int dirty;

    /* cursor and viewport */
    int cursor_line, cursor_col;
    int row_offset, col_offset;
    int text_rows, screen_cols;
    bool show_line_numbers;

    /* undo */
    undo_snapshot undo_stack[UNDO_SLOTS];
    int undo_count;
    int undo_pos;

    /* message bar */
    char status_msg[STATUS_MSG_SIZE];
    time_t status_msg_time;

    /* syntax */
    const syntax_def *syntax;

    /* search */
    char *search_pattern;
    int search_last_line, search_last_col;
    bool search_active;

    /* selection */
    bool selecting;
    int sel_anchor_line, sel_anchor_col;
    int sel_end_line, sel_end_col;

    /* file explorer */
    bool explorer_open;
    explorer_node *explorer_root;
    explorer_node **explorer_visible;
    int explorer_visible_count;
    int explorer_selected;
    int explorer_scroll;

    /* context menu */
    bool menu_open;
    int menu_x, menu_y;
    int menu_item;
};

extern editor_state ed;

/* ---- core (src/core) -------------------------------------------------- */

void init_editor();
void free_editor();
/* Ends curses mode, frees everything, writes msg to stderr and exits 1. */
[[noreturn]] void fatal_error(const char *msg);
/* The same with a printf-style message. */
[[noreturn]] void fatal_errorf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Quit path: free_editor, exit 0. */
[[noreturn]] void quit_editor();
void process_key();
/* Makes the start document of one empty line with the welcome message. */
void build_empty_document();
/* The blocking key read of every input loop (main loop, quit confirmation,
 * prompt). Never returns when the terminal is gone: it takes the hang-up
 * path instead of handing out ERR for ever. */
int read_key();
/* Ends the editor because its terminal is gone or it was told to end
 * (SIGHUP, SIGTERM): unsaved changes go to an emergency copy, named on
 * standard error, then the program exits with status 1. */
[[noreturn]] void editor_hangup();
/* Makes SIGHUP and SIGTERM end the editor through editor_hangup at the
 * next key read, so the terminal is restored. */
void input_catch_end_signals();

void move_cursor(int key);
void scroll_to_cursor();
void screen_to_document(int x, int y, int *line_out, int *col_out);
int gutter_width();
int cursor_display_column();
int sidebar_width();

/* ---- document (src/document) ------------------------------------------ */

/* Reads one line (with its "\n") into a growing heap buffer owned by the
 * caller. Returns the byte count, or -1 at end of file or on error; on a
 * read error or a failed growth, *read_error (when given) is set. */
int64_t read_line(char **buffer, uint64_t *capacity, FILE *file, int *read_error = nullptr);
void open_file(const char *path);
/* Opens a file chosen while the editor runs: failures are reported on the
 * message bar instead of ending the program. Returns 0 when opened. */
int open_file_interactive(const char *path);
void save_file();
/* Writes the document to a new file - "<filename>.save", or "zorva.save" in
 * the working directory when the document has no name or its folder cannot
 * take it, with ".1", ".2", ... added when the name is taken - and never
 * overwrites a file. Returns 0 with the name in `where`, or an errno. */
int save_emergency_copy(char *where, size_t where_size);
/* Heap string with the accepted input (caller frees), or null. */
char *prompt_line(const char *format);

void insert_char(int c);
int insert_newline();
void delete_char();

void take_snapshot();
void undo();
void free_snapshot(undo_snapshot *slot);
/* Empties the whole history (a different file was opened). */
void undo_clear();

/* ---- display (src/display) -------------------------------------------- */

void refresh_screen();
void set_status_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void draw_rows();
void draw_status_bar();
void draw_message_bar();
void draw_clock();
/* The one path for putting text from files, file names and messages on the
 * screen: draws up to `max_cols` of the `n` bytes at (row, col), one cell
 * per byte, under the attributes in force. Bytes 32-126 and 160-255 show as
 * themselves (Latin-1); control bytes (0-31 but tab, 127, 128-159) show as a
 * reverse-video stand-in and are never sent raw. Tabs show as one blank.
 * Returns the number of cells drawn. */
int draw_bytes(int row, int col, const char *bytes, size_t n, int max_cols);
/* Formats like printf and draws the result through draw_bytes. */
int draw_printf(int row, int col, int max_cols, const char *format, ...) __attribute__((format(printf, 4, 5)));

/* ---- syntax (src/syntax) ---------------------------------------------- */

void select_syntax_for_file();
/* Line idx changed (and the lines before it did not): its colouring and
 * the open-comment state of the lines below are recomputed as needed. */
void update_line_highlight(int idx);
/* The colouring of every line may have changed: lines are recoloured when
 * next drawn. Costs nothing when neither the lines nor the language
 * changed since the highlighter last looked (a reset of the search or
 * selection colouring). */
void update_all_highlights();
/* Lines 0 .. line - 1 are as they were; the rest may have changed (undo). */
void highlight_lines_changed_from(int line);
/* The hl_class of every byte of line idx, search marks included when the
 * line is on screen: valid until the next call of a highlighting function;
 * null when idx is outside the document or memory ran out (the line then
 * shows uncoloured). */
const unsigned char *highlight_classes(int idx);
/* Whether line idx ends inside an open block comment. */
int highlight_open_comment(int idx);
int is_separator(int c);
/* Reads the colour file and defines the colour pairs; call only when
 * has_colors() is true. */
void init_colors();
/* The colour pair that draws text of an hl_class while a language is
 * active: the class itself, except HL_NORMAL, which has a pair of its own
 * carrying the configured hl_normal colour (0 when that pair is not
 * defined). Pair 8 draws selected text, pair 1 the gutter. */
int hl_color_pair(int hl_class);

/* ---- tools (src/tools) ------------------------------------------------ */

void search_prompt();
void find_next();

void start_selection();
void copy_selection();
void select_all();
void clipboard_set_text(const char *text, size_t length);

void explorer_toggle();
void explorer_move(int delta);
void explorer_toggle_expand();
void explorer_open_entry();
/* Ends the chance to open a file with unsaved changes by choosing it again:
 * called for every key and mouse event that is not that repeated choice. */
void explorer_forget_warning();
void explorer_draw();
void explorer_node_free(explorer_node *node);

void draw_context_menu();
