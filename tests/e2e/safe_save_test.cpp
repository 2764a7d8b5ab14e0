/*
 * safe_save_test.cpp - a save replaces the file whole or not at all.
 *
 * What users rely on survives the replacement (permission bits, owner and
 * group, a symbolic link, hard links); a write the system refuses leaves
 * the file as it was and no new file beside it; a kill at any moment of a
 * large save leaves the old text or the new one, byte for byte; a file
 * changed by another program is not overwritten unasked; a pipe nobody
 * reads never hangs the editor, and a save that waits shows its progress
 * and ends on Ctrl+C or a termination signal.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int status_row = 22;
constexpr int message_row = 23;

struct stat stat_of(const std::string &path, bool follow = true)
{
    struct stat st = {};
    EXPECT_EQ(follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
    return st;
}

/* Opens `name`, types "new " at its start and saves. */
void edit_and_save(zorva_session &s, const std::string &name)
{
    s.start({name});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: " + name));
    s.type("new ");
    ASSERT_TRUE(s.wait_for_cursor(0, 4));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: " + name));
}

size_t size_of(const std::string &path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

/* Some 16 MiB of numbered lines, long enough to save for a while. */
std::string large_text()
{
    std::string text;
    for (int i = 0; text.size() < 16u * 1024 * 1024; i++)
        text += "line " + std::to_string(i) + " of a large file that takes a while to save\n";
    return text;
}

/* Writes `text` to big.txt (with a second hard link, link.txt, when
 * asked), opens it, types "X" at its start and presses Ctrl+S. */
void start_saving_large(zorva_session &s, const std::string &text, bool hard_link = false)
{
    ASSERT_TRUE(s.write_file("big.txt", text));
    if (hard_link) {
        ASSERT_EQ(link(s.path("big.txt").c_str(), s.path("link.txt").c_str()), 0);
    }
    s.start({"big.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: big.txt", 60000));
    s.type("X");
    ASSERT_TRUE(s.wait_for_text(status_row, "(modified)"));
    s.send_key("Ctrl+S");
}

/* Whether the editor lets go, within a second, of every file it holds
 * that no longer has a name (the file a save replaced). */
bool holds_no_replaced_file(const zorva_session &s)
{
    const std::string fds = "/proc/" + std::to_string(s.pid()) + "/fd";
    for (int tries = 0; tries < 100; tries++) {
        bool held = false;
        if (DIR *d = opendir(fds.c_str())) {
            while (struct dirent *e = readdir(d)) {
                char target[4096];
                ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
                if (n > 0 && std::string(target, static_cast<size_t>(n)).ends_with(" (deleted)"))
                    held = true;
            }
            closedir(d);
        }
        if (!held)
            return true;
        usleep(10000);
    }
    return false;
}

} // namespace

/* Each case sets up the folder, opens one name, saves, and checks what
 * the folder holds afterwards. */
