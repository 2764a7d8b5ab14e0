/*
 * The colour configuration: value parsing, reading the file from the home
 * directory, creating it with the default text when it is missing.
 */
#include "colors.h"
#include "zalloc.h"
#include "zorva.h"

#include <gtest/gtest.h>

#include "test_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tests index the colours 0 to 8 from hl_normal: normal, comment, keyword1, keyword2, string,
// number, match, preproc, selection. The expected arrays below follow this order, so moving a
// member in color_settings means reordering them too.
int *fields(color_settings &c)
{
    return &c.hl_normal;
}

/* A fresh HOME in a temporary directory; USERPROFILE unset. */
class ColorConfig : public ::testing::Test {
  protected:
    std::string home;
    std::string saved_home;
    // Keeps an unset HOME apart from an empty one, so that TearDown can put back the exact state.
    bool had_home = false;

    void SetUp() override
    {
        if (const char *h = getenv("HOME")) {
            had_home = true;
            saved_home = h;
        }
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/zorva-colors-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        setenv("HOME", home.c_str(), 1);
        unsetenv("USERPROFILE");
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + home + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        if (had_home)
            setenv("HOME", saved_home.c_str(), 1);
        else
            unsetenv("HOME");
        // A test may have set USERPROFILE, and it takes precedence over HOME, so leaving it set
        // would mislead the next test.
        unsetenv("USERPROFILE");
    }
    std::string rc() const { return home + "/.zorvarc"; }
};

// Colours that hold when no file has been read, in the order of fields(). Index 6, the match
// colour, is black because its pair has a yellow background.
const int named_defaults[9] = {COLOR_WHITE, COLOR_CYAN, COLOR_YELLOW, COLOR_GREEN, COLOR_MAGENTA,
                               COLOR_RED,   COLOR_BLACK, COLOR_BLUE,  COLOR_WHITE};

// The reference to an array of nine makes the compiler reject a list of another length. A mismatch
// reports the field by its index.
void expect_config(const int (&want)[9], const char *why)
{
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(fields(color_config)[k], want[k]) << why << ": field " << k;
}

} // namespace

