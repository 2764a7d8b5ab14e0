/*
 * foundation_test.cpp - the editor as a user meets it first: the command
 * line, the welcome screen, opening and saving files, the cursor and page
 * keys, the gutter, the mouse, quitting and the fatal path. Each test runs
 * the real binary in a pseudo-terminal of 24x80 (text rows 0-21, status
 * bar row 22, message bar row 23).
 */
#include "harness.h"

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rows count from 0. The text area is every row below this number, so a loop such as r <
// status_row visits text rows only.
constexpr int status_row = 22;
constexpr int message_row = 23;

// At more than 80 characters this does not fit the message bar, so a test can compare only its
// start. The compiler joins the two literals, and the blank that ends the first one separates the
// sentences.
const char welcome[] = "Welcome to Zorva! Press Ctrl+Q to quit. Ctrl+S to save. Ctrl+F to find. "
                       "Ctrl+K to select/copy. Ctrl+T to toggle line numbers.";

/* Lines "line 1" ... "line n", each ended by "\n". */
std::string numbered_lines(int n)
{
    // The text of each line carries its own number, so a test can tell from any screen row which
    // line of the file is shown there. With n = 0 the result is empty.
    std::string s;
    for (int i = 1; i <= n; i++) s += "line " + std::to_string(i) + "\n";
    return s;
}

std::string clock_text(time_t t)
{
    // "HH:MM" takes five characters and the closing NUL. The time is local time, so the comparison
    // with the editor's clock holds only while both processes use the same time zone.
    char buf[8];
    strftime(buf, sizeof buf, "%H:%M", localtime(&t));
    return buf;
}

/* The status bar reads `left`, blanks, then `right` ending in the last
 * column; both texts in reverse video, the cells between them plain. */
testing::AssertionResult status_bar_is(zorva_session &s, const std::string &left, const std::string &right)
{
    // The two texts together must not exceed 80 characters, because the subtraction is unsigned
    // and would wrap to a huge count. For "[No Name] - 1 lines " (20) and "1/1" (3) it gives 57
    // blanks. The blank at the end of an unmodified left text belongs to that text.
    std::string expected = left + std::string(80 - left.size() - right.size(), ' ') + right;
    // The editor draws from another process, so the text is polled until it matches. The
    // attributes below are then read once from that same settled screen.
    auto shown = s.wait_until([&] { return s.cells_text(status_row, 0, 80) == expected; });
    if (!shown) return testing::AssertionFailure() << "status bar should read [" << expected << "]\n" << shown.message();
    for (int c = 0; c < 80; c++) {
        // With a left text of 20 characters and a right text of 3, columns 0-19 and 77-79 must be
        // reversed and columns 20-76 must not. The casts keep the comparisons signed.
        bool want = c < (int)left.size() || c >= 80 - (int)right.size();
        if (s.is_reverse(status_row, c) != want)
            return testing::AssertionFailure() << "status bar cell " << c << " should " << (want ? "" : "not ")
                                               << "be in reverse video";
    }
    return testing::AssertionSuccess();
}

} // namespace

/* ---- the command line --------------------------------------------------- */

TEST(CommandLine, InformationalOptionsPrintOneLineAndLeaveTheTerminalAlone)
{
    struct option_case {
        const char *arg;
        const char *output; /* as the terminal receives it: "\n" becomes "\r\n" */
    };
    const option_case cases[] = {
        {"--version", "zorva 0.1.4\r\n"},
        {"-v", "zorva 0.1.4\r\n"},
        {"--help", "Usage: zorva [filename]\r\n"},
        {"-h", "Usage: zorva [filename]\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        zorva_session s;
        // The file name after the option must have no effect: the option is answered, the program
        // ends, and the checks below find no such file.
        s.start({c.arg, "ignored.txt"});
        EXPECT_EQ(s.wait_exit(), 0);
        // The comparison is exact, so even one escape sequence from starting the screen would fail
        // it. It comes after the wait for the exit, when the output is complete.
        EXPECT_EQ(s.raw(), c.output) << "nothing but the line may reach the terminal";
        EXPECT_EQ(s.stderr_text(), "");
        EXPECT_FALSE(s.file_exists("ignored.txt"));
        EXPECT_FALSE(s.file_exists(s.home() + "/.zorvarc")) << "no colour set-up for an informational option";
    }
}

TEST(CommandLine, OnlyTheFirstArgumentCountsAndADashNameIsAFile)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("-notes", "dash\n"));
    // A first argument with a leading dash that is not a known option is opened as a file.
    // "--version" in second place must then not be taken as an option, or the session would print
    // a line instead of opening "-notes".
    s.start({"-notes", "--version", "other.txt"});
    ASSERT_TRUE(s.wait_for_row(message_row, "Opened file: -notes (1 lines)"));
    EXPECT_EQ(s.row_text(0).substr(0, 4), "dash");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_FALSE(s.file_exists("other.txt"));
}

