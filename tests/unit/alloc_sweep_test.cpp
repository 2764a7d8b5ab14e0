/*
 * alloc_sweep_test.cpp - every operation that allocates, with each of its
 * allocations failing in turn.
 *
 * For each operation the sweep makes allocation 1 fail, then 2, and so on
 * until the operation no longer needs that many. After every failure:
 * the outcome is one the operation's failure handling names (its message,
 * and the document either untouched or fully changed - never half), the
 * editor invariants hold (tests/unit/invariants.h), and the screen can be
 * drawn from the state left behind. Under the sanitizer build a leak or an
 * invalid access on any of these paths fails the test binary.
 *
 * Loading is swept in child processes: its out-of-memory failures end the
 * program, and each must give exactly one of the fatal lines and status 1.
 *
 * Operations that draw or read keys run on a real curses screen on a
 * pseudo-terminal (tests/unit/pty_screen.h); prompt answers are typed into
 * it before the operation starts.
 */
#include "colors.h"
#include "document.h"
#include "doc_fixture.h"
#include "invariants.h"
#include "pty_screen.h"
#include "test_files.h"
#include "zalloc.h"
#include "zorva.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using lines_t = std::vector<std::string>;

/* One operation to sweep. */
struct sweep_case {
    const char *name;
    std::function<void()> setup;  /* builds the state before the operation */
    std::function<void()> action; /* the operation itself */
    /* Messages a failure may leave (besides the message of success). */
    std::set<std::string> messages = {};
    /* The document after a failure is either as before or as after success;
     * `may_lose_lines` also allows no lines at all (a failed undo). */
    bool may_lose_lines = false;
    /* Further checks after a failure at allocation n. */
    std::function<void(long n)> check = {};
    /* Documents a failure may also leave, from a step that completed. */
    std::vector<lines_t> partial = {};
};

const char *const snapshot_error = "Undo error: Out of memory for snapshot lines.";

class AllocSweep : public testing::Test {
  protected:
    static pty_screen screen;
    static bool screen_up;
    static std::string dir;
    static char old_cwd[PATH_MAX];
    static long swept_total;

    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/zorva-sweep-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        setenv("HOME", dir.c_str(), 1);
        unsetenv("USERPROFILE");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("TMUX");
        screen_up = screen.start();
        if (screen_up && has_colors())
            init_colors();
    }

    static void TearDownTestSuite()
    {
        free_editor();
        ed = editor_state{};
        screen.stop();
        if (chdir(old_cwd) != 0)
            perror("chdir");
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            perror("rm");
        printf("[   INFO   ] %ld allocation failures swept in all\n", swept_total);
    }

    void SetUp() override
    {
        if (!screen_up)
            GTEST_SKIP() << "no pseudo-terminal for curses";
    }

    /* A fresh editor holding `lines`, named `name` (none for null), with
     * its highlighting done and nothing in the history. */
    static void fresh(const lines_t &lines, const char *name = "sweep.c")
    {
        zalloc_fail_at(0);
        free_editor();
        int rows = ed.text_rows, cols = ed.screen_cols;
        ed = editor_state{};
        ed.text_rows = rows;
        ed.screen_cols = cols;
        ed.search_last_line = ed.search_last_col = -1;
        for (const std::string &s : lines)
            ASSERT_EQ(doc_insert_line(ed.line_count, s.data(), s.size()), DOC_OK);
        ed.filename = name ? zstrdup(name) : nullptr;
        select_syntax_for_file();
        update_all_highlights();
        set_status_message("");
        screen.discard_input();
    }

    /* The sweep itself. */
    static void sweep(const sweep_case &c)
    {
        SCOPED_TRACE(c.name);
        c.setup();
        lines_t before = doc_read();
        screen.mute_stdout();
        c.action();
        screen.unmute_stdout();
        lines_t after = doc_read();
        std::string success_message = ed.status_msg;
        ASSERT_EQ(invariants::check(), "") << "without any failure";

        long n = 1;
        for (;; n++) {
            ASSERT_LT(n, 100000) << "the operation never ran out of allocations";
            c.setup();
            screen.mute_stdout();
            zalloc_fail_at(n);
            c.action();
            bool failed = zalloc_call_count() >= n;
            zalloc_fail_at(0);
            screen.unmute_stdout();
            if (!failed)
                break;
            SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
            ASSERT_EQ(invariants::check(), "");
            lines_t now = doc_read();
            bool partial = false;
            for (const lines_t &p : c.partial)
                partial = partial || now == p;
            EXPECT_TRUE(now == before || now == after || partial || (c.may_lose_lines && ed.line_count == 0))
                << "the document is half changed";
            std::string msg = ed.status_msg;
            EXPECT_TRUE(msg == success_message || c.messages.count(msg)) << "message: " << msg;
            if (c.check)
                c.check(n);
            refresh_screen();
            screen.drain();
            ASSERT_EQ(invariants::check(), "") << "after drawing";
        }
        swept_total += n - 1;
        printf("[   INFO   ] %-48s %4ld allocations\n", c.name, n - 1);
        EXPECT_GT(n, 1) << "the operation allocates nothing: nothing was swept";
    }
};

