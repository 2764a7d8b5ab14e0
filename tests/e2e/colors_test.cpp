/*
 * colors_test.cpp - syntax colours on screen and the colour file in the
 * home directory: created with the default text on the first start, read
 * on the next, and honoured for named, numeric and #RRGGBB values; read
 * only when it is a regular file, and only its first 64 KB.
 */
#include "harness.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the editor on a three-line C sample and compares the palette index of chosen cells with the
// colours that a given .zorvarc, or none, should produce. A test puts its colour file in the
// session's home before the start, because the editor reads it while starting. open_sample then
// writes and opens the sample, and expect_sample_colors checks one or two cells of each class. Two
// sets of indexes recur: 1 to 7 for the built-in colours, and larger ones such as 21 and 46 for
// the default file's hex values in the 256-colour palette.
const char default_rc[] = "# Zorva Configuration File\n"
                          "# You can use hex colors, named colors, or ANSI numbers\n"
                          "\n"
                          "hl_normal=#FFFFFF\n"
                          "hl_comment=#008080\n"
                          "hl_keyword1=#FFFF00\n"
                          "hl_keyword2=#00FF00\n"
                          "hl_string=#FF00FF\n"
                          "hl_number=#FF0000\n"
                          "hl_match=#000000\n"
                          "hl_preproc=#0000FF\n"
                          "hl_selection=#FFFFFF\n"
                          "\n"
                          "# Restart Zorva after editing for changes to take effect\n";

// The cell positions in expect_sample_colors are counted in this text, so a change here moves
// them. In row 1, for example, the 4 of 42 stands at column 8 and the comment runs from column 12
// to 18.
const char sample_c[] = "#include <x>\n"
                        "int v = 42; // note\n"
                        "return \"s\";\n";

/* Foreground palette indexes of one cell per class in sample_c. */
struct sample_colors {
    // The tests fill these by position, so the order matters: {4, 2, 1, 6, 3, 5, 7} means a blue
    // preprocessor line, green int, red number, cyan comment, yellow return, magenta string and
    // white normal text.
    int preproc, keyword2, number, comment, keyword1, string, normal;
};

// A failed ASSERT_TRUE leaves only this helper; the calling test goes on and its own checks then
// run against whatever is on screen. Waiting for the sample's last row keeps the colour checks
// from reading a screen without text.
void open_sample(zorva_session &s)
{
    ASSERT_TRUE(s.write_file("a.c", sample_c));
    s.start({"a.c"});
    ASSERT_TRUE(s.wait_for_text(23, "a.c"));
    ASSERT_TRUE(s.wait_for_text(2, "return"));
}

void expect_sample_colors(zorva_session &s, const sample_colors &want)
{
    const struct {
        int row, col, fg;
        const char *what;
    } cells[] = {
        {0, 0, want.preproc, "# of #include"},  {0, 9, want.preproc, "x of <x>"},
        {1, 0, want.keyword2, "int"},           {1, 2, want.keyword2, "t of int"},
        {1, 8, want.number, "4 of 42"},         {1, 12, want.comment, "// comment"},
        {1, 18, want.comment, "end of comment"}, {2, 0, want.keyword1, "return"},
        {2, 7, want.string, "opening quote"},   {2, 9, want.string, "closing quote"},
        {1, 4, want.normal, "v, normal text"},  {1, 10, want.normal, "; normal text"},
    };
    // EXPECT_EQ does not stop the loop, so one run reports each class whose colour is wrong.
    for (const auto &c : cells) {
        EXPECT_EQ(s.fg_index(c.row, c.col), c.fg) << c.what << " at " << c.row << "," << c.col;
        EXPECT_EQ(s.bg_index(c.row, c.col), 0) << c.what << ": classes are drawn on black";
    }
}

} // namespace

