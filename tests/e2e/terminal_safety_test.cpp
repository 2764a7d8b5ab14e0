/*
 * terminal_safety_test.cpp - what the editor does to the user's terminal:
 * bytes from files and file names are drawn one cell each and never sent
 * raw, the mouse reports drags while the editor runs, and every way out
 * (quit, fatal error, lost terminal) gives the terminal back.
 */
#include "harness.h"

#include <csignal>

namespace {

/* The bytes of a string literal, NUL bytes included. */
#define BYTES(lit) std::string(lit, sizeof(lit) - 1)

} // namespace

TEST(TerminalSafety, ControlBytesInAFileShowAsStandInsAndNeverReachTheTerminal)
{
    zorva_session s;
    s.write_file("evil.txt", BYTES("a\x1b]0;pwned\x07z\n\x1b[2Jq\x01\x7f\x85\xc8\xe9!\n"));
    s.start({"evil.txt"});
    ASSERT_TRUE(s.wait_for_text(23, "Opened file: evil.txt (2 lines)"));

    /* Row 0: a, ESC as '[', "]0;pwned", BEL as 'G', z - one cell per byte. */
    EXPECT_EQ(s.cells_text(0, 0, 12), "a[]0;pwnedGz");
    EXPECT_FALSE(s.is_reverse(0, 0));
    EXPECT_TRUE(s.is_reverse(0, 1)) << "ESC stand-in in reverse video";
    EXPECT_TRUE(s.is_reverse(0, 10)) << "BEL stand-in in reverse video";
    EXPECT_FALSE(s.is_reverse(0, 11));
    /* Row 1: ESC [ 2 J, q, ^A, DEL, C1 0x85, Latin-1 0xC8 and 0xE9. */
    EXPECT_EQ(s.cells_text(1, 0, 11), "[[2JqA?EÈé!");
    EXPECT_TRUE(s.is_reverse(1, 5));
    EXPECT_TRUE(s.is_reverse(1, 6));
    EXPECT_TRUE(s.is_reverse(1, 7));
    EXPECT_FALSE(s.is_reverse(1, 8)) << "Latin-1 letters are plain characters";

    EXPECT_EQ(s.title(), "") << "the file set the terminal's title";
    EXPECT_FALSE(s.raw_contains("\x1b]0;pwned"));
    EXPECT_FALSE(s.raw_contains("\x1b[2Jq"));
    EXPECT_FALSE(s.raw_contains("\xc2\x85")) << "C1 control sent encoded";
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(TerminalSafety, ControlBytesInTheFileNameShowAsStandIns)
{
    zorva_session s;
    std::string name = BYTES("x\x1b]0;t\x07.txt");
    s.start({name});
    ASSERT_TRUE(s.wait_for_text(22, "x[]0;tG.txt - 1 lines"));
    term_pos at = s.find_text("x[]0;tG.txt - 1 lines");
    EXPECT_TRUE(s.is_reverse(at.row, at.col)) << "the status bar is in reverse video";
    EXPECT_FALSE(s.is_reverse(at.row, at.col + 1)) << "the stand-in stands out of the reverse bar";
    ASSERT_TRUE(s.wait_for_text(23, "New file: x[]0;tG.txt"));
    EXPECT_EQ(s.title(), "");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(TerminalSafety, MouseDragReportingIsOnWhileRunningAndOffAfterQuit)
{
    zorva_session s;
    s.write_file("m.txt", "first line\nsecond line\nthird\n");
    s.start({"m.txt"});
    ASSERT_TRUE(s.wait_for_text(23, "Opened file"));
    EXPECT_EQ(s.mouse_mode(), 2) << "button-motion reports switched on";
    EXPECT_TRUE(s.alt_screen());

    s.mouse_press(0, 3);
    ASSERT_TRUE(s.wait_for_cursor(0, 3));
    s.mouse_drag(1, 6);
    ASSERT_TRUE(s.wait_for_cursor(1, 6)) << "a drag moves the cursor";
    /* A release is never taken for a press: sent away from the drag's end,
     * it leaves the cursor where the drag put it. */
    s.mouse_release(2, 1);
    s.send_key("Ctrl+T");
    ASSERT_TRUE(s.wait_for_text(23, "Line numbers ON"));
    EXPECT_EQ(s.cursor(), (term_pos{1, 2 + 6})) << "the gutter of 2 columns shifts the cursor";

    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.mouse_mode(), 0);
    EXPECT_FALSE(s.alt_screen());
}

TEST(TerminalSafety, FatalStartRestoresTheTerminalBeforeTheMessage)
{
    zorva_session s;
    s.write_file("folder/inside.txt", "x\n");
    s.start({"folder"});
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_EQ(s.stderr_text(), "Error opening file 'folder': Is a directory\n");
    EXPECT_EQ(s.mouse_mode(), 0);
    EXPECT_FALSE(s.alt_screen());
}

TEST(TerminalSafety, AFatalMessageShowsControlBytesOfTheNameAsQuestionMarks)
{
    zorva_session s;
    s.write_file("d\033]0;owned\a/inside.txt", "x\n");
    s.start({"d\033]0;owned\a"});
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_EQ(s.stderr_text(), "Error opening file 'd?]0;owned?': Is a directory\n");
}

TEST(TerminalSafety, ALostTerminalEndsTheEditorInsteadOfSpinning)
{
    /* Hang-up signals ignored (as under nohup): the editor sees only failed
     * reads and must notice that the terminal is gone. */
    zorva_session s;
    launch_options o;
    o.program = "/bin/sh";
    s.start({"-c", std::string("trap '' HUP; exec '") + ZORVA_BIN + "'"}, o);
    ASSERT_TRUE(s.wait_for_text(22, "[No Name] - 1 lines"));
    s.close_pty();
    EXPECT_EQ(s.wait_exit(5000), 1) << "ended by the hang-up path";
}

TEST(TerminalSafety, TerminateSignalRestoresTheTerminal)
{
    zorva_session s;
    s.start();
    ASSERT_TRUE(s.wait_for_text(22, "[No Name] - 1 lines"));
    s.send_signal(SIGTERM);
    s.wait_exit();
    EXPECT_EQ(s.mouse_mode(), 0);
    EXPECT_FALSE(s.alt_screen());
}
