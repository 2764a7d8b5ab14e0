/*
 * save_prompt_test.cpp - the file-name prompt of Ctrl+S and what a failed
 * save leaves behind.
 */
#include "harness.h"

TEST(SavePrompt, EscCancelsAndAFailedSaveKeepsTheNameForTheNextTry)
{
    zorva_session s;
    s.start();
    ASSERT_TRUE(s.wait_for_text(23, "Welcome to Zorva!"));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(23, "Save as:  (ESC to cancel)"));
    s.send_key("ESC");
    ASSERT_TRUE(s.wait_for_row(23, "Save cancelled."));

    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(23, "Save as:  (ESC to cancel)"));
    s.type("/dev/full");
    ASSERT_TRUE(s.wait_for_row(23, "Save as: /dev/full (ESC to cancel)"));
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(23, "Error saving file: No space left on device"));
    ASSERT_TRUE(s.wait_for_text(22, "/dev/full - 1 lines"));

    s.send_key("Ctrl+T"); /* a different message, so the next one is seen anew */
    ASSERT_TRUE(s.wait_for_row(23, "Line numbers ON"));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(23, "Error saving file: No space left on device"))
        << "the name is kept: no second prompt";
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}