TEST(Colors, FirstStartWritesDefaultFileAndUsesNamedColoursThenNextStartUsesTheFile)
{
    // Outlives the first session so that the bytes it wrote can be put into the second session's
    // home.
    std::string written;
    {
        zorva_session s;
        EXPECT_FALSE(s.file_exists(s.home() + "/.zorvarc"));
        open_sample(s);
        expect_sample_colors(s, {4, 2, 1, 6, 3, 5, 7});
        written = s.read_file(s.home() + "/.zorvarc");
        EXPECT_EQ(written, default_rc) << "the default file, byte for byte";
        s.send_key("Ctrl+Q");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    zorva_session s;
    ASSERT_TRUE(s.write_file(s.home() + "/.zorvarc", written));
    open_sample(s);
    // A hex value lands in the 6x6x6 cube at 16 + 36r + 6g + b, with levels 0 to 5. #0000FF gives
    // 16 + 5 = 21, #FFFF00 gives 16 + 180 + 30 = 226, and #008080, where 80 is level 2, gives 16 +
    // 12 + 2 = 30.
    expect_sample_colors(s, {21, 46, 196, 30, 226, 201, 231});
    EXPECT_EQ(s.read_file(s.home() + "/.zorvarc"), default_rc) << "an existing file is not rewritten";
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

/* Rows whose text did not change are still recoloured when a comment
 * opened or closed above them changes the state they start in. */
TEST(Colors, OpeningAndClosingABlockCommentRecoloursTheUnchangedRowsBelow)
{
    zorva_session s;
    open_sample(s);
    s.type("/*");
    // Row 2 is the sample's last line, so its opening quote turning from 5 to 6 shows that the new
    // state was carried through row 1 down to it.
    ASSERT_TRUE(s.wait_until([&] { return s.fg_index(2, 7) == 6; })) << s.screen_dump();
    const struct {
        int row, col;
    } inside[] = {{0, 0}, {0, 4}, {1, 0}, {1, 8}, {2, 0}, {2, 7}};
    for (const auto &c : inside)
        EXPECT_EQ(s.fg_index(c.row, c.col), 6) << "comment colour at " << c.row << "," << c.col;
    s.send_key("KEY_BACKSPACE", 2);
    ASSERT_TRUE(s.wait_until([&] { return s.fg_index(2, 7) == 5 && s.fg_index(0, 0) == 4; })) << s.screen_dump();
    expect_sample_colors(s, {4, 2, 1, 6, 3, 5, 7});
    // Quitting with unsaved changes takes a second Ctrl+Q.
    s.send_key("Ctrl+Q");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Colors, NamedNumericAndHexValuesFromTheFileShowOnScreen)
{
    zorva_session s;
    // The last line must have no effect: with spaces around the equals sign it is not taken as a
    // setting, or the string would show 3 instead of the -1 set just above.
    ASSERT_TRUE(s.write_file(s.home() + "/.zorvarc", "# mine\n"
                                                     "hl_preproc=red\n"
                                                     "hl_keyword2=75\n"
                                                     "hl_number=#808080\n"
                                                     "hl_comment=Green\n"
                                                     "hl_keyword1=#C0C0C0AA\n"
                                                     "hl_string=-1\n"
                                                     "hl_string = 3\n"));
    open_sample(s);
    EXPECT_EQ(s.fg_index(0, 0), 1) << "red";
    EXPECT_EQ(s.fg_index(1, 0), 75) << "a palette number";
    // Level 2 in all three channels: 16 + 72 + 12 + 2 = 102.
    EXPECT_EQ(s.fg_index(1, 8), 102) << "#808080 in the colour cube";
    EXPECT_EQ(s.fg_index(1, 12), 7) << "a name in other case is white";
    // C0 is level 3, so the index is 16 + 108 + 18 + 3 = 145.
    EXPECT_EQ(s.fg_index(2, 0), 145) << "bytes after #RRGGBB are ignored";
    EXPECT_EQ(s.fg_index(2, 7), -1) << "-1 is the terminal's own colour";
    EXPECT_EQ(s.bg_index(2, 7), 0);
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Colors, TerminalWithoutColoursNeitherReadsNorWritesTheFile)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("a.c", sample_c));
    launch_options o;
    o.env = {{"TERM", "vt100"}};
    s.start({"a.c"}, o);
    ASSERT_TRUE(s.wait_for_text(2, "return"));
    EXPECT_EQ(s.fg_index(1, 0), -1) << "no colour on a terminal without colours";
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_FALSE(s.file_exists(s.home() + "/.zorvarc"));
}

