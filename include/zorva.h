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

struct utf8_char;

/* ---- constants ------------------------------------------------------- */

#define ZORVA_VERSION "0.1.4"
#define TAB_STOP 4
#define EXPLORER_WIDTH 30
#define UNDO_SLOTS 20
#define STATUS_MSG_SIZE 80
#define MESSAGE_LIFETIME 4

/* Key code of the start of a bracketed paste, above every curses key
 * code (KEY_MAX); the paste's text is then read with read_paste. */
#define PASTE_START_KEY 0x2001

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
 * knows how far the notes are right. Lines are read through doc_line(),
 * which hands this record out by value, and changed only through the
 * document operations in document.h.
 */
struct text_line {
    char *chars;
    uint64_t size;
    int hl_open_comment;
    /* Bytes at `chars`: all `size` of them, unless the line is held in
     * pieces (see doc_line_piece), when `chars` is its first piece. */
    uint64_t piece_size;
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
    /* The last part of `path`, pointing into it (not a block of its own). */
    const char *name;
    char *path;
    bool is_dir;
    bool expanded;
    explorer_node **children;
    int child_count;
    /* Room in `children`: it grows by doubling, so that reading a folder
     * of n entries copies the array O(log n) times, not n times. */
    int child_capacity;
    /* The directory this entry was listed in; null for the root. */
    explorer_node *parent;
    /* A directory's entries are read when it is first expanded. Device
     * and inode tell a directory met again through a link (the same one as
     * a directory already read in the tree): it is listed but not read
     * again, so that folders linking to each other cannot multiply. */
    bool entries_read;
    uint64_t dev, ino;
    /* The directories read so far, in a list that starts at the root and
     * runs through this link, so that the check above costs one step per
     * directory read, not per entry. */
    explorer_node *next_read;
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
    uint64_t version; /* the document state's version (editor_state.version) */
};

/* ---- the file on disk -------------------------------------------------- */

enum file_stamp_state {
    FILE_STAMP_UNKNOWN = 0, /* never looked at: saves do not compare */
    FILE_STAMP_ABSENT,      /* the file did not exist */
    FILE_STAMP_PRESENT,     /* the fields below describe it */
};

/* The document's file as it was when last read or written: a save that
 * finds it different writes nothing without asking. */
struct file_stamp {
    file_stamp_state state;
    uint64_t dev, ino, size;
    int64_t mtime_sec, mtime_nsec;
};

/* ---- the editor state ------------------------------------------------- */

