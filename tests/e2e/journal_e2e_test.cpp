/*
 * journal_e2e_test.cpp - unsaved changes survive kill -9: the editor is
 * killed while typing, pasting, splitting and joining lines, deleting a
 * selection and undoing; started again on the file, it shows the changes
 * as "(modified)" with the recovery message, and one Ctrl+Z gives the file
 * as it is on disk.
 */
#include "harness.h"

#include <chrono>
#include <csignal>
#include <random>
#include <sys/stat.h>

namespace {

const int status_row = 22;
const int message_row = 23;
const char recovered[] = "Recovered unsaved changes from an earlier session. Ctrl+Z undoes them.";

/* Kills the editor the way nothing can catch. */
void kill_hard(zorva_session &s)
{
    s.send_signal(SIGKILL);
    ASSERT_EQ(s.wait_exit(5000), 128 + SIGKILL);
}

/* Starts the editor again, in `again`, on the file of the session that
 * ended, with its home (and so its journals). */
void restart(zorva_session &again, const zorva_session &ended, const char *name)
{
    launch_options same_home;
    same_home.env = {{"HOME", ended.home()}};
    again.timeout_ms = ended.timeout_ms;
    again.start({ended.path(name)}, same_home);
}

/* Starts the editor again on the file, which must show the recovered
 * changes. */
void start_recovered(zorva_session &again, const zorva_session &ended, const char *name)
{
    restart(again, ended, name);
    ASSERT_TRUE(again.wait_for_row(message_row, recovered));
    EXPECT_TRUE(again.wait_for_text(status_row, "(modified)"));
}

/* Row `row` starts with `text` followed by a blank (the clock may stand
 * at the row's end). */
testing::AssertionResult shows_row(zorva_session &s, int row, const std::string &text)
{
    return s.wait_until([&] { return s.cells_text(row, 0, static_cast<int>(text.size()) + 1) == text + " "; });
}

/* Saves and reads back what was saved (the file of `ended`). */
std::string save_and_read(zorva_session &s, const zorva_session &ended, const char *name)
{
    size_t mark = s.raw_mark();
    s.send_key("Ctrl+S");
    EXPECT_TRUE(s.wait_until([&] { return s.raw_since(mark).find("File saved") != std::string::npos; }));
    return ended.read_file(name);
}

/* Each kind of edit, killed right after the screen shows it: the saved
 * recovery is what the screen showed, and one Ctrl+Z is the file. */
TEST(Journal, EachKindOfEditSurvivesKill9)
{
    const std::string original = "one\ntwo\n";
    struct edit_case {
        const char *name;
        std::vector<std::string> keys; /* key names, or text when not a key name */
        const char *first_row;         /* what row 0 shows when it is done */
        std::string model;             /* the document then */
    };
    const edit_case cases[] = {
        {"typing", {"ab"}, "abone", "abone\ntwo\n"},
        {"splitting", {"KEY_RIGHT", "ENTER"}, "o", "o\nne\ntwo\n"},
        {"joining", {"KEY_DOWN", "KEY_BACKSPACE"}, "onetwo", "onetwo\n"},
        {"pasting", {"\033[200~x\r\ny\033[201~"}, "x", "x\nyone\ntwo\n"},
        {"pasting whole lines", {"\033[200~x\r\nl1\nl2\rl3\r\ny\033[201~"}, "x", "x\nl1\nl2\nl3\nyone\ntwo\n"},
        {"deleting a selection", {"Ctrl+K", "KEY_RIGHT", "KEY_RIGHT", "KEY_BACKSPACE"}, "e", "e\ntwo\n"},
        {"undoing", {"abc", "Ctrl+Z"}, "abone", "abone\ntwo\n"},
        /* One run of keys, synced part-way (the pauses): what was synced
         * is not written again, the keys after it go on in a new record. */
        {"typing with Backspace and Enter, pausing",
         {"ab", "PAUSE", "KEY_BACKSPACE", "cx", "PAUSE", "ENTER", "d", "KEY_BACKSPACE", "e"},
         "acx",
         "acx\neone\ntwo\n"},
    };
    for (const edit_case &c : cases) {
        SCOPED_TRACE(c.name);
        zorva_session s;
        ASSERT_TRUE(s.write_file("doc.txt", original));
        s.start({"doc.txt"});
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
        for (const std::string &k : c.keys) {
            if (k == "PAUSE") {
                /* Longer than the journal waits before a sync. */
                auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
                while (std::chrono::steady_clock::now() < until)
                    s.pump(50);
            }
            else if (k.rfind("KEY_", 0) == 0 || k.rfind("Ctrl+", 0) == 0 || k == "ENTER")
                s.send_key(k);
            else
                s.type(k);
        }
        ASSERT_TRUE(shows_row(s, 0, c.first_row));
        if (std::string(c.name) == "undoing") {
            ASSERT_TRUE(s.wait_for_row(message_row, "Undo successful."));
        }
        kill_hard(s);
        EXPECT_EQ(s.read_file("doc.txt"), original);

        zorva_session again;
        start_recovered(again, s, "doc.txt");
        EXPECT_EQ(save_and_read(again, s, "doc.txt"), c.model);
        /* Saved: the journal is gone, and a new start shows no recovery. */
        again.send_key("Ctrl+Z"); /* the state saved */
        again.send_key("Ctrl+Z"); /* the file as it was */
        EXPECT_EQ(save_and_read(again, s, "doc.txt"), original);
        again.send_key("Ctrl+Q");
        EXPECT_EQ(again.wait_exit(5000), 0);
        EXPECT_TRUE(folder_names(s.home() + "/.local/state/zorva").empty());
    }
}

/* Quitting leaves the document's memory to the kernel: the file holds what
 * was saved, the journal is removed, the exit is clean (under the leak
 * checker too) - on a document of several thousand lines with an undo
 * history, quit right after the save and after more changes thrown away. */
TEST(Journal, QuittingAfterASaveKeepsTheFileAndRemovesTheJournal)
{
    std::string original;
    for (int i = 0; i < 20000; i++)
        original += "line " + std::to_string(i) + "\n";
    for (bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "changes after the save thrown away" : "quit right after the save");
        zorva_session s;
        ASSERT_TRUE(s.write_file("doc.txt", original));
        s.start({"doc.txt"});
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
        s.type("ab");
        s.send_key("ENTER");
        s.send_key("KEY_NPAGE");
        s.type("cd");
        ASSERT_TRUE(s.wait_for_text(status_row, "(modified)"));
        const std::string saved = save_and_read(s, s, "doc.txt");
        EXPECT_EQ(saved.substr(0, 10), "ab\nline 0\n");
        EXPECT_EQ(saved.size(), original.size() + 5);
        if (discard) {
            s.type("zz");
            s.send_key("Ctrl+K");
            s.send_key("KEY_DOWN");
            s.send_key("KEY_BACKSPACE");
            ASSERT_TRUE(s.wait_for_text(status_row, "(modified)"));
            EXPECT_EQ(folder_names(s.home() + "/.local/state/zorva").size(), 1u);
            s.send_key("Ctrl+Q");
            ASSERT_TRUE(s.wait_for_text(message_row, "WARNING! File has unsaved changes."));
        }
        s.send_key("Ctrl+Q");
        EXPECT_EQ(s.wait_exit(5000), 0);
        EXPECT_EQ(s.stderr_text(), "");
        EXPECT_EQ(s.read_file("doc.txt"), saved);
        EXPECT_TRUE(folder_names(s.home() + "/.local/state/zorva").empty());
    }
}

