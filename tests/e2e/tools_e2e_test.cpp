/*
 * tools_e2e_test.cpp - search, selection and copy, and the context menu,
 * driven through keys and mouse events in a real terminal.
 */
#include "harness.h"

#include <string>
#include <sys/stat.h>

namespace {

const int message_row = 23; /* 24-row terminal: text rows 0-21, status 22 */
/* Backgrounds of the default colours: selected text on blue, search
 * matches on yellow. */
const int selection_bg = 4;
const int match_bg = 3;

/* Bytes of a base64 text; "<bad>" when it is not valid base64. */
std::string base64_decode(const std::string &in)
{
    // A character's place in this string is its six-bit value: 'A' is 0, 'a' is 26, '/' is 63. The
    // padding sign '=' is left out on purpose, so find() gives npos for it and the loop has to
    // deal with it first.
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Base64 comes in groups of four characters, so the loop below may read in[i + k] without a
    // bounds check once this holds. Empty input passes and decodes to an empty string.
    if (in.size() % 4 != 0)
        return "<bad>";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; k++) {
            char c = in[i + k];
            size_t d = digits.find(c);
            // Padding counts only in the last two places of the last group. "YQ==" gives 24 and
            // 16, then two pads taken as 0: v is 0x610000, and with pad at 2 just the top byte
            // comes out, "a".
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                pad++;
                d = 0;
            } else if (d == std::string::npos || pad) {
                // Reached for a character outside the alphabet, for '=' in a wrong place, and for
                // a digit that follows padding in the same group, as in "YQ=x".
                return "<bad>";
            }
            // Four characters of six bits fill the low 24 bits of v, which are then cut into three
            // bytes from the top. Padding is shifted in as zeros so that the bytes before it keep
            // their places.
            v = v << 6 | static_cast<unsigned>(d);
        }
        out += static_cast<char>(v >> 16 & 0xff);
        if (pad < 2)
            out += static_cast<char>(v >> 8 & 0xff);
        if (pad < 1)
            out += static_cast<char>(v & 0xff);
    }
    return out;
}

/* The bytes of every OSC 52 clipboard write in `raw`, in order. */
std::vector<std::string> osc52_writes(const std::string &raw)
{
    std::vector<std::string> writes;
    const std::string head = "\033]52;c;";
    for (size_t at = raw.find(head); at != std::string::npos; at = raw.find(head, at + 1)) {
        size_t end = raw.find('\a', at);
        // A write whose closing BEL has not been read yet is left out, not reported as damaged.
        // Callers therefore go on reading the terminal for a moment before they look at the
        // output.
        if (end == std::string::npos)
            break;
        // The payload lies between the 7-byte head and the BEL. With the head at 10 and the BEL at
        // 25 it starts at 17 and is 25 - 10 - 7 = 8 characters long.
        writes.push_back(base64_decode(raw.substr(at + head.size(), end - at - head.size())));
    }
    return writes;
}

/* Starts the editor on a file holding `text`. */
void open_with(zorva_session &s, const std::string &text, const launch_options &opt = {})
{
    s.write_file("doc.txt", text);
    s.start({"doc.txt"}, opt);
    // Keys sent by a test must not arrive before the document is open, and the file name in the
    // message bar is the sign for that. ASSERT_TRUE returns without a value when it fails, which
    // is why the helpers that use it return void.
    ASSERT_TRUE(s.wait_for_text(message_row, "doc.txt"));
}

// Waits for the prompt before typing, since the text would otherwise go into the document as
// ordinary keys. It does not wait for the result: the caller does that with the message it
// expects.
void search_for(zorva_session &s, const std::string &text)
{
    s.send_key("Ctrl+F");
    ASSERT_TRUE(s.wait_for_text(message_row, "Search (Use arrows to navigate, ESC to cancel):"));
    s.type(text);
    s.send_key("ENTER");
}

} // namespace

/* ---- search ----------------------------------------------------------- */

TEST(Search, RepeatedSearchesMoveThroughOccurrencesAndWrapAround)
{
    zorva_session s;
    open_with(s, "first foo\nno match here\n  foofoo\nlast line\n");
    s.send_key("KEY_DOWN");
    ASSERT_TRUE(s.wait_for_cursor(1, 0));

    struct step {
        const char *message;
        int row, col;
    };
    // Messages count lines and columns from 1, the screen from 0, so "3:6" is the cell (2, 5). The
    // two halves of "foofoo" are separate stops, and the fourth step shows that the cycle begins
    // again after the wrap.
    const step steps[] = {
        {"Found 'foo' at 3:3", 2, 2},
        {"Found 'foo' at 3:6", 2, 5},
        {"Found 'foo' at 1:7", 0, 6}, /* past the last line, on from line 1 */
        {"Found 'foo' at 3:3", 2, 2},
    };
    for (const step &st : steps) {
        SCOPED_TRACE(st.message);
        search_for(s, "foo");
        // Neighbouring steps expect different messages, so one left over from the step before
        // cannot satisfy this wait.
        ASSERT_TRUE(s.wait_for_row(message_row, st.message));
        EXPECT_TRUE(s.wait_for_cursor(st.row, st.col));
    }
}