struct editor_state {
    /* document */
    doc_store *lines; /* read through doc_line(); null when there is no document */
    int line_count;
    char *filename;
    int dirty;
    /* Every state of the document has a version: each change gets a new
     * one, undo brings back the restored state's. `dirty` says whether
     * `version` differs from `saved_version`, the version last loaded or
     * written. `versions_made` is the last version handed out. */
    uint64_t version, saved_version, versions_made;
    file_stamp disk_stamp;
    /* The last save failed: the next Ctrl+S asks for the name again. */
    bool save_failed;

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
/* Frees the document, its history and every other block of the editor
 * after ending curses mode, the clipboard program and the journal; for
 * tests and tools that go on running. The ways out below end the same
 * outside ties but leave the memory to the kernel. */
void free_editor();
/* Ends curses mode, writes msg to stderr and exits 1. */
[[noreturn]] void fatal_error(const char *msg);
/* The same with a printf-style message. */
[[noreturn]] void fatal_errorf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Quit path: the journal removed, the terminal given back, exit 0. */
[[noreturn]] void quit_editor();
void process_key();
/* Makes the start document of one empty line with the welcome message. */
void build_empty_document();
/* The blocking key read of every input loop (main loop, quit confirmation,
 * prompt). Never returns when the terminal is gone: it takes the hang-up
 * path instead of handing out ERR for ever. */
int read_key();
/* A key if one has come already, else ERR at once; for long work that
 * looks at the keys between its steps. */
int input_poll_key();
/* Hands a key back to the key reader: the next read_key returns it (the
 * last handed back first). False when too many wait already. */
bool input_unget_key(int key);
/* Whether keys wait that no read has taken yet. */
bool input_pending();
/* Drops everything read from the terminal but not taken yet, and starts
 * the decoder afresh (for a new terminal). */
void input_discard();
/* Ends the editor because its terminal is gone or it was told to end
 * (SIGHUP, SIGTERM and every other signal that ends a process by default,
 * see signals.h): unsaved
 * changes go to an emergency copy, named on standard error, then the
 * program exits with status 1. */
[[noreturn]] void editor_hangup();
/* Makes the ending signals above end the editor through editor_hangup at
 * the next key read, so the terminal is restored; SIGTSTP stops the editor
 * there with the terminal given back, SIGCONT takes it again. SIGPIPE is
 * ignored: a write to a closed pipe fails with EPIPE instead. */
void input_catch_end_signals();
/* Makes a change of the terminal's size end the wait for keys, which then
 * tells curses and gives KEY_RESIZE; set before curses starts, so that
 * curses does not resize its screen on its own in the middle of a
 * redraw. */
void input_catch_resize();
/* Reads the text of a bracketed paste whose start key (PASTE_START_KEY)
 * has just been read, up to its end marker, every byte as it was pasted;
 * when the terminal sends nothing for 2 s, the paste ends with what came
 * and the message bar says so. Returns a heap block of *len bytes (caller
 * frees), or null when there was no memory for it; the paste is read to
 * its end either way. */
char *read_paste(size_t *len);
/* For long work that looks at the keys: reads the text of the paste whose
 * start key it has just taken (and will hand back), so that keys after the
 * paste are seen; the read_paste for that start key returns it. */
void input_read_paste_ahead();
/* Whether a paste read ahead waits for its read_paste. */
bool input_paste_held();
/* Whether an ending signal asked the editor to end; long work checks it
 * between its steps and stops. */
bool input_end_requested();
/* Makes the crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
 * SIGSYS, SIGTRAP) restore the terminal,
 * write unsaved changes to the emergency copy and end the process with
 * the same signal. */
void editor_catch_crash_signals();
/* A job-control stop: leaves curses mode, stops, and on SIGCONT returns
 * through editor_continue. */
void editor_suspend();
/* Enters curses mode again after a stop, redraws the whole screen and
 * switches button-motion mouse reporting back on. */
void editor_continue();

void move_cursor(int key);
void scroll_to_cursor();
void screen_to_document(int x, int y, int *line_out, int *col_out);
int gutter_width();
int cursor_display_column();
/* `col` cut to line i's length and moved back to the start of the
 * character it falls inside (0 when the line does not exist). */
int cursor_fit_column(int i, int col);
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
/* Writes all `n` bytes to `fd` with write() alone, so a signal handler may
 * call it: goes on after an interrupted write and waits while a
 * non-blocking descriptor is full. Returns 0 or the errno of the failure. */
int write_all(int fd, const char *bytes, size_t n);
/* Ignore SIGXFSZ from size_limit_hold to the matching size_limit_release
 * (they nest), so that a write past the file-size limit fails with EFBIG
 * instead of ending the editor: saves and the journal write under them. */
void size_limit_hold();
void size_limit_release();
/* Writes the document to a new file - "<filename>.save" beside the file,
 * or, when the document has no name or its folder cannot take it,
 * "zorva.save" in the working folder, then in $HOME, then in $TMPDIR (or
 * /tmp), with ".1", ".2", ... added when the name is taken - created with
 * mode 0600 and never overwriting a file. Uses neither the heap nor stdio,
 * so it may run in a signal handler. Returns 0 with the name in `where`,
 * or the errno of the first attempt. */
int save_emergency_copy(char *where, size_t where_size);
/* Removes the new file of a save in progress, if there is one, so that a
 * crash in mid-save leaves no partial file beside the document. Only
 * unlink: a signal handler may call it. */
void save_discard_temp();
/* Heap string with the accepted input (caller frees), or null. The input
 * starts as `start` when one is given. */
char *prompt_line(const char *format, const char *start = nullptr);

void insert_char(int c);
int insert_newline();
void delete_char();
/* Puts `len` pasted bytes in at the cursor as one edit (one undo step);
 * CR, LF and CRLF in them become line breaks. */
void paste_text(const char *text, size_t len);
/* The same with the text in blocks: paste_begin, then paste_add for each
 * block in order, then paste_end, which marks the document modified or,
 * when memory ran out part-way, takes out again whatever went in. */
void paste_begin();
void paste_add(const char *text, size_t len);
void paste_end();

void take_snapshot();
/* Records a change of the document: a new version, and `dirty` set. */
void mark_modified();
void undo();
/* The restoring step of undo, without its message, journal record or
 * redraw: the number of lines at the start that did not change, -1 when
 * there is nothing to undo, -2 when the document was left without lines. */
int undo_step();
void free_snapshot(undo_snapshot *slot);
/* Empties the whole history (a different file was opened). */
void undo_clear();
/* Gives up the lines of the snapshot a full history dropped last. */
void undo_release_dropped();

/* ---- display (src/display) -------------------------------------------- */

void refresh_screen();
void set_status_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void draw_rows();
void draw_status_bar();
void draw_message_bar();
void draw_clock();
/* The one path for putting text from files, file names and messages on the
 * screen: draws up to `max_cols` columns of the `n` bytes at (row, col),
 * one character at a time (utf8.h), under the attributes in force.
 * Printable characters show as themselves; invalid bytes 160-255 as
 * Latin-1; control bytes and characters that are invisible or reorder text
 * show as a one-cell reverse-video stand-in and are never sent raw. Tabs
 * show as one blank. Returns the number of cells drawn. */
int draw_bytes(int row, int col, const char *bytes, size_t n, int max_cols);
/* Formats like printf and draws the result through draw_bytes. */
int draw_printf(int row, int col, int max_cols, const char *format, ...) __attribute__((format(printf, 4, 5)));
/* Draws the one character `c` whose bytes start at `bytes` at (row, col),
 * in at most `room` cells: a wide character that does not fit shows as a
 * blank. A tab is one blank. Returns the cells drawn (0 when room <= 0). */
int draw_char(int row, int col, const char *bytes, const utf8_char &c, int room);
/* A run of cells put on the screen with one call: draw_run_begin at
 * (row, col), then characters and blanks left to right, each in colour
 * pair `pair` and no other attribute in force, then draw_run_end.
 * draw_run_char shows a character as draw_char does and returns its
 * cells; draw_run_blanks adds n blank cells, as draw_run_text does
 * (text rows only). */
void draw_run_begin(int row, int col);
int draw_run_char(const char *bytes, const utf8_char &c, int room, int pair);
void draw_run_blanks(int n, int pair);
/* Adds the one-cell character ch, printable ASCII (32-126) only. */
void draw_run_ascii(char ch, int pair);
/* Adds the n characters at `text`, each a printable ASCII byte that is a
 * character on its own, as n cells: in colour pair hl_color_pair of
 * classes[k] for text[k] when `classes` is given, else all in `pair`.
 * The same cells as draw_run_ascii makes, at less cost; for a text row
 * only, whose cells were cleared before the run (draw_text.cpp). */
void draw_run_text(const char *text, size_t n, const unsigned char *classes, int pair);
void draw_run_end();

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
/* The hl_class of bytes from .. upto - 1 of line idx (upto cut to its
 * size, from to upto), search marks included when the line is on screen:
 * element 0 is byte `from`'s class. Valid until the next call of a
 * highlighting function; null when idx is outside the document or memory
 * ran out (the line then shows uncoloured). Drawing asks only for the
 * bytes between the screen's edges, and this costs about the same at the
 * far end of a long line as at its start. */
const unsigned char *highlight_classes(int idx, uint64_t from, uint64_t upto);
/* Whether line idx ends inside an open block comment. */
int highlight_open_comment(int idx);
/* Makes the open-comment flags of lines 0 .. upto - 1 right, so that line
 * `upto` can be coloured at once, a batch of lines at a time, calling
 * step(ctx, done, total) before each batch (`done` of `total` lines
 * followed so far). Returns false when a step returned true: the walk
 * then stops there, the flags right as far as it came. */
bool highlight_follow_flags(int upto, bool (*step)(void *ctx, int64_t done, int64_t total), void *ctx);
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
/* Finds the next occurrence; false when Ctrl+C stopped a long search (then
 * nothing changed). */
bool find_next();

void start_selection();
void copy_selection();
void select_all();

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
