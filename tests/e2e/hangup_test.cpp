/*
 * hangup_test.cpp - the editor losing its terminal, or being told to stop.
 *
 * Whichever way it goes - the terminal window closes (the pseudo-terminal's
 * master side goes away), SIGHUP or SIGTERM - the editor ends within a few
 * seconds instead of spinning on failing key reads, and unsaved changes
 * land in a new file beside the document, named on standard error, without
 * any existing file being overwritten.
 */
#include "harness.h"

#include <csignal>
#include <functional>

namespace {

struct way_out {
    const char *what;
    std::function<void(zorva_session &)> end;
};

const way_out ways_out[] = {
    {"terminal closed", [](zorva_session &s) { s.close_pty(); }},
    {"SIGHUP", [](zorva_session &s) { s.send_signal(SIGHUP); }},
    {"SIGTERM", [](zorva_session &s) { s.send_signal(SIGTERM); }},
};

/* The program ends soon: its status, or -1 when it is still running. */
int ends_promptly(zorva_session &s)
{
    return s.wait_exit(5000);
}

} // namespace

TEST(Hangup, UnsavedChangesOfANamedFileGoBesideIt)
{
    /* NUL, ESC, a lone CR, a Latin-1 byte and no final newline. */
    const std::string original("one\0x\x1b\rz\xe9\ntwo", 14);
    for (const way_out &w : ways_out) {
        SCOPED_TRACE(w.what);
        zorva_session s;
        ASSERT_TRUE(s.write_file("notes.txt", original));
        s.start({"notes.txt"});
        ASSERT_TRUE(s.wait_for_text(23, "Opened file: notes.txt (2 lines)"));
        s.type("ab");
        ASSERT_TRUE(s.wait_for_cursor(0, 2));
        w.end(s);
        EXPECT_EQ(ends_promptly(s), 1);
        EXPECT_EQ(s.read_file("notes.txt.save"), "ab" + original + "\n") << "the document byte for byte";
        EXPECT_EQ(s.read_file("notes.txt"), original) << "the file itself is left alone";
        EXPECT_EQ(s.stderr_text(), "zorva: unsaved changes saved to notes.txt.save\n");
    }
}

TEST(Hangup, UnsavedChangesOfAnUnnamedDocumentGoToTheWorkingDirectory)
{
    for (const way_out &w : ways_out) {
        SCOPED_TRACE(w.what);
        zorva_session s;
        s.start();
        ASSERT_TRUE(s.wait_for_text(23, "Welcome to Zorva!"));
        s.type("hi");
        s.send_key("ENTER");
        s.type("there");
        ASSERT_TRUE(s.wait_for_row(1, "there"));
        w.end(s);
        EXPECT_EQ(ends_promptly(s), 1);
        EXPECT_EQ(s.read_file("zorva.save"), "hi\nthere\n");
        EXPECT_EQ(s.stderr_text(), "zorva: unsaved changes saved to zorva.save\n");
    }
}

TEST(Hangup, ExistingFilesAreNeverOverwritten)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("x", "text\n"));
    ASSERT_TRUE(s.write_file("x.save", "older copy\n"));
    ASSERT_TRUE(s.write_file("x.save.1", "even older\n"));
    s.start({"x"});
    ASSERT_TRUE(s.wait_for_text(23, "Opened file: x (1 lines)"));
    s.send_key("KEY_END");
    s.type("!");
    ASSERT_TRUE(s.wait_for_text(22, "(modified)"));
    s.send_signal(SIGTERM);
    EXPECT_EQ(ends_promptly(s), 1);
    EXPECT_EQ(s.read_file("x.save"), "older copy\n");
    EXPECT_EQ(s.read_file("x.save.1"), "even older\n");
    EXPECT_EQ(s.read_file("x.save.2"), "text!\n");
    EXPECT_EQ(s.stderr_text(), "zorva: unsaved changes saved to x.save.2\n");
}

TEST(Hangup, ADocumentInAFolderThatCannotTakeTheCopyIsSavedInTheWorkingDirectory)
{
    /* A new file in a folder that does not exist (yet): its copy cannot go
     * beside it. */
    zorva_session s;
    s.start({"gone/doc.txt"});
    ASSERT_TRUE(s.wait_for_text(23, "New file: gone/doc.txt"));
    s.type("b");
    ASSERT_TRUE(s.wait_for_text(22, "(modified)"));
    s.send_signal(SIGHUP);
    EXPECT_EQ(ends_promptly(s), 1);
    EXPECT_EQ(s.read_file("zorva.save"), "b\n");
    EXPECT_EQ(s.stderr_text(), "zorva: unsaved changes saved to zorva.save\n");
}

TEST(Hangup, AFileNameWithControlBytesIsReportedWithoutThem)
{
    const std::string name = "n\x1b]0;t\x07.txt";
    zorva_session s;
    ASSERT_TRUE(s.write_file(name, "a\n"));
    s.start({name});
    ASSERT_TRUE(s.wait_for_text(23, "Opened file: "));
    s.type("b");
    ASSERT_TRUE(s.wait_for_text(22, "(modified)"));
    s.send_signal(SIGTERM);
    EXPECT_EQ(ends_promptly(s), 1);
    EXPECT_EQ(s.read_file(name + ".save"), "ba\n");
    EXPECT_EQ(s.stderr_text(), "zorva: unsaved changes saved to n?]0;t?.txt.save\n");
}

TEST(Hangup, WithoutUnsavedChangesNothingIsWritten)
{
    for (const way_out &w : ways_out) {
        SCOPED_TRACE(w.what);
        zorva_session s;
        ASSERT_TRUE(s.write_file("clean.txt", "same\n"));
        s.start({"clean.txt"});
        ASSERT_TRUE(s.wait_for_text(23, "Opened file: clean.txt"));
        w.end(s);
        EXPECT_EQ(ends_promptly(s), 1);
        EXPECT_FALSE(s.file_exists("clean.txt.save"));
        EXPECT_FALSE(s.file_exists("zorva.save"));
        EXPECT_EQ(s.stderr_text(), "");
    }
}

TEST(Hangup, AClosedTerminalEndsAnOpenPromptToo)
{
    zorva_session s;
    s.start();
    ASSERT_TRUE(s.wait_for_text(23, "Welcome to Zorva!"));
    s.type("draft");
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_text(23, "Save as: "));
    s.type("half-typed");
    ASSERT_TRUE(s.wait_for_text(23, "half-typed"));
    s.close_pty();
    EXPECT_EQ(ends_promptly(s), 1);
    EXPECT_EQ(s.read_file("zorva.save"), "draft\n");
    EXPECT_FALSE(s.file_exists("half-typed"));
}