TEST(Search, OccurrenceBeforeTheCursorOnItsLineIsFoundLast)
{
    zorva_session s;
    open_with(s, "key  x\nother\n");
    s.send_key("KEY_END");
    ASSERT_TRUE(s.wait_for_cursor(0, 6));
    search_for(s, "key");
    ASSERT_TRUE(s.wait_for_row(message_row, "Found 'key' at 1:1"));
    EXPECT_TRUE(s.wait_for_cursor(0, 0));
}

TEST(Search, NoOccurrenceLeavesTheCursorAndCancelClearsTheMessage)
{
    zorva_session s;
    open_with(s, "alpha\nbeta\n");
    s.send_key("KEY_DOWN");
    s.send_key("KEY_RIGHT", 2);
    ASSERT_TRUE(s.wait_for_cursor(1, 2));
    search_for(s, "zzz");
    ASSERT_TRUE(s.wait_for_row(message_row, "No more matches for 'zzz'"));
    // Compared at once, without waiting: the message has been shown by now, and the cursor must
    // still be where the arrow keys left it.
    EXPECT_EQ(s.cursor(), (term_pos{1, 2}));

    s.send_key("Ctrl+F");
    ASSERT_TRUE(s.wait_for_text(message_row, "Search (Use arrows"));
    s.send_key("ESC");
    ASSERT_TRUE(s.wait_for_row(message_row, ""));
    EXPECT_EQ(s.cursor(), (term_pos{1, 2}));
}

TEST(Search, OccurrencesAreColouredUntilAnotherKey)
{
    zorva_session s;
    // The .c name matters: matches are coloured in this file, while the same kind of text in
    // doc.txt gets no match colour, as a later test checks.
    s.write_file("a.c", "int foo = foo + 1;\nint bar;\n");
    s.start({"a.c"});
    ASSERT_TRUE(s.wait_for_text(message_row, "a.c"));
    search_for(s, "foo");
    ASSERT_TRUE(s.wait_for_row(message_row, "Found 'foo' at 1:5"));
    // In "int foo = foo + 1;" the two occurrences cover columns 4 to 6 and 10 to 12. The first and
    // last cell of both are checked, then the blanks at 3 and 7 on either side of the first one.
    auto coloured = [&](int col) { return s.bg_index(0, col) == match_bg; };
    EXPECT_TRUE(s.wait_until([&] { return coloured(4) && coloured(6) && coloured(10) && coloured(12); }));
    EXPECT_FALSE(coloured(3));
    EXPECT_FALSE(coloured(7));
    EXPECT_FALSE(s.bg_index(1, 4) == match_bg);

    s.send_key("KEY_DOWN"); /* keeps the colouring */
    ASSERT_TRUE(s.wait_for_cursor(1, 4));
    EXPECT_TRUE(coloured(4));
    s.send_key("KEY_LEFT"); /* ends it */
    EXPECT_TRUE(s.wait_until([&] { return !coloured(4) && !coloured(10); }));
}

TEST(Search, LinesScrolledInWhileTheColouringStaysOnAreDrawnPlainUntilTheNextSearch)
{
    zorva_session s;
    std::string text = "ab\n";
    for (int i = 0; i < 21; i++)
        text += "x\n";
    text += "ab\n";
    s.write_file("m.c", text);
    s.start({"m.c"});
    ASSERT_TRUE(s.wait_for_text(message_row, "m.c"));
    search_for(s, "ab");
    ASSERT_TRUE(s.wait_for_row(message_row, "Found 'ab' at 1:1"));
    ASSERT_TRUE(s.wait_until([&] { return s.bg_index(0, 0) == match_bg; }));

    s.send_key("KEY_DOWN", 22); /* line 23 scrolls in at the last text row */
    /* The cursor reaches the last row one key before the view scrolls:
     * wait for the scrolled picture itself. */
    ASSERT_TRUE(s.wait_until([&] {
        // Both signs are needed: the text shows that the view has scrolled, and "23/23" in the
        // status bar shows that the last Down key was handled.
        return s.cells_text(21, 0, 2) == "ab" && s.row_text(message_row - 1).find("23/23") != std::string::npos;
    }));
    ASSERT_TRUE(s.wait_for_cursor(21, 0));
    EXPECT_NE(s.bg_index(21, 0), match_bg) << "line 23 was off screen at the search: no marks";
    EXPECT_NE(s.bg_index(21, 1), match_bg);

    search_for(s, "ab");
    ASSERT_TRUE(s.wait_for_row(message_row, "Found 'ab' at 23:1"));
    EXPECT_TRUE(s.wait_until([&] { return s.bg_index(21, 0) == match_bg && s.bg_index(21, 1) == match_bg; }))
        << "the next search marks it";
}

