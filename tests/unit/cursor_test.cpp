/*
 * cursor_test.cpp - cursor movement, the viewport and the mapping between
 * screen cells and document positions.
 */
#include "document.h"
#include "zorva.h"

#include <gtest/gtest.h>
#include <curses.h>

#include <string>
#include <vector>

namespace {

/* A document of the given lines on a screen of `rows` text rows and `cols`
 * columns, cursor and view at the top. */
void make_document(const std::vector<std::string> &lines, int rows = 20, int cols = 80)
{
    // Resetting ed clears the cursor, offsets and switches of the previous case. The screen size
    // has to be set after that or it would be wiped. A failed ASSERT leaves just this helper, and
    // the calling test carries on.
    doc_free_all();
    ed = editor_state{};
    for (const std::string &l : lines)
        ASSERT_EQ(doc_insert_line(ed.line_count, l.data(), l.size()), DOC_OK);
    ed.text_rows = rows;
    ed.screen_cols = cols;
}

std::vector<std::string> numbered_lines(int n)
{
    std::vector<std::string> v;
    for (int i = 0; i < n; i++)
        v.push_back("line " + std::to_string(i));
    return v;
}

class Cursor : public testing::Test {
  protected:
    void TearDown() override { doc_free_all(); }
};

// A starting column may lie past the end of its line, which lets a case check the clamping.
struct move_case {
    const char *what;
    int line, col, key;
    int want_line, want_col;
};

} // namespace

TEST_F(Cursor, MoveKeysFollowTheLineBoundaries)
{
    /* Line 4 is 10 bytes long, line 5 is 40, line 6 is empty. */
    std::vector<std::string> lines = numbered_lines(4);
    lines.push_back("0123456789");
    lines.push_back(std::string(40, 'x'));
    lines.push_back("");
    // Columns are byte positions from 0 to the line's length, the last being the place after the
    // final byte. Moving up from column 30 onto the 10-byte line gives 10, and so does an unbound
    // key pressed at column 25 there.
    const move_case cases[] = {
        {"left at column 0 goes to the end of the line above", 5, 0, KEY_LEFT, 4, 10},
        {"right at the end goes to the start of the next line", 4, 10, KEY_RIGHT, 5, 0},
        {"left at the very start changes nothing", 0, 0, KEY_LEFT, 0, 0},
        {"right at the very end changes nothing", 6, 0, KEY_RIGHT, 6, 0},
        {"up onto a shorter line cuts the column", 5, 30, KEY_UP, 4, 10},
        {"down onto a longer line keeps the column", 4, 10, KEY_DOWN, 5, 10},
        {"up on the first line stays", 0, 3, KEY_UP, 0, 3},
        {"down on the last line stays", 6, 0, KEY_DOWN, 6, 0},
        {"down onto an empty line gives column 0", 5, 7, KEY_DOWN, 6, 0},
        {"home goes to column 0", 5, 7, KEY_HOME, 5, 0},
        {"end goes past the last byte", 5, 7, KEY_END, 5, 40},
        {"an unbound key only clamps the column", 4, 25, 'x', 4, 10},
    };
    for (const move_case &c : cases) {
        // Rebuilt for each case, so a wrong move can't affect the next one.
        make_document(lines);
        ed.cursor_line = c.line;
        ed.cursor_col = c.col;
        move_cursor(c.key);
        EXPECT_EQ(ed.cursor_line, c.want_line) << c.what;
        EXPECT_EQ(ed.cursor_col, c.want_col) << c.what;
    }
}

TEST_F(Cursor, PageKeysMoveByTheTextRowsAndTheViewFollows)
{
    make_document(numbered_lines(100), 20);
    move_cursor(KEY_NPAGE);
    scroll_to_cursor();
    EXPECT_EQ(ed.cursor_line, 20);
    EXPECT_EQ(ed.row_offset, 1) << "cursor on the last text row";

    move_cursor(KEY_PPAGE);
    scroll_to_cursor();
    EXPECT_EQ(ed.cursor_line, 0);
    EXPECT_EQ(ed.row_offset, 0);

    ed.cursor_line = 90;
    move_cursor(KEY_NPAGE);
    // 90 + 20 = 110 is cut to 99. The view then starts at 100 - 20 = 80, which puts the last line
    // on the last row.
    EXPECT_EQ(ed.cursor_line, 99) << "stops at the last line";
    scroll_to_cursor();
    EXPECT_EQ(ed.row_offset, 80) << "no empty rows below the last line";
}

TEST_F(Cursor, ShortDocumentIsAlwaysShownFromItsFirstLine)
{
    make_document(numbered_lines(5), 20);
    for (int line = 0; line < 5; line++) {
        ed.cursor_line = line;
        ed.row_offset = 3; /* wherever the view was */
        scroll_to_cursor();
        EXPECT_EQ(ed.row_offset, 0) << "cursor on line " << line;
    }
}

TEST_F(Cursor, ScrollCutsAColumnPastTheLineEnd)
{
    make_document({"abc"});
    // move_cursor isn't involved here: scroll_to_cursor does its own clamping, from 9 to the
    // length 3.
    ed.cursor_col = 9;
    scroll_to_cursor();
    EXPECT_EQ(ed.cursor_col, 3);
}

