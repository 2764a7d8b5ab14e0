/*
 * edit_undo_e2e_test.cpp - typing, Enter, Backspace, Delete and Ctrl+Z as
 * a user meets them: what the screen shows, the status and message bars,
 * and the file a save writes. The real binary runs in a pseudo-terminal of
 * 24x80 (text rows 0-21, status bar row 22, message bar row 23; the clock
 * takes the end of row 0).
 */
#include "harness.h"

namespace {

// Drives the editor by keys and compares the screen, the cursor and the saved file with what each
// step should leave. The editor answers in its own time, so a test waits for a row, the cursor or
// a message before it reads cells directly. The Ctrl+Z counts follow from how undo steps are made:
// each edit adds one, but so do loading a file, saving, and a Backspace on an empty selection.
// Undoing one of those extra steps reports success while the text stays as it is.
constexpr int status_row = 22;
constexpr int message_row = 23;

/* Text row `row` without the clock: its first 70 cells, trailing blanks
 * removed. */
std::string text_row(const zorva_session &s, int row)
{
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is an
    // empty string. Tests rely on this when they expect "" for an empty line.
    std::string t = s.cells_text(row, 0, 70);
    return t.substr(0, t.find_last_not_of(' ') + 1);
}

// Returns the result instead of asserting, so that an ASSERT_TRUE around it ends the test itself
// and not just this helper. The whole row must match, not a part of it.
testing::AssertionResult wait_for_text_row(zorva_session &s, int row, const std::string &text)
{
    auto r = s.wait_until([&] { return text_row(s, row) == text; });
    if (!r)
        return testing::AssertionFailure() << "row " << row << " should read [" << text << "]\n" << r.message();
    return r;
}

// Looks at the screen once, without waiting. Where the status bar may not be redrawn yet, callers
// put it inside wait_until.
bool modified_shown(const zorva_session &s)
{
    return s.row_text(status_row).find("(modified)") != std::string::npos;
}

} // namespace

TEST(Editing, KeysChangeTheTextAndTheSaveWritesIt)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("a.txt", "abc\ndef\n"));
    s.start({"a.txt"});
    ASSERT_TRUE(s.wait_for_row(message_row, "Opened file: a.txt (2 lines)"));

    s.type("X");
    ASSERT_TRUE(wait_for_text_row(s, 0, "Xabc"));
    EXPECT_TRUE(s.wait_for_cursor(0, 1));
    EXPECT_TRUE(s.wait_until([&] { return modified_shown(s); }));

    s.send_key("ENTER"); /* in the middle: the rest goes to a new line */
    ASSERT_TRUE(wait_for_text_row(s, 1, "abc"));
    EXPECT_EQ(text_row(s, 0), "X");
    EXPECT_TRUE(s.wait_for_cursor(1, 0));

    // The cursor goes to column 4, the end of the joined line, and not to column 1, where the two
    // halves meet. That is why the next two deletions take the c and then the b.
    s.send_key("KEY_BACKSPACE"); /* at column 0: joins, cursor to the end */
    ASSERT_TRUE(wait_for_text_row(s, 0, "Xabc"));
    EXPECT_EQ(text_row(s, 1), "def");
    EXPECT_TRUE(s.wait_for_cursor(0, 4));

    s.send_key("KEY_DC"); /* Delete removes the byte before the cursor */
    ASSERT_TRUE(wait_for_text_row(s, 0, "Xab"));
    s.send("\x7f"); /* and so does DEL */
    ASSERT_TRUE(wait_for_text_row(s, 0, "Xa"));

    // From column 2 the tab fills two cells, so the t shows at column 4. The file keeps the tab as
    // one byte, as the comparison after the save shows.
    s.send_key("TAB");
    s.type("t");
    ASSERT_TRUE(wait_for_text_row(s, 0, "Xa  t")) << "a tab reaches the next multiple of 4";
    s.send_key("KEY_DOWN");
    s.send_key("KEY_END");
    s.send_key("ENTER"); /* at the end: an empty line below */
    s.type("end");
    ASSERT_TRUE(wait_for_text_row(s, 2, "end"));

    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: a.txt"));
    EXPECT_EQ(s.read_file("a.txt"), "Xa\tt\ndef\nend\n");
    EXPECT_TRUE(s.wait_until([&] { return !modified_shown(s); }));
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