TEST(SafeSave, WhatUsersRelyOnSurvivesTheReplacement)
{
    struct keep_case {
        const char *what;
        const char *open;
        std::function<void(zorva_session &)> setup;
        std::function<void(zorva_session &)> check;
        std::set<std::string> names;
    };
    const keep_case cases[] = {
        {"permission bits, owner and group", "doc.txt",
         [](zorva_session &s) {
             ASSERT_EQ(chmod(s.path("doc.txt").c_str(), 0640), 0);
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(s.path("doc.txt").c_str(), 1234, 5678), 0);
             }
         },
         [](zorva_session &s) {
             struct stat st = stat_of(s.path("doc.txt"));
             EXPECT_EQ(st.st_mode & 07777, 0640u);
             if (geteuid() == 0) {
                 EXPECT_EQ(st.st_uid, 1234u);
                 EXPECT_EQ(st.st_gid, 5678u);
             }
         },
         {"doc.txt"}},
        {"a symbolic link stays a link to the replaced file", "link.txt",
         [](zorva_session &s) { ASSERT_EQ(symlink("doc.txt", s.path("link.txt").c_str()), 0); },
         [](zorva_session &s) {
             EXPECT_TRUE(S_ISLNK(stat_of(s.path("link.txt"), false).st_mode));
             EXPECT_EQ(s.read_file("doc.txt"), "new old text\n");
         },
         {"doc.txt", "link.txt"}},
        {"hard links all see the new text", "doc.txt",
         [](zorva_session &s) { ASSERT_EQ(link(s.path("doc.txt").c_str(), s.path("other.txt").c_str()), 0); },
         [](zorva_session &s) {
             EXPECT_EQ(stat_of(s.path("doc.txt")).st_ino, stat_of(s.path("other.txt")).st_ino);
             EXPECT_EQ(s.read_file("other.txt"), "new old text\n");
         },
         {"doc.txt", "other.txt"}},
    };
    for (const keep_case &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        ASSERT_TRUE(s.write_file("doc.txt", "old text\n"));
        c.setup(s);
        edit_and_save(s, c.open);
        EXPECT_EQ(s.read_file(c.open), "new old text\n");
        c.check(s);
        EXPECT_EQ(folder_names(s.cwd()), c.names) << "no new file is left behind";
        EXPECT_TRUE(holds_no_replaced_file(s));
        s.send_key("Ctrl+Q");
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

/* A write past the file-size limit is an error like any other (no kill by
 * SIGXFSZ), and the file stays as it was: untouched when it is replaced
 * whole, given its old text back when it is written in place (a second
 * hard link). */
TEST(SafeSave, AFileSizeLimitFailsTheSaveAndKeepsTheFile)
{
    struct limit_case {
        const char *what;
        std::set<std::string> names;
    };
    const limit_case cases[] = {
        {"replaced whole", {"big.txt"}},
        {"written in place", {"big.txt", "link.txt"}},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        const std::string original(60 * 1024 - 1, 'a');
        ASSERT_TRUE(s.write_file("big.txt", original + "\n"));
        if (c.names.count("link.txt")) {
            ASSERT_EQ(link(s.path("big.txt").c_str(), s.path("link.txt").c_str()), 0);
        }
        struct rlimit old_limit;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        struct rlimit limit = old_limit;
        limit.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        s.start({"big.txt"}); /* the editor inherits the limit */
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: big.txt (1 lines)"));
        s.type(std::string(8 * 1024, 'b'));
        ASSERT_TRUE(s.wait_for_text(status_row, "(modified)"));
        s.send_key("Ctrl+S");
        ASSERT_TRUE(s.wait_for_row(message_row, "Error saving file: File too large"));
        EXPECT_TRUE(s.running());
        EXPECT_TRUE(s.wait_for_text(status_row, "big.txt - 1 lines (modified)"));
        EXPECT_EQ(s.read_file("big.txt"), original + "\n");
        EXPECT_EQ(folder_names(s.cwd()), c.names);
    }
}

/* SIGKILL at several moments of saving a large file: the file holds the
 * old text or the new one, byte for byte, never a mix or a cut. */
TEST(SafeSave, AKillDuringASaveLeavesTheOldOrTheNewText)
{
    const std::string original = large_text();
    const std::string saved = "X" + original;

    struct moment {
        const char *what;
        std::function<bool(zorva_session &)> reached; /* polled until true */
        bool must_be_new;
    };
    auto temp_exists = [](zorva_session &s) {
        for (const std::string &n : folder_names(s.cwd()))
            if (n != "big.txt")
                return true;
        return false;
    };
    const moment moments[] = {
        {"as Ctrl+S is sent", [](zorva_session &) { return true; }, false},
        {"while the new file is written",
         [&](zorva_session &s) { return temp_exists(s) || s.screen_contains("File saved: big.txt"); }, false},
        {"once the save is reported", [](zorva_session &s) { return s.screen_contains("File saved: big.txt"); },
         true},
    };
    for (const moment &m : moments) {
        SCOPED_TRACE(m.what);
        zorva_session s;
        start_saving_large(s, original);
        ASSERT_TRUE(s.wait_until([&] { return m.reached(s); }, 60000));
        s.send_signal(SIGKILL);
        EXPECT_EQ(s.wait_exit(), 128 + SIGKILL);
        std::string now = s.read_file("big.txt");
        EXPECT_TRUE(now == original || now == saved) << "file of " << now.size() << " bytes";
        if (m.must_be_new) {
            EXPECT_TRUE(now == saved);
        }
    }
}

/* Another program appends to the file after it was opened: Ctrl+S writes
 * nothing and asks; another key abandons; Ctrl+S right after the question
 * overwrites. */
TEST(SafeSave, AFileChangedOnDiskIsOverwrittenOnlyWhenConfirmed)
{
    const char *question = "File changed on disk since it was opened. Press Ctrl+S again to overwrite it.";
    zorva_session s;
    ASSERT_TRUE(s.write_file("log.txt", "first\n"));
    s.start({"log.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: log.txt (1 lines)"));
    s.type("X");
    ASSERT_TRUE(s.wait_for_cursor(0, 1));
    ASSERT_TRUE(s.write_file("log.txt", "first\nappended\n"));

    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, question));
    s.send_key("Ctrl+T");
    ASSERT_TRUE(s.wait_for_row(message_row, "Line numbers ON")) << "the other key abandons and then acts";
    EXPECT_EQ(s.read_file("log.txt"), "first\nappended\n");

    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, question));
    EXPECT_EQ(s.read_file("log.txt"), "first\nappended\n");
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(message_row, "File saved: log.txt"));
    EXPECT_EQ(s.read_file("log.txt"), "Xfirst\n");

    /* The file as saved is what later saves compare with. */
    s.type("Y");
    ASSERT_TRUE(s.wait_for_text(0, "XYfirst"));
    s.send_key("Ctrl+S");
    EXPECT_TRUE(s.wait_until([&] { return s.read_file("log.txt") == "XYfirst\n"; })) << "saved without a question";
    EXPECT_TRUE(s.wait_for_row(message_row, "File saved: log.txt"));
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

