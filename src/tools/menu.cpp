/*
 * menu.cpp - the right-click context menu.
 *
 * A right click opens a small box with "Copy" and "Select All" at the
 * clicked cell; the main loop moves its highlight with the arrow keys,
 * runs an entry on Enter and closes it on ESC. It is drawn last on every
 * refresh, over whatever lies below it.
 */
#include "tools.h"

#include <cstring>
#include <curses.h>

const char *const menu_items[MENU_ITEM_COUNT] = {"Copy", "Select All"};

int menu_box_width()
{
    int longest = 0;
    for (const char *item : menu_items) {
        int len = static_cast<int>(strlen(item));
        if (len > longest)
            longest = len;
    }
    return longest + 4;
}

int menu_box_height()
{
    return MENU_ITEM_COUNT + 2;
}

/*
 * The box starts at the clicked cell. Near the right edge it ends one
 * column before the last screen column; near the bottom its last row is
 * at most the status-bar row, so it never covers the message bar.
 */
void menu_box_origin(int *row, int *col)
{
    int width = menu_box_width();
    int height = menu_box_height();
    int r = ed.menu_y, c = ed.menu_x;
    if (ed.menu_x + width >= ed.screen_cols)
        c = ed.screen_cols - width - 1;
    if (ed.menu_y + height > ed.text_rows + 1)
        r = ed.text_rows + 1 - height;
    *row = r < 0 ? 0 : r;
    *col = c < 0 ? 0 : c;
}

/*
 * Draws the open menu: a reverse-video box with the entries two columns
 * in from its left side. The highlighted entry is reverse and bold, since
 * standout alone looks the same as reverse on most terminals. Every
 * attribute switched on is switched off again.
 */
void draw_context_menu()
{
    if (!ed.menu_open)
        return;
    int row, col;
    menu_box_origin(&row, &col);
    int width = menu_box_width();

    attron(A_REVERSE);
    for (int r = 0; r < menu_box_height(); r++)
        mvhline(row + r, col, ' ', width);
    attroff(A_REVERSE);

    for (int i = 0; i < MENU_ITEM_COUNT; i++) {
        attr_t attr = i == ed.menu_item ? (A_REVERSE | A_BOLD) : A_REVERSE;
        attron(attr);
        mvaddstr(row + 1 + i, col + 2, menu_items[i]);
        attroff(attr);
    }
}