TEST(Search, WithoutALanguageOccurrencesAreFoundButNotColoured)
{
    zorva_session s;
    open_with(s, "int foo = foo;\n");
    search_for(s, "foo");
    ASSERT_TRUE(s.wait_for_row(message_row, "Found 'foo' at 1:5"));
    ASSERT_TRUE(s.wait_for_cursor(0, 4));
    // These are the columns that do take the match colour in a .c file: the first and last letter
    // of the first occurrence and the first letter of the second.
    for (int col : {4, 6, 10})
        EXPECT_NE(s.bg_index(0, col), match_bg) << "column " << col;
}

TEST(Search, ALongSearchShowsProgressAndCtrlCCancelsItKeepingTheKeysTypedMeanwhile)
{
    /* Every line holds an "e" with a combining accent after it: the byte
     * scan finds one on each line, and each is then turned down as half
     * of a character, so the search walks the lines one by one for a
     * second or more. */
    zorva_session s;
    // Four bytes a line, about 16 MB in all. The size is what makes the search outlast the 0.3 s
    // after which progress is shown; a much shorter text could end before the test sees it.
    std::string text;
    for (int i = 0; i < 4000000; i++)
        text += "e\xcc\x81\n";
    open_with(s, text);
    s.send_key("KEY_DOWN");
    ASSERT_TRUE(s.wait_for_cursor(1, 0));
    search_for(s, "e");
    ASSERT_TRUE(s.wait_for_text(message_row, "Searching... ")) << "a search longer than 0.3 s shows its progress";
    EXPECT_NE(s.row_text(message_row).find("%"), std::string::npos) << s.row_text(message_row);
    // Sent ahead of the Ctrl+C, so the editor meets these keys first while it looks for a cancel.
    // They must be kept, not thrown away: the cursor goes from row 1 to row 3 after the search has
    // stopped.
    s.send_key("KEY_DOWN", 2); /* typed while it runs: kept for afterwards */
    s.send_key("Ctrl+C");
    ASSERT_TRUE(s.wait_for_row(message_row, "Search cancelled."));
    EXPECT_TRUE(s.wait_for_cursor(3, 0)) << "the cursor stays, then the two kept Down keys move it";

    /* The Ctrl+C was used up: the editor still runs, and a search that
     * ends reports as usual. */
    s.send_key("KEY_UP");
    ASSERT_TRUE(s.wait_for_cursor(2, 0));
    EXPECT_TRUE(s.running());
}

TEST(Search, ColouringTheScreenOfAFarOccurrenceShowsProgressAndCtrlCCancelsIt)
{
    /* The occurrence is on the last line: the scan finds it at once, but
     * its screen is coloured from the block comments followed down from
     * the top, and here every line opens or closes one behind a row of
     * strings, so that following them takes most of a second, or more. */
    zorva_session s;
    std::string text;
    // Twenty quote characters are ten empty strings, which have to be stepped over before the
    // comment mark behind them can be recognised.
    const std::string strings(20, '"');
    for (int i = 0; i < 2500000; i++)
        text += strings + "/*\n*/" + strings + "\n";
    text += "zfar\n";
    s.write_file("far.c", text);
    s.start({"far.c"});
    ASSERT_TRUE(s.wait_for_text(message_row, "far.c", 60000)); /* 115 MB, slow under the sanitizers */
    s.send_key("KEY_DOWN");
    ASSERT_TRUE(s.wait_for_cursor(1, 0));
    search_for(s, "zfar");
    ASSERT_TRUE(s.wait_for_text(message_row, "Searching... ")) << "shown after 0.3 s";
    s.send_key("Ctrl+C");
    ASSERT_TRUE(s.wait_for_row(message_row, "Search cancelled."));
    EXPECT_TRUE(s.wait_for_cursor(1, 0)) << "the cursor stays where it was";
    EXPECT_TRUE(s.running()) << "the Ctrl+C was used up";

    /* Searched again, it goes on to the occurrence. */
    search_for(s, "zfar");
    // This time the colouring is left to run to its end, hence the long limit.
    ASSERT_TRUE(s.wait_for_row(message_row, "Found 'zfar' at 5000001:1", 60000));
}

/* ---- selection and copy ------------------------------------------------ */

