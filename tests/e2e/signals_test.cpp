/*
 * signals_test.cpp - signals from outside, crashes, job-control stops, and
 * standard input or output that is not a terminal.
 *
 * Every signal that ends the editor leaves the terminal as it was found
 * (main screen, no mouse reporting) with unsaved changes in an emergency
 * copy; a crash signal does the same and then kills the process with that
 * signal; a stop and continue gives the terminal back and takes it again
 * with drag reporting on.
 */
#include "harness.h"

#include <csignal>
#include <sys/stat.h>

namespace {

const int message_row = 23;

/* A named document with one unsaved change: "ab" typed before "one". */
void edit_named_file(zorva_session &s)
{
    ASSERT_TRUE(s.write_file("doc.txt", "one\n"));
    s.start({"doc.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: doc.txt (1 lines)"));
    ASSERT_EQ(s.mouse_mode(), 2) << "button-motion reporting is on while the editor runs";
    s.type("ab");
    ASSERT_TRUE(s.wait_for_text(0, "abone"));
}

/* The terminal is back as it was found. */
void expect_terminal_restored(zorva_session &s)
{
    EXPECT_FALSE(s.alt_screen());
    EXPECT_EQ(s.mouse_mode(), 0);
    EXPECT_TRUE(s.cursor_visible());
}

/* What a signal sent from outside does to an editor holding one unsaved
 * change. */
enum class outcome {
    ends,    /* exit status 1, terminal restored, emergency copy */
    crashes, /* the same, then the process dies of the signal */
    runs_on, /* the editor goes on taking keys */
};

struct signal_case {
    int sig;
    outcome expected;
};

/* Every signal that can be caught, the real-time ones at both ends and
 * one between. Stops (TSTP, TTIN, TTOU) do not stop the editor here: the
 * session's process group is orphaned, and the kernel drops them. */
std::vector<signal_case> signal_table()
{
    std::vector<signal_case> table = {
        {SIGHUP, outcome::ends},      {SIGINT, outcome::ends},      {SIGQUIT, outcome::ends},
        {SIGTERM, outcome::ends},     {SIGUSR1, outcome::ends},     {SIGUSR2, outcome::ends},
        {SIGXCPU, outcome::ends},     {SIGXFSZ, outcome::ends},     {SIGVTALRM, outcome::ends},
        {SIGPROF, outcome::ends},     {SIGIO, outcome::ends},       {SIGPWR, outcome::ends},
        {SIGSTKFLT, outcome::ends},   {SIGSEGV, outcome::crashes},  {SIGBUS, outcome::crashes},
        {SIGFPE, outcome::crashes},   {SIGILL, outcome::crashes},   {SIGABRT, outcome::crashes},
        {SIGSYS, outcome::crashes},   {SIGTRAP, outcome::crashes},  {SIGPIPE, outcome::runs_on},
        {SIGALRM, outcome::runs_on},  {SIGCHLD, outcome::runs_on},  {SIGWINCH, outcome::runs_on},
        {SIGURG, outcome::runs_on},   {SIGTTIN, outcome::runs_on},  {SIGTTOU, outcome::runs_on},
        {SIGCONT, outcome::runs_on},
    };
    for (int sig : {SIGRTMIN, (SIGRTMIN + SIGRTMAX) / 2, SIGRTMAX})
        table.push_back({sig, outcome::ends});
    return table;
}

} // namespace

TEST(Signals, EverySignalThatWouldEndTheProcessRestoresTheTerminalAndSavesTheWork)
{
    for (const signal_case &c : signal_table()) {
        SCOPED_TRACE(std::to_string(c.sig) + " " + strsignal(c.sig));
        zorva_session s;
        edit_named_file(s);
        size_t mark = s.raw_mark();
        s.send_signal(c.sig);
        if (c.expected == outcome::runs_on) {
            s.type("c");
            EXPECT_TRUE(s.wait_for_text(0, "abcone"));
            EXPECT_TRUE(s.running());
            EXPECT_FALSE(s.file_exists("doc.txt.save"));
            continue;
        }
        EXPECT_EQ(s.wait_exit(5000), c.expected == outcome::crashes ? 128 + c.sig : 1);
        expect_terminal_restored(s);
        if (c.expected == outcome::crashes) {
            /* The crash path cannot ask curses; it writes every mode off. */
            std::string reset = s.raw_since(mark);
            for (const char *mode_off : {"\033[?1002l", "\033[?1006l", "\033[?1000l", "\033[?2004l", "\033[?1l"})
                EXPECT_NE(reset.find(mode_off), std::string::npos) << "missing " << mode_off + 1;
        }
        EXPECT_EQ(s.read_file("doc.txt.save"), "abone\n");
        EXPECT_EQ(s.read_file("doc.txt"), "one\n");
        EXPECT_EQ(s.stderr_text(), "zorva: unsaved changes saved to doc.txt.save\n");
    }
}