pty_screen AllocSweep::screen;
bool AllocSweep::screen_up;
std::string AllocSweep::dir;
char AllocSweep::old_cwd[PATH_MAX];
long AllocSweep::swept_total;

const lines_t text = {"int main(void) { /* open", "still comment */ return 0;", "", "\tx = \"str\"; // end"};

} // namespace

/* ---- editing ------------------------------------------------------------ */

TEST_F(AllocSweep, Editing)
{
    auto at = [](int line, int col) {
        return [=] {
            fresh(text);
            ed.cursor_line = line;
            ed.cursor_col = col;
        };
    };
    const sweep_case cases[] = {
        {"type in the middle of a line", at(0, 3), [] { insert_char('x'); },
         {snapshot_error, "Error: Out of memory for line 0."}},
        {"type at the end of the document", at(3, 18), [] { insert_char('/'); },
         {snapshot_error, "Error: Out of memory for line 3."}},
        {"Enter in the middle of a line", at(1, 5), [] { insert_newline(); },
         {snapshot_error, "Error: Out of memory for split line text.", "Error: out of memory for truncated line.",
          "Error: Out of memory for lines array (realloc)."}},
        {"Enter at the start of a line", at(1, 0), [] { insert_newline(); },
         {snapshot_error, "Error: Out of memory for new empty line text.",
          "Error: Out of memory for lines array (realloc)."}},
        {"Backspace inside a line", at(0, 3), [] { delete_char(); },
         {snapshot_error, "Error: Out of memory (del char realloc)."}},
        {"Backspace joining two lines", at(1, 0), [] { delete_char(); },
         {snapshot_error, "Error: Out of memory (merge line realloc).",
          "Error: Out of memory shrinking lines realloc. Data might be inconsistent."}},
        {"Backspace over a selection of three lines",
         [] {
             fresh(text);
             ed.selecting = true;
             ed.sel_anchor_line = 2;
             ed.sel_anchor_col = 0;
             ed.sel_end_line = 0;
             ed.sel_end_col = 4;
         },
         [] { delete_char(); },
         {snapshot_error, "Error: Out of memory for new lines array during deletion.",
          "Error: Out of memory for merged text."},
         false,
         [](long) {
             if (ed.line_count == 4) {
                 EXPECT_TRUE(ed.selecting) << "a failed deletion keeps the selection";
             }
         }},
        /* A failure part-way takes out what went in: all or nothing. */
        {"paste of three lines in the middle of a line", at(1, 5),
         [] {
             static const char pasted[] = "one\r\n\xC3\xA9two\rthree";
             paste_text(pasted, sizeof pasted - 1);
         },
         {snapshot_error, "Error: Out of memory for pasted text."}},
        {"paste in blocks cut inside a line break", at(1, 5),
         [] {
             paste_begin();
             paste_add("one\r", 4);
             paste_add("\ntwo\rth", 7);
             paste_add("ree", 3);
             paste_end();
         },
         {snapshot_error, "Error: Out of memory for pasted text."}},
        {"paste of lines filling leaves, one longer than a leaf", at(1, 5),
         [] {
             static const std::string pasted = [] {
                 std::string s = "head\r\n";
                 for (int k = 0; k < 4000; k++)
                     s += "pasted line " + std::to_string(k) + (k % 3 ? "\n" : "\r\n");
                 return s + std::string(70000, 'L') + "\n\r\rtail";
             }();
             paste_text(pasted.data(), pasted.size());
         },
         {snapshot_error, "Error: Out of memory for pasted text."}},
        {"Enter in a document without lines", [] { fresh({}); }, [] { insert_newline(); },
         {snapshot_error, "Error: Out of memory for initial lines array.",
          "Error: Out of memory for initial line text."}},
        /* The first line, once made, stays when the byte cannot go in. */
        {"typing in a document without lines", [] { fresh({}); }, [] { insert_char('a'); },
         {snapshot_error, "Error: Failed to prepare new line for character insertion.",
          "Error: Out of memory for line 0."},
         false, nullptr, {{""}}},
    };
    for (const sweep_case &c : cases)
        sweep(c);
}