TEST(Selection, SelectedBytesAreDrawnInTheSelectionColours)
{
    // The lists of cells pin down both ends of the selection: the cell at its start is coloured
    // and the one at its end is not.
    struct draw_case {
        const char *name;
        std::vector<const char *> before, after; /* keys before and after Ctrl+K */
        std::vector<term_pos> selected, plain;
    };
    // In the first case the selection runs from (0, 2) up to (1, 0): "alpha beta" is coloured to
    // its last cell, column 9, and nothing on row 1. In the second the cursor goes up from (1, 3)
    // to (0, 3), so the starting cell (1, 3) becomes the end and stays plain.
    const draw_case cases[] = {
        {"downwards, ending at column 0",
         {"KEY_RIGHT", "KEY_RIGHT"},
         {"KEY_DOWN", "KEY_HOME"},
         {{0, 2}, {0, 5}, {0, 9}},
         {{0, 0}, {0, 1}, {1, 0}, {1, 4}}},
        {"upwards",
         {"KEY_DOWN", "KEY_RIGHT", "KEY_RIGHT", "KEY_RIGHT"},
         {"KEY_UP"},
         {{0, 3}, {0, 9}, {1, 0}, {1, 2}},
         {{0, 0}, {0, 2}, {1, 3}, {1, 4}, {2, 0}}},
    };
    for (const draw_case &c : cases) {
        SCOPED_TRACE(c.name);
        zorva_session s;
        open_with(s, "alpha beta\ngamma\ndelta\n");
        for (const char *k : c.before)
            s.send_key(k);
        s.send_key("Ctrl+K");
        ASSERT_TRUE(s.wait_for_text(message_row, "Selection mode active."));
        for (const char *k : c.after)
            s.send_key(k);
        /* Both sets at once: the keys after Ctrl+K may still be on their
         * way when the selected cells first show. */
        EXPECT_TRUE(s.wait_until([&] {
            for (term_pos p : c.selected)
                if (s.bg_index(p.row, p.col) != selection_bg)
                    return false;
            for (term_pos p : c.plain)
                if (s.bg_index(p.row, p.col) == selection_bg)
                    return false;
            return true;
        }));
        // The wait above answers just yes or no, so the plain cells are gone through again to name
        // the one that is wrong.
        for (term_pos p : c.plain)
            EXPECT_NE(s.bg_index(p.row, p.col), selection_bg) << "cell " << p.row << "," << p.col;
    }
}

TEST(Copy, CtrlKTwiceWithoutMovingCopiesNothingAndKeepsSelecting)
{
    zorva_session s;
    open_with(s, "some text\n");
    // Taken before the first Ctrl+K, so that the final comparison also covers the press that
    // copied nothing: a write sent by it would appear as an extra entry before "some".
    size_t mark = s.raw_mark();
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_row(message_row,
                               "Selection mode active. Move cursor to select, press Ctrl+K to copy."));
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_row(message_row, "No text selected to copy."));
    /* Still selecting: moving and copying again copies. */
    s.send_key("KEY_RIGHT", 4);
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_row(message_row, "Copied 4 bytes."));
    // The message does not prove that the clipboard bytes have been read too, so the test takes in
    // output a little longer. This also gives a second, unwanted write time to show up.
    s.pump(50);
    EXPECT_EQ(osc52_writes(s.raw_since(mark)), std::vector<std::string>{"some"});
}

TEST(Copy, KeyboardSelectionsReachTheTerminalClipboardExactly)
{
    struct copy_case {
        const char *name;
        std::vector<const char *> keys; /* after Ctrl+K at the start cursor */
        int start_down, start_right;
        std::string bytes;
    };
    // The byte 0xE9 stands alone, which is not valid UTF-8, so these cases show that the bytes are
    // copied as they are in the file. In the last case two Right keys pass "a" and the tab,
    // however many cells the tab fills.
    const copy_case cases[] = {
        {"downwards to column 0", {"KEY_DOWN", "KEY_DOWN"}, 0, 0, "a\tb c\n\xe9t\xe9\n"},
        {"upwards gives the same text", {"KEY_UP", "KEY_UP"}, 2, 0, "a\tb c\n\xe9t\xe9\n"},
        {"to the end of the document", {"KEY_DOWN", "KEY_DOWN", "KEY_END"}, 0, 2, "b c\n\xe9t\xe9\nlast"},
    };
    for (const copy_case &c : cases) {
        SCOPED_TRACE(c.name);
        zorva_session s;
        open_with(s, "a\tb c\n\xe9t\xe9\nlast\n");
        // Both counts may be 0, in which case no key may be sent.
        s.send_key("KEY_DOWN", c.start_down);
        s.send_key("KEY_RIGHT", c.start_right);
        s.send_key("Ctrl+K");
        ASSERT_TRUE(s.wait_for_text(message_row, "Selection mode active."));
        for (const char *k : c.keys)
            s.send_key(k);
        size_t mark = s.raw_mark();
        s.send_key("Ctrl+K");
        ASSERT_TRUE(s.wait_for_row(message_row, "Copied " + std::to_string(c.bytes.size()) + " bytes."));
        s.pump(50);
        EXPECT_EQ(osc52_writes(s.raw_since(mark)), std::vector<std::string>{c.bytes});
    }
}