/* ---- the first screen --------------------------------------------------- */

TEST(StartScreen, WithoutAFileShowsTheWelcomeMessageStatusBarAndClock)
{
    zorva_session s;
    // The time is taken before the start and again after the clock is read, because the minute may
    // change in between. If the start falls at 10:04:59 and the drawing at 10:05:00, either text
    // is accepted.
    time_t before = time(nullptr);
    s.start();
    /* The message bar holds the first 79 bytes of the welcome text. */
    std::string cut = std::string(welcome).substr(0, 79);
    // The 79 bytes end in "Ctrl+K " with its blank, and the added blank stands for the unused last
    // column. Whole cells are compared here because row_text leaves out blanks at the end of a
    // row.
    ASSERT_TRUE(s.wait_until([&] { return s.cells_text(message_row, 0, 80) == cut + " "; }));
    EXPECT_TRUE(status_bar_is(s, "[No Name] - 1 lines ", "1/1"));
    std::string clock = s.cells_text(0, 75, 5);
    time_t after = time(nullptr);
    EXPECT_TRUE(clock == clock_text(before) || clock == clock_text(after)) << "clock shows " << clock;
    // The clock fills columns 75-79, so 75 blanks must come before it. This also shows that the
    // empty document draws no text of its own on the first row.
    EXPECT_EQ(s.row_text(0), std::string(75, ' ') + clock) << "row 0 holds only the clock";
    for (int r = 1; r < status_row; r++) EXPECT_EQ(s.row_text(r), "") << "row " << r;
    EXPECT_TRUE(s.wait_for_cursor(0, 0));
    EXPECT_TRUE(s.alt_screen());

    // The checks after the exit look at what the terminal was left with: the normal screen, no
    // mouse reporting, and both the switch-on and the switch-off sequence in the recorded output.
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0) << "an unchanged document quits at once";
    EXPECT_EQ(s.stderr_text(), "");
    EXPECT_FALSE(s.alt_screen()) << "quitting leaves the alternate screen";
    EXPECT_EQ(s.mouse_mode(), 0) << "quitting switches mouse reporting off";
    EXPECT_TRUE(s.raw_contains("\033[?1002h")) << "drag reports are switched on";
    EXPECT_TRUE(s.raw_contains("\033[?1002l")) << "and off again";
}

TEST(StartScreen, NamedFileIsShownWithItsLineCount)
{
    zorva_session s;
    // The last line has no line feed, yet it counts as the third line. Its tab stands at column 0
    // and so fills columns 0-3, which puts "gamma" at column 4.
    ASSERT_TRUE(s.write_file("a.txt", "alpha\nbeta\n\tgamma"));
    s.start({"a.txt"});
    ASSERT_TRUE(s.wait_for_row(message_row, "Opened file: a.txt (3 lines)"));
    EXPECT_TRUE(status_bar_is(s, "a.txt - 3 lines ", "1/3"));
    EXPECT_EQ(s.row_text(1), "beta");
    EXPECT_EQ(s.row_text(2), "    gamma") << "a tab reaches the next multiple of 4";
    EXPECT_EQ(s.row_text(3), "");
    EXPECT_TRUE(s.wait_for_cursor(0, 0));
}

TEST(StartScreen, MissingFileStartsANewDocumentCreatedByTheFirstSave)
{
    zorva_session s;
    // A name that does not exist is no error, unlike the open failures in the FatalPath test. The
    // document starts with one empty line, which is why the first save writes a single line feed
    // and not an empty file.
    s.start({"new.txt"});
    ASSERT_TRUE(s.wait_for_row(message_row, "New file: new.txt"));
    EXPECT_TRUE(status_bar_is(s, "new.txt - 1 lines ", "1/1"));
    EXPECT_FALSE(s.file_exists("new.txt")) << "nothing is written before a save";
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: new.txt"));
    EXPECT_EQ(s.read_file("new.txt"), "\n");
}

