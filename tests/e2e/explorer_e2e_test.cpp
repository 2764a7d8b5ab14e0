/*
 * explorer_e2e_test.cpp - the file explorer sidebar as a user meets it:
 * Ctrl+N over a working directory the test builds, the tree drawn in the
 * left 30 columns, the keys and clicks that move, expand and open, and
 * what happens to the document when a file is chosen.
 *
 * The order of entries within a directory is the order the file system
 * lists them in, so the tests find entries on the screen by their text.
 */
#include "harness.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

const int text_rows = 22; /* a 24-row terminal */

std::string base_name(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

/* Row of the sidebar entry drawn as `label` (e.g. "[+] src") with its
 * first character at column `col`; -1 when there is none. */
int entry_row(const zorva_session &s, const std::string &label, int col)
{
    for (int r = 0; r < text_rows; r++)
        if (s.cells_text(r, col, (int)label.size()) == label && (col == 0 || s.cell_char(r, col - 1) == U' ' ||
                                                                 s.is_reverse(r, col - 1)))
            return r;
    return -1;
}

/* The highlighted sidebar row: reverse video from column 0 to 28 only. */
int highlighted_row(const zorva_session &s)
{
    for (int r = 0; r < text_rows; r++)
        if (s.is_reverse(r, 0))
            return r;
    return -1;
}

/* Moves the highlight from row `from` to row `to` (no scrolling). */
void move_highlight(zorva_session &s, int from, int to)
{
    if (to > from)
        s.send_key("KEY_DOWN", to - from);
    else if (from > to)
        s.send_key("KEY_UP", from - to);
}

/* Number of sidebar rows that show an entry. */
int listed_rows(const zorva_session &s)
{
    int n = 0;
    for (int r = 0; r < text_rows; r++)
        if (s.cells_text(r, 0, 29) != std::string(29, ' '))
            n++;
    return n;
}

/* The whole screen shows the sidebar, or shows it hidden: the status bar,
 * drawn last, starts at column 30 or at column 0. */
bool sidebar_drawn(const zorva_session &s)
{
    return s.cell_char(text_rows, 0) == U' ' && s.cell_char(text_rows, 30) != U' ' &&
           s.cell_char(text_rows - 1, 29) == U'\u2502';
}

bool sidebar_gone(const zorva_session &s)
{
    return s.cell_char(text_rows, 0) != U' ' && s.cell_char(0, 29) != U'\u2502';
}

/* Waits until every key sent so far has been handled: hides the sidebar
 * and shows it again, which changes nothing else. */
testing::AssertionResult settle(zorva_session &s)
{
    s.send_key("Ctrl+N");
    testing::AssertionResult hidden = s.wait_until([&] { return sidebar_gone(s); });
    if (!hidden)
        return hidden;
    s.send_key("Ctrl+N");
    return s.wait_until([&] { return sidebar_drawn(s); });
}

void show_sidebar(zorva_session &s)
{
    s.send_key("Ctrl+N");
    ASSERT_TRUE(s.wait_until([&] { return sidebar_drawn(s) && s.cells_text(0, 0, 4) == "[-] "; }));
    EXPECT_EQ(s.cells_text(0, 4, (int)base_name(s.cwd()).size()), base_name(s.cwd()));
}

} // namespace