TEST(Copy, SelectAllCopiesEveryLineWithLineBreaksBetween)
{
    zorva_session s;
    open_with(s, "one\n\ttwo\n\nfour\n");
    size_t mark = s.raw_mark();
    s.send_key("Ctrl+A");
    ASSERT_TRUE(s.wait_for_row(message_row, "All text selected. Press Ctrl+K to copy."));
    s.send_key("Ctrl+K");
    // The file has 15 bytes. The line break that ends the last line is not part of the selection,
    // which leaves 14; the tab and the empty line are kept.
    ASSERT_TRUE(s.wait_for_row(message_row, "Copied 14 bytes."));
    s.pump(50);
    EXPECT_EQ(osc52_writes(s.raw_since(mark)), std::vector<std::string>{"one\n\ttwo\n\nfour"});
}

TEST(Copy, MouseDragSelectsInBothDirections)
{
    struct drag_case {
        const char *name;
        term_pos from, to;
        std::string bytes;
    };
    // Both ends are places between characters, the later one exclusive: from (0, 2) to (1, 3)
    // gives "rst", a line break and "sec", 7 bytes. Starting at (0, 5), behind the last letter of
    // "first", the copy begins with the line break.
    const drag_case cases[] = {
        {"forwards over two lines", {0, 2}, {1, 3}, "rst\nsec"},
        {"backwards over two lines", {1, 3}, {0, 2}, "rst\nsec"},
        {"ending at column 0", {0, 5}, {2, 0}, "\nsecond\n"},
    };
    for (const drag_case &c : cases) {
        SCOPED_TRACE(c.name);
        zorva_session s;
        open_with(s, "first\nsecond\nthird\n");
        s.mouse_press(c.from.row, c.from.col);
        // Waiting for the press to be handled first makes sure that the drag starts from this
        // cell.
        ASSERT_TRUE(s.wait_for_cursor(c.from.row, c.from.col));
        s.mouse_drag(c.to.row, c.to.col);
        ASSERT_TRUE(s.wait_for_cursor(c.to.row, c.to.col));
        s.mouse_release(c.to.row, c.to.col);
        size_t mark = s.raw_mark();
        s.send_key("Ctrl+K");
        ASSERT_TRUE(s.wait_for_row(message_row, "Copied " + std::to_string(c.bytes.size()) + " bytes."));
        s.pump(50);
        EXPECT_EQ(osc52_writes(s.raw_since(mark)), std::vector<std::string>{c.bytes});
    }
}

TEST(Copy, StandInClipboardProgramsReceiveTheExactBytes)
{
    zorva_session s;
    std::string bin = s.path("bin");
    for (const char *name : {"xclip", "tmux"}) {
        std::string out = s.path(std::string(name) + ".out");
        // The script writes to a temporary name and renames it when done, so once the .out file
        // exists it holds the whole input and can be read straight away.
        ASSERT_TRUE(s.write_file(std::string("bin/") + name,
                                 "#!/bin/sh\ncat > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'\n"));
        ASSERT_EQ(chmod((bin + "/" + name).c_str(), 0755), 0);
    }
    launch_options opt;
    // DISPLAY and TMUX are both set so that both programs are called for the same copy. The system
    // folders stay in PATH because the scripts need cat and mv.
    opt.env = {{"PATH", bin + ":/usr/bin:/bin"}, {"DISPLAY", ":99"}, {"TMUX", "/tmp/none,1,0"}};
    open_with(s, "x\t\xff\ny\n", opt);
    s.send_key("Ctrl+A");
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_row(message_row, "Copied 5 bytes."));
    ASSERT_TRUE(s.wait_until([&] { return s.file_exists("xclip.out") && s.file_exists("tmux.out"); }));
    EXPECT_EQ(s.read_file("xclip.out"), "x\t\xff\ny");
    EXPECT_EQ(s.read_file("tmux.out"), "x\t\xff\ny");
}

