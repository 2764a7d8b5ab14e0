/*
 * render_test.cpp - what the drawing steps put into the curses screen: the
 * text rows with tabs, the horizontal offset and the gutter, the colour
 * pair of every cell under a selection, the colour and stand-in attributes
 * of cells where a row's runs change colour or meet the edges, the age
 * limit of the message bar and the clock. The screen is a real curses screen
 * writing to /dev/null; cells are read back from it.
 */
#include "doc_fixture.h"
#include "null_screen.h"
#include "utf8.h"

#include <curses.h>

#include <clocale>
#include <ctime>
#include <string>
#include <vector>

namespace {

/* The characters of n cells of a row, from column col. */
std::string cells(int row, int col, int n)
{
    std::string s;
    for (int c = col; c < col + n; c++)
        s += static_cast<char>(mvinch(row, c) & A_CHARTEXT);
    return s;
}

int pair_at(int row, int col)
{
    return PAIR_NUMBER(mvinch(row, col) & A_COLOR);
}

class Render : public testing::Test {
  protected:
    void SetUp() override
    {
        editor_reset();
        ed.show_line_numbers = false;
        ed.explorer_open = false;
        ed.menu_open = false;
        zfree(ed.filename);
        ed.filename = nullptr;
    }
    void TearDown() override
    {
        editor_reset();
        ed.show_line_numbers = false;
        zfree(ed.filename);
        ed.filename = nullptr;
    }

    void load(const std::vector<std::string> &lines)
    {
        for (const std::string &l : lines)
            ASSERT_EQ(doc_insert_line(ed.line_count, l.data(), l.size()), DOC_OK);
    }

    /* Makes `line` the only line of a C file and returns the classes of
     * its bytes as the highlighter gives them for the whole line (empty
     * when it could not). */
    std::string load_c_line(const std::string &line)
    {
        editor_reset();
        load({line});
        ed.filename = zstrdup("t.c");
        select_syntax_for_file();
        const unsigned char *hl = ed.syntax ? highlight_classes(0, 0, UINT64_MAX) : nullptr;
        return hl ? std::string(reinterpret_cast<const char *>(hl), line.size()) : std::string();
    }
};

} // namespace

TEST_F(Render, TextRowsExpandTabsAndFollowTheOffsetAndGutter)
{
    struct row_case {
        const char *what;
        std::string line;
        int col_offset;
        bool numbers;
        int lines; /* document length, for the gutter's width */
        std::string want; /* the row's first cells */
    };
    const row_case cases[] = {
        {"a tab at column 0 takes four cells", "\tx", 0, false, 1, "    x"},
        {"a tab after two bytes takes two", "ab\tc", 0, false, 1, "ab  c"},
        {"a tab begun left of the offset stays blank", "\tx", 2, false, 1, "  x "},
        {"the offset counts display columns", "abcdef", 2, false, 1, "cdef"},
        {"nine lines give a gutter of one digit and a blank", "ab", 0, true, 9, "1 ab"},
        {"ten lines give two digits, right-aligned", "ab", 0, true, 10, " 1 ab"},
    };
    for (const row_case &c : cases) {
        SCOPED_TRACE(c.what);
        null_screen term(24, 80);
        ASSERT_NE(term.screen, nullptr);
        editor_reset();
        load({c.line});
        for (int i = 1; i < c.lines; i++)
            load({"more"});
        ed.text_rows = 22;
        ed.screen_cols = 80;
        ed.col_offset = c.col_offset;
        ed.show_line_numbers = c.numbers;
        draw_rows();
        EXPECT_EQ(cells(0, 0, static_cast<int>(c.want.size())), c.want);
        if (c.numbers) {
            EXPECT_EQ(pair_at(0, 0), 1) << "the gutter is drawn in pair 1";
        }
        EXPECT_EQ(cells(c.lines, 0, 80), std::string(80, ' ')) << "rows after the last line stay empty";
    }
}