// Enter before "two" leaves an empty row 1 and moves both the text and the cursor to row 2.
TEST(Editing, EnterAtColumnZeroKeepsTheCursorWithTheText)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("a.txt", "one\ntwo\n"));
    s.start({"a.txt"});
    ASSERT_TRUE(s.wait_for_row(message_row, "Opened file: a.txt (2 lines)"));
    s.send_key("KEY_DOWN");
    s.send_key("ENTER");
    ASSERT_TRUE(wait_for_text_row(s, 2, "two"));
    EXPECT_EQ(text_row(s, 1), "");
    EXPECT_TRUE(s.wait_for_cursor(2, 0));
    s.send_key("KEY_UP");
    s.send_key("KEY_UP");
    s.send_key("KEY_BACKSPACE"); /* at the start of the document: nothing */
    // Typing after the ignored Backspace gives the test something to wait for: "!one" shows that
    // the Backspace was handled and removed nothing.
    s.type("!");
    ASSERT_TRUE(wait_for_text_row(s, 0, "!one"));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: a.txt"));
    EXPECT_EQ(s.read_file("a.txt"), "!one\n\ntwo\n");
}

TEST(Undo, StepsBackThroughTheEditsToTheLoadedText)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("a.txt", "text\n"));
    s.start({"a.txt"});
    ASSERT_TRUE(s.wait_for_row(message_row, "Opened file: a.txt (1 lines)"));
    s.send_key("KEY_END");
    // None of these letters occurs in "text", so finding one in the row means that its key has
    // been handled.
    for (const char *c : {"a", "b", "c"}) {
        s.type(c);
        ASSERT_TRUE(s.wait_until([&] { return text_row(s, 0).find(c) != std::string::npos; }));
    }
    ASSERT_TRUE(wait_for_text_row(s, 0, "textabc"));
    for (const char *shown : {"textab", "texta", "text"}) {
        // The message reads the same after each undo, so the row text is what tells one round from
        // the next.
        s.send_key("Ctrl+Z");
        ASSERT_TRUE(wait_for_text_row(s, 0, shown));
        EXPECT_TRUE(s.wait_for_row(message_row, "Undo successful."));
    }
    EXPECT_TRUE(s.wait_for_cursor(0, 4)) << "the cursor comes back to where the first edit was made";
    EXPECT_TRUE(s.wait_until([&] { return !modified_shown(s); })) << "undoing every edit clears (modified)";
    s.send_key("Ctrl+Z"); /* the load's own snapshot */
    ASSERT_TRUE(s.wait_for_row(message_row, "Undo successful."));
    EXPECT_EQ(text_row(s, 0), "text");
    s.send_key("Ctrl+Z");
    ASSERT_TRUE(s.wait_for_row(message_row, "Nothing to undo."));
    // A single Ctrl+Q is enough only when nothing is unsaved, so the exit also confirms that the
    // modified state is gone.
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0) << "nothing is modified after undoing everything";
}

TEST(Undo, BackPastASaveTheDocumentDiffersFromTheFileAgain)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("a.txt", "text\n"));
    s.start({"a.txt"});
    ASSERT_TRUE(s.wait_for_row(message_row, "Opened file: a.txt (1 lines)"));
    s.type("x");
    ASSERT_TRUE(wait_for_text_row(s, 0, "xtext"));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: a.txt"));
    // This takes back the step the save added, so the text is still "xtext" and matches the file.
    // The next Ctrl+Z removes the x, and from then on the document differs from the disk.
    s.send_key("Ctrl+Z");
    ASSERT_TRUE(s.wait_for_row(message_row, "Undo successful."));
    EXPECT_EQ(text_row(s, 0), "xtext");
    EXPECT_FALSE(modified_shown(s)) << "the saved state itself";
    s.send_key("Ctrl+Z");
    ASSERT_TRUE(wait_for_text_row(s, 0, "text"));
    EXPECT_TRUE(s.wait_until([&] { return modified_shown(s); })) << "the file on disk holds xtext";
    s.send_key("Ctrl+Q");
    ASSERT_TRUE(s.wait_for_text(message_row, "WARNING! File has unsaved changes."));
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
    // The second Ctrl+Q quits without saving, so the file keeps the text from the save and not the
    // undone one.
    EXPECT_EQ(s.read_file("a.txt"), "xtext\n");
}