TEST(Copy, ClipboardProgramsAreSoughtOnlyInAbsolutePathFolders)
{
    /* A stand-in tmux in the working folder and in a relative folder must
     * never run; the one in the absolute folder listed last must. */
    zorva_session s;
    for (const char *where : {"tmux", "rel/tmux", "bin/tmux"}) {
        std::string marker = s.path(std::string(where) + ".ran");
        // The semicolon matters: this PATH names no system folder, so cat may not be found, but
        // the marker is made by the shell itself and appears in either case.
        ASSERT_TRUE(s.write_file(where, "#!/bin/sh\ncat > /dev/null; : > '" + marker + "'\n"));
        ASSERT_EQ(chmod(s.path(where).c_str(), 0755), 0);
    }
    launch_options opt;
    opt.env = {{"PATH", ":.:rel::" + s.path("bin")}, {"TMUX", "/tmp/none,1,0"}};
    opt.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    open_with(s, "x\n", opt);
    s.send_key("Ctrl+A");
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_row(message_row, "Copied 1 bytes."));
    // Waited for first, so that the two checks for absent markers are made after a program has run
    // and not before the copy got that far.
    ASSERT_TRUE(s.wait_until([&] { return s.file_exists("bin/tmux.ran"); }));
    EXPECT_FALSE(s.file_exists("tmux.ran")) << "an empty or '.' entry ran the working folder's program";
    EXPECT_FALSE(s.file_exists("rel/tmux.ran")) << "a relative entry was searched";
}

/* ---- context menu ------------------------------------------------------ */

/* Whether the 14x4 reverse box is shown with its top-left cell at
 * (row, col), the entries inside it, `highlighted` the bold one, and no
 * reverse cell right of it or below it. */
bool menu_shown_at(zorva_session &s, int row, int col, int highlighted)
{
    for (int r = row; r < row + 4; r++)
        for (int c = col; c < col + 14; c++)
            if (!s.is_reverse(r, c))
                return false;
    if (col + 14 < s.cols() && s.is_reverse(row + 1, col + 14))
        return false;
    // Looks below the box just while that row is still a text row. The status bar is in reverse
    // video itself and would be taken for part of the menu: with 24 rows, a box at row 19 skips
    // this check.
    if (row + 4 < s.rows() - 2 && s.is_reverse(row + 4, col))
        return false;
    // Bold is compared for both entries, so a highlight on both or on neither fails as well. The
    // blank cell before "Copy" must not be bold in either case.
    return s.cells_text(row + 1, col, 14) == "  Copy        " && s.cells_text(row + 2, col, 14) == "  Select All  " &&
           s.is_bold(row + 1, col + 2) == (highlighted == 0) && s.is_bold(row + 2, col + 2) == (highlighted == 1) &&
           !s.is_bold(row + 1, col);
}

TEST(Menu, BoxStaysOnScreenNearEachEdge)
{
    struct place_case {
        const char *name;
        int click_row, click_col, row, col;
    };
    // The box is moved just as far as it must be. At the right edge it starts at column 65 and
    // ends at 78, leaving column 79 free; at the bottom it covers rows 19 to 22, over the status
    // bar but not over the message bar.
    const place_case cases[] = {
        {"top-left cell", 0, 0, 0, 0},
        {"right edge", 5, 79, 5, 65},
        {"last text row", 21, 10, 19, 10},
        {"message-bar row, right edge", 23, 70, 19, 65},
    };
    for (const place_case &c : cases) {
        SCOPED_TRACE(c.name);
        zorva_session s;
        open_with(s, "text\n");
        s.right_click(c.click_row, c.click_col);
        EXPECT_TRUE(s.wait_until([&] { return menu_shown_at(s, c.row, c.col, 0); }));
        EXPECT_EQ(s.row_text(message_row), "") << "the message bar stays clear";
    }
}

TEST(Menu, ArrowsMoveTheHighlightAndEscClosesWithoutTraces)
{
    zorva_session s;
    open_with(s, "line one\nline two\n");
    s.right_click(3, 20);
    ASSERT_TRUE(s.wait_until([&] { return menu_shown_at(s, 3, 20, 0); }));
    s.send_key("KEY_UP");
    ASSERT_TRUE(s.wait_until([&] { return menu_shown_at(s, 3, 20, 1); })) << "up from Copy wraps to Select All";
    s.send_key("KEY_DOWN");
    ASSERT_TRUE(s.wait_until([&] { return menu_shown_at(s, 3, 20, 0); })) << "down from Select All wraps to Copy";
    EXPECT_EQ(s.cursor(), (term_pos{0, 0})) << "the menu keeps the arrow keys";

    /* Closing redraws the text rows with no attribute left anywhere. */
    auto text_rows_plain = [&] {
        for (int r = 0; r < 22; r++)
            for (int c = 0; c < 80; c++)
                if (s.is_reverse(r, c) || s.is_bold(r, c))
                    return false;
        return true;
    };
    s.send_key("ESC");
    EXPECT_TRUE(s.wait_until(text_rows_plain));
    EXPECT_EQ(s.row_text(1), "line two");
}

