/*
 * roundtrip_test.cpp - any file survives being opened and saved unchanged.
 *
 * Random files made of the bytes that trouble line-based editors (NUL, lone
 * carriage returns, CR LF and longer runs of line ends, bytes 128-255, no
 * final newline), UTF-8 text with wide, combining and invisible characters
 * and broken sequences, and a few fixed extremes (empty, only line feeds, one
 * 10 MB line) are loaded with open_file and written back with save_file.
 * The file on disk must be exactly the input with each line's trailing run
 * of carriage returns and line feeds replaced by one "\n": nothing else may
 * change. The expected bytes come from a model written here, independent of
 * the line reader.
 */
#include "document.h"
#include "utf8.h"
#include "zalloc.h"
#include "zorva.h"

#include <gtest/gtest.h>

#include "test_files.h"

#include <clocale>
#include <cstdio>
#include <curses.h>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

namespace {

/* What saving an unchanged document must give: the input cut into lines
 * after each "\n" (the last line may lack one), each line without its
 * trailing CR/LF bytes, each written back followed by "\n". An empty file
 * is one empty line. */
std::string normalised(const std::string &in)
{
    std::string out;
    size_t start = 0;
    do {
        size_t nl = in.find('\n', start);
        size_t end = nl == std::string::npos ? in.size() : nl + 1;
        size_t keep = end;
        while (keep > start && (in[keep - 1] == '\n' || in[keep - 1] == '\r'))
            keep--;
        out.append(in, start, keep - start);
        out.push_back('\n');
        start = end;
    } while (start < in.size());
    return out;
}

class RoundTrip : public testing::Test {
  protected:
    std::string dir;

    void SetUp() override
    {
        /* In memory where possible: every save waits for its fsync. */
        char tmpl[] = "/dev/shm/zorva-roundtrip-XXXXXX";
        char fallback[] = "/tmp/zorva-roundtrip-XXXXXX";
        char *made = mkdtemp(tmpl);
        if (!made)
            made = mkdtemp(fallback);
        ASSERT_NE(made, nullptr);
        dir = made;
        free_editor();
        ed = editor_state{};
        ed.text_rows = 22;
        ed.screen_cols = 80;
    }

