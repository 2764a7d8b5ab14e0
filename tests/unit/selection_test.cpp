/*
 * Selection: the copied bytes for every shape of selection, and the
 * messages and state of start, copy and select-all.
 */
#include "clipboard.h"
#include "document.h"
#include "tools.h"
#include "zalloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Tests load() a text, set the ends with select() or the editor's own calls, and then check the
// bytes through selected() or run a real copy with copy_and_wait(). All of it works on the global
// `ed` and on environment variables of the process, so TearDown has to put both back.
class Selection : public ::testing::Test {
protected:
    std::string bin, saved_path;

    /* A stand-in xclip that takes the text, alone on PATH: copies have a
     * clipboard to go to, and no real clipboard program is reached. */
    void SetUp() override
    {
        char tmpl[] = "/tmp/zorva-sel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        bin = tmpl;
        // The script names /bin/cat in full because PATH will not lead to it. The temporary stream
        // is closed at the end of this statement, so the script is completely written before it
        // can be run.
        std::ofstream(bin + "/xclip") << "#!/bin/sh\nexec /bin/cat > /dev/null\n";
        ASSERT_EQ(chmod((bin + "/xclip").c_str(), 0755), 0);
        // getenv may return null, which a std::string cannot be built from. An unset PATH is thus
        // restored as an empty one.
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", bin.c_str(), 1);
        // These variables are fixed so that the desktop or terminal the tests are started from has
        // no say in where a copy goes.
        setenv("DISPLAY", ":0", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("TMUX");
        load({});
    }
    void TearDown() override
    {
        // Comes first so that a test that ended early cannot leave an allocation failure armed for
        // the cleanup.
        zalloc_fail_at(0);
        doc_free_all();
        clipboard_stop();
        // Has to come before the system() call below: the shell looks up rm through PATH, and
        // `bin` holds nothing but xclip.
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("DISPLAY");
        EXPECT_EQ(system(("rm -rf '" + bin + "'").c_str()), 0);
    }

    void load(const std::vector<std::string> &lines)
    {
        doc_free_all();
        ed.selecting = false;
        ed.sel_anchor_line = ed.sel_anchor_col = ed.sel_end_line = ed.sel_end_col = 0;
        ed.cursor_line = ed.cursor_col = 0;
        ed.status_msg[0] = '\0';
        for (size_t i = 0; i < lines.size(); i++)
            ASSERT_EQ(doc_insert_line(static_cast<int>(i), lines[i].data(), lines[i].size()), DOC_OK);
    }

    // Writes the ends as given, with no clamping or ordering, so cases can use lines such as -2 or
    // 9 and an anchor after the end.
    static void select(int al, int ac, int el, int ec)
    {
        ed.selecting = true;
        ed.sel_anchor_line = al;
        ed.sel_anchor_col = ac;
        ed.sel_end_line = el;
        ed.sel_end_col = ec;
    }

    /* The selected text, as a copy reads it from the document, or
     * "<empty>" when nothing is selected. */
    static std::string selected()
    {
        doc_read_pos from;
        // Gives the length in bytes and sets `from` to where reading starts. The read below must
        // then deliver exactly that many bytes.
        size_t length = selection_span(&from);
        if (length == 0)
            return "<empty>";
        std::string s(length, '\0');
        EXPECT_EQ(doc_read_text(&from, s.data(), length), length);
        return s;
    }

    /* Copies the selection and waits (at most 10 s) for the stand-in
     * program to take it and end, as the main loop would. */
    static void copy_and_wait()
    {
        copy_selection();
        // Running out of rounds is not reported here; the test goes on to its own checks.
        for (int i = 0; i < 1000 && clipboard_feeding(); i++) {
            usleep(10000);
            clipboard_service();
        }
    }
};

// The four numbers go to select() unchanged: anchor line and column, then end line and column.
struct text_case {
    const char *name;
    int al, ac, el, ec;
    std::string expected;
};

TEST_F(Selection, SelectedTextForEveryShape)
{
    load({"alpha", "\tbeta gamma", "", std::string("de\0lta", 6), "omega"});
    const std::vector<text_case> cases = {
        {"within one line", 0, 1, 0, 4, "lph"},
        {"right to left on one line", 0, 4, 0, 1, "lph"},
        {"equal ends select nothing", 1, 3, 1, 3, "<empty>"},
        {"two lines, tab kept", 0, 3, 1, 5, "ha\n\tbeta"},
        {"upwards gives the same text", 1, 5, 0, 3, "ha\n\tbeta"},
        {"end at column 0 ends with a line break", 0, 0, 1, 0, "alpha\n"},
        {"empty line in the middle", 1, 6, 3, 2, "gamma\n\nde"},
        {"NUL byte copied as it is", 3, 0, 3, 6, std::string("de\0lta", 6)},
        {"whole document, n-1 line breaks", 0, 0, 4, 5,
         "alpha\n\tbeta gamma\n\n" + std::string("de\0lta", 6) + "\nomega"},
        {"columns past the line end are cut", 0, 3, 0, 99, "ha"},
        {"end below the document adds nothing for the missing lines", 3, 4, 9, 0, "ta\nomega\n"},
        {"start above the document adds nothing for the missing lines", -2, 0, 0, 2, "al"},
        {"only a line break", 0, 5, 1, 0, "\n"},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.name);
        select(c.al, c.ac, c.el, c.ec);
        EXPECT_EQ(selected(), c.expected);
    }
}