TEST_F(Render, SelectionPairCoversStartToEndExclusiveInEitherDirection)
{
    /* Selection from line 1 byte 3 to line 3 byte 1: the rest of line 1,
     * all of line 2, byte 0 of line 3. */
    struct sel_case {
        const char *what;
        int anchor_line, anchor_col, end_line, end_col;
    };
    const sel_case cases[] = {
        {"anchor before the end", 1, 3, 3, 1},
        {"anchor after the end", 3, 1, 1, 3},
    };
    for (const sel_case &c : cases) {
        SCOPED_TRACE(c.what);
        null_screen term(24, 80);
        ASSERT_NE(term.screen, nullptr);
        editor_reset();
        load({"zero", "one two", "two", "three", "four"});
        ed.text_rows = 22;
        ed.screen_cols = 80;
        ed.selecting = true;
        ed.sel_anchor_line = c.anchor_line;
        ed.sel_anchor_col = c.anchor_col;
        ed.sel_end_line = c.end_line;
        ed.sel_end_col = c.end_col;
        draw_rows();
        const int sel = HL_SELECTION;
        const struct {
            int row, col, pair;
        } want[] = {{0, 0, 0},   {1, 2, 0},   {1, 3, sel}, {1, 6, sel}, {2, 0, sel},
                    {2, 2, sel}, {3, 0, sel}, {3, 1, 0},   {3, 4, 0},   {4, 0, 0}};
        for (const auto &w : want)
            EXPECT_EQ(pair_at(w.row, w.col), w.pair) << "cell " << w.row << "," << w.col;
    }

    /* Anchor equal to end selects nothing. */
    null_screen term(24, 80);
    ASSERT_NE(term.screen, nullptr);
    editor_reset();
    load({"abc"});
    ed.text_rows = 22;
    ed.screen_cols = 80;
    ed.selecting = true;
    ed.sel_anchor_line = ed.sel_end_line = 0;
    ed.sel_anchor_col = ed.sel_end_col = 1;
    draw_rows();
    for (int col = 0; col < 3; col++)
        EXPECT_EQ(pair_at(0, col), 0) << "col " << col;
}

TEST_F(Render, MessageShowsForFourWholeSecondsAfterItsOwn)
{
    null_screen term(24, 80);
    ASSERT_NE(term.screen, nullptr);
    ed.text_rows = 22;
    ed.screen_cols = 80;
    set_status_message("hello");
    const struct {
        int age;
        bool shown;
    } cases[] = {{0, true}, {4, true}, {5, false}, {60, false}};
    for (const auto &c : cases) {
        /* Repeated when the clock's second turned during the draw. */
        for (;;) {
            time_t before = time(nullptr);
            ed.status_msg_time = before - c.age;
            draw_message_bar();
            if (time(nullptr) == before)
                break;
        }
        EXPECT_EQ(cells(23, 0, 5), c.shown ? "hello" : "     ") << "age " << c.age;
    }
}

TEST_F(Render, ClockEndsInTheLastColumnAndNeedsFiveColumns)
{
    for (int cols : {80, 5, 4}) {
        SCOPED_TRACE(cols);
        null_screen term(24, cols);
        ASSERT_NE(term.screen, nullptr);
        ASSERT_EQ(getmaxx(stdscr), cols);
        ed.screen_cols = cols;
        draw_clock();
        std::string got = cells(0, 0, cols);
        if (cols < 5) {
            EXPECT_EQ(got, std::string(static_cast<size_t>(cols), ' '));
        } else {
            std::string clock = got.substr(static_cast<size_t>(cols - 5));
            EXPECT_TRUE(clock.size() == 5 && isdigit(clock[0]) && isdigit(clock[1]) && clock[2] == ':' &&
                        isdigit(clock[3]) && isdigit(clock[4]))
                << got;
        }
    }
}

namespace {

/* What one cell of the curses screen holds. */
struct cell_seen {
    wchar_t ch;
    int pair;
    bool reverse, underline;
};

cell_seen cell_at(int row, int col)
{
    screen_cell c = screen_cell_at(row, col);
    return cell_seen{c.text.empty() ? L'\0' : c.text[0], c.pair, (c.attrs & A_REVERSE) != 0,
                     (c.attrs & A_UNDERLINE) != 0};
}

} // namespace

/* A text row goes out as runs of cells: each cell must keep the colour of
 * the character it belongs to and the attributes of a stand-in, where the
 * colour changes inside a run, at the edges and past the run buffer. */