TEST(Signals, AfterAStopAndContinueDraggingStillSelects)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("doc.txt", "first\nsecond\n"));
    s.start({"doc.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: doc.txt (2 lines)"));
    /* The session leader's group is orphaned, so the kernel does not let
     * SIGTSTP stop it (no shell is there to continue it); the editor gives
     * the terminal back and takes it again all the same. */
    size_t mark = s.raw_mark();
    s.send_signal(SIGTSTP);
    s.send_signal(SIGCONT);
    ASSERT_TRUE(s.wait_until([&] {
        std::string out = s.raw_since(mark);
        size_t off = out.find("\033[?1002l"), left = out.find("\033[?1049l"), on = out.rfind("\033[?1002h");
        return off != std::string::npos && left != std::string::npos && on != std::string::npos && on > left;
    })) << "the terminal is given back, then drag reporting comes last";
    ASSERT_TRUE(s.wait_until([&] { return s.alt_screen() && s.mouse_mode() == 2; }));
    ASSERT_TRUE(s.wait_for_row(1, "second"));
    /* The SIGCONT may land after the no-op stop was dealt with: the editor
     * then takes the terminal once more, before it reads its next key.
     * A key answered first puts that before the drag, which the terminal
     * library could not follow across the change of its mouse mode. */
    s.send_key("Ctrl+V");
    ASSERT_TRUE(s.wait_for_row(message_row, "Use terminal paste (Ctrl+Shift+V or right-click)"));
    s.mouse_press(0, 1);
    ASSERT_TRUE(s.wait_for_cursor(0, 1));
    s.mouse_drag(1, 3);
    ASSERT_TRUE(s.wait_for_cursor(1, 3));
    s.mouse_release(1, 3);
    s.send_key("Ctrl+K");
    ASSERT_TRUE(s.wait_for_row(message_row, "Copied 8 bytes."));
}

/* ---- where the emergency copy goes --------------------------------------- */

TEST(EmergencyCopyPlace, EachFolderThatCannotTakeTheCopyPassesItOn)
{
    /* Folders are made unwritable by removing them, which holds for every
     * user, root included. */
    struct place_case {
        const char *what;
        std::vector<std::string> removed; /* relative to the session root */
        std::string expected;             /* relative to the session root */
    };
    const place_case cases[] = {
        {"the file's folder", {"work/sub"}, "work/zorva.save"},
        {"and the working folder", {"work"}, "home/zorva.save"},
        {"and the home folder", {"work", "home"}, "tmp/zorva.save"},
    };
    for (const place_case &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        std::string root = s.cwd().substr(0, s.cwd().rfind('/'));
        ASSERT_EQ(s.home(), root + "/home");
        ASSERT_TRUE(s.write_file("sub/doc.txt", "one\n"));
        ASSERT_EQ(mkdir((root + "/tmp").c_str(), 0700), 0);
        launch_options opt;
        opt.env = {{"TMPDIR", root + "/tmp"}};
        s.start({root + "/work/sub/doc.txt"}, opt);
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: "));
        s.type("x");
        ASSERT_TRUE(s.wait_for_text(0, "xone"));
        for (const std::string &folder : c.removed)
            ASSERT_EQ(system(("rm -rf '" + root + "/" + folder + "'").c_str()), 0);
        s.send_signal(SIGTERM);
        EXPECT_EQ(s.wait_exit(5000), 1);
        std::string copy = root + "/" + c.expected;
        EXPECT_EQ(s.read_file(copy), "xone\n");
        struct stat st;
        ASSERT_EQ(stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(s.stderr_text(), "zorva: unsaved changes saved to " +
                                       (c.expected.rfind("work/", 0) == 0 ? std::string("zorva.save") : copy) + "\n");
    }
}

/* ---- what is not a terminal ---------------------------------------------- */

TEST(NotATerminal, PipedInputOrOutputIsRefusedBeforeAnythingIsTouched)
{
    struct redirect_case {
        const char *what;
        std::string stdin_file, stdout_file;
        const char *message;
    };
    const redirect_case cases[] = {
        {"input from a file", "keys", "", "zorva: standard input is not a terminal\n"},
        {"output to a file", "", "screen", "zorva: standard output is not a terminal\n"},
        {"both", "keys", "screen", "zorva: standard input is not a terminal\n"},
    };
    for (const redirect_case &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        ASSERT_TRUE(s.write_file("doc.txt", "one\n"));
        /* Text and then Ctrl+S: taken as keys, they would change the file. */
        ASSERT_TRUE(s.write_file("keys", "EVIL\023"));
        launch_options opt;
        opt.stdin_file = c.stdin_file;
        opt.stdout_file = c.stdout_file;
        s.start({"doc.txt"}, opt);
        EXPECT_EQ(s.wait_exit(5000), 1);
        EXPECT_EQ(s.stderr_text(), c.message);
        EXPECT_EQ(s.read_file("doc.txt"), "one\n");
        EXPECT_FALSE(s.file_exists(s.home() + "/.zorvarc")) << "nothing is created";
        EXPECT_FALSE(s.alt_screen());
        EXPECT_EQ(s.raw(), "") << "nothing reaches the terminal";
        if (!c.stdout_file.empty()) {
            EXPECT_EQ(s.read_file(c.stdout_file), "");
        }
    }
}

TEST(NotATerminal, InformationalOptionsStillAnswer)
{
    const std::pair<const char *, const char *> cases[] = {
        {"--version", "zorva 0.1.4\n"},
        {"--help", "Usage: zorva [filename]\n"},
    };
    for (const auto &[option, answer] : cases) {
        SCOPED_TRACE(option);
        zorva_session s;
        ASSERT_TRUE(s.write_file("keys", ""));
        launch_options opt;
        opt.stdin_file = "keys";
        opt.stdout_file = "out";
        s.start({option}, opt);
        EXPECT_EQ(s.wait_exit(5000), 0);
        EXPECT_EQ(s.read_file("out"), answer);
        EXPECT_EQ(s.stderr_text(), "");
    }
}