TEST(Explorer, FirstShowListsTheExpandedRootAndEntriesAtTheirIndents)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("notes.txt", "hello notes\n"));
    ASSERT_TRUE(s.write_file("src/main.c", "int main;\n"));
    ASSERT_TRUE(s.write_file("src/lib/util.c", "x\n"));
    ASSERT_EQ(mkdir(s.path("empty").c_str(), 0755), 0);
    s.start({"notes.txt"});
    ASSERT_TRUE(s.wait_for_text(0, "hello notes"));
    show_sidebar(s);

    /* The root is highlighted on the top row; the highlight covers the
     * sidebar's entry columns only, the line is in column 29 and the text
     * starts at column 30. */
    EXPECT_EQ(s.cells_text(0, 0, 4 + (int)base_name(s.cwd()).size()), "[-] " + base_name(s.cwd()));
    EXPECT_TRUE(s.is_reverse(0, 0));
    EXPECT_TRUE(s.is_reverse(0, 28));
    EXPECT_FALSE(s.is_reverse(0, 30));
    for (int r = 0; r < text_rows; r++)
        EXPECT_EQ(s.cell_char(r, 29), U'\u2502') << "row " << r;
    EXPECT_EQ(s.cells_text(0, 30, 11), "hello notes");
    EXPECT_TRUE(s.wait_for_text(text_rows, "notes.txt - 1 lines"));
    EXPECT_EQ(s.cells_text(text_rows, 30, 9), "notes.txt");

    /* Depth 1 at column 2: directories with their mark, files after a blank. */
    EXPECT_GT(entry_row(s, "[+] src", 2), 0);
    EXPECT_GT(entry_row(s, "[+] empty", 2), 0);
    EXPECT_GT(entry_row(s, " notes.txt", 2), 0);
    EXPECT_EQ(s.row_text(4), std::string(29, ' ') + "\u2502") << "nothing below the last entry";

    /* Tab expands src: its entries at column 4, lib's at column 6. */
    int src = entry_row(s, "[+] src", 2);
    move_highlight(s, 0, src);
    s.send_key("TAB");
    ASSERT_TRUE(settle(s));
    ASSERT_TRUE(entry_row(s, "[-] src", 2) == src);
    EXPECT_EQ(highlighted_row(s), src);
    int lib = entry_row(s, "[+] lib", 4);
    int main_c = entry_row(s, " main.c", 4);
    EXPECT_GT(lib, src);
    EXPECT_GT(main_c, src);
    EXPECT_LE(std::max(lib, main_c), src + 2);

    /* KEY_RIGHT expands lib, KEY_LEFT collapses it again. */
    move_highlight(s, src, lib);
    s.send_key("KEY_RIGHT");
    ASSERT_TRUE(settle(s));
    ASSERT_TRUE(entry_row(s, " util.c", 6) == lib + 1);
    s.send_key("KEY_LEFT");
    ASSERT_TRUE(settle(s));
    ASSERT_TRUE(entry_row(s, "[+] lib", 4) == lib);
    EXPECT_EQ(entry_row(s, " util.c", 6), -1);

    /* Enter on a directory neither opens nor expands it. */
    s.send_key("ENTER");
    s.send_key("KEY_UP", lib - src);
    ASSERT_TRUE(settle(s));
    ASSERT_TRUE(highlighted_row(s) == src);
    EXPECT_EQ(entry_row(s, "[+] lib", 4), lib);
    EXPECT_EQ(s.cells_text(0, 30, 11), "hello notes");

    /* An empty directory expands to nothing. */
    int empty = entry_row(s, "[+] empty", 2);
    int listed = listed_rows(s);
    move_highlight(s, src, empty);
    s.send_key("TAB");
    ASSERT_TRUE(settle(s));
    ASSERT_TRUE(entry_row(s, "[-] empty", 2) == empty);
    ASSERT_TRUE(settle(s));
    EXPECT_EQ(listed_rows(s), listed) << "nothing is listed below an empty directory";

    /* Tab on src collapses its whole subtree. */
    move_highlight(s, empty, src);
    s.send_key("TAB");
    ASSERT_TRUE(settle(s));
    ASSERT_TRUE(entry_row(s, "[+] src", 2) == src);
    EXPECT_EQ(entry_row(s, "[+] lib", 4), -1);
}