TEST(ParseColor, ValueRulesInOrder)
{
    // A leading number counts up to the first other character, so "12abc" is 12, but it must lie
    // in -1 to 255 or white results. Six hex digits map to the 6x6x6 cube as 16 + 36r + 6g + b,
    // with levels 0 to 5 rounded down: 0x80 gives 2, so #808080 is 16 + 72 + 12 + 2 = 102. Digits
    // that are not hex count as 0, text after the sixth is ignored, and fewer than six give white.
    // Names must match exactly, including case.
    const struct {
        const char *text;
        int color;
    } cases[] = {
        {"12", 12},
        {"0", 0},
        {"-1", -1},
        {"255", 255},
        {"300", COLOR_WHITE},
        {"-2", COLOR_WHITE},
        {"12abc", 12},
        {"12\r", 12},
        {"99999999999999999999", COLOR_WHITE},
        {"-99999999999999999999", COLOR_WHITE},
        {"-", COLOR_WHITE},
        {"-x", COLOR_WHITE},
        {" 12", COLOR_WHITE},
        {"+5", COLOR_WHITE},
        {"#808080", 102},
        {"#C0C0C0", 145},
        {"#c0c0c0", 145},
        {"#FFFFFF", 231},
        {"#008080", 30},
        {"#000000", 16},
        {"#FF0000AA", 196},
        {"#FF0000\r", 196},
        {"#GG0000", 16},
        {"#-10000", 16},
        {"#FFF", COLOR_WHITE},
        {"#FFFFF", COLOR_WHITE},
        {"black", COLOR_BLACK},
        {"red", COLOR_RED},
        {"green", COLOR_GREEN},
        {"yellow", COLOR_YELLOW},
        {"blue", COLOR_BLUE},
        {"magenta", COLOR_MAGENTA},
        {"cyan", COLOR_CYAN},
        {"white", COLOR_WHITE},
        {"Green", COLOR_WHITE},
        {"green ", COLOR_WHITE},
        {"cyan\r", COLOR_WHITE},
        {"", COLOR_WHITE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_color(c.text), c.color) << "'" << c.text << "'";
    EXPECT_EQ(parse_color(nullptr), COLOR_WHITE);
}

TEST(ParseColor, DefaultTextIsFourteenLinesOf312Bytes)
{
    // Pins the exact size, so any change to the default text has to be made here as well. The
    // final newline matters to the eight-colour test, which appends settings straight after this
    // text.
    size_t len = strlen(default_config_text);
    EXPECT_EQ(len, 312u);
    EXPECT_EQ(std::count(default_config_text, default_config_text + len, '\n'), 14);
    EXPECT_EQ(default_config_text[len - 1], '\n');
}

TEST_F(ColorConfig, FirstStartWritesDefaultFileAndKeepsBuiltInColours)
{
    // None of the defaults is 1, so a field that load_config fails to reset shows up.
    color_config = color_settings{1, 1, 1, 1, 1, 1, 1, 1, 1};
    load_config();
    expect_config(named_defaults, "first start");
    EXPECT_EQ(read_file(rc()), default_config_text);

    // The first call left a file behind, so this one parses it. The same settings now come out as
    // cube numbers instead of basic colours: yellow is 16 + 180 + 30 = 226 and blue is 16 + 5 =
    // 21.
    load_config();
    const int from_file[9] = {231, 30, 226, 46, 201, 196, 16, 21, 231};
    expect_config(from_file, "second start reads the file");
}

TEST_F(ColorConfig, SettingsLinesAndCommentsFromFile)
{
    // A bad value still replaces the default: "Green" turns keyword1 from yellow to white. A name
    // that doesn't match exactly is skipped, so the space before '=' leaves hl_string magenta, and
    // the upper-case and indented names change nothing. Of two lines for one name the later wins,
    // giving hl_number 4.
    std::string text = "hl_normal=7\n"
                       "hl_comment=green\n"
                       "hl_keyword1=Green\n"
                       "hl_keyword2=green \n"
                       "hl_string = 5\n"
                       "# hl_number=1\n"
                       "hl_number=3\n"
                       "hl_number=4\n"
                       "HL_MATCH=2\n"
                       " hl_preproc=2\n"
                       "\n"
                       "hl_selection=#808080\r\n"
                       "unknown=1\n";
    ASSERT_TRUE(write_file(rc(), text));
    load_config();
    const int want[9] = {7, COLOR_GREEN, COLOR_WHITE, COLOR_WHITE, COLOR_MAGENTA, 4, COLOR_BLACK, COLOR_BLUE, 102};
    expect_config(want, "settings");
    EXPECT_EQ(read_file(rc()), text) << "an existing file is never rewritten";
}

TEST_F(ColorConfig, CarriageReturnBreaksNamesButNotNumbers)
{
    ASSERT_TRUE(write_file(rc(), "hl_comment=red\r\nhl_string=12\r\nhl_match=#C0C0C0\r\n"));
    load_config();
    // White and not the default cyan: the line was recognised, but "red" with a carriage return is
    // no colour name. The number and the hex value stop before that byte.
    EXPECT_EQ(color_config.hl_comment, COLOR_WHITE);
    EXPECT_EQ(color_config.hl_string, 12);
    EXPECT_EQ(color_config.hl_match, 145);
}

TEST_F(ColorConfig, LongLinesAreReadInPiecesOf511Bytes)
{
    // "hl_string=" is 10 bytes, so 501 spaces fill the first piece exactly and hl_preproc starts
    // the next. The spaces are no valid value, which turns hl_string white. The hl_comment piece
    // holds 500 digits, far out of range, and the 100 digits left over form a piece without a
    // setting.
    std::string text = std::string(511, 'x') + "hl_number=3\n" +       /* second piece is a setting */
                       "hl_string=" + std::string(501, ' ') + "hl_preproc=9\n" + /* 511 + rest */
                       "hl_comment=" + std::string(600, '1') + "\n";             /* too big a number */
    ASSERT_TRUE(write_file(rc(), text));
    load_config();
    EXPECT_EQ(color_config.hl_number, 3);
    EXPECT_EQ(color_config.hl_string, COLOR_WHITE);
    EXPECT_EQ(color_config.hl_preproc, 9);
    EXPECT_EQ(color_config.hl_comment, COLOR_WHITE);
}

TEST_F(ColorConfig, UserProfileComesBeforeHomeAndEmptyCountsAsUnset)
{
    std::string other = home + "/profile";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_TRUE(write_file(other + "/.zorvarc", "hl_number=5\n"));
    ASSERT_TRUE(write_file(rc(), "hl_number=6\n"));

    setenv("USERPROFILE", other.c_str(), 1);
    load_config();
    EXPECT_EQ(color_config.hl_number, 5);

    // The profile's file still exists with 5 in it, so getting 6 proves that the empty variable
    // was passed over in favour of HOME.
    setenv("USERPROFILE", "", 1);
    load_config();
    EXPECT_EQ(color_config.hl_number, 6);
}

TEST_F(ColorConfig, NoHomeDirectoryMeansBuiltInColoursAndNoFile)
{
    // This file must stay unread: if load_config still found it, hl_number would be 6 instead of
    // red.
    ASSERT_TRUE(write_file(rc(), "hl_number=6\n"));
    unsetenv("HOME");
    EXPECT_EQ(get_home_dir(), nullptr);
    EXPECT_EQ(config_path(), nullptr);
    load_config();
    expect_config(named_defaults, "no home");
}

TEST_F(ColorConfig, LongHomeDirectoryIsNotCut)
{
    std::string dir = home;
    // Grows the path by 201 bytes a turn, from 24 to 828, well past a 512-byte buffer. mkdir makes
    // one level at a time, hence the call inside the loop, and 200 bytes keep each name below the
    // usual limit of 255.
    while (dir.size() < 700) {
        dir += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << strerror(errno);
    }
    setenv("HOME", dir.c_str(), 1);
    load_config();
    EXPECT_EQ(read_file(dir + "/.zorvarc"), default_config_text);
    ASSERT_TRUE(write_file(dir + "/.zorvarc", "hl_keyword1=42\n"));
    load_config();
    EXPECT_EQ(color_config.hl_keyword1, 42);
}

TEST_F(ColorConfig, FileThatExistsButCannotBeOpenedIsLeftAlone)
{
    /* A symbolic link to itself cannot be opened (ELOOP) but is there. */
    ASSERT_EQ(symlink(".zorvarc", rc().c_str()), 0);
    load_config();
    expect_config(named_defaults, "unreadable file");
    struct stat st;
    // lstat looks at the link itself, whereas stat would follow it and fail with the same ELOOP.
    ASSERT_EQ(lstat(rc().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link must not be replaced by a default file";
}

TEST_F(ColorConfig, WriteDefaultNeverReplacesAnExistingFile)
{
    ASSERT_TRUE(write_file(rc(), "hl_number=6\n"));
    // Called directly, because load_config would read the existing file and not exercise this
    // guard.
    write_default_config(rc().c_str());
    EXPECT_EQ(read_file(rc()), "hl_number=6\n");
}

TEST_F(ColorConfig, PathAllocationFailureKeepsDefaultsAndWritesNothing)
{
    // The first allocation fails, which is the one for the path. The failure is switched off again
    // before the checks run.
    zalloc_fail_at(1);
    load_config();
    zalloc_fail_at(0);
    expect_config(named_defaults, "no memory for the path");
    EXPECT_EQ(read_file(rc()), "<missing>");
}

namespace {

/* A curses screen on a terminal type of our choice, writing to /dev/null. */
struct fake_screen {
    // Both streams are initialised before the constructor body, where newterm needs them. newterm
    // returns null when the terminal type is unknown, so the tests check screen before going on.
    FILE *out = fopen("/dev/null", "w");
    FILE *in = fopen("/dev/null", "r");
    SCREEN *screen = nullptr;
    explicit fake_screen(const char *term) { screen = newterm(term, out, in); }
    // The order matters: endwin still writes to the terminal, delscreen then frees the screen, and
    // the streams it used are closed last.
    ~fake_screen()
    {
        if (screen) {
            endwin();
            delscreen(screen);
        }
        fclose(out);
        fclose(in);
    }
};

} // namespace

TEST_F(ColorConfig, InitColorsDefinesPairsWithFixedBackgrounds)
{
    ASSERT_TRUE(write_file(rc(), "hl_normal=250\nhl_comment=green\nhl_match=#808080\nhl_selection=-1\nhl_number=200\n"));
    fake_screen term("xterm-256color");
    ASSERT_NE(term.screen, nullptr);
    init_colors();
    // Rows are pair, foreground, background. The file sets the foreground alone: matches stay on
    // yellow, the selection on blue, the rest on black. A foreground of -1 is the terminal's
    // default colour and must come back unchanged.
    const int want[][3] = {
        {HL_COMMENT, COLOR_GREEN, COLOR_BLACK},  {HL_KEYWORD1, COLOR_YELLOW, COLOR_BLACK},
        {HL_KEYWORD2, COLOR_GREEN, COLOR_BLACK}, {HL_STRING, COLOR_MAGENTA, COLOR_BLACK},
        {HL_NUMBER, 200, COLOR_BLACK},           {HL_MATCH, 102, COLOR_YELLOW},
        {HL_PREPROC, COLOR_BLUE, COLOR_BLACK},   {HL_SELECTION, -1, COLOR_BLUE},
        {HL_NORMAL_PAIR, 250, COLOR_BLACK},
    };
    for (const auto &w : want) {
        short fg = 0, bg = 0;
        ASSERT_EQ(pair_content(static_cast<short>(w[0]), &fg, &bg), OK) << "pair " << w[0];
        EXPECT_EQ(fg, w[1]) << "pair " << w[0];
        EXPECT_EQ(bg, w[2]) << "pair " << w[0];
    }
    // Normal text has a pair number of its own, while the other classes tried here serve as their
    // own pair number.
    EXPECT_EQ(hl_color_pair(HL_NORMAL), HL_NORMAL_PAIR);
    EXPECT_EQ(hl_color_pair(HL_STRING), HL_STRING);
    EXPECT_EQ(hl_color_pair(HL_SELECTION), HL_SELECTION);
}

TEST_F(ColorConfig, EightColourTerminalShowsNearestBasicColoursInsteadOfBlackOnBlack)
{
    // The appended lines override the defaults because the last setting of a name wins. 244 is a
    // mid grey and becomes white, 9 is bright red and becomes red, and 235 is so dark that black
    // remains its nearest colour.
    ASSERT_TRUE(write_file(rc(), std::string(default_config_text) + "hl_string=244\nhl_number=9\nhl_preproc=235\n"));
    fake_screen term("xterm"); /* eight colours: every value above 7 is refused as it is */
    ASSERT_NE(term.screen, nullptr);
    init_colors();
    // Curses sets COLORS in start_color, so it can be checked only after init_colors. With another
    // count the expected values below would not apply.
    ASSERT_EQ(COLORS, 8);
    const int want[][3] = {
        {HL_COMMENT, COLOR_CYAN, COLOR_BLACK},   {HL_KEYWORD1, COLOR_YELLOW, COLOR_BLACK},
        {HL_KEYWORD2, COLOR_GREEN, COLOR_BLACK}, {HL_STRING, COLOR_WHITE, COLOR_BLACK},
        {HL_NUMBER, COLOR_RED, COLOR_BLACK},     {HL_MATCH, COLOR_BLACK, COLOR_YELLOW},
        {HL_PREPROC, COLOR_BLACK, COLOR_BLACK},  {HL_SELECTION, COLOR_WHITE, COLOR_BLUE},
        {HL_NORMAL_PAIR, COLOR_WHITE, COLOR_BLACK},
    };
    for (const auto &w : want) {
        short fg = 0, bg = 0;
        ASSERT_EQ(pair_content(static_cast<short>(w[0]), &fg, &bg), OK) << "pair " << w[0];
        EXPECT_EQ(fg, w[1]) << "pair " << w[0];
        EXPECT_EQ(bg, w[2]) << "pair " << w[0];
    }
    EXPECT_EQ(hl_color_pair(HL_NORMAL), HL_NORMAL_PAIR);
}

TEST_F(ColorConfig, InitColorsOnTerminalWithoutColoursTouchesNoFile)
{
    fake_screen term("vt100");
    ASSERT_NE(term.screen, nullptr);
    // Loading the configuration would have created the default file, so its absence shows that
    // init_colors stopped before that step.
    init_colors();
    EXPECT_EQ(read_file(rc()), "<missing>");
}
