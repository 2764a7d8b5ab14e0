/*
 * utf8_e2e_test.cpp - text as people write it today: UTF-8 typed, pasted,
 * shown in its cells (a wide character takes two), stepped over and
 * deleted whole, searched, and saved byte for byte; characters that would
 * act on the terminal never reach it; a bracketed paste is one edit.
 * The real binary runs in a 24x80 pseudo-terminal under C.UTF-8 (text rows
 * 0-21, status bar row 22, message bar row 23; the clock takes the end of
 * row 0).
 */
#include "harness.h"

#include <csignal>

namespace {

constexpr int status_row = 22;
constexpr int message_row = 23;

const std::string paste_start = "\033[200~";
const std::string paste_end = "\033[201~";

/* The characters of cells col .. col + n - 1 with the width each has. */
std::vector<std::pair<char32_t, int>> cells(const zorva_session &s, int row, int col, int n)
{
    std::vector<std::pair<char32_t, int>> out;
    for (int c = col; c < col + n; c++)
        out.emplace_back(s.cell_char(row, c), s.cell(row, c).width);
    return out;
}

using cell_list = std::vector<std::pair<char32_t, int>>;

} // namespace

TEST(Utf8Text, TypedCharactersTakeTheirCellsAndSaveTheirBytes)
{
    zorva_session s;
    s.start({"u.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "New file"));

    /* Every byte of a character is a key of its own. */
    s.type("caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80x");
    ASSERT_TRUE(s.wait_for_cursor(0, 10));
    EXPECT_EQ(cells(s, 0, 0, 10), (cell_list{{U'c', 1}, {U'a', 1}, {U'f', 1}, {U'\u00E9', 1}, {U' ', 1},
                                             {U'\u4E2D', 2}, {0, 0}, {U'\U0001F600', 2}, {0, 0}, {U'x', 1}}));

    /* Backspace takes whole characters; Left steps over a wide one. */
    s.send_key("KEY_BACKSPACE", 2);
    ASSERT_TRUE(s.wait_for_cursor(0, 7));
    s.send_key("KEY_LEFT");
    ASSERT_TRUE(s.wait_for_cursor(0, 5));
    s.send_key("KEY_LEFT");
    ASSERT_TRUE(s.wait_for_cursor(0, 4));
    s.send_key("KEY_LEFT");
    ASSERT_TRUE(s.wait_for_cursor(0, 3));
    s.type("\xC3\xA7"); /* ç before the é */
    ASSERT_TRUE(s.wait_for_cursor(0, 4));

    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_text(message_row, "File saved"));
    EXPECT_EQ(s.read_file("u.txt"), "caf\xC3\xA7\xC3\xA9 \xE4\xB8\xAD\n");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Utf8Text, VerticalMovesAndClicksNeverLandInsideACharacter)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("w.txt", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\nabcdef\n"));
    s.start({"w.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));

    /* Byte 4 of the line above is inside 文 (bytes 3-5): the cursor goes
     * before it, and typing there does not split it. */
    s.send_key("KEY_DOWN");
    s.send_key("KEY_RIGHT", 4);
    ASSERT_TRUE(s.wait_for_cursor(1, 4));
    s.send_key("KEY_UP");
    ASSERT_TRUE(s.wait_for_cursor(0, 2));
    s.type("X");
    ASSERT_TRUE(s.wait_for_cursor(0, 3));

    /* A click on the second half of 字 (cells 5-6) puts the cursor before
     * it. */
    s.click(0, 6);
    ASSERT_TRUE(s.wait_for_cursor(0, 5));
    s.type("Y");
    ASSERT_TRUE(s.wait_for_cursor(0, 6));

    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_text(message_row, "File saved"));
    EXPECT_EQ(s.read_file("w.txt"), "\xE4\xB8\xADX\xE6\x96\x87Y\xE5\xAD\x97\nabcdef\n");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Utf8Text, WideCharactersCutByTheEdgesShowAsBlanks)
{
    zorva_session s;
    /* Row 1: 中 would take cells 79 and 80, and only 79 is there. Row 0
     * reaches past the right edge so that End scrolls the view by 2, which
     * cuts 中 on row 2 (display columns 1-2) at the left edge. */
    std::string file = std::string(81, 'x') + "\n" + std::string(79, 'y') + "\xE4\xB8\xAD" + "\n" +
                       "a\xE4\xB8\xAD" "b\n";
    ASSERT_TRUE(s.write_file("e.txt", file));
    s.start({"e.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    ASSERT_TRUE(s.wait_until([&] { return s.cell_char(1, 78) == U'y'; }));
    EXPECT_EQ(cells(s, 1, 78, 2), (cell_list{{U'y', 1}, {U' ', 1}}));

    s.send_key("KEY_END");
    ASSERT_TRUE(s.wait_for_cursor(0, 79));
    EXPECT_EQ(cells(s, 2, 0, 2), (cell_list{{U' ', 1}, {U'b', 1}}));
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Utf8Text, InvisibleAndReorderingCharactersNeverReachTheTerminal)
{
    zorva_session s;
    /* Right-to-left override, left-to-right isolate, a C1 control (NEL)
     * and a zero-width mark with nothing to stand on. */
    ASSERT_TRUE(s.write_file("b.txt", "a\xE2\x80\xAE" "b\xE2\x81\xA6" "c\xC2\x85" "d\n\xCC\x81" "e\n"));
    s.start({"b.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    ASSERT_TRUE(s.wait_until([&] { return s.cells_text(1, 0, 2) == "?e"; }));
    EXPECT_EQ(s.cells_text(0, 0, 7), "a?b?cEd");
    for (int col : {1, 3, 5}) {
        EXPECT_TRUE(s.cell(0, col).reverse) << "stand-in at column " << col;
        EXPECT_TRUE(s.cell(0, col).underline) << "stand-in at column " << col;
    }
    EXPECT_TRUE(s.cell(1, 0).reverse);
    for (const char *bytes : {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xC2\x85", "\xCC\x81"})
        EXPECT_FALSE(s.raw_contains(bytes)) << testing::PrintToString(std::string(bytes));
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Utf8Text, AccentedNamesShowAsThemselvesInTheStatusBarAndSidebar)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("\xC3\xA9t\xC3\xA9.txt", "x\n"));
    s.start({"\xC3\xA9t\xC3\xA9.txt"});
    ASSERT_TRUE(s.wait_for_text(status_row, "\xC3\xA9t\xC3\xA9.txt - 1 lines"));
    s.send_key("Ctrl+N");
    ASSERT_TRUE(s.wait_for_text(-1, " \xC3\xA9t\xC3\xA9.txt"));
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Utf8Text, SearchPromptTakesUtf8)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("s.txt", "cafe\xCC\x81 x\nle caf\xC3\xA9\n"));
    s.start({"s.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    s.send_key("Ctrl+F");
    ASSERT_TRUE(s.wait_for_text(message_row, "Search"));
    s.type("caf\xC3\xA9");
    ASSERT_TRUE(s.wait_for_text(message_row, "caf\xC3\xA9"));
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(message_row, "Found 'caf\xC3\xA9' at 2:4"));
    EXPECT_TRUE(s.wait_for_cursor(1, 3));
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Utf8Text, PromptDropsACharacterThatDoesNotFitWhole)
{
    zorva_session s;
    s.start();
    ASSERT_TRUE(s.wait_for_text(message_row, "Welcome"));
    s.type("z");
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_text(message_row, "Save as:"));
    /* 126 bytes, then a 2-byte character that would make 128, then more
     * text that does not fit either. */
    s.type(std::string(126, 'n') + "\xC3\xA9" + "q");
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_text(message_row, "File saved"));
    EXPECT_EQ(s.read_file(std::string(126, 'n') + "q"), "z\n");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Utf8Paste, APasteIsOneEditAndRunsNoCommand)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("p.txt", "<>\n"));
    s.start({"p.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    EXPECT_TRUE(s.raw_contains("\033[?2004h")) << "bracketed paste is switched on";
    s.send_key("KEY_RIGHT");

    /* Ctrl+Q, Ctrl+S and ESC inside the paste are text; CR, LF and CRLF
     * are line breaks. */
    s.send(paste_start + "\xCE\xA9\x11\x13\r\nline 2\rline\033[A 3\n\xD0\x9F" + paste_end);
    ASSERT_TRUE(s.wait_for_cursor(3, 1));
    EXPECT_EQ(s.cells_text(0, 0, 4), "<\u03A9QS");
    EXPECT_TRUE(s.cell(0, 2).reverse);
    EXPECT_EQ(s.row_text(1), "line 2");
    EXPECT_EQ(s.cells_text(2, 0, 9), "line[[A 3") << "ESC shows as its stand-in";
    EXPECT_EQ(s.cells_text(3, 0, 2), "\u041F>");
    EXPECT_EQ(s.read_file("p.txt"), "<>\n") << "the Ctrl+S inside the paste saved nothing";

    s.send_key("Ctrl+Z");
    ASSERT_TRUE(s.wait_for_row(message_row, "Undo successful."));
    EXPECT_TRUE(s.wait_for_cursor(0, 1));
    EXPECT_EQ(s.row_text(0).substr(0, 2), "<>");
    EXPECT_EQ(s.row_text(1), "");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Utf8Paste, BracketedPasteIsSwitchedOffOnTheWayOut)
{
    struct way_out {
        const char *name;
        void (*leave)(zorva_session &);
        int status;
    } const ways[] = {
        {"Ctrl+Q", [](zorva_session &s) { s.send_key("Ctrl+Q"); }, 0},
        {"SIGTERM", [](zorva_session &s) { s.send_signal(SIGTERM); }, 1},
        {"SIGHUP", [](zorva_session &s) { s.send_signal(SIGHUP); }, 1},
    };
    for (const way_out &w : ways) {
        SCOPED_TRACE(w.name);
        zorva_session s;
        s.start();
        ASSERT_TRUE(s.wait_for_text(message_row, "Welcome"));
        size_t mark = s.raw_mark();
        w.leave(s);
        EXPECT_EQ(s.wait_exit(), w.status);
        s.pump(100);
        EXPECT_NE(s.raw_since(mark).find("\033[?2004l"), std::string::npos);
    }
}

TEST(Utf8Paste, ALargePasteLandsWhole)
{
    zorva_session s;
    s.start({"big.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "New file"));
    std::string text;
    int lines = 0;
    while (text.size() < 60000) {
        text += "line " + std::to_string(++lines) + " caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 end\r";
    }
    s.send(paste_start + text + paste_end);
    ASSERT_TRUE(s.wait_for_text(status_row, std::to_string(lines + 1) + "/" + std::to_string(lines + 1)));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_text(message_row, "File saved"));
    std::string saved = text;
    for (char &c : saved)
        if (c == '\r')
            c = '\n';
    EXPECT_EQ(s.read_file("big.txt"), saved + "\n");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Utf8Locale, OutsideAUtf8LocaleEveryByteIsOneColumn)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("l.txt", "caf\xC3\xA9!\n"));
    launch_options opt;
    opt.env = {{"LANG", "C"}, {"LC_ALL", "C"}};
    s.start({"l.txt"}, opt);
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    s.send_key("KEY_END");
    ASSERT_TRUE(s.wait_for_cursor(0, 6));
    s.send_key("KEY_BACKSPACE", 2);
    ASSERT_TRUE(s.wait_for_cursor(0, 4));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_text(message_row, "File saved"));
    EXPECT_EQ(s.read_file("l.txt"), "caf\xC3\n");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

namespace {

/* Whether the bytes hold an insert- or delete-character sequence
 * (CSI n @ or CSI n P), which shifts the rest of a row on the terminal. */
bool shifts_a_row(const std::string &out)
{
    for (size_t at = out.find("\033["); at != std::string::npos; at = out.find("\033[", at + 2)) {
        size_t end = at + 2;
        while (end < out.size() && out[end] >= '0' && out[end] <= '9')
            end++;
        if (end < out.size() && (out[end] == '@' || out[end] == 'P'))
            return true;
    }
    return false;
}

} // namespace

TEST(Utf8Widths, RowsAndBarsStayInPlaceOnATerminalThatCountsOtherWidths)
{
    /* This terminal joins and widens differently from the C library, as
     * kitty, mlterm and tmux do: a joiner takes a column, VS16 widens, a
     * skin tone and a vowel sign take none, regional indicators take two. */
    terminal_widths widths({{0x200D, 1}, {0xFE0F, 2}, {0x1F3FF, 0}, {0x1F1E9, 2}, {0x1F1EA, 2}, {0x93F, 0}});
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", man = "\xF0\x9F\x91\xA8",
                      woman = "\xF0\x9F\x91\xA9", heart = "\xE2\x9D\xA4", wave = "\xF0\x9F\x91\x8B",
                      dark = "\xF0\x9F\x8F\xBF", flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", ka = "\xE0\xA4\x95";
    const std::string long_row = std::string(77, 'x');
    zorva_session s;
    ASSERT_TRUE(s.write_file("doc.txt", "top\na" + family + "b\n" + heart + "\xEF\xB8\x8F" "c\n" + wave + dark +
                                            "d\n" + flag + "e\n" + ka + "\xE0\xA4\xBF" "f\n" + long_row + wave +
                                            dark + "y\nnext\n"));
    s.start({"doc.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: doc.txt (8 lines)"));
    /* Each disputed code point is one stand-in column; a row filled to the
     * last column keeps the next row and the bars in place. */
    const std::vector<std::string> rows = {"a" + man + "?" + woman + "b", heart + "?c", wave + "?d", "??e",
                                           ka + "?f", long_row + wave + "?", "next"};
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_TRUE(s.wait_for_row(int(i) + 1, rows[i]));
    EXPECT_EQ(s.row_text(status_row).find("doc.txt - 8 lines"), 0u) << s.row_text(status_row);
    EXPECT_TRUE(s.is_reverse(status_row, 0));

    /* The cursor stands on the character the editor counts it on. */
    s.send_key("KEY_DOWN");
    s.send_key("KEY_END");
    ASSERT_TRUE(s.wait_for_cursor(1, 7));
    for (int col : {6, 4, 3, 1, 0}) {
        s.send_key("KEY_LEFT");
        ASSERT_TRUE(s.wait_for_cursor(1, col));
    }

    /* Typing and deleting before the disputed characters rewrites the row
     * instead of shifting its rest on the terminal. */
    s.send_key("KEY_RIGHT");
    ASSERT_TRUE(s.wait_for_cursor(1, 1));
    size_t mark = s.raw_mark();
    s.type("z");
    ASSERT_TRUE(s.wait_for_row(1, "az" + man + "?" + woman + "b"));
    s.send_key("KEY_BACKSPACE");
    ASSERT_TRUE(s.wait_for_row(1, rows[0]));
    ASSERT_TRUE(s.wait_for_cursor(1, 1));
    EXPECT_FALSE(shifts_a_row(s.raw_since(mark)));
    EXPECT_TRUE(s.wait_for_row(7, "next"));
}