TEST(Explorer, DeepEntriesStopIndentingAtColumn20AndLongNamesAreCutAtColumn28)
{
    zorva_session s;
    const std::string deep = "a/b/c/d/e/f/g/h/i/j/k";
    ASSERT_TRUE(s.write_file(deep + "/leaf.txt", ""));
    const std::string long_name = "a_name_far_too_long_for_the_sidebar.txt";
    ASSERT_TRUE(s.write_file("a/" + long_name, ""));
    s.start();
    show_sidebar(s);

    /* Expand a, b, ... k: each is the first directory below the last. */
    int row = entry_row(s, "[+] a", 2);
    ASSERT_GT(row, 0);
    move_highlight(s, 0, row);
    for (int depth = 1; depth <= 11; depth++) {
        std::string name(1, (char)('a' + depth - 1));
        int col = std::min(2 * depth, 20);
        ASSERT_TRUE(settle(s));
    ASSERT_TRUE(highlighted_row(s) == row && entry_row(s, "[+] " + name, col) == row)
            << "directory " << name << " at column " << col;
        s.send_key("TAB");
        ASSERT_TRUE(settle(s));
    ASSERT_TRUE(entry_row(s, "[-] " + name, col) == row);
        if (depth < 11) {
            std::string next(1, (char)('a' + depth));
            int next_row = entry_row(s, "[+] " + next, std::min(2 * depth + 2, 20));
            ASSERT_GT(next_row, row);
            move_highlight(s, row, next_row);
            row = next_row;
        }
    }
    EXPECT_EQ(entry_row(s, "[-] j", 20), row - 1) << "depth 10 at column 20";
    EXPECT_EQ(entry_row(s, " leaf.txt", 20), row + 1) << "depth 12 still at column 20";

    /* The long name at depth 2 starts at column 4 and is cut at column 28. */
    int long_row = s.find_text("a_name_far").row;
    ASSERT_GE(long_row, 0);
    EXPECT_EQ(s.cells_text(long_row, 4, 25), (" " + long_name).substr(0, 25));
    EXPECT_EQ(s.cell_char(long_row, 29), U'\u2502');
    EXPECT_EQ(s.cell_char(long_row, 30), U' ');
}

TEST(Explorer, ArrowsScrollByOneRowAndPageKeysStopAtTheEnds)
{
    zorva_session s;
    for (int i = 0; i < 30; i++)
        ASSERT_TRUE(s.write_file("f" + std::to_string(100 + i), ""));
    s.start();
    show_sidebar(s); /* 31 entries on 22 rows */

    s.send_key("KEY_DOWN", text_rows - 1);
    ASSERT_TRUE(settle(s));
    ASSERT_TRUE(highlighted_row(s) == text_rows - 1);
    std::string second_row = s.cells_text(1, 0, 29);
    std::string bottom_row = s.cells_text(text_rows - 1, 0, 29);
    s.send_key("KEY_DOWN");
    ASSERT_TRUE(settle(s));
    EXPECT_EQ(s.cells_text(0, 0, 29), second_row) << "one past the bottom row scrolls the list by one";
    EXPECT_EQ(s.cells_text(text_rows - 2, 0, 29), bottom_row);
    EXPECT_EQ(highlighted_row(s), text_rows - 1);

    /* Page down near the end stops on the last entry, at the bottom. */
    s.send_key("KEY_NPAGE");
    ASSERT_TRUE(settle(s));
    std::string last_page_top = s.cells_text(0, 0, 29);
    EXPECT_EQ(highlighted_row(s), text_rows - 1);
    s.send_key("KEY_NPAGE");
    s.send_key("KEY_DOWN");
    ASSERT_TRUE(settle(s));
    EXPECT_EQ(highlighted_row(s), text_rows - 1);
    EXPECT_EQ(s.cells_text(0, 0, 29), last_page_top);

    /* Page up moves the highlight a screen up, then stops on the root. */
    s.send_key("KEY_PPAGE");
    ASSERT_TRUE(settle(s));
    ASSERT_TRUE(highlighted_row(s) == 0);
    EXPECT_NE(s.cells_text(0, 0, 4), "[-] ");
    s.send_key("KEY_PPAGE");
    ASSERT_TRUE(settle(s));
    EXPECT_EQ(s.cells_text(0, 0, 4), "[-] ");
    EXPECT_EQ(highlighted_row(s), 0);
}