TEST(Undo, WithoutAFileGoesBackToTheEmptyDocument)
{
    zorva_session s;
    s.start();
    // rfind with position 0 tests whether the row begins with the word, whatever follows it.
    ASSERT_TRUE(s.wait_until([&] { return s.row_text(message_row).rfind("Welcome", 0) == 0; }));
    s.type("q");
    ASSERT_TRUE(wait_for_text_row(s, 0, "q"));
    s.send_key("Ctrl+Z");
    ASSERT_TRUE(wait_for_text_row(s, 0, ""));
    ASSERT_TRUE(s.wait_for_row(message_row, "Undo successful."));
    // With no file loaded there is no load step, so one edit allows exactly one undo.
    s.send_key("Ctrl+Z");
    ASSERT_TRUE(s.wait_for_row(message_row, "Nothing to undo."));
}

/* A large file: edits far down, undo, and a save of the whole text. */
TEST(Undo, WorksOnAHundredThousandLineFile)
{
    std::string text;
    for (int i = 1; i <= 100000; i++)
        text += "line " + std::to_string(i) + " of a long file\n";
    zorva_session s;
    ASSERT_TRUE(s.write_file("big.txt", text));
    s.start({"big.txt"});
    ASSERT_TRUE(s.wait_for_row(message_row, "Opened file: big.txt (100000 lines)"));
    s.send_key("KEY_NPAGE", 3);
    ASSERT_TRUE(s.wait_until([&] { return s.row_text(status_row).find("/100000") != std::string::npos &&
                                          s.row_text(status_row).find(" 1/100000") == std::string::npos; }));
    // Five edits at the start of a line: A is typed, Enter splits after it, Backspace joins again,
    // Backspace removes the final e of "file", and B takes its place. The line then reads "Aline
    // ... long filB".
    s.type("A");
    s.send_key("ENTER");
    s.send_key("KEY_BACKSPACE"); /* the join puts the cursor at the line's end */
    s.send_key("KEY_BACKSPACE");
    s.type("B");
    ASSERT_TRUE(s.wait_until([&] { return s.screen_contains("long filB"); }));
    // Takes back only the B: the line ends in "fil" and still begins with A.
    s.send_key("Ctrl+Z");
    ASSERT_TRUE(s.wait_until([&] { return !s.screen_contains("filB") && s.screen_contains("Aline "); }));
    s.send_key("Ctrl+Z", 4);
    // Both conditions are needed. Undoing the join splits the line again, so "Aline " is gone for
    // a moment although two edits remain; only the cleared (modified) mark tells that all five are
    // undone.
    ASSERT_TRUE(s.wait_until([&] { return !s.screen_contains("Aline ") && !modified_shown(s); }));
    // The undo has put the cursor back where A was typed, at the start of the line, so the Z lands
    // directly before "line ".
    s.type("Z");
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: big.txt"));
    std::string saved = s.read_file("big.txt");
    ASSERT_EQ(saved.size(), text.size() + 1);
    size_t at = saved.find("Zline ");
    ASSERT_NE(at, std::string::npos);
    // Cutting the Z out of the saved text must give the original back, which checks all the lines
    // and not just those on screen.
    EXPECT_EQ(saved.substr(0, at) + saved.substr(at + 1), text) << "only the one typed byte differs";
}