TEST(Menu, SelectAllThenCopyFromTheMenu)
{
    zorva_session s;
    open_with(s, "ab\ncd\n");
    s.right_click(1, 1);
    // The box opens at the clicked cell (1, 1), and its second entry is two rows below the top, on
    // row 3.
    ASSERT_TRUE(s.wait_for_text(3, "Select All"));
    s.send_key("KEY_DOWN");
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(message_row, "All text selected. Press Ctrl+K to copy."));
    EXPECT_EQ(s.cells_text(0, 0, 3), "ab ") << "Enter closes the menu and splits no line";
    EXPECT_TRUE(s.wait_until([&] { return s.bg_index(0, 0) == selection_bg && s.bg_index(1, 1) == selection_bg; }))
        << "the selection stays and is drawn";

    size_t mark = s.raw_mark();
    s.right_click(1, 1);
    ASSERT_TRUE(s.wait_for_text(3, "Select All"));
    // A newly opened menu has Copy highlighted, so Enter alone copies. The 5 bytes also show that
    // the right click did not drop the selection made before.
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(message_row, "Copied 5 bytes."));
    s.pump(50);
    EXPECT_EQ(osc52_writes(s.raw_since(mark)), std::vector<std::string>{"ab\ncd"});
    // The cell (2, 3) lay inside the box, which covered rows 1 to 4 and columns 1 to 14.
    EXPECT_FALSE(s.is_reverse(2, 3)) << "menu closed";
}

TEST(Copy, SelectAllThenACursorKeyRunsTheSelectionFromTheTopToTheCursor)
{
    zorva_session s;
    open_with(s, "abc def\nsecond\nthird\n");
    s.send_key("KEY_DOWN");
    s.send_key("KEY_RIGHT", 3);
    ASSERT_TRUE(s.wait_for_cursor(1, 3));
    s.send_key("Ctrl+A");
    ASSERT_TRUE(s.wait_for_row(message_row, "All text selected. Press Ctrl+K to copy."));
    s.send_key("KEY_RIGHT");
    size_t mark = s.raw_mark();
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_row(message_row, "Copied 12 bytes."));
    s.pump(50);
    EXPECT_EQ(osc52_writes(s.raw_since(mark)), std::vector<std::string>{"abc def\nseco"});
}

TEST(Copy, WithTheSidebarOpenArrowsLeaveTheSelectionWhileHomeAndEndMoveIt)
{
    zorva_session s;
    open_with(s, "abc def\nsecond line\n");
    s.send_key("Ctrl+N");
    // The sidebar takes columns 0 to 29, so the text starts at column 30; the reverse cell at (0,
    // 0) is the sidebar's highlight on its first entry.
    ASSERT_TRUE(s.wait_until([&] { return s.cells_text(0, 30, 7) == "abc def" && s.is_reverse(0, 0); }));
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_text(message_row, "Selection mode active."));
    s.send_key("KEY_DOWN"); /* moves the sidebar highlight only */
    ASSERT_TRUE(s.wait_until([&] { return s.is_reverse(1, 0) && !s.is_reverse(0, 0); }));
    EXPECT_EQ(s.cursor(), (term_pos{0, 30}));
    s.send_key("KEY_END");
    // End goes to column 7 of the line, shown at 30 + 7 = 37.
    ASSERT_TRUE(s.wait_for_cursor(0, 37));
    size_t mark = s.raw_mark();
    s.send_key("Ctrl+K");
    // The whole row is compared, and the message begins where the text does, so 30 blanks stand
    // before it.
    ASSERT_TRUE(s.wait_for_row(message_row, std::string(30, ' ') + "Copied 7 bytes."));
    s.pump(50);
    EXPECT_EQ(osc52_writes(s.raw_since(mark)), std::vector<std::string>{"abc def"});
}