TEST(StartScreen, LoadingKeepsEveryByteButTheLineEnds)
{
    // The file is loaded and saved without an edit, so any difference between file and saved comes
    // from how loading splits lines and how saving joins them.
    struct load_case {
        const char *what;
        std::string file;
        int lines;
        std::string saved;
    };
    // Carriage returns directly before a line feed are dropped, however many there are: "b\r\r\n"
    // is saved as "b\n". One inside a line stays. Saving ends every line with a line feed, even
    // where the file had none. The length 7 is given for the binary case because a plain literal
    // would stop at its NUL.
    const load_case cases[] = {
        {"empty file", "", 1, "\n"},
        {"only line feeds", "\n\n", 2, "\n\n"},
        {"no final line end", "a\nb", 2, "a\nb\n"},
        {"CR LF and stacked ends", "a\r\nb\r\r\nc\n", 3, "a\nb\nc\n"},
        {"carriage return inside a line", "a\rb\n", 1, "a\rb\n"},
        {"NUL and high bytes", std::string("x\0y\xc8\xff\x01\n", 7), 1, std::string("x\0y\xc8\xff\x01\n", 7)},
        {"a line of 5000 bytes", std::string(5000, 'q') + "\n", 1, std::string(5000, 'q') + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        ASSERT_TRUE(s.write_file("f.txt", c.file));
        s.start({"f.txt"});
        ASSERT_TRUE(s.wait_for_row(message_row, "Opened file: f.txt (" + std::to_string(c.lines) + " lines)"));
        s.send_key("Ctrl+S");
        ASSERT_TRUE(s.wait_for_row(message_row, "File saved: f.txt"));
        EXPECT_EQ(s.read_file("f.txt"), c.saved);
        // Had loading or saving left the document marked as modified, this key would bring up the
        // warning and the wait for the exit would not give 0.
        s.send_key("Ctrl+Q");
        EXPECT_EQ(s.wait_exit(), 0) << "saving leaves the document unmodified";
    }
}

/* ---- cursor, page keys and the view -------------------------------------- */

TEST(CursorKeys, MoveTheCursorAndTheViewFollows)
{
    /* Line 2 holds a tab, line 3 is wider than the screen, the rest short. */
    std::string file = "first line\na\tb\n" + std::string(200, 'x') + "END\nshort\n";
    // Four lines come before these, so numbering from 5 makes each text match its line number in
    // the status bar, and the file has exactly 100 lines.
    for (int i = 5; i <= 100; i++) file += "line " + std::to_string(i) + "\n";

    // The cursor is given as a screen place, after sideways and downward scrolling, while position
    // gives the line in the document. Both are needed: after paging, the same screen row can stand
    // for many lines.
    struct move_case {
        const char *what;
        std::vector<const char *> keys;
        term_pos cursor;      /* on the screen */
        const char *position; /* the status bar's "%d/%d" */
        int row;              /* a row to check ... */
        std::string row_text; /* ... and what it must start with ("" checks nothing) */
    };
    const move_case cases[] = {
        {"down then end past a tab", {"KEY_DOWN", "KEY_END"}, {1, 5}, "2/100", 1, "a   b"},
        {"end of a wide line scrolls sideways",
         {"KEY_DOWN", "KEY_DOWN", "KEY_END"}, {2, 79}, "3/100", 2, std::string(76, 'x') + "END"},
        {"home brings the view back", {"KEY_DOWN", "KEY_DOWN", "KEY_END", "KEY_HOME"}, {2, 0}, "3/100", 3, "short"},
        {"down cuts the column to the shorter line; the view scrolls back only to it",
         {"KEY_DOWN", "KEY_DOWN", "KEY_END", "KEY_DOWN"}, {3, 0}, "4/100", 4, "5"},
        {"right at a line end goes to the next line",
         {"KEY_DOWN", "KEY_DOWN", "KEY_DOWN", "KEY_END", "KEY_RIGHT"}, {4, 0}, "5/100", 4, "line 5"},
        {"left at a line start goes to the previous end",
         {"KEY_DOWN", "KEY_DOWN", "KEY_DOWN", "KEY_DOWN", "KEY_LEFT"}, {3, 5}, "4/100", 3, "short"},
        {"up and left at the very start do nothing", {"KEY_UP", "KEY_LEFT", "KEY_DOWN"}, {1, 0}, "2/100", 0, ""},
        {"page down moves text_rows lines, the view as little as needed", {"KEY_NPAGE"}, {21, 0}, "23/100", 0,
         "a   b"},
        {"page up returns to the top", {"KEY_NPAGE", "KEY_PPAGE"}, {0, 0}, "1/100", 1, "a   b"},
        {"page down stops at the last line",
         {"KEY_NPAGE", "KEY_NPAGE", "KEY_NPAGE", "KEY_NPAGE", "KEY_NPAGE"}, {21, 0}, "100/100", 21, "line 100"},
        {"down then right past the last byte stays", {"KEY_NPAGE", "KEY_NPAGE", "KEY_NPAGE", "KEY_NPAGE",
         "KEY_NPAGE", "KEY_END", "KEY_RIGHT", "KEY_LEFT"}, {21, 7}, "100/100", 21, "line 100"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        ASSERT_TRUE(s.write_file("m.txt", file));
        s.start({"m.txt"});
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
        // The keys go out without waiting in between, so the screen may pass through other states.
        // Only the final one is waited for, with cursor and position matching at the same moment.
        for (const char *k : c.keys) s.send_key(k);
        ASSERT_TRUE(s.wait_until([&] {
            return s.cursor() == c.cursor && s.row_text(status_row).ends_with(c.position);
        })) << "cursor " << c.cursor << " and position " << c.position;
        // This reads as many cells as the expected text has, so it is a prefix check. An empty
        // text reads no cells and passes.
        EXPECT_EQ(s.cells_text(c.row, 0, (int)c.row_text.size()), c.row_text);
    }
}

TEST(CursorKeys, CtrlTShowsAndHidesTheLineNumberGutter)
{
    zorva_session s;
    // Ten is the smallest line count that needs two digits, so it shows that the numbers are
    // aligned to the right: " 1" above "10".
    ASSERT_TRUE(s.write_file("ten.txt", numbered_lines(10)));
    s.start({"ten.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    s.send_key("KEY_DOWN");
    s.send_key("KEY_END");
    ASSERT_TRUE(s.wait_for_cursor(1, 6));

    s.send_key("Ctrl+T");
    ASSERT_TRUE(s.wait_for_row(message_row, "Line numbers ON"));
    /* Ten lines need two digits and a blank. */
    EXPECT_EQ(s.cells_text(0, 0, 9), " 1 line 1");
    EXPECT_EQ(s.cells_text(9, 0, 10), "10 line 10");
    EXPECT_TRUE(s.wait_for_cursor(1, 9));

    s.send_key("Ctrl+T");
    ASSERT_TRUE(s.wait_for_row(message_row, "Line numbers OFF"));
    EXPECT_EQ(s.cells_text(0, 0, 6), "line 1");
    EXPECT_TRUE(s.wait_for_cursor(1, 6));
}

TEST(CursorKeys, TheLayoutKeepsItsStartSizeWhenTheTerminalIsResized)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("five.txt", numbered_lines(5)));
    s.start({"five.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    // The terminal becomes larger than the layout. The bars must stay on rows 22 and 23 with a
    // width of 80 and not move to the new last rows, so row 29 is expected to be empty.
    s.resize(30, 100);
    s.send_key("KEY_DOWN");
    /* Curses redraws after the resize too: wait for the whole picture. */
    EXPECT_TRUE(s.wait_until([&] {
        return s.cursor() == term_pos{1, 0} && s.row_text(1) == "line 2" &&
               s.cells_text(status_row, 0, 80) == "five.txt - 5 lines " + std::string(58, ' ') + "2/5";
    })) << "the status bar stays on row 22 and ends in column 79";
    EXPECT_EQ(s.row_text(29), "");

    /* A terminal too short for the bars loses them; grown again, it shows
     * them again, as they are. */
    s.resize(10, 100);
    s.send_key("KEY_UP");
    // Waiting here makes sure that the key was handled while the terminal had ten rows. Growing it
    // earlier could skip the state this test is about.
    ASSERT_TRUE(s.wait_for_cursor(0, 0));
    s.resize(24, 80);
    s.send_key("KEY_DOWN");
    EXPECT_TRUE(s.wait_until([&] {
        return s.cursor() == term_pos{1, 0} &&
               s.cells_text(status_row, 0, 80) == "five.txt - 5 lines " + std::string(58, ' ') + "2/5";
    })) << "the status bar is drawn again\n" << s.screen_dump();
    // A result of 0 from rfind with start 0 means that the row begins with this text. The message
    // from opening the file is still there, since neither the resizes nor the cursor keys replaced
    // it.
    EXPECT_EQ(s.row_text(message_row).rfind("Opened file", 0), 0u) << s.screen_dump();
}

TEST(Keys, QuitKeysEndAnUnchangedSessionWithStatusZero)
{
    // Ctrl+C has to act as an ordinary quit key: status 0, nothing on standard error and the
    // normal screen back, the same as Ctrl+Q.
    for (const char *key : {"Ctrl+Q", "Ctrl+C"}) {
        SCOPED_TRACE(key);
        zorva_session s;
        s.start();
        ASSERT_TRUE(s.wait_for_text(message_row, "Welcome"));
        s.send_key(key);
        EXPECT_EQ(s.wait_exit(), 0);
        EXPECT_EQ(s.stderr_text(), "");
        EXPECT_FALSE(s.alt_screen());
    }
}

TEST(Keys, CtrlVOnlyExplainsHowToPaste)
{
    zorva_session s;
    s.start();
    ASSERT_TRUE(s.wait_for_text(message_row, "Welcome"));
    s.send_key("Ctrl+V");
    ASSERT_TRUE(s.wait_for_row(message_row, "Use terminal paste (Ctrl+Shift+V or right-click)"));
    // The status bar without "(modified)" shows that the key inserted nothing, besides showing its
    // hint.
    EXPECT_TRUE(status_bar_is(s, "[No Name] - 1 lines ", "1/1"));
}

TEST(Keys, UnboundKeysChangeNothingAndEscEndsASelection)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("two.txt", "abc\ndef\n"));
    s.start({"two.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    s.send_key("KEY_RIGHT");
    ASSERT_TRUE(s.wait_for_cursor(0, 1));
    /* Keypad Enter, code 8, a function key and a lone ESC neither edit nor
     * move; the pause keeps ESC apart from the next key. */
    for (const char *key : {"KEY_ENTER", "Ctrl+H", "KEY_F5", "ESC"}) {
        s.send_key(key);
        s.pump(100);
    }
    // The typed letter reveals what the keys before it did. "aXbc" means the cursor stayed at
    // column 1 and nothing was deleted, and "def" still on row 1 means keypad Enter did not split
    // the line.
    s.type("X");
    ASSERT_TRUE(s.wait_for_text(0, "aXbc"));
    EXPECT_EQ(s.row_text(1), "def");
    EXPECT_TRUE(status_bar_is(s, "two.txt - 2 lines (modified)", "1/2"));

    /* ESC is no selection key: it ends the selection and clears its message. */
    int plain_bg = s.bg_index(0, 2);
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_text(message_row, "Selection mode active."));
    s.send_key("KEY_RIGHT");
    ASSERT_TRUE(s.wait_until([&] { return s.bg_index(0, 2) != plain_bg; })) << "b is drawn selected";
    s.pump(100);
    s.send_key("ESC");
    ASSERT_TRUE(s.wait_for_row(message_row, ""));
    EXPECT_TRUE(s.wait_until([&] { return s.bg_index(0, 2) == plain_bg; }));
    // Ending the selection does not take the cursor back to where the selection began; it stays
    // where the last key put it.
    EXPECT_EQ(s.cursor(), (term_pos{0, 3}));
}

TEST(Keys, WithTheSidebarOpenHomeAndEndStillMoveTheDocumentCursor)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("two.txt", "hello\nworld\n"));
    s.start({"two.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    s.send_key("Ctrl+N");
    // The sidebar takes the first 30 columns, so "hello" covers columns 30-34 and its end is
    // column 35. Home then returns to 30, the start of the text and not of the screen.
    ASSERT_TRUE(s.wait_until([&] { return s.cells_text(0, 30, 5) == "hello"; }))
        << "text starts right of the sidebar";
    s.send_key("KEY_END");
    ASSERT_TRUE(s.wait_for_cursor(0, 35));
    s.send_key("KEY_DOWN"); /* moves the sidebar highlight only */
    s.send_key("KEY_HOME");
    ASSERT_TRUE(s.wait_for_cursor(0, 30));
    EXPECT_TRUE(s.row_text(status_row).ends_with("1/2"));
}

/* ---- saving ---------------------------------------------------------------- */

TEST(Saving, SaveAsPromptNamesTheDocument)
{
    zorva_session s;
    s.start();
    ASSERT_TRUE(s.wait_for_text(message_row, "Welcome"));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as:  (ESC to cancel)"));
    s.type("outx");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as: outx (ESC to cancel)"));
    // Backspace removes the x, so "outx" followed by ".txt" gives "out.txt". If Tab were inserted
    // or keypad Enter accepted the input, the prompt expected below would not appear.
    s.send_key("KEY_BACKSPACE");
    s.send_key("TAB");      /* ignored */
    s.send_key("KEY_ENTER"); /* keypad Enter does not accept */
    s.type(".txt");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as: out.txt (ESC to cancel)"));
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: out.txt"));
    EXPECT_TRUE(status_bar_is(s, "out.txt - 1 lines ", "1/1"));
    EXPECT_EQ(s.read_file("out.txt"), "\n");
}

/* The input holds at most 127 characters, and a key past them is refused
 * with a message. Backspace on an empty input does nothing. */
TEST(Saving, PromptInputStopsAt127Characters)
{
    zorva_session s;
    s.start();
    ASSERT_TRUE(s.wait_for_text(message_row, "Welcome"));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as:  (ESC to cancel)"));
    s.send_key("KEY_BACKSPACE");
    s.type("b");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as: b (ESC to cancel)"));
    // With the "b" already there, 126 more characters fill the input to 127, and X, Y and Z are
    // refused.
    s.type(std::string(126, 'n') + "XYZ"); /* the 128th character and later are refused */
    ASSERT_TRUE(s.wait_for_row(message_row, "Too long: 127 bytes at most"));
    s.send_key("KEY_BACKSPACE"); /* takes the 127th character, not one that was ignored */
    s.type("e");
    s.send_key("ENTER");
    // Backspace leaves the b and 125 n, and the e brings the name back to 127 characters. Had the
    // refused keys been counted, Backspace would have removed one of those and the e would not
    // have fitted.
    const std::string name = "b" + std::string(125, 'n') + "e";
    // The message with the full name is longer than the 80 columns of the bar, so only its start
    // is checked here. The file on disk confirms the rest of the name.
    ASSERT_TRUE(s.wait_for_text(message_row, "File saved: b"));
    EXPECT_TRUE(s.file_exists(name));
    EXPECT_EQ(s.read_file(name), "\n");
}

TEST(Saving, CancellingThePromptSavesNothing)
{
    struct cancel_case {
        const char *what;
        const char *typed;
        const char *key;
    };
    const cancel_case cases[] = {
        {"ESC", "abc", "ESC"},
        {"Ctrl+C", "abc", "Ctrl+C"},
        {"Ctrl+Q ends only the prompt", "abc", "Ctrl+Q"},
        {"Enter on an empty input", "", "ENTER"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        s.start();
        ASSERT_TRUE(s.wait_for_text(message_row, "Welcome"));
        s.send_key("Ctrl+S");
        s.type(c.typed);
        // The prompt must show the typed text before the cancelling key is sent, so that the key
        // is known to act on an open prompt. For the empty input this leaves two blanks after
        // "Save as:".
        ASSERT_TRUE(s.wait_for_row(message_row, std::string("Save as: ") + c.typed + " (ESC to cancel)"));
        s.send_key(c.key);
        ASSERT_TRUE(s.wait_for_row(message_row, "Save cancelled."));
        // This matters for Ctrl+Q and Ctrl+C, which would end an unchanged session outside the
        // prompt.
        EXPECT_TRUE(s.running());
        EXPECT_FALSE(s.file_exists("abc"));
        EXPECT_TRUE(status_bar_is(s, "[No Name] - 1 lines ", "1/1"));
    }
}

TEST(Saving, AFailedSaveIsReportedAndTheDocumentStaysModified)
{
    zorva_session s;
    // Opening succeeds as a new file even though its folder is missing; the problem shows only at
    // the save. The editor does not create the folder, so the test makes it before trying again.
    s.start({"missing-dir/x.txt"});
    ASSERT_TRUE(s.wait_for_row(message_row, "New file: missing-dir/x.txt"));
    s.type("y");
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Error saving file: No such file or directory"));
    EXPECT_TRUE(status_bar_is(s, "missing-dir/x.txt - 1 lines (modified)", "1/1"));
    EXPECT_FALSE(s.file_exists("missing-dir"));

    ASSERT_EQ(mkdir(s.path("missing-dir").c_str(), 0755), 0);
    s.send_key("Ctrl+S"); /* the name is offered again; Enter retries it */
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as: missing-dir/x.txt (ESC to cancel)"));
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: missing-dir/x.txt"));
    // Only the save that worked clears "(modified)". After the failed one the mark had to stay, or
    // the typed y could be lost on quitting without a warning.
    EXPECT_TRUE(status_bar_is(s, "missing-dir/x.txt - 1 lines ", "1/1"));
    EXPECT_EQ(s.read_file("missing-dir/x.txt"), "y\n");
}

TEST(Saving, AFullDeviceFailsTheSaveAndQuittingStillWarns)
{
    zorva_session s;
    s.start();
    ASSERT_TRUE(s.wait_for_text(message_row, "Welcome"));
    s.type("x");
    s.send_key("Ctrl+S");
    // On Linux this device can be opened, but writing to it fails with "No space left on device".
    // The save therefore has to notice an error that comes after a successful open.
    s.type("/dev/full");
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(message_row, "File \"/dev/full\" exists. Press Ctrl+S again to overwrite it."));
    // The name exists already, so the prompt alone does not write to it. The second Ctrl+S
    // confirms, and only then is the write tried and its failure reported.
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Error saving file: No space left on device"));
    // The document takes the new name even though the save failed, but it still counts as
    // modified, so the quit key below must warn instead of ending the program.
    EXPECT_TRUE(status_bar_is(s, "/dev/full - 1 lines (modified)", "1/1"));
    s.send_key("Ctrl+Q");
    ASSERT_TRUE(s.wait_for_text(message_row, "WARNING! File has unsaved changes."));
    EXPECT_TRUE(s.running());
}

/* ---- quitting with unsaved changes ---------------------------------------- */

TEST(Quit, UnsavedChangesNeedASecondQuitKeyAndAnyOtherKeyIsDropped)
{
    // Both quit keys are tried as the confirming key. The warning itself is raised once by each of
    // them, first by Ctrl+Q and later by Ctrl+C.
    for (const char *second : {"Ctrl+Q", "Ctrl+C"}) {
        SCOPED_TRACE(second);
        zorva_session s;
        s.start();
        ASSERT_TRUE(s.wait_for_text(message_row, "Welcome"));
        s.type("x");
        ASSERT_TRUE(status_bar_is(s, "[No Name] - 1 lines (modified)", "1/1"));

        s.send_key("Ctrl+Q");
        ASSERT_TRUE(s.wait_for_row(message_row,
                                   "WARNING! File has unsaved changes. Press Ctrl+Q/C again to force quit."));
        // This key is used up by ending the warning. Home and End after it work normally again,
        // and End lands at column 1; with the z inserted it would land at column 2.
        s.type("z"); /* neither inserted nor processed */
        s.send_key("KEY_HOME");
        s.send_key("KEY_END");
        ASSERT_TRUE(s.wait_for_cursor(0, 1)) << "the line still holds only x";
        EXPECT_EQ(s.cells_text(0, 0, 2), "x ");
        EXPECT_TRUE(s.running());

        // The earlier warning was called off by the z, so quitting starts over: this key must warn
        // again and not end the program.
        s.send_key("Ctrl+C");
        ASSERT_TRUE(s.wait_for_text(message_row, "WARNING! File has unsaved changes."));
        s.send_key(second);
        EXPECT_EQ(s.wait_exit(), 0);
        EXPECT_EQ(s.stderr_text(), "");
        EXPECT_FALSE(s.file_exists("zorva.save")) << "a forced quit writes nothing";
        EXPECT_FALSE(s.alt_screen());
    }
}

/* ---- the fatal path ---------------------------------------------------- */

TEST(FatalPath, AFileThatExistsButCannotBeOpenedEndsTheProgramWithOneLine)
{
    // These are names whose opening fails for a reason other than a missing file. The expected
    // text is the system's own message for that error.
    struct fatal_case {
        const char *what;
        std::string name;
        const char *error;
        bool needs_non_root;
    };
    const fatal_case cases[] = {
        {"a path through a plain file", "plain/x", "Not a directory", false},
        {"a symbolic link loop", "loop", "Too many levels of symbolic links", false},
        {"a name longer than the system allows", std::string(300, 'n'), "File name too long", false},
        {"no read permission", "secret.txt", "Permission denied", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Root passes the permission check, so the file would open and the program would not end.
        // The other cases fail for any user.
        if (c.needs_non_root && geteuid() == 0) {
            printf("skipping \"%s\": root may read any file\n", c.what);
            continue;
        }
        zorva_session s;
        ASSERT_TRUE(s.write_file("plain", "x\n"));
        // The link names itself, so following it never reaches a file and the system gives up with
        // an error. All the files are set up for each case, though a case opens only one name.
        ASSERT_EQ(symlink("loop", s.path("loop").c_str()), 0);
        ASSERT_TRUE(s.write_file("secret.txt", "x\n"));
        ASSERT_EQ(chmod(s.path("secret.txt").c_str(), 0), 0);
        s.start({c.name});
        EXPECT_EQ(s.wait_exit(), 1);
        // The whole of standard error is compared, so exactly one line may appear there. The
        // terminal must be back to normal as well, with mouse reporting switched off, although the
        // program ends early.
        EXPECT_EQ(s.stderr_text(), "Error opening file '" + c.name + "': " + c.error + "\n");
        EXPECT_FALSE(s.alt_screen()) << "the terminal is restored";
        EXPECT_EQ(s.mouse_mode(), 0);
        EXPECT_TRUE(s.raw_contains("\033[?1002l"));
        EXPECT_FALSE(s.raw_contains(c.error)) << "the error goes to standard error only";
    }
}

/* ---- the mouse ------------------------------------------------------------ */

TEST(Mouse, ClickPlacesTheCursor)
{
    // The cursor field says where a click at the place in the at field must leave the cursor; the
    // two differ when the click misses the text.
    struct click_case {
        const char *what;
        term_pos at;
        term_pos cursor;
        const char *position;
    };
    const click_case cases[] = {
        {"on a character", {2, 3}, {2, 3}, "3/5"},
        {"right of the line's end", {1, 40}, {1, 6}, "2/5"},
        {"below the last line", {15, 2}, {4, 2}, "5/5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        ASSERT_TRUE(s.write_file("five.txt", numbered_lines(5)));
        s.start({"five.txt"});
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
        s.click(c.at.row, c.at.col);
        ASSERT_TRUE(s.wait_until([&] {
            return s.cursor() == c.cursor && s.row_text(status_row).ends_with(c.position);
        })) << "cursor " << c.cursor;
    }
}

TEST(Mouse, ClickOnTheStatusBarDoesNotMoveTheCursor)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("five.txt", numbered_lines(5)));
    s.start({"five.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    s.click(status_row, 3);
    s.click(2, 1); /* a click that does move it shows the first was handled */
    ASSERT_TRUE(s.wait_for_cursor(2, 1));
    s.click(status_row, 3);
    // From column 1 of row 2 one step right gives column 2. If the click on the bar had moved the
    // cursor, this key would start from another place and the wait below would fail.
    s.send_key("KEY_RIGHT");
    ASSERT_TRUE(s.wait_for_cursor(2, 2));
}

TEST(Mouse, WheelScrollsThreeLinesAndKeepsTheCursorInView)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("long.txt", numbered_lines(100)));
    s.start({"long.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    /* Wheel up at the top changes nothing. */
    s.wheel_up(5, 5);
    for (int step = 1; step <= 3; step++) {
        s.wheel_down(5, 5);
        // Each event moves the view by three lines, so the top line is 4, 7 and then 10. Waiting
        // after each one checks the step size and not only the total.
        std::string top = "line " + std::to_string(3 * step + 1);
        ASSERT_TRUE(s.wait_for_text(0, top)) << "after " << step << " wheel-down events";
    }
    /* The cursor was pulled down with the view: line index 9. */
    EXPECT_TRUE(s.wait_until([&] { return s.cursor() == term_pos{0, 0} && s.row_text(status_row).ends_with("10/100"); }));
    s.wheel_up(5, 5);
    ASSERT_TRUE(s.wait_for_text(0, "line 7"));
    EXPECT_TRUE(s.wait_for_cursor(3, 0)) << "the cursor stays on its line while it is in view";
}

TEST(Mouse, WheelDownDoesNotScrollADocumentShorterThanTheScreen)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("five.txt", numbered_lines(5)));
    s.start({"five.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    s.wheel_down(5, 5);
    s.send_key("KEY_DOWN"); /* its effect shows that the wheel event was handled */
    ASSERT_TRUE(s.wait_for_cursor(1, 0));
    EXPECT_EQ(s.cells_text(0, 0, 7), "line 1 ");
    EXPECT_TRUE(s.row_text(status_row).ends_with("2/5"));
}