TEST_F(Cursor, LongLineScrollsSidewaysOnlyAsFarAsNeeded)
{
    for (bool numbers : {false, true}) {
        make_document({std::string(100, 'a'), "b"}, 20, 80);
        ed.show_line_numbers = numbers;
        // Two lines need a gutter of 2, leaving 78 text columns when numbers are shown and 80 when
        // not.
        int width = 80 - gutter_width();
        move_cursor(KEY_END);
        scroll_to_cursor();
        // The cursor after the last byte needs a cell too, hence the + 1: 100 - 80 + 1 = 21
        // without numbers and 100 - 78 + 1 = 23 with them. cursor_display_column includes the
        // gutter, so the second case gives 102 - 23 = 79, the same screen column as 100 - 21.
        EXPECT_EQ(ed.col_offset, 100 - width + 1) << "numbers " << numbers;
        EXPECT_EQ(cursor_display_column() - ed.col_offset, 80 - 1)
            << "cursor on the last screen column, numbers " << numbers;
        move_cursor(KEY_HOME);
        scroll_to_cursor();
        EXPECT_EQ(ed.col_offset, 0) << "numbers " << numbers;
    }
}

TEST_F(Cursor, TabsAdvanceToTheNextStopOfFour)
{
    // A tab runs to the next multiple of 4, so its width depends on where it starts: 3 cells after
    // "a", 4 at column 0, 2 after "ab".
    make_document({"a\tb", "\t\tx", "ab\tc"});
    struct {
        int line, col, want;
    } cases[] = {
        {0, 1, 1}, {0, 2, 4}, {0, 3, 5}, /* a, tab spanning 1-3, b at 4 */
        {1, 1, 4}, {1, 2, 8}, {1, 3, 9}, /* two tabs from column 0 */
        {2, 3, 4},                      /* a tab after two bytes takes 2 */
    };
    for (auto c : cases) {
        ed.cursor_line = c.line;
        ed.cursor_col = c.col;
        EXPECT_EQ(cursor_display_column(), c.want) << "line " << c.line << " col " << c.col;
    }
    // The document has three lines, so there is no text to measure and the column is 0 instead of
    // a read past the end.
    ed.cursor_line = 5; /* past the document */
    EXPECT_EQ(cursor_display_column(), 0);
}

TEST_F(Cursor, GutterWidthIsTheDigitsOfTheLineCountPlusOne)
{
    struct {
        int lines, want;
    } cases[] = {{0, 2}, {1, 2}, {9, 2}, {10, 3}, {99, 3}, {100, 4}, {999, 4}, {1000, 5}};
    // Zero still takes one digit, so an empty count gives width 2. The width grows at 10, 100 and
    // 1000, and the cases sit on both sides of these steps.
    make_document({""});
    ed.show_line_numbers = true;
    for (auto c : cases) {
        int saved = ed.line_count;
        ed.line_count = c.lines; /* only the count matters here */
        EXPECT_EQ(gutter_width(), c.want) << c.lines << " lines";
        // The true count goes back at once, since TearDown frees the document and the count has to
        // match the lines stored.
        ed.line_count = saved;
    }
    ed.show_line_numbers = false;
    EXPECT_EQ(gutter_width(), 0);
}

TEST_F(Cursor, GutterAndSidebarShiftTheCursorColumn)
{
    make_document(numbered_lines(100));
    ed.show_line_numbers = true;
    ed.cursor_col = 2;
    // 100 lines take three digits and a space, which makes the gutter 4.
    EXPECT_EQ(cursor_display_column(), 4 + 2);
    ed.explorer_open = true;
    // The sidebar's 30 columns are not part of cursor_display_column, so code that places the
    // cursor on the screen has to add sidebar_width itself: 30 + 4 + 2 = 36.
    EXPECT_EQ(sidebar_width() + cursor_display_column(), 34 + 2);
}

TEST_F(Cursor, ScreenCellsMapToDocumentPositions)
{
    // A cell is turned into a text column by taking off the sidebar (30) and the gutter (2 for
    // three lines) and adding col_offset, then into a byte by walking the line. With offset 7,
    // cell 0 is column 7; in "ab\tcdefgh" c starts at column 4, so f is there, at byte 6. Offset 3
    // falls in the tab's second cell and gives the tab, byte 2.
    struct screen_case {
        const char *what;
        bool numbers, sidebar;
        int col_offset, x, y;
        int want_line, want_col;
    } cases[] = {
        {"a plain cell", false, false, 0, 2, 0, 0, 2},
        {"right of the line's end gives its end", false, false, 0, 50, 0, 0, 6},
        {"the second cell of a tab gives the tab", false, false, 0, 2, 1, 1, 1},
        {"the cell after the tab gives the next byte", false, false, 0, 4, 1, 1, 2},
        {"a row below the last line gives the last line", false, false, 0, 0, 10, 2, 0},
        {"a click on the gutter gives column 0", true, false, 0, 1, 0, 0, 0},
        {"the gutter shifts the text", true, false, 0, 3, 0, 0, 1},
        {"the sidebar shifts the text", false, true, 0, 31, 0, 0, 1},
        {"a click on the sidebar columns gives column 0", false, true, 0, 5, 0, 0, 0},
        {"col_offset 7 counts display columns", false, false, 7, 0, 2, 2, 6},
        {"col_offset inside a tab gives the tab", false, false, 3, 0, 2, 2, 2},
    };
    for (const screen_case &c : cases) {
        /* Line 2: "ab\tcdefgh": the tab spans display columns 2-3. */
        make_document({"abcdef", "a\tbc", "ab\tcdefgh"});
        ed.show_line_numbers = c.numbers;
        ed.explorer_open = c.sidebar;
        ed.col_offset = c.col_offset;
        // No case expects -1, so an output that is not written fails the check.
        int line = -1, col = -1;
        screen_to_document(c.x, c.y, &line, &col);
        EXPECT_EQ(line, c.want_line) << c.what;
        EXPECT_EQ(col, c.want_col) << c.what;
    }
}

TEST_F(Cursor, ScreenRowsCountFromTheViewOffset)
{
    make_document(numbered_lines(50));
    ed.row_offset = 30;
    int line, col;
    screen_to_document(0, 4, &line, &col);
    EXPECT_EQ(line, 34);
}