/* Keys sent as fast as they go and the editor killed at a random moment:
 * the recovered line is the typed text up to some point at or after what
 * the screen last showed. */
TEST(Journal, AKillAtARandomMomentWhileTypingLosesNothingShown)
{
    std::mt19937 rng(12345);
    const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int run = 0; run < 4; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        zorva_session s;
        ASSERT_TRUE(s.write_file("doc.txt", "\n"));
        s.start({"doc.txt"});
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
        size_t upto = 10 + rng() % (typed.size() - 10);
        for (size_t i = 0; i < upto; i++)
            s.type(typed.substr(i, 1));
        s.pump(static_cast<int>(rng() % 30));
        std::string shown = s.cells_text(0, 0, 70);
        shown = shown.substr(0, shown.find(' '));
        kill_hard(s);
        ASSERT_EQ(typed.rfind(shown, 0), 0u) << shown;

        zorva_session again;
        restart(again, s, "doc.txt");
        ASSERT_TRUE(again.wait_for_text(status_row, "doc.txt"));
        std::string back = again.cells_text(0, 0, 70);
        back = back.substr(0, back.find(' '));
        EXPECT_EQ(typed.rfind(back, 0), 0u) << back;
        EXPECT_GE(back.size(), shown.size());
        if (!back.empty()) {
            EXPECT_TRUE(again.wait_for_row(message_row, recovered));
            again.send_key("Ctrl+Z");
            ASSERT_TRUE(again.wait_for_row(message_row, "Undo successful."));
        }
        EXPECT_EQ(save_and_read(again, s, "doc.txt"), "\n");
    }
}

/* On a large file and on one long line the journal holds the change, not
 * a copy of the file: a few KB. */