TEST_F(Render, RowCellsKeepColourAndStandInsAcrossRunsAndEdges)
{
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    utf8_locale = true;
    const int sel = HL_SELECTION;
    const std::string wide = "\xE4\xB8\xAD"; /* one character, two cells */
    std::string long_line;
    for (int i = 0; i < 299; i++)
        long_line += "\xC3\xA9";
    long_line += "Z";
    struct want_cell {
        int col;
        wchar_t ch; /* 0: the second cell of a wide character, not read */
        int pair;
        bool reverse, underline;
    };
    struct run_case {
        const char *what;
        std::string line;
        int cols, col_offset, sel_from, sel_to; /* sel_to 0: no selection */
        std::vector<want_cell> want;
    };
    const run_case cases[] = {
        {"the colour changes inside a wide character's bytes: its first byte decides",
         "a" + wide + "b", 80, 0, 0, 2,
         {{0, L'a', sel, false, false}, {1, L'\x4E2D', sel, false, false}, {2, 0, sel, false, false},
          {3, L'b', 0, false, false}}},
        {"a control byte and a C1 character inside a coloured run",
         "x\x01y\xC2\x85z", 80, 0, 0, 6,
         {{0, L'x', sel, false, false}, {1, L'A', sel, true, false}, {2, L'y', sel, false, false},
          {3, L'E', sel, true, true}, {4, L'z', sel, false, false}}},
        {"a wide character cut by the right edge is a blank in its colour",
         "abcdefghi" + wide, 10, 0, 0, 12, {{8, L'i', sel, false, false}, {9, L' ', sel, false, false}}},
        {"a wide character cut by the left edge leaves an uncoloured blank",
         wide + "ab", 80, 1, 0, 5, {{0, L' ', 0, false, false}, {1, L'a', sel, false, false}}},
        {"a tab's blanks take the tab's colour",
         "\tb", 80, 0, 0, 1,
         {{0, L' ', sel, false, false}, {3, L' ', sel, false, false}, {4, L'b', 0, false, false}}},
        {"a row longer than one run's buffer goes out whole",
         long_line, 300, 0, 0, 0,
         {{0, L'\xE9', 0, false, false}, {255, L'\xE9', 0, false, false}, {256, L'\xE9', 0, false, false},
          {298, L'\xE9', 0, false, false}, {299, L'Z', 0, false, false}}},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.what);
        null_screen term(24, c.cols);
        ASSERT_NE(term.screen, nullptr);
        editor_reset();
        load({c.line});
        ed.text_rows = 22;
        ed.screen_cols = c.cols;
        ed.col_offset = c.col_offset;
        ed.selecting = c.sel_to > 0;
        ed.sel_anchor_line = ed.sel_end_line = 0;
        ed.sel_anchor_col = c.sel_from;
        ed.sel_end_col = c.sel_to;
        draw_rows();
        for (const want_cell &w : c.want) {
            cell_seen got = cell_at(0, w.col);
            if (w.ch) {
                EXPECT_EQ(static_cast<long>(got.ch), static_cast<long>(w.ch)) << "col " << w.col;
            }
            EXPECT_EQ(got.pair, w.pair) << "col " << w.col;
            EXPECT_EQ(got.reverse, w.reverse) << "col " << w.col;
            EXPECT_EQ(got.underline, w.underline) << "col " << w.col;
        }
    }

    /* Highlight colours: a stand-in inside a string keeps the string's
     * colour under its reverse video. */
    null_screen term(24, 80);
    ASSERT_NE(term.screen, nullptr);
    editor_reset();
    load({"s = \"a\x01" "b\";"});
    ed.filename = zstrdup("t.c");
    select_syntax_for_file();
    ASSERT_NE(ed.syntax, nullptr);
    update_line_highlight(0);
    ed.text_rows = 22;
    ed.screen_cols = 80;
    draw_rows();
    cell_seen quote = cell_at(0, 4), control = cell_at(0, 6);
    EXPECT_EQ(quote.pair, HL_STRING);
    EXPECT_EQ(control.ch, L'A');
    EXPECT_EQ(control.pair, HL_STRING);
    EXPECT_TRUE(control.reverse);

    utf8_locale = false;
    setlocale(LC_CTYPE, "C");
}

/* A coloured row scrolled to the right, of a line held whole and of one
 * held in pieces: every cell takes the colour of its own byte, as the
 * whole line's classes give it, though only the bytes on screen are
 * classified. */
TEST_F(Render, ColouredRowScrolledRightTakesTheClassOfEachByte)
{
    std::string line;
    while (line.size() < 600)
        line += "int x = 10; /* c */ s = \"a\\\"b\"; return 0x1F; ";
    for (uint64_t piece : {0, 50}) {
        null_screen term(24, 40);
        ASSERT_NE(term.screen, nullptr);
        const std::string whole = load_c_line(line);
        ASSERT_EQ(whole.size(), line.size());
        doc_store_set_piece_max(piece);
        ed.text_rows = 22;
        ed.screen_cols = 40;
        for (int offset : {0, 7, 333, 560}) {
            ed.col_offset = offset;
            draw_rows();
            for (int col = 0; col < 40; col++) {
                EXPECT_EQ(pair_at(0, col), hl_color_pair(static_cast<unsigned char>(whole[offset + col])))
                    << "column " << offset + col << ", pieces of " << piece;
            }
        }
        doc_store_set_piece_max(0);
        zfree(ed.filename);
        ed.filename = nullptr;
    }
}