TEST(Explorer, HidingAndShowingKeepsTheTreeAsItWasWithoutReadingTheDisk)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("src/x.c", ""));
    ASSERT_TRUE(s.write_file("src/y.c", ""));
    ASSERT_TRUE(s.write_file("top.txt", "top text\n"));
    s.start({"top.txt"});
    show_sidebar(s);
    int src = entry_row(s, "[+] src", 2);
    move_highlight(s, 0, src);
    s.send_key("TAB");
    s.send_key("KEY_DOWN");
    ASSERT_TRUE(settle(s));
    ASSERT_TRUE(highlighted_row(s) == src + 1 && entry_row(s, "[-] src", 2) == src);
    std::vector<std::string> before;
    for (int r = 0; r < text_rows; r++)
        before.push_back(s.cells_text(r, 0, 30));

    ASSERT_TRUE(s.write_file("src/made_later.c", ""));
    s.send_key("Ctrl+N");
    ASSERT_TRUE(s.wait_until([&] { return sidebar_gone(s); }));
    EXPECT_EQ(s.cells_text(0, 0, 8), "top text") << "hidden: the text starts at column 0";
    EXPECT_EQ(s.cells_text(text_rows, 0, 7), "top.txt");
    s.send_key("Ctrl+N");
    ASSERT_TRUE(s.wait_until([&] { return sidebar_drawn(s); }));
    EXPECT_EQ(s.cells_text(0, 30, 8), "top text");
    for (int r = 0; r < text_rows; r++)
        EXPECT_EQ(s.cells_text(r, 0, 30), before[r]) << "row " << r;
    EXPECT_EQ(highlighted_row(s), src + 1);
    EXPECT_FALSE(s.screen_contains("made_later")) << "the tree is not read again";
}

TEST(Explorer, EnterAndAClickOpenAFileAndHideTheSidebar)
{
    zorva_session s;
    std::string long_text;
    for (int i = 1; i <= 60; i++)
        long_text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(s.write_file("long.txt", long_text));
    ASSERT_TRUE(s.write_file("one.txt", "just one\n"));
    ASSERT_TRUE(s.write_file("dir/two.txt", "second file\n"));
    s.start({"long.txt"});
    ASSERT_TRUE(s.wait_for_text(0, "line 1"));
    s.send_key("KEY_NPAGE", 2); /* cursor and view deep into long.txt */
    ASSERT_TRUE(s.wait_until([&] { return s.cursor().row > 0; }));

    show_sidebar(s);
    int one = entry_row(s, " one.txt", 2);
    ASSERT_GT(one, 0);
    move_highlight(s, 0, one);
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_until([&] { return sidebar_gone(s) && s.cells_text(0, 0, 8) == "just one"; }))
        << "the file is shown and the sidebar hidden";
    EXPECT_TRUE(s.wait_for_text(text_rows, "one.txt - 1 lines"));
    EXPECT_TRUE(s.wait_for_cursor(0, 0)) << "cursor brought into the new document";

    /* Shown again as it was; a click on a directory expands it, a click on
     * a file opens it. */
    s.send_key("Ctrl+N");
    ASSERT_TRUE(s.wait_until([&] { return sidebar_drawn(s); }));
    int dir = entry_row(s, "[+] dir", 2);
    ASSERT_GT(dir, 0);
    EXPECT_EQ(highlighted_row(s), one);
    s.mouse_press(dir, 5);
    ASSERT_TRUE(s.wait_until([&] { return entry_row(s, " two.txt", 4) == dir + 1; }));
    s.mouse_release(dir, 5);
    ASSERT_TRUE(settle(s));
    ASSERT_TRUE(entry_row(s, " two.txt", 4) == dir + 1);
    s.click(dir + 1, 10);
    ASSERT_TRUE(s.wait_until([&] { return sidebar_gone(s) && s.cells_text(0, 0, 11) == "second file"; }));
    EXPECT_TRUE(s.wait_for_text(text_rows, " - 1 lines"));

    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Explorer, AnEntryThatCannotBeOpenedIsReportedAndTheDocumentStays)
{
    zorva_session s;
    ASSERT_EQ(symlink("loop_b", s.path("loop_a").c_str()), 0);
    ASSERT_EQ(symlink("loop_a", s.path("loop_b").c_str()), 0);
    ASSERT_TRUE(s.write_file("kept.txt", "kept text\n"));
    s.start({"kept.txt"});
    show_sidebar(s);
    int loop = entry_row(s, " loop_a", 2);
    ASSERT_GT(loop, 0) << "a path that cannot be examined is listed as a file";
    move_highlight(s, 0, loop);
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_text(text_rows + 1, "Error opening file '" + s.cwd().substr(0, 10)));
    EXPECT_TRUE(s.running());
    EXPECT_EQ(s.cells_text(0, 30, 9), "kept text");
    EXPECT_EQ(highlighted_row(s), loop) << "the sidebar stays for another choice";
    EXPECT_TRUE(s.wait_for_text(text_rows, "kept.txt - 1 lines"));

    s.send_key("Ctrl+N");
    ASSERT_TRUE(s.wait_until([&] { return sidebar_gone(s); }));
    EXPECT_EQ(s.cells_text(0, 0, 9), "kept text");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Explorer, ControlBytesInNamesAreShownNotSentToTheTerminal)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("bad\x1b[2Jname", ""));
    ASSERT_TRUE(s.write_file("z.txt", "text\n"));
    s.start({"z.txt"});
    show_sidebar(s);
    term_pos at = s.find_text("[2Jname");
    ASSERT_GE(at.row, 0) << "the name after the escape byte is drawn as text";
    EXPECT_EQ(s.cells_text(at.row, at.col - 4, 3), "bad");
    EXPECT_NE(s.cell_char(at.row, at.col - 1), U'\x1b');
    EXPECT_EQ(s.cells_text(0, 0, 4), "[-] ") << "the screen was not cleared";
    EXPECT_EQ(s.cells_text(0, 30, 4), "text");
}

