/*
 * Context menu: the size of its box and where it is placed near each
 * screen edge.
 */
#include "tools.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MenuBox, IsFourteenColumnsByFourRows)
{
    // The expected origins in the table below are worked out from this size, so a change to either
    // number means redoing them.
    EXPECT_EQ(menu_box_width(), 14);
    EXPECT_EQ(menu_box_height(), 4);
}

// The input is given as x then y, but the expected origin as row then col, so an unclamped case
// shows its pair swapped.
struct place_case {
    const char *name;
    int cols, text_rows, x, y;
    int row, col;
};

TEST(MenuBox, StaysOnScreenNearEveryEdge)
{
    // The largest origin column is cols - 14 - 1, here 65, and the largest row is text_rows + 1 -
    // 4, here 19, which lets the box cover row 22. Limits below zero become 0, as with 10 columns.
    const std::vector<place_case> cases = {
        {"top-left cell", 80, 22, 0, 0, 0, 0},
        {"middle of the screen", 80, 22, 30, 10, 10, 30},
        {"last column: box ends at column cols-2", 80, 22, 79, 5, 5, 65},
        {"first of the last 14 columns", 80, 22, 66, 5, 5, 65},
        {"just left of the last 14 columns stays", 80, 22, 65, 5, 5, 65},
        {"row that still fits", 80, 22, 10, 19, 19, 10},
        {"last but one text row", 80, 22, 10, 20, 19, 10},
        {"last text row", 80, 22, 10, 21, 19, 10},
        {"status-bar row", 80, 22, 10, 22, 19, 10},
        {"message-bar row", 80, 22, 10, 23, 19, 10},
        {"bottom-right corner", 80, 22, 79, 23, 19, 65},
        {"screen narrower than the box", 10, 22, 5, 3, 3, 0},
        {"screen lower than the box", 80, 1, 4, 2, 0, 4},
    };
    for (const place_case &c : cases) {
        SCOPED_TRACE(c.name);
        ed.screen_cols = c.cols;
        ed.text_rows = c.text_rows;
        ed.menu_x = c.x;
        ed.menu_y = c.y;
        // No case expects -1, so an origin left unwritten fails.
        int row = -1, col = -1;
        menu_box_origin(&row, &col);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(col, c.col);
    }
}

} // namespace