/* Saving to a named pipe: with no reader the save fails at once; with a
 * reader that stops reading, the save shows its progress and ends on
 * Ctrl+C (the document stays modified) or on SIGTERM (the hang-up path:
 * an emergency copy and status 1). */
TEST(SafeSave, APipeNobodyReadsNeverHangsTheEditor)
{
    struct ending {
        const char *what;
        std::function<void(zorva_session &)> end;
    };
    const ending endings[] = {
        {"Ctrl+C",
         [](zorva_session &s) {
             s.send_key("Ctrl+C");
             ASSERT_TRUE(s.wait_for_row(message_row, "Save cancelled."));
             EXPECT_TRUE(s.wait_for_text(status_row, "pipe - 101 lines (modified)"));
             s.send_key("Ctrl+Q");
             ASSERT_TRUE(s.wait_for_text(message_row, "WARNING! File has unsaved changes."));
             s.send_key("Ctrl+Q");
             EXPECT_EQ(s.wait_exit(), 0);
         }},
        {"SIGTERM",
         [](zorva_session &s) {
             s.send_signal(SIGTERM);
             EXPECT_EQ(s.wait_exit(5000), 1);
             EXPECT_EQ(s.stderr_text(), "zorva: unsaved changes saved to pipe.save\n");
             EXPECT_EQ(s.read_file("pipe.save").size(), 100u * 80 + 1);
         }},
    };
    for (const ending &e : endings) {
        SCOPED_TRACE(e.what);
        zorva_session s;
        ASSERT_EQ(mkfifo(s.path("pipe").c_str(), 0600), 0);
        s.start({"pipe"});
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: pipe (1 lines)"));
        for (int i = 0; i < 100; i++)
            s.type(std::string(79, 'p') + "\r"); /* more than the pipe below holds */
        ASSERT_TRUE(s.wait_for_text(status_row, "pipe - 101 lines (modified)"));

        s.send_key("Ctrl+S");
        ASSERT_TRUE(s.wait_for_row(message_row, "Error saving file: No such device or address"));

        int reader = open(s.path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
        s.send_key("Ctrl+S");
        ASSERT_TRUE(s.wait_for_row(message_row, "Save as: pipe (ESC to cancel)"));
        s.send_key("ENTER");
        ASSERT_TRUE(s.wait_for_text(message_row, "Saving: "));
        EXPECT_TRUE(s.wait_for_text(message_row, " bytes written (Ctrl+C to cancel)"));
        e.end(s);
        close(reader);
    }
}

/* A file that must be written in place (it has a second hard link) is
 * killed with SIGKILL at several moments of its save: the file ends with
 * the old text or the new one, never cut, and the copy of the old text
 * does not stay behind. */
TEST(SafeSave, AKillDuringAnInPlaceSaveLeavesTheOldOrTheNewText)
{
    const std::string original = large_text();
    const std::string saved = "X" + original;
    const std::set<std::string> names = {"big.txt", "link.txt"};

    struct moment {
        const char *what;
        std::function<bool(zorva_session &)> reached; /* polled until true */
    };
    const moment moments[] = {
        {"while the old text is copied aside",
         [&](zorva_session &s) { return folder_names(s.cwd()).size() > names.size(); }},
        {"once the file is cut short",
         [&](zorva_session &s) { return size_of(s.path("big.txt")) < original.size(); }},
        {"while the new text is written",
         [&](zorva_session &s) {
             size_t now = size_of(s.path("big.txt"));
             return now > 0 && now < original.size();
         }},
    };
    for (const moment &m : moments) {
        SCOPED_TRACE(m.what);
        zorva_session s;
        start_saving_large(s, original, true);
        /* Polled without the screen, as fast as it goes. */
        for (int i = 0; i < 200000 && !m.reached(s); i++) {
        }
        s.send_signal(SIGKILL);
        EXPECT_EQ(s.wait_exit(), 128 + SIGKILL);
        /* The old text comes back once the guard has copied it. (Polled
         * by hand: the editor is gone.) */
        std::string now;
        for (int tries = 0; tries < 3000; tries++, usleep(10000)) {
            now = s.read_file("big.txt");
            if ((now == original || now == saved) && folder_names(s.cwd()) == names)
                break;
        }
        EXPECT_TRUE(now == original || now == saved) << "file of " << now.size() << " bytes";
        EXPECT_EQ(folder_names(s.cwd()), names) << "the copy of the old text is gone";
    }
}

/* A crash signal in mid-save removes the new file being written; the
 * file keeps its old text and the work goes to the emergency copy. */
TEST(SafeSave, ACrashDuringASaveLeavesNoPartialFile)
{
    const std::string original = large_text();
    zorva_session s;
    start_saving_large(s, original);
    bool caught = false;
    for (int i = 0; i < 200000 && !caught; i++)
        caught = folder_names(s.cwd()).size() > 1;
    if (!caught)
        GTEST_SKIP() << "the save ended before its new file was seen";
    s.send_signal(SIGABRT);
    EXPECT_EQ(s.wait_exit(5000), 128 + SIGABRT);
    std::string now = s.read_file("big.txt");
    EXPECT_TRUE(now == original || now == "X" + original) << "file of " << now.size() << " bytes";
    std::set<std::string> left = folder_names(s.cwd());
    left.erase("big.txt.save");
    EXPECT_EQ(left, std::set<std::string>{"big.txt"}) << "no partial new file";
}

/* Files of the process file system take no new file beside them: they
 * are written in place. The editor renames itself through its own
 * /proc/self/comm. */
TEST(SafeSave, AProcFileIsWrittenInPlace)
{
    zorva_session s;
    s.start({"/proc/self/comm"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: /proc/self/comm (1 lines)"));
    s.send_key("KEY_END");
    s.send_key("KEY_BACKSPACE", 5);
    s.type("zedit");
    ASSERT_TRUE(s.wait_for_text(0, "zedit "));
    ASSERT_TRUE(s.wait_for_cursor(0, 5));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_text(message_row, "File saved: /proc/self/comm"));
    EXPECT_EQ(s.read_file("/proc/" + std::to_string(s.pid()) + "/comm").substr(0, 6), "zedit\n");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}

/* With descriptors running short, a save either fails before anything is
 * written (the folder, which it must sync, cannot be opened) or replaces
 * the file and says so. */
TEST(SafeSave, FewDescriptorsFailTheSaveCleanlyOrSaveIt)
{
    /* The journal of unsaved changes would take descriptors of its own
     * at the first change; it is kept out, so that the counts below are
     * the save's alone. */
    launch_options no_journal;
    no_journal.env.push_back({"XDG_STATE_HOME", "/dev/null/none"});
    /* The descriptors the editor holds while idle (some inherited from
     * the test, far up). */
    std::set<int> held;
    {
        zorva_session s;
        ASSERT_TRUE(s.write_file("doc.txt", "old\n"));
        s.start({"doc.txt"}, no_journal);
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: doc.txt"));
        for (const std::string &fd : folder_names("/proc/" + std::to_string(s.pid()) + "/fd"))
            held.insert(std::stoi(fd));
        s.send_key("Ctrl+Q");
        EXPECT_EQ(s.wait_exit(), 0);
    }
    /* The limit below which exactly `free` descriptors are left. */
    auto limit_leaving = [&](int free) {
        int n = 0;
        for (; free > 0; n++)
            free -= held.count(n) ? 0 : 1;
        return static_cast<uint64_t>(n);
    };
    struct limit_case {
        int free_slots;
        const char *message;
        const char *text;
    };
    const limit_case cases[] = {
        {1, "Error saving file: Too many open files", "old\n"},
        {2, "File saved: doc.txt", "new old\n"},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.free_slots) + " descriptors left");
        zorva_session s;
        ASSERT_TRUE(s.write_file("doc.txt", "old\n"));
        launch_options opt = no_journal;
        opt.open_files_limit = limit_leaving(c.free_slots);
        s.start({"doc.txt"}, opt);
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: doc.txt"));
        s.type("new ");
        ASSERT_TRUE(s.wait_for_cursor(0, 4));
        s.send_key("Ctrl+S");
        EXPECT_TRUE(s.wait_for_row(message_row, c.message));
        EXPECT_EQ(s.read_file("doc.txt"), c.text);
        EXPECT_EQ(folder_names(s.cwd()), std::set<std::string>{"doc.txt"});
    }
}

