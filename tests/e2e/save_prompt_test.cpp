/*
 * save_prompt_test.cpp - the file-name prompt of Ctrl+S: cancelling it,
 * asking before overwriting an existing file, offering the name again
 * after a failed save, and an input longer than the message bar.
 */
#include "harness.h"

#include <string>

namespace {
constexpr int status_row = 22;
constexpr int message_row = 23;
} // namespace

TEST(SavePrompt, EscCancelsAndAFailedSaveOffersTheNameAgain)
{
    zorva_session s;
    s.start();
    ASSERT_TRUE(s.wait_for_text(message_row, "Welcome to Zorva!"));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as:  (ESC to cancel)"));
    s.send_key("ESC");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save cancelled."));

    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as:  (ESC to cancel)"));
    s.type("nowhere/a.txt");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as: nowhere/a.txt (ESC to cancel)"));
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(message_row, "Error saving file: No such file or directory"));
    ASSERT_TRUE(s.wait_for_text(status_row, "nowhere/a.txt - 1 lines"));

    /* Enter on the offered name tries it again. */
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as: nowhere/a.txt (ESC to cancel)"));
    s.send_key("Ctrl+T"); /* ignored by the prompt */
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(message_row, "Error saving file: No such file or directory"));

    /* ESC keeps the name; editing it saves elsewhere. */
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as: nowhere/a.txt (ESC to cancel)"));
    s.send_key("ESC");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save cancelled."));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as: nowhere/a.txt (ESC to cancel)"));
    s.send_key("KEY_BACKSPACE", 13);
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as:  (ESC to cancel)"));
    s.type("b.txt");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as: b.txt (ESC to cancel)"));
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: b.txt"));
    EXPECT_EQ(s.read_file("b.txt"), "\n");
    EXPECT_FALSE(s.file_exists("nowhere"));
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

/* The name typed names an existing file: nothing is written until a
 * Ctrl+S right after the question; any other key abandons the save and
 * then does its own work. */
TEST(SavePrompt, AnExistingFileIsOverwrittenOnlyByASecondCtrlS)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("old.txt", "precious\n"));
    s.start();
    ASSERT_TRUE(s.wait_for_text(message_row, "Welcome to Zorva!"));
    s.type("new");
    ASSERT_TRUE(s.wait_for_cursor(0, 3));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as:  (ESC to cancel)"));
    s.type("old.txt");
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(message_row, "File \"old.txt\" exists. Press Ctrl+S again to overwrite it."));
    s.type("s");
    ASSERT_TRUE(s.wait_for_cursor(0, 4)) << "the other key abandons the save and is typed";
    EXPECT_TRUE(s.wait_for_text(status_row, "[No Name] - 1 lines (modified)"));
    EXPECT_EQ(s.read_file("old.txt"), "precious\n");

    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as:  (ESC to cancel)"));
    s.type("old.txt");
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(message_row, "File \"old.txt\" exists. Press Ctrl+S again to overwrite it."));
    EXPECT_EQ(s.read_file("old.txt"), "precious\n");
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: old.txt"));
    EXPECT_TRUE(s.wait_for_text(status_row, "old.txt - 1 lines"));
    EXPECT_EQ(s.read_file("old.txt"), "news\n");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

/* A name longer than the message bar: the end of the input shows, keys
 * past the limit are refused with a message, and the input is kept
 * whole. */
TEST(SavePrompt, ALongNameShowsItsEndAndKeysPastTheLimitAreRefused)
{
    zorva_session s;
    s.start();
    ASSERT_TRUE(s.wait_for_text(message_row, "Welcome to Zorva!"));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as:  (ESC to cancel)"));
    const std::string name = std::string(117, 'n') + "0123456789"; /* 127 bytes */
    s.type(name + "XYZW");
    ASSERT_TRUE(s.wait_for_row(message_row, "Too long: 127 bytes at most"));
    s.send_key("KEY_BACKSPACE");
    const std::string kept = name.substr(0, 126);
    /* 79 columns: the prompt's 25, "..." and the input's last 51 bytes. */
    ASSERT_TRUE(s.wait_for_row(message_row, "Save as: ..." + kept.substr(126 - 51) + " (ESC to cancel)"));
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_text(message_row, "File saved: "));
    EXPECT_EQ(s.read_file(kept), "\n") << "the name as typed, not cut";
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}