// The text is the C sample, so only the .txt name makes the difference. The background is -1 too,
// not the 0 that coloured classes are drawn on.
TEST(Colors, DocumentWithoutLanguageIsNotColoured)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("a.txt", sample_c));
    s.start({"a.txt"});
    ASSERT_TRUE(s.wait_for_text(2, "return"));
    EXPECT_EQ(s.fg_index(1, 0), -1);
    EXPECT_EQ(s.fg_index(1, 8), -1);
    EXPECT_EQ(s.bg_index(1, 8), -1);
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Colors, EightColourTerminalShowsTheFilesColoursAsNearestBasicColours)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file(s.home() + "/.zorvarc", default_rc));
    ASSERT_TRUE(s.write_file("a.c", sample_c));
    launch_options o;
    o.env = {{"TERM", "xterm"}};
    s.start({"a.c"}, o);
    ASSERT_TRUE(s.wait_for_text(2, "return"));
    // The same seven indexes as the built-in colours: #008080, for one, must come out as cyan, 6.
    expect_sample_colors(s, {4, 2, 1, 6, 3, 5, 7});
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Colors, AColourFileThatIsNoRegularFileIsNotReadAndTheBuiltInColoursAreUsed)
{
    /* Each of these hung the start-up: reading a device or a FIFO never
     * ends (or blocks in open). */
    struct rc_case {
        const char *what;
        std::function<bool(const std::string &rc)> make;
    };
    const rc_case cases[] = {
        {"a link to /dev/zero", [](const std::string &rc) { return symlink("/dev/zero", rc.c_str()) == 0; }},
        {"a link to /dev/urandom", [](const std::string &rc) { return symlink("/dev/urandom", rc.c_str()) == 0; }},
        {"a FIFO nobody writes", [](const std::string &rc) { return mkfifo(rc.c_str(), 0600) == 0; }},
        {"a folder", [](const std::string &rc) { return mkdir(rc.c_str(), 0700) == 0; }},
    };
    for (const rc_case &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        // Checked because a failed setup would leave no colour file at all, which also gives the
        // built-in colours, and the case would pass without testing anything.
        ASSERT_TRUE(c.make(s.home() + "/.zorvarc"));
        open_sample(s);
        expect_sample_colors(s, {4, 2, 1, 6, 3, 5, 7});
        s.send_key("Ctrl+Q");
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

TEST(Colors, OnlyTheFirst64KBOfAHugeColourFileAreRead)
{
    // The first setting takes 15 bytes, and 65520 '#' with their newline fill the rest up to
    // exactly 65536. hl_number therefore starts at the first byte past the limit, and 4 MiB more
    // follow it.
    std::string rc = "hl_preproc=red\n";
    rc += std::string(65536 - rc.size() - 1, '#') + "\n";
    rc += "hl_number=75\n";
    rc += std::string(4 << 20, '#');
    zorva_session s;
    ASSERT_TRUE(s.write_file(s.home() + "/.zorvarc", rc));
    open_sample(s);
    // Preprocessor lines are blue, 4, without a setting, so 1 can only come from the file.
    EXPECT_EQ(s.fg_index(0, 0), 1) << "a setting in the first 64 KB counts";
    EXPECT_EQ(s.fg_index(1, 8), 1) << "one past them does not: the built-in red of numbers";
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}