/* Plain ASCII goes to curses by a path of its own, a stretch at a time;
 * every other character by the general one. Where the two meet - a mark
 * joining an ASCII letter, a wide character, a stand-in, a piece's end,
 * a colour change, the run buffer filling - each cell must still hold
 * its whole character (marks included), its class's colour and no other
 * attribute, as the screen shows it. */
TEST_F(Render, PlainStretchesMeetOtherCharactersCellForCell)
{
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    utf8_locale = true;
    /* One unit: its characters' bytes and the cells they show. */
    struct unit {
        std::string bytes;
        std::vector<std::wstring> cells; /* L"": a wide character's second cell */
        bool stand_in;
    };
    const std::vector<unit> units = {
        {"ab = 12; ", {L"a", L"b", L" ", L"=", L" ", L"1", L"2", L";", L" "}, false},
        {"e\xCC\x81", {L"e\x301"}, false},
        {"\"s\"", {L"\"", L"s", L"\""}, false},
        {"\xE4\xB8\xAD", {L"\x4E2D", L""}, false},
        {"\x01", {L"A"}, true},
        {" /* c */ ", {L" ", L"/", L"*", L" ", L"c", L" ", L"*", L"/", L" "}, false},
    };
    /* Long enough to fill the run buffer more than once. */
    std::string line;
    std::vector<std::wstring> want_text;
    std::vector<size_t> want_byte; /* the byte each cell's character starts at */
    std::vector<bool> want_reverse;
    for (int rep = 0; rep < 14; rep++) {
        for (const unit &u : units) {
            for (size_t k = 0; k < u.cells.size(); k++) {
                want_text.push_back(u.cells[k]);
                /* Each byte of a unit of plain text is its own character. */
                want_byte.push_back(line.size() + (u.cells.size() == u.bytes.size() ? k : 0));
                want_reverse.push_back(u.stand_in);
            }
            line += u.bytes;
        }
    }
    const int cols = static_cast<int>(want_text.size());
    int rows = 20;
    for (uint64_t piece : {0, 7, 50}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        null_screen term(24, cols);
        ASSERT_NE(term.screen, nullptr);
        const std::string classes = load_c_line(line);
        ASSERT_EQ(classes.size(), line.size());
        doc_store_set_piece_max(piece);
        ed.text_rows = rows++; /* a new geometry: every row is drawn on the new screen */
        ed.screen_cols = cols;
        draw_rows();
        for (int col = 0; col < cols; col++) {
            if (want_text[col].empty())
                continue;
            screen_cell c = screen_cell_at(0, col);
            EXPECT_EQ(c.text, want_text[col]) << "column " << col;
            EXPECT_EQ(c.pair, hl_color_pair(static_cast<unsigned char>(classes[want_byte[col]]))) << "column " << col;
            EXPECT_EQ((c.attrs & A_ATTRIBUTES & ~A_COLOR), want_reverse[col] ? A_REVERSE : A_NORMAL)
                << "column " << col;
        }
        doc_store_set_piece_max(0);
        zfree(ed.filename);
        ed.filename = nullptr;
    }
    utf8_locale = false;
    setlocale(LC_CTYPE, "C");
}

/* A row remembered while its line was held whole is compared with the
 * line again at the next drawing; the line may since be held in pieces,
 * with only its first piece at one address, and must then be drawn, not
 * compared past that piece (the sanitizer build reads the bytes). */
TEST_F(Render, RowOfALineNowHeldInPiecesIsDrawnAgain)
{
    const std::string line = "int x = 10; /* a short line, held whole and then in pieces */";
    null_screen term(24, 80);
    ASSERT_NE(term.screen, nullptr);
    load({line});
    ed.text_rows = 22;
    ed.screen_cols = 80;
    draw_rows();
    ASSERT_EQ(cells(0, 0, 11), "int x = 10;");
    /* The same bytes in pieces of 8; the cells are blanked behind the
     * memo's back, so only a drawing can bring the text back. */
    doc_store_set_piece_max(8);
    move(0, 0);
    clrtoeol();
    draw_rows();
    EXPECT_EQ(cells(0, 0, 11), "int x = 10;");
    doc_store_set_piece_max(0);
}