TEST(Copy, ASlowClipboardProgramIsFedWhileTheEditorAnswersKeys)
{
    /* Too large for OSC 52, so only the program can take it; it starts
     * reading only when told to, long after the copy. */
    zorva_session s;
    std::string out = s.path("xclip.out"), go = s.path("go");
    // The script waits for the file "go" before it reads anything. That holds the copy open for as
    // long as the test likes, without depending on how fast the machine is.
    ASSERT_TRUE(s.write_file("bin/xclip", "#!/bin/sh\nwhile [ ! -e '" + go + "' ]; do sleep 0.05; done\ncat > '" +
                                              out + ".tmp' && mv '" + out + ".tmp' '" + out + "'\n"));
    ASSERT_EQ(chmod(s.path("bin/xclip").c_str(), 0755), 0);
    launch_options opt;
    opt.env = {{"PATH", s.path("bin") + ":/usr/bin:/bin"}, {"DISPLAY", ":99"}};
    std::string line(99, 'c');
    std::string text;
    for (int i = 0; i < 30000; i++) /* more than a pipe holds */
        text += line + "\n";
    open_with(s, text, opt);
    size_t mark = s.raw_mark();
    s.send_key("Ctrl+A");
    s.send_key("Ctrl+K");
    // 30000 lines of 100 bytes, less the last line break: 2999999.
    const std::string count = std::to_string(text.size() - 1);
    ASSERT_TRUE(s.wait_for_text(message_row, " of " + count + " bytes (Ctrl+C to cancel)"))
        << "a copy running longer than 0.3 s shows its progress";
    EXPECT_TRUE(s.wait_for_text(message_row, "Copying: "));
    s.send_key("KEY_DOWN", 2);
    ASSERT_TRUE(s.wait_for_cursor(2, 0)) << "keys are answered while the program waits";
    // Proves that the cursor moved while the program was still waiting, not after the copy had
    // ended.
    EXPECT_FALSE(s.file_exists("xclip.out"));

    ASSERT_TRUE(s.write_file("go", ""));
    ASSERT_TRUE(s.wait_for_row(message_row, "Copied " + count + " bytes."));
    ASSERT_TRUE(s.wait_until([&] { return s.file_exists("xclip.out"); }));
    EXPECT_TRUE(s.read_file("xclip.out") == text.substr(0, text.size() - 1)) << "the whole text, unchanged";
    EXPECT_TRUE(osc52_writes(s.raw_since(mark)).empty()) << "no OSC 52 for a copy this large";
}

TEST(Copy, CtrlCCancelsACopyAndEndsItsProgramWithoutQuitting)
{
    zorva_session s;
    std::string out = s.path("xclip.out");
    // The shell creates the output file as soon as it starts cat, even if no input follows. A
    // program left running would therefore leave a trace after its 5 seconds.
    ASSERT_TRUE(s.write_file("bin/xclip", "#!/bin/sh\nsleep 5\ncat > '" + out + "'\n"));
    ASSERT_EQ(chmod(s.path("bin/xclip").c_str(), 0755), 0);
    launch_options opt;
    opt.env = {{"PATH", s.path("bin") + ":/usr/bin:/bin"}, {"DISPLAY", ":99"}};
    std::string text;
    for (int i = 0; i < 40000; i++)
        text += std::string(99, 'k') + "\n";
    open_with(s, text, opt);
    s.send_key("Ctrl+A");
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_text(message_row, "(Ctrl+C to cancel)"));
    s.send_key("Ctrl+C");
    ASSERT_TRUE(s.wait_for_row(message_row, "Copy cancelled."));
    s.send_key("KEY_DOWN");
    ASSERT_TRUE(s.wait_for_cursor(1, 0)) << "the editor goes on after the cancelled copy";
    // Outlasts the script's sleep of 5 seconds; checked earlier, the missing file would prove
    // nothing.
    s.pump(5500);
    EXPECT_FALSE(s.file_exists("xclip.out")) << "the cancelled program was ended before it read";
    EXPECT_EQ(s.read_file("doc.txt"), text) << "the document is unchanged";
}

TEST(Copy, ACopyTooLargeForTheTerminalWithoutAProgramSaysItWasNotCopied)
{
    zorva_session s;
    launch_options opt;
    // Nothing is put into this folder, so no clipboard program can be found and the terminal is
    // the one way left.
    opt.env = {{"PATH", s.path("bin")}};
    opt.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "TMUX"};
    // One byte over what the terminal is given. The limit counts the bytes of the text, not the
    // longer base64 form in which they are sent.
    open_with(s, std::string(100001, 'b') + "\n", opt);
    size_t mark = s.raw_mark();
    s.send_key("Ctrl+A");
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_row(message_row, "Not copied: too large for the terminal, and no clipboard program."));
    EXPECT_TRUE(osc52_writes(s.raw_since(mark)).empty());

    /* At the limit the terminal takes it. */
    s.send_key("KEY_END");
    // Left from the end puts the cursor at column 100000. The selection then made back to Home
    // holds exactly 100000 bytes.
    s.send_key("KEY_LEFT");
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_text(message_row, "Selection mode active."));
    s.send_key("KEY_HOME");
    // Marked anew, so that the comparison sees just the writes of this second copy.
    mark = s.raw_mark();
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_row(message_row, "Copied 100000 bytes."));
    s.pump(50);
    EXPECT_EQ(osc52_writes(s.raw_since(mark)), std::vector<std::string>{std::string(100000, 'b')});
}