/* Snapshots, undo and select all allocate nothing (a snapshot is a
 * reference to the line tree; colours are computed when drawn), so they
 * have no sweep: the store and undo tests check that they never fail. */

/* ---- loading, saving and the prompt ----------------------------------- */

TEST_F(AllocSweep, SavingAndThePrompt)
{
    std::string named = dir + "/saved.c";
    const sweep_case cases[] = {
        {"save as, answering the prompt",
         [] {
             fresh(text, nullptr);
             ed.dirty = 1;
             unlink("answer.sh");
             screen.feed("answer.sh\r");
         },
         [] { save_file(); }, {snapshot_error, "Save cancelled."}, false,
         [](long) {
             if (!ed.filename) {
                 EXPECT_STREQ(ed.status_msg, "Save cancelled.");
                 EXPECT_EQ(ed.dirty, 1);
             } else {
                 EXPECT_STREQ(ed.filename, "answer.sh");
                 EXPECT_EQ(ed.dirty, 0);
             }
         }},
        {"open another file from the running editor",
         [&] {
             fresh(text);
             write_file(dir + "/other.js", "let a = 1; /* x\n" + std::string(300, 'y') + "\n*/ end\n");
         },
         [&] { open_file_interactive((dir + "/other.js").c_str()); },
         {"Error opening file '" + dir + "/other.js': Cannot allocate memory", snapshot_error}, false,
         [](long) {
             if (ed.line_count == 4) {
                 EXPECT_STREQ(ed.filename, "sweep.c") << "a failed open keeps the name";
             }
         }},
    };
    for (const sweep_case &c : cases)
        sweep(c);
}

TEST_F(AllocSweep, LoadingEndsTheProgramWithTheFatalLineOfItsStep)
{
    /* The child exits 0 after a failure that loading survives (highlight,
     * snapshot), 3 when allocation n was never reached, 2 when the state
     * left behind is broken; the fatal path exits 1 by itself. */
    const int survived = 0, not_reached = 3, broken = 2;
    struct load_case {
        const char *name;
        std::string file;    /* relative name; empty: the start document */
        const char *content; /* null: the file does not exist */
        std::set<std::string> fatal;
    } cases[] = {
        {"a file with a long line", "load.c", nullptr,
         {"Fatal error: out of memory (filename).\n", "Fatal error: out of memory (read buffer).\n",
          "Fatal error: out of memory (realloc lines).\n", "Fatal error: out of memory (line text).\n"}},
        {"an empty file", "empty.c", "",
         {"Fatal error: out of memory (filename).\n", "Fatal error: out of memory (read buffer).\n",
          "Fatal error: out of memory (empty file text after read).\n"}},
        {"a file that does not exist", "missing.c", nullptr,
         {"Fatal error: out of memory (filename).\n", "Fatal error: out of memory (initial line text).\n"}},
        {"the empty start document", "", nullptr, {"Fatal error: out of memory (main empty line text).\n"}},
    };
    /* The long line is longer than a leaf: it goes into a leaf of its
     * own under a new inner root. */
    std::string long_file = "/* a */ int x;\n" + std::string(70000, 'q') + "\r\n\n";
    long_file += "line\nlast line";
    ASSERT_TRUE(write_file(dir + "/load.c", long_file));
    ASSERT_TRUE(write_file(dir + "/empty.c", ""));
    unlink((dir + "/missing.c").c_str());

    for (const load_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> seen;
        long n = 1;
        for (;; n++) {
            ASSERT_LT(n, 10000);
            child_result r = run_child([&] {
                free_editor();
                ed = editor_state{};
                ed.text_rows = 22;
                ed.screen_cols = 80;
                zalloc_fail_at(n);
                if (c.file.empty())
                    build_empty_document();
                else
                    open_file(c.file.c_str());
                bool reached = zalloc_call_count() >= n;
                zalloc_fail_at(0);
                std::string why = invariants::check();
                if (!why.empty()) {
                    fprintf(stderr, "%s\n", why.c_str());
                    _exit(broken);
                }
                free_editor();
                _exit(reached ? survived : not_reached);
            });
            if (r.status == not_reached)
                break;
            SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
            if (r.status == 1) {
                EXPECT_TRUE(c.fatal.count(r.err)) << "standard error: " << r.err;
                seen.insert(r.err);
            } else {
                EXPECT_EQ(r.status, survived) << r.err;
                EXPECT_EQ(r.err, "");
            }
        }
        swept_total += n - 1;
        printf("[   INFO   ] loading %-40s %4ld allocations\n", c.name, n - 1);
        EXPECT_EQ(seen, c.fatal) << "every fatal step was reached";
    }
}