/* Another program writes into the file while it is being loaded: the
 * next save asks before overwriting, as for any change after the load. */
TEST(SafeSave, AWriteDuringTheLoadIsNoticedBeforeSaving)
{
    std::string original;
    for (int i = 0; original.size() < 64u * 1024 * 1024; i++)
        original += "line " + std::to_string(i) + " of a large file read while another program writes\n";
    bool written_during_load = false;
    for (int attempt = 0; attempt < 3 && !written_during_load; attempt++) {
        zorva_session s;
        ASSERT_TRUE(s.write_file("big.txt", original));
        s.start({"big.txt"});
        const std::string fds = "/proc/" + std::to_string(s.pid()) + "/fd";
        auto holds_file = [&] {
            for (const std::string &fd : folder_names(fds)) {
                char target[4096];
                ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
                if (n > 0 && std::string(target, static_cast<size_t>(n)).ends_with("/big.txt"))
                    return true;
            }
            return false;
        };
        bool open_seen = false;
        for (int i = 0; i < 200000 && !open_seen; i++)
            open_seen = holds_file();
        if (!open_seen)
            continue;
        /* Same size, one byte changed at the start: only the time tells. */
        int fd = open(s.path("big.txt").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "L", 1, 0), 1);
        close(fd);
        written_during_load = holds_file();
        if (!written_during_load)
            continue;
        ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: big.txt", 60000));
        s.type("X");
        ASSERT_TRUE(s.wait_for_text(status_row, "(modified)"));
        s.send_key("Ctrl+S");
        EXPECT_TRUE(s.wait_for_row(message_row,
                                   "File changed on disk since it was opened. Press Ctrl+S again to overwrite it."));
        EXPECT_EQ(s.read_file("big.txt")[0], 'L');
    }
    if (!written_during_load)
        GTEST_SKIP() << "every load ended before the write could reach it";
}
