/*
 * harness_test.cpp - checks the end-to-end harness itself against small
 * shell programs, so that a fault in the harness cannot pass for a fault
 * (or a success) of the editor.
 */
#include "harness.h"

#include <csignal>

namespace {

// Runs small shell programs under zorva_session and checks what the session reports about them:
// the screen and terminal modes, the bytes the program received, its exit status, files and
// clean-up. A test mostly starts a program, waits for text that proves it got far enough, then
// acts or checks. The final state is read after wait_exit.
launch_options shell()
{
    launch_options o;
    o.program = "/bin/sh";
    return o;
}

/* A program that switches the terminal to raw mode, reads `n` bytes and
 * prints them in hex. */
std::vector<std::string> hex_of_input(int n)
{
    // Raw mode comes before "ready", so a caller that waits for the word knows its bytes will not
    // be held back for a newline or taken as control keys. head ends after n bytes, which lets od
    // print and the program exit.
    return {"-c", "stty raw -echo; echo ready; head -c " + std::to_string(n) + " | od -An -tx1"};
}

} // namespace

TEST(Harness, RendersTextColoursAttributesAndCursor)
{
    zorva_session s;
    // Escape sequences count rows and columns from 1, the session from 0: 2;3 puts A at (1, 2),
    // and 5;10 leaves the cursor at (4, 9). The two bytes \303\210 are one character in one cell.
    // The read keeps the program alive during the checks.
    s.start({"-c", "printf '\\033[2;3H\\033[1;7mAB\\033[0m\\033[31mR\\033[38;5;123mX\\033[48;5;200mY"
                   "\\033[39;49mZ\\303\\210\\033[5;10H'; read x"},
            shell());
    ASSERT_TRUE(s.wait_for_text(1, "ABRXYZÈ"));
    EXPECT_EQ(s.row_text(1), "  ABRXYZÈ");
    EXPECT_TRUE(s.is_bold(1, 2));
    EXPECT_TRUE(s.is_reverse(1, 3));
    EXPECT_FALSE(s.is_reverse(1, 4));
    EXPECT_EQ(s.fg_index(1, 4), 1);
    EXPECT_EQ(s.fg_index(1, 5), 123);
    EXPECT_EQ(s.bg_index(1, 6), 200);
    EXPECT_EQ(s.fg(1, 7), term_color::terminal_default());
    EXPECT_EQ(s.bg_index(1, 7), -1);
    EXPECT_EQ(s.cell_char(1, 8), U'\u00C8');
    EXPECT_EQ(s.cell_char(1, 9), U' ');
    EXPECT_EQ(s.cursor(), (term_pos{4, 9}));
    EXPECT_EQ(s.find_text("RX"), (term_pos{1, 4}));
    s.send("\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Harness, TracksAlternateScreenAndMouseModes)
{
    zorva_session s;
    // The read splits the output in two, so the modes can be checked while on and again after they
    // are switched off.
    s.start({"-c", "printf '\\033[?1049h\\033[?1000h\\033[?1002hon'; read x; printf '\\033[?1002l\\033[?1000l"
                   "\\033[?1049l'"},
            shell());
    ASSERT_TRUE(s.wait_for_text(0, "on"));
    EXPECT_TRUE(s.alt_screen());
    EXPECT_EQ(s.mouse_mode(), 2);
    s.send("\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_FALSE(s.alt_screen());
    EXPECT_EQ(s.mouse_mode(), 0);
    EXPECT_TRUE(s.raw_contains("\033[?1002l"));
}

TEST(Harness, KeysAndMouseEventsReachTheProgramAsXtermSendsThem)
{
    struct input_case {
        const char *what;
        std::function<void(zorva_session &)> send;
        const char *hex;
    };
    // Mouse reports give the column before the row, both from 1: a press at (2,3) sends 0;4;3. A
    // final 4d is a press or motion, 6d a release; dragging adds 32 to the button.
    const input_case cases[] = {
        {"KEY_UP", [](zorva_session &s) { s.send_key("KEY_UP"); }, "1b 4f 41"},
        {"KEY_NPAGE", [](zorva_session &s) { s.send_key("KEY_NPAGE"); }, "1b 5b 36 7e"},
        {"Ctrl+Q", [](zorva_session &s) { s.send_key("Ctrl+Q"); }, "11"},
        {"^s", [](zorva_session &s) { s.send_key("^s"); }, "13"},
        {"KEY_BACKSPACE", [](zorva_session &s) { s.send_key("KEY_BACKSPACE"); }, "7f"},
        {"press at (2,3)", [](zorva_session &s) { s.mouse_press(2, 3); }, "1b 5b 3c 30 3b 34 3b 33 4d"},
        {"right release", [](zorva_session &s) { s.mouse_release(0, 0, 3); }, "1b 5b 3c 32 3b 31 3b 31 6d"},
        {"drag", [](zorva_session &s) { s.mouse_drag(0, 9); }, "1b 5b 3c 33 32 3b 31 30 3b 31 4d"},
        {"wheel down", [](zorva_session &s) { s.wheel_down(1, 1); }, "1b 5b 3c 36 35 3b 32 3b 32 4d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        // k bytes take 3k - 1 characters, so "1b 4f 41" with 8 gives 3. Too large a count would
        // leave head waiting.
        int n = (int)(std::string(c.hex).size() + 1) / 3;
        s.start(hex_of_input(n), shell());
        ASSERT_TRUE(s.wait_for_text(0, "ready"));
        c.send(s);
        ASSERT_TRUE(s.wait_for_text(1, c.hex));
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

TEST(Harness, StandardErrorIsKeptApartAndTheExitStatusIsReported)
{
    zorva_session s;
    s.start({"-c", "echo to-screen; echo to-stderr >&2; exit 3"}, shell());
    EXPECT_EQ(s.wait_exit(), 3);
    EXPECT_EQ(s.row_text(0), "to-screen");
    EXPECT_FALSE(s.screen_contains("to-stderr"));
    EXPECT_EQ(s.stderr_text(), "to-stderr\n");
}

TEST(Harness, ProgramRunsInFreshDirectoriesWithAFixedTerminal)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("sub/given.txt", "x"));
    launch_options o = shell();
    o.rows = 10;
    o.cols = 40;
    o.env = {{"ZORVA_PROBE", "yes"}};
    s.start({"-c", "pwd; echo $HOME; echo $TERM; stty size; ls sub; echo $ZORVA_PROBE"}, o);
    EXPECT_EQ(s.wait_exit(), 0);
    // Each path must fit in the 40 columns, or it would wrap and shift the rows below.
    EXPECT_EQ(s.row_text(0), s.cwd());
    EXPECT_EQ(s.row_text(1), s.home());
    EXPECT_NE(s.cwd(), s.home());
    EXPECT_EQ(s.row_text(2), "xterm-256color");
    EXPECT_EQ(s.row_text(3), "10 40");
    EXPECT_EQ(s.row_text(4), "given.txt");
    EXPECT_EQ(s.row_text(5), "yes");
}

TEST(Harness, SessionDirectoriesAreRemovedAtTheEnd)
{
    // Declared outside the block so that the path outlives the session, whose destruction removes
    // the directory.
    std::string root;
    {
        zorva_session s;
        ASSERT_TRUE(s.write_file("f", "1"));
        root = s.cwd();
    }
    struct stat st;
    EXPECT_NE(stat(root.c_str(), &st), 0);
}

TEST(Harness, SignalsAndAClosedTerminalEndTheProgram)
{
    {
        zorva_session s;
        // exec puts sleep in the shell's own process, so the signal ends the very process being
        // waited for.
        s.start({"-c", "echo ready; exec sleep 60"}, shell());
        ASSERT_TRUE(s.wait_for_text(0, "ready"));
        s.send_signal(SIGTERM);
        EXPECT_EQ(s.wait_exit(), 128 + SIGTERM);
    }
    {
        zorva_session s;
        s.start({"-c", "echo ready; exec sleep 60"}, shell());
        ASSERT_TRUE(s.wait_for_text(0, "ready"));
        // Closing the terminal makes the kernel send SIGHUP, reported as 128 + 1 = 129.
        s.close_pty();
        EXPECT_EQ(s.wait_exit(), 128 + SIGHUP);
    }
}