    void TearDown() override
    {
        free_editor();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    /* Opens the file holding `bytes`, saves it unchanged and gives back
     * what is on disk then. */
    std::string open_and_save(const std::string &bytes)
    {
        std::string p = dir + "/f.txt";
        EXPECT_TRUE(write_file(p, bytes));
        open_file(p.c_str());
        save_file();
        EXPECT_STREQ(ed.status_msg, ("File saved: " + p).c_str());
        return read_file(p);
    }
};

/* Steps the cursor from the start of the document to its end with the
 * Right key under a UTF-8 locale: every step goes forward and stops at a
 * character boundary, and the walk reaches the end. */
void walk_document()
{
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    utf8_locale = true;
    ed.cursor_line = ed.cursor_col = 0;
    for (;;) {
        int line = ed.cursor_line, col = ed.cursor_col;
        move_cursor(KEY_RIGHT);
        if (ed.cursor_line == line && ed.cursor_col == col)
            break;
        ASSERT_TRUE(ed.cursor_line > line || ed.cursor_col > col);
        text_line ln = doc_line(ed.cursor_line);
        ASSERT_TRUE(utf8_is_boundary(ln.chars, ln.size, static_cast<size_t>(ed.cursor_col)))
            << "line " << ed.cursor_line << " byte " << ed.cursor_col;
    }
    EXPECT_EQ(ed.cursor_line, ed.line_count - 1);
    EXPECT_EQ(static_cast<uint64_t>(ed.cursor_col), doc_line(ed.line_count - 1).size);
    utf8_locale = false;
    setlocale(LC_CTYPE, "C");
}

/* A random file of up to `max_pieces` pieces, each a run of one kind of
 * troublesome bytes. */
std::string random_file(std::mt19937 &rng, int max_pieces)
{
    static const char *const line_ends[] = {"\n", "\r\n", "\r", "\r\r\n", "\n\r", "\r\n\r\n", "\n\n\n"};
    static const char *const utf8_text[] = {
        "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80", "e\xCC\x81\xCC\x88", "\xE2\x80\xAE",
        "\xC2\x85", "\xEF\xBB\xBF", "\xC3", "\xA9\xA9", "\xF0\x9F\x98", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80",
    };
    std::uniform_int_distribution<int> kind(0, 6), len(0, 40), byte(0, 255), count(0, max_pieces);
    std::string out;
    int pieces = count(rng);
    for (int p = 0; p < pieces; p++) {
        int n = len(rng);
        switch (kind(rng)) {
        case 0: /* plain text */
            for (int i = 0; i < n; i++)
                out.push_back(static_cast<char>('a' + byte(rng) % 26));
            break;
        case 1: /* NUL bytes */
            out.append(static_cast<size_t>(n % 4 + 1), '\0');
            break;
        case 2: /* bytes 128-255 */
            for (int i = 0; i < n; i++)
                out.push_back(static_cast<char>(128 + byte(rng) % 128));
            break;
        case 3: /* any byte at all */
            for (int i = 0; i < n; i++)
                out.push_back(static_cast<char>(byte(rng)));
            break;
        case 4: /* UTF-8 text: characters of every width, broken sequences */
            for (int i = 0; i < n % 10 + 1; i++)
                out += utf8_text[static_cast<size_t>(byte(rng)) % (sizeof utf8_text / sizeof *utf8_text)];
            break;
        default: /* line ends of every sort */
            out += line_ends[static_cast<size_t>(byte(rng)) % (sizeof line_ends / sizeof *line_ends)];
            break;
        }
    }
    return out;
}

} // namespace

TEST(RoundTripModel, MatchesTheRuleOnHandPickedCases)
{
    /* The model itself, so the property below checks the right thing. */
    EXPECT_EQ(normalised(""), "\n");
    EXPECT_EQ(normalised("a"), "a\n");
    EXPECT_EQ(normalised("a\r\r\nb\rc\r"), "a\nb\rc\n");
    EXPECT_EQ(normalised("\n\n"), "\n\n");
    EXPECT_EQ(normalised("\r\n\r"), "\n\n");
    EXPECT_EQ(normalised(std::string("x\0\r\n", 4)), std::string("x\0\n", 3));
}

TEST_F(RoundTrip, RandomFilesComeBackWithOnlyTheirLineEndsNormalised)
{
    std::mt19937 rng(20240611);
    for (int round = 0; round < 300; round++) {
        std::string in = random_file(rng, round < 100 ? 8 : 400);
        std::string out = open_and_save(in);
        walk_document();
        ASSERT_EQ(out, normalised(in)) << "round " << round << ", input of " << in.size() << " bytes";
        /* Saved output is a fixed point: a second round trip keeps it. */
        ASSERT_EQ(open_and_save(out), out) << "round " << round;
    }
}

TEST_F(RoundTrip, ExtremeFilesComeBackWhole)
{
    std::string huge(10 * 1024 * 1024, 'q');
    for (size_t i = 0; i < huge.size(); i += 4099)
        huge[i] = static_cast<char>(i % 251); /* NULs, CRs and high bytes inside */
    for (size_t i = 0; i < huge.size(); i++)
        if (huge[i] == '\n')
            huge[i] = 'n';
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"only line feeds", std::string(1000, '\n')},
        {"only carriage returns", std::string(7, '\r')},
        {"only NUL bytes", std::string(300, '\0')},
        {"one 10 MB line without a newline", huge},
        {"one 10 MB line with CR LF", huge + "\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(open_and_save(c.bytes), normalised(c.bytes)) << c.what;
}
