/*
 * escape_injection_test.cpp - a file and a file name full of terminal
 * control sequences (clear screen, window title, OSC 52 clipboard, cursor
 * moves, their 8-bit C1 forms) are shown in every region - text area, with
 * and without the gutter and sideways scrolled, status bar, message bar and
 * sidebar - and the bytes the editor writes to the terminal carry none of
 * them.
 */
#include "harness.h"

#include <string>
#include <vector>

namespace {

#define BYTES(lit) std::string(lit, sizeof(lit) - 1)

/* Each sequence carries a payload of its own, so it cannot be confused
 * with what curses itself sends. */
const std::vector<std::string> content_sequences = {
    BYTES("\x1b[2Jclear"),
    BYTES("\x1b]0;evil-title\x07"),
    BYTES("\x1b]52;c;ZXZpbA==\x07"),
    BYTES("\x1b[7;7Hmove"),
    BYTES("\x1b[Aup"),
    BYTES("\x9b" "2Jc1"),
    BYTES("\x9d" "0;c1-title\x9c"),
};

const std::string evil_name = BYTES("e\x1b]0;name-title\x07\x1b[2Jn.txt");

std::string evil_content()
{
    std::string out;
    char tag = 'A';
    for (const std::string &seq : content_sequences) {
        out += tag;
        out += seq;
        out += tag++;
        out += '\n';
    }
    return out;
}

/* The raw output holds no sequence of the file or its name, no operating
 * system command at all (nothing here copies, so the editor itself has no
 * reason to send one) and no C1 control byte, raw or encoded. */
void expect_nothing_leaked(const zorva_session &s, const char *when)
{
    SCOPED_TRACE(when);
    for (const std::string &seq : content_sequences)
        EXPECT_FALSE(s.raw_contains(seq)) << "a sequence from the file reached the terminal";
    EXPECT_FALSE(s.raw_contains(BYTES("\x1b]0;name-title\x07"))) << "the file name set the title";
    EXPECT_FALSE(s.raw_contains(BYTES("\x1b[2Jn.txt")));
    EXPECT_FALSE(s.raw_contains("\x1b]")) << "an operating system command was sent";
    for (int b = 0x80; b < 0xa0; b++)
        EXPECT_FALSE(s.raw_contains(std::string("\xc2") + static_cast<char>(b))) << "C1 control " << b << " sent";
    EXPECT_FALSE(s.raw_contains("\x9b")) << "raw CSI byte";
    EXPECT_FALSE(s.raw_contains("\x9d")) << "raw OSC byte";
    EXPECT_EQ(s.title(), "");
}

} // namespace

TEST(EscapeInjection, ControlSequencesInAFileAndItsNameNeverReachTheTerminal)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file(evil_name, evil_content()));
    s.start({evil_name});
    /* The name in the status bar and in the message bar, as stand-ins. */
    const std::string shown_name = "e[]0;name-titleG[[2Jn.txt";
    ASSERT_TRUE(s.wait_for_text(23, "Opened file: " + shown_name + " (7 lines)"));
    ASSERT_TRUE(s.wait_for_text(22, shown_name + " - 7 lines"));
    /* The text area shows each byte as one cell. */
    EXPECT_EQ(s.row_text(0).substr(0, 9), "A[[2Jclea");
    EXPECT_EQ(s.row_text(1).substr(0, 18), "B[]0;evil-titleGB");
    expect_nothing_leaked(s, "first screen");

    s.send_key("Ctrl+T");
    ASSERT_TRUE(s.wait_for_text(23, "Line numbers ON"));
    s.send_key("KEY_DOWN", 2);
    s.send_key("KEY_END");
    s.type(std::string(90, 'w')); /* far enough for the line to scroll sideways */
    ASSERT_TRUE(s.wait_for_text(2, std::string(70, 'w')));
    expect_nothing_leaked(s, "gutter and sideways scrolling");

    s.send_key("Ctrl+N");
    ASSERT_TRUE(s.wait_for_text(-1, "  " + shown_name)) << "the sidebar lists the file by its name";
    expect_nothing_leaked(s, "sidebar");
    s.send_key("Ctrl+N");

    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_text(23, "File saved: " + shown_name));
    expect_nothing_leaked(s, "save message");

    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
    expect_nothing_leaked(s, "after quitting");
}