TEST(DeleteSelection, SelectAllThenBackspaceLeavesOneEmptyLine)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("a.txt", "one\ntwo\nthree\n"));
    s.start({"a.txt"});
    ASSERT_TRUE(s.wait_for_row(message_row, "Opened file: a.txt (3 lines)"));
    s.send_key("KEY_DOWN");
    s.send_key("Ctrl+A");
    ASSERT_TRUE(s.wait_for_row(message_row, "All text selected. Press Ctrl+K to copy."));
    s.send_key("KEY_BACKSPACE");
    ASSERT_TRUE(s.wait_for_row(message_row, "Selected text deleted."));
    EXPECT_TRUE(wait_for_text_row(s, 0, ""));
    EXPECT_EQ(text_row(s, 1), "");
    EXPECT_TRUE(s.wait_for_cursor(0, 0));
    EXPECT_TRUE(s.wait_until([&] { return s.row_text(status_row).find("a.txt - 1 lines") == 0; }));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: a.txt"));
    // A document has at least one line, and a save ends it with a line feed, so an emptied
    // document is written as one byte.
    EXPECT_EQ(s.read_file("a.txt"), "\n");

    /* On the one empty line left, the same keys delete nothing. */
    s.send_key("Ctrl+A");
    ASSERT_TRUE(s.wait_for_row(message_row, "All text selected. Press Ctrl+K to copy."));
    s.send_key("KEY_BACKSPACE");
    ASSERT_TRUE(s.wait_for_row(message_row, "No text selected for deletion."));
    EXPECT_FALSE(modified_shown(s));

    /* Undo: the empty-selection step, the save, then the text is back. */
    s.send_key("Ctrl+Z", 3);
    ASSERT_TRUE(wait_for_text_row(s, 2, "three"));
    EXPECT_EQ(text_row(s, 0), "one");
    EXPECT_TRUE(s.wait_for_cursor(1, 0));
}

TEST(DeleteSelection, SelectionMadeUpwardsAndEndingAtColumnZero)
{
    struct sel_case {
        const char *name;
        std::vector<const char *> keys; /* moves after Ctrl+K */
        int start_down, start_right;    /* where Ctrl+K starts it */
        const char *saved;
        int row, col;                   /* cursor afterwards */
    };
    const sel_case cases[] = {
        /* From (2,2) up to (1,1): "wo\nth" goes. */
        {"made upwards", {"KEY_UP", "KEY_LEFT"}, 2, 2, "one\ntree\n", 1, 1},
        /* From (0,1) to (2,0): the line break before "three" goes too. */
        {"ending at column 0", {"KEY_DOWN", "KEY_DOWN", "KEY_HOME"}, 0, 1, "othree\n", 0, 1},
    };
    // Each case gets a new session and file, since the deletion and the save change both.
    for (const sel_case &c : cases) {
        SCOPED_TRACE(c.name);
        zorva_session s;
        ASSERT_TRUE(s.write_file("a.txt", "one\ntwo\nthree\n"));
        s.start({"a.txt"});
        ASSERT_TRUE(s.wait_for_row(message_row, "Opened file: a.txt (3 lines)"));
        s.send_key("KEY_DOWN", c.start_down);
        s.send_key("KEY_RIGHT", c.start_right);
        s.send_key("Ctrl+K");
        ASSERT_TRUE(s.wait_until([&] { return s.row_text(message_row).rfind("Selection mode active", 0) == 0; }));
        for (const char *k : c.keys)
            s.send_key(k);
        // In the first case "t" and "ree" are joined to "tree", with the cursor at the upper end
        // of the selection although it was started at the lower one. In the second, "ne", all of
        // "two" and both line breaks go, which leaves "othree".
        s.send_key("KEY_DC");
        ASSERT_TRUE(s.wait_for_row(message_row, "Selected text deleted."));
        EXPECT_TRUE(s.wait_for_cursor(c.row, c.col));
        s.send_key("Ctrl+S");
        ASSERT_TRUE(s.wait_for_row(message_row, "File saved: a.txt"));
        EXPECT_EQ(s.read_file("a.txt"), c.saved);
    }
}

TEST(DeleteSelection, CtrlKThenBackspaceDeletesNothingAndEndsSelecting)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("a.txt", "abc\n"));
    s.start({"a.txt"});
    ASSERT_TRUE(s.wait_for_row(message_row, "Opened file: a.txt (1 lines)"));
    // Column 1 leaves the a before the cursor. At column 0 an ordinary Backspace would also remove
    // nothing, and the two presses below could not be told apart.
    s.send_key("KEY_RIGHT");
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_until([&] { return s.row_text(message_row).rfind("Selection mode active", 0) == 0; }));
    s.send_key("KEY_BACKSPACE");
    ASSERT_TRUE(s.wait_for_row(message_row, "No text selected for deletion."));
    EXPECT_EQ(text_row(s, 0), "abc");
    s.send_key("KEY_BACKSPACE"); /* selection mode is over: an ordinary Backspace */
    ASSERT_TRUE(wait_for_text_row(s, 0, "bc"));
}