TEST(Explorer, UnsavedChangesAreOnlyDroppedWhenTheSameFileIsChosenTwiceInARow)
{
    const std::string warning = "WARNING! File has unsaved changes. Open it again t"; /* cut at 50 columns */
    zorva_session s;
    ASSERT_TRUE(s.write_file("a.txt", "alpha\n"));
    ASSERT_TRUE(s.write_file("b.txt", "beta\n"));
    s.start({"a.txt"});
    ASSERT_TRUE(s.wait_for_text(0, "alpha"));
    s.type("X");
    ASSERT_TRUE(s.wait_for_text(text_rows, "(modified)"));
    show_sidebar(s);
    int b = entry_row(s, " b.txt", 2);
    ASSERT_GT(b, 0);

    /* A click on the file only warns: the document and the sidebar stay. */
    ASSERT_FALSE(s.screen_contains("WARNING!"));
    s.mouse_press(b, 4);
    ASSERT_TRUE(s.wait_for_text(text_rows + 1, warning));
    s.mouse_release(b, 4);
    EXPECT_EQ(s.cells_text(0, 30, 6), "Xalpha");
    EXPECT_EQ(highlighted_row(s), b);

    /* Anything in between arms the warning again: moving away and back,
     * typing into the document, hiding and showing the sidebar. */
    s.send_key("KEY_UP");
    s.send_key("KEY_DOWN");
    s.send_key("ENTER");
    s.type("Y");
    ASSERT_TRUE(s.wait_until([&] { return s.cells_text(0, 30, 7) == "XYalpha"; }));
    s.send_key("ENTER");
    ASSERT_TRUE(settle(s));
    s.send_key("ENTER");
    ASSERT_TRUE(settle(s));
    EXPECT_EQ(s.cells_text(0, 30, 7), "XYalpha") << "each of these Enters only warned";
    EXPECT_EQ(highlighted_row(s), b);

    /* So does a key that changes nothing, such as an unbound function key:
     * the letter typed last lands in a.txt, not in b.txt. */
    s.send_key("ENTER");
    s.send_key("KEY_F5");
    s.send_key("ENTER");
    s.type("Z");
    ASSERT_TRUE(s.wait_until([&] { return s.cells_text(0, 30, 8) == "XYZalpha"; }));
    EXPECT_TRUE(sidebar_drawn(s));

    /* Enter right after the warning opens the file. */
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_text(text_rows + 1, warning));
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_until([&] { return sidebar_gone(s) && s.cells_text(0, 0, 4) == "beta"; }));
    EXPECT_EQ(s.read_file("a.txt"), "alpha\n") << "nothing was saved";

    /* The history of a.txt is gone: undo cannot bring its text under b.txt. */
    s.send_key("Ctrl+Z");
    s.send_key("Ctrl+N");
    ASSERT_TRUE(s.wait_until([&] { return sidebar_drawn(s); }));
    EXPECT_EQ(s.cells_text(0, 30, 4), "beta");
    EXPECT_FALSE(s.screen_contains("alpha"));
}

