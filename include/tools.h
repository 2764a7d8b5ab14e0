/*
 * tools.h - the pieces of search, selection, clipboard and context menu
 * that other code (and the tests) reach besides the operations declared
 * in zorva.h.
 */
#pragma once

#include "zorva.h"

#include <cstddef>

/* ---- search (src/tools/search.cpp) ------------------------------------ */

/*
 * Runs a search for the text the prompt returned: `entered` is a heap
 * string that this call takes over (it is stored or freed), or null when
 * the prompt was cancelled. search_prompt() is the prompt plus this call.
 */
void search_with_text(char *entered);

/* ---- selection (src/tools/selection.cpp) ------------------------------ */

/* The selection's anchor and end put in document order: (*sl, *sc) is the
 * start (inclusive), (*el, *ec) the end (exclusive). */
void selection_bounds(int *sl, int *sc, int *el, int *ec);

/*
 * The selected text, as a stretch of the document's text read with
 * doc_read_text (a line feed after every line): returns its length, the
 * bytes of each selected line part joined by single line feeds, no line
 * feed after the last; when it is not 0, *from is where it starts. Costs
 * a few walks down the tree, whatever the size. Does not look at
 * `selecting`.
 */
struct doc_read_pos;
size_t selection_span(doc_read_pos *from);

/* ---- clipboard (src/tools/clipboard.cpp) ------------------------------ */

/* Bytes needed for the base64 form of `length` bytes (no NUL). */
size_t clipboard_base64_size(size_t length);
/* Writes the base64 form of `length` bytes to `out`, which holds at least
 * clipboard_base64_size(length) bytes; returns the count written. */
size_t clipboard_base64(const char *text, size_t length, char *out);
/* The full name of an executable `name` in the absolute folders of PATH
 * (empty and relative entries are skipped) in `out`; false when none. */
bool clipboard_find_program(const char *name, char *out, size_t out_size);

/* ---- context menu (src/tools/menu.cpp) -------------------------------- */

#define MENU_ITEM_COUNT 2
extern const char *const menu_items[MENU_ITEM_COUNT];

/* Width and height of the menu box: the longest entry plus 4, and the
 * number of entries plus 2. */
int menu_box_width();
int menu_box_height();
/* Top-left cell of the box for the click at (menu_y, menu_x), moved back
 * onto the screen near its right and bottom edges. */
void menu_box_origin(int *row, int *col);