/* ---- highlighting and the colour file ----------------------------------- */

TEST_F(AllocSweep, HighlightingAndColours)
{
    const sweep_case cases[] = {
        {"highlight every line of a C document", [] { fresh(text); },
         [] {
             doc_splice(0, 0, 0, "/*", 2); /* changes every line's colouring */
             update_all_highlights();
         },
         {}},
        {"highlight one line whose comment runs on", [] { fresh(text); },
         [] {
             doc_splice(1, 0, 5, "", 0); /* the comment no longer closes on line 1 */
             update_line_highlight(1);
         },
         {}},
    };
    for (const sweep_case &c : cases)
        sweep(c);

    /* The colour file, present and missing: a failure keeps the built-in
     * colours, or the file's, never a mix of garbage. */
    const std::string rc = dir + "/.zorvarc";
    const sweep_case colour_cases[] = {
        {"read the colour file", [&] { write_file(rc, "hl_comment=green\nhl_string=#FF0000\n"); },
         [] { load_config(); }, {}, false,
         [](long) {
             EXPECT_TRUE(color_config.hl_comment == COLOR_CYAN || color_config.hl_comment == COLOR_GREEN);
             EXPECT_TRUE(color_config.hl_string == COLOR_MAGENTA || color_config.hl_string == 196);
         }},
        {"write the missing colour file", [&] { unlink(rc.c_str()); }, [] { load_config(); }, {}, false,
         [&](long) {
             std::string written = read_file(rc);
             EXPECT_TRUE(written == "<missing>" || written == default_config_text) << "a part of the file written";
         }},
    };
    for (const sweep_case &c : colour_cases)
        sweep(c);
}

/* ---- search -------------------------------------------------------------------- */

TEST_F(AllocSweep, Search)
{
    const sweep_case cases[] = {
        {"search for a text",
         [] {
             fresh(text);
             screen.feed("ret\r");
         },
         [] { search_prompt(); }, {""}, false,
         [](long) {
             if (!ed.search_active) {
                 EXPECT_EQ(ed.search_pattern, nullptr) << "a failed prompt is a cancelled search";
             }
         }},
        {"search again for the same text",
         [] {
             fresh(text);
             ed.search_pattern = zstrdup("o");
             ed.search_last_line = 0;
             ed.search_last_col = 10;
             screen.feed("o\r");
         },
         [] { search_prompt(); }, {""}, false},
    };
    for (const sweep_case &c : cases)
        sweep(c);
}

/* ---- the sidebar ----------------------------------------------------------- */

TEST_F(AllocSweep, Sidebar)
{
    /* A small tree below the working directory. */
    ASSERT_EQ(system("mkdir -p tree/src/deep/er tree/empty && touch tree/a.c tree/src/b.sh tree/src/deep/c.js "
                     "tree/src/deep/er/d.css"),
              0);
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir("tree"), 0);

    auto fresh_sidebar = [](bool shown) {
        fresh(text);
        if (shown) {
            explorer_toggle();
            ASSERT_TRUE(ed.explorer_open);
        }
        screen.drain();
    };
    auto select_entry = [](const char *name) {
        for (int i = 0; i < ed.explorer_visible_count; i++)
            if (strcmp(ed.explorer_visible[i]->name, name) == 0)
                ed.explorer_selected = i;
    };
    const sweep_case cases[] = {
        {"first show of the sidebar", [&] { fresh_sidebar(false); }, [] { explorer_toggle(); }, {}, false,
         [](long) { EXPECT_TRUE(ed.explorer_open); }},
        {"expand a folder",
         [&] {
             fresh_sidebar(true);
             select_entry("src");
         },
         [] { explorer_toggle_expand(); }, {}},
        {"open a file from the sidebar",
         [&] {
             fresh_sidebar(true);
             select_entry("a.c");
         },
         [] { explorer_open_entry(); },
         {"Error opening file '" + std::string(here) + "/tree/a.c': Cannot allocate memory", snapshot_error}},
    };
    for (const sweep_case &c : cases)
        sweep(c);
    ASSERT_EQ(chdir(here), 0);
}