TEST(Explorer, ASecondClickOnTheSameFileOpensItDespiteUnsavedChanges)
{
    const std::string warning = "WARNING! File has unsaved changes. Open it again t";
    zorva_session s;
    ASSERT_TRUE(s.write_file("a.txt", "alpha\n"));
    ASSERT_TRUE(s.write_file("b.txt", "beta\n"));
    ASSERT_TRUE(s.write_file("c.txt", "gamma\n"));
    s.start({"a.txt"});
    ASSERT_TRUE(s.wait_for_text(0, "alpha"));
    s.type("X");
    ASSERT_TRUE(s.wait_for_text(text_rows, "(modified)"));
    show_sidebar(s);
    int b = entry_row(s, " b.txt", 2);
    int c = entry_row(s, " c.txt", 2);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);

    /* One click as a person makes it: the press, and a moment later the
     * release, each read on its own (events that arrive together may be
     * merged into a double click, which the sidebar does not answer). */
    auto click = [&](int row) {
        s.mouse_press(row, 4);
        usleep(150 * 1000);
        s.mouse_release(row, 4);
        usleep(150 * 1000);
    };

    /* A click on b warns; a click on another file then warns for that
     * file instead of opening it. */
    click(b);
    ASSERT_TRUE(s.wait_for_text(text_rows + 1, warning));
    click(c);
    ASSERT_TRUE(s.wait_until([&] { return highlighted_row(s) == c; }));
    s.type("Y");
    ASSERT_TRUE(s.wait_until([&] { return s.cells_text(0, 30, 7) == "XYalpha"; }));
    EXPECT_TRUE(sidebar_drawn(s));

    /* Two clicks in a row on c: the first warns, the release between them
     * is part of the first, and the second opens the file. */
    click(c);
    ASSERT_TRUE(s.wait_for_text(text_rows + 1, warning));
    click(c);
    ASSERT_TRUE(s.wait_until([&] { return sidebar_gone(s) && s.cells_text(0, 0, 5) == "gamma"; }));
    EXPECT_EQ(s.read_file("a.txt"), "alpha\n");
}

TEST(Explorer, FoldersLinkingToEachOtherOpenAtOnceAndAFolderIsNotReadTwice)
{
    /* Ten folders, each holding links to all ten: a tree without end. */
    zorva_session s;
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(mkdir(s.path("w" + std::to_string(i)).c_str(), 0755), 0);
    for (int i = 0; i < 10; i++)
        for (int j = 0; j < 10; j++)
            ASSERT_EQ(symlink(("../w" + std::to_string(j)).c_str(),
                              s.path("w" + std::to_string(i) + "/l" + std::to_string(j)).c_str()),
                      0);
    s.start();
    show_sidebar(s);
    ASSERT_TRUE(s.wait_until([&] { return listed_rows(s) == 11; })) << "the root and its ten folders";

    int w0 = entry_row(s, "[+] w0", 2);
    ASSERT_GE(w0, 0);
    move_highlight(s, 0, w0);
    s.send_key("TAB");
    ASSERT_TRUE(s.wait_until([&] { return entry_row(s, "[-] w0", 2) == w0 && listed_rows(s) == 21; }));

    /* w0/l0 is w0 again: shown as a folder, opened, with nothing below. */
    int l0 = entry_row(s, "[+] l0", 4);
    ASSERT_GT(l0, w0);
    move_highlight(s, w0, l0);
    s.send_key("TAB");
    ASSERT_TRUE(s.wait_until([&] { return entry_row(s, "[-] l0", 4) == l0; }));
    EXPECT_EQ(listed_rows(s), 21);
    EXPECT_EQ(s.cells_text(l0 + 1, 0, 6), l0 + 1 < 21 ? "    [+" : "      ") << "no entry one level deeper";
}