TEST_F(Selection, CopyReportsTheByteCountAndEndsTheSelection)
{
    load({"ab\tc", "", "xyz"});
    select(0, 0, 2, 3);
    copy_and_wait();
    EXPECT_STREQ(ed.status_msg, "Copied 9 bytes.") << "4 + 0 + 3 bytes and 2 line breaks";
    EXPECT_FALSE(ed.selecting);
}

// With no selection the mode stays off, and with equal ends it stays on, so the selection can
// still be extended after the refused copy. The message is the same for both.
TEST_F(Selection, CopyWithoutSelectionOrWithAnEmptyOneKeepsState)
{
    load({"text"});
    copy_selection();
    EXPECT_STREQ(ed.status_msg, "No text selected to copy.");
    EXPECT_FALSE(ed.selecting);

    /* Ctrl+K twice without moving the cursor. */
    ed.cursor_col = 2;
    start_selection();
    EXPECT_STREQ(ed.status_msg, "Selection mode active. Move cursor to select, press Ctrl+K to copy.");
    EXPECT_EQ(ed.sel_anchor_col, 2);
    EXPECT_EQ(ed.sel_end_col, 2);
    copy_selection();
    EXPECT_STREQ(ed.status_msg, "No text selected to copy.");
    EXPECT_TRUE(ed.selecting);
}

TEST_F(Selection, CopyNeedsNoMemory)
{
    load({"some text"});
    select(0, 0, 0, 4);
    // The first allocation through zalloc from here on fails, whether copy_selection() or the
    // servicing during the wait makes it.
    zalloc_fail_at(1);
    copy_and_wait();
    zalloc_fail_at(0);
    EXPECT_STREQ(ed.status_msg, "Copied 4 bytes.") << "the copy is read from the document, not gathered on the heap";
    EXPECT_FALSE(ed.selecting);
}

// The end is {2, 6}, just past the six bytes of "three!", while the cursor stays at {1, 2}: the
// selection's end is stored apart from the cursor.
TEST_F(Selection, SelectAllCoversTheDocumentAndLeavesTheCursor)
{
    load({"one", "two", "three!"});
    ed.cursor_line = 1;
    ed.cursor_col = 2;
    select_all();
    EXPECT_TRUE(ed.selecting);
    EXPECT_EQ(ed.sel_anchor_line, 0);
    EXPECT_EQ(ed.sel_anchor_col, 0);
    EXPECT_EQ(ed.sel_end_line, 2);
    EXPECT_EQ(ed.sel_end_col, 6);
    EXPECT_EQ(ed.cursor_line, 1);
    EXPECT_EQ(ed.cursor_col, 2);
    EXPECT_STREQ(ed.status_msg, "All text selected. Press Ctrl+K to copy.");
    copy_and_wait();
    EXPECT_STREQ(ed.status_msg, "Copied 14 bytes.") << "3 + 3 + 6 bytes and 2 line breaks";
}

// Both ends are {0, 0}, so the span is 0 bytes and the copy is refused, yet the selection mode
// that select_all() turned on remains.
TEST_F(Selection, SelectAllOnOneEmptyLineCopiesNothing)
{
    load({""});
    select_all();
    copy_selection();
    EXPECT_STREQ(ed.status_msg, "No text selected to copy.");
    EXPECT_TRUE(ed.selecting);
}

// Unlike one empty line, a document with no lines has no last line to end on, so the mode stays
// off and no message appears.
TEST_F(Selection, SelectAllWithoutLinesDoesNothing)
{
    load({});
    select_all();
    EXPECT_FALSE(ed.selecting);
    EXPECT_STREQ(ed.status_msg, "");
}

} // namespace