TEST(Journal, ALargeFilesJournalHoldsOnlyTheChanges)
{
    struct big_case {
        const char *name;
        std::string text;
    };
    std::string lines;
    lines.reserve(100u << 20);
    for (int i = 0; lines.size() < (100u << 20); i++)
        lines += "line " + std::to_string(i) + " of a file of a hundred mebibytes\n";
    const big_case cases[] = {{"100 MiB file", std::move(lines)},
                              {"10 MiB line", std::string(10u << 20, 'q') + "\n"}};
    for (const big_case &c : cases) {
        SCOPED_TRACE(c.name);
        zorva_session s;
        s.timeout_ms = 30000;
        ASSERT_TRUE(s.write_file("big.txt", c.text));
        s.start({"big.txt"});
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
        s.type("XYZ");
        s.send_key("ENTER");
        s.type("\033[200~pasted\033[201~");
        ASSERT_TRUE(s.wait_for_text(1, "pasted"));
        kill_hard(s);
        const std::string folder = s.home() + "/.local/state/zorva";
        std::set<std::string> names = folder_names(folder);
        ASSERT_EQ(names.size(), 1u);
        struct stat st;
        ASSERT_EQ(stat((folder + "/" + *names.begin()).c_str(), &st), 0);
        EXPECT_LT(st.st_size, 4096);

        zorva_session again;
        start_recovered(again, s, "big.txt");
        EXPECT_TRUE(shows_row(again, 0, "XYZ"));
        EXPECT_EQ(again.cells_text(1, 0, 10), "pasted" + c.text.substr(0, 4));
        again.send_key("Ctrl+Z");
        ASSERT_TRUE(again.wait_for_row(message_row, "Undo successful."));
        EXPECT_EQ(again.cells_text(0, 0, 4), c.text.substr(0, 4));
        EXPECT_FALSE(again.screen_contains("(modified)"));
    }
}

/* The file changed after the kill: nothing is applied, the journal is
 * kept under a .stale name and the message says so. */
TEST(Journal, AFileChangedAfterTheKillGetsNothingApplied)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("doc.txt", "one\n"));
    s.start({"doc.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file"));
    s.type("lost");
    ASSERT_TRUE(shows_row(s, 0, "lostone"));
    kill_hard(s);
    ASSERT_TRUE(s.write_file("doc.txt", "rewritten\n"));
    zorva_session again;
    restart(again, s, "doc.txt");
    ASSERT_TRUE(again.wait_for_text(message_row, "Unsaved changes from an earlier session no longer fit the file; kept in"));
    EXPECT_TRUE(shows_row(again, 0, "rewritten"));
    EXPECT_FALSE(again.screen_contains("(modified)"));
    std::set<std::string> names = folder_names(s.home() + "/.local/state/zorva");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names.begin()->find(".stale"), std::string::npos);
}

/* A second editor on the same file does not touch the first one's
 * journal; an unwritable state folder means no journal and no message. */
TEST(Journal, ASecondEditorAndAnUnwritableStateFolder)
{
    zorva_session first, second;
    ASSERT_TRUE(first.write_file("doc.txt", "one\n"));
    first.start({"doc.txt"});
    ASSERT_TRUE(first.wait_for_text(message_row, "Opened file"));
    first.type("1");
    ASSERT_TRUE(shows_row(first, 0, "1one"));
    launch_options same_home;
    same_home.env = {{"HOME", first.home()}};
    second.start({first.path("doc.txt")}, same_home);
    ASSERT_TRUE(second.wait_for_text(message_row, "Opened file"));
    second.type("2");
    ASSERT_TRUE(shows_row(second, 0, "2one"));
    second.send_key("Ctrl+Q");
    second.send_key("Ctrl+Q");
    EXPECT_EQ(second.wait_exit(5000), 0);
    kill_hard(first);
    zorva_session again;
    again.start({first.path("doc.txt")}, same_home);
    ASSERT_TRUE(again.wait_for_row(message_row, recovered));
    EXPECT_TRUE(shows_row(again, 0, "1one"));

    zorva_session locked;
    ASSERT_TRUE(locked.write_file("doc.txt", "one\n"));
    launch_options nowhere;
    nowhere.env = {{"XDG_STATE_HOME", locked.path("doc.txt") + "/state"}};
    locked.start({"doc.txt"}, nowhere);
    ASSERT_TRUE(locked.wait_for_text(message_row, "Opened file"));
    locked.type("x");
    ASSERT_TRUE(shows_row(locked, 0, "xone"));
    kill_hard(locked);
    zorva_session relaunched;
    nowhere.env.push_back({"HOME", locked.home()});
    relaunched.start({locked.path("doc.txt")}, nowhere);
    ASSERT_TRUE(relaunched.wait_for_text(message_row, "Opened file"));
    EXPECT_TRUE(shows_row(relaunched, 0, "one"));
    EXPECT_FALSE(locked.file_exists(locked.home() + "/.local/state")) << "nothing written elsewhere";
}

/* An unnamed session killed: the next start without a file writes its
 * text into "recovered" and shows the usual welcome. */
TEST(Journal, AnUnnamedSessionIsWrittenOutAtTheNextStart)
{
    zorva_session s;
    s.start({});
    ASSERT_TRUE(s.wait_for_text(message_row, "Welcome"));
    s.type("draft");
    s.send_key("ENTER");
    s.type("two");
    ASSERT_TRUE(shows_row(s, 1, "two"));
    kill_hard(s);
    zorva_session again;
    launch_options same_home;
    same_home.env = {{"HOME", s.home()}};
    again.start({}, same_home);
    ASSERT_TRUE(again.wait_for_text(message_row, "Welcome"));
    EXPECT_TRUE(shows_row(again, 0, ""));
    const std::string folder = s.home() + "/.local/state/zorva/recovered";
    std::set<std::string> names = folder_names(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(s.read_file(folder + "/" + *names.begin()), "draft\ntwo\n");
}

} // namespace
