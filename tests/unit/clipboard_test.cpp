/*
 * Clipboard: the base64 form used by OSC 52, and the session's clipboard
 * program receiving the exact bytes through the feeder, with the message
 * that tells the outcome (stand-in programs first on PATH).
 */
#include "clipboard.h"
#include "document.h"
#include "tools.h"
#include "zalloc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

/* Services the feeder as the main loop does while it waits for keys,
 * until the feed ends (at most 10 s). */
void drain_feeder()
{
    for (int i = 0; i < 2000 && clipboard_feeding(); i++) {
        pollfd fds[CLIPBOARD_MAX_FEEDS];
        int n = clipboard_poll_fds(fds, CLIPBOARD_MAX_FEEDS);
        poll(fds, static_cast<nfds_t>(n), 5);
        clipboard_service();
    }
}

/* Makes `text` the document (a line per line feed) and copies all of it,
 * as Ctrl+A and Ctrl+K do. */
void start_copy(const std::string &text)
{
    doc_free_all();
    size_t from = 0;
    for (int i = 0;; i++) {
        size_t end = text.find('\n', from);
        size_t stop = end == std::string::npos ? text.size() : end;
        ASSERT_EQ(doc_insert_line(i, text.data() + from, stop - from), DOC_OK);
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    clipboard_copy(doc_read_pos{0, 0}, text.size());
}

void copy(const std::string &text)
{
    start_copy(text);
    drain_feeder();
}

TEST(ClipboardBase64, EncodesLikeTheStandardVectors)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\x80", 3), "AP+A"},
        {"a\tb\nc", "YQliCmM="},
        {"\xfb\xff", "+/8="},
    };
    for (const auto &[in, want] : cases) {
        SCOPED_TRACE(want);
        ASSERT_EQ(clipboard_base64_size(in.size()), want.size());
        std::string out(want.size() + 1, '#');
        size_t n = clipboard_base64(in.data(), in.size(), out.data());
        EXPECT_EQ(n, want.size());
        EXPECT_EQ(out.substr(0, n), want);
        EXPECT_EQ(out[n], '#') << "nothing written past the encoded form";
    }
}

/* A temporary directory of stand-in clipboard programs, put first on PATH
 * (and alone: real clipboard programs must not be reached). */
class ClipboardPrograms : public ::testing::Test {
protected:
    std::string dir;
    std::string saved_path;

    void SetUp() override
    {
        /* As in the editor from start-up: a program that ended early makes
         * the write fail with EPIPE instead of ending the process. */
        signal(SIGPIPE, SIG_IGN);
        char tmpl[] = "/tmp/zorva-clip-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        /* The stand-ins alone: a clipboard program installed on the
         * machine must not be found. They set their own PATH. */
        setenv("PATH", dir.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("TMUX");
    }
    void TearDown() override
    {
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("TMUX");
        clipboard_stop();
        clipboard_reap();
        doc_free_all();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    /* A program `name` that stores its arguments in <dir>/<name>.args and
     * its standard input in <dir>/<name>.out (renamed into place when
     * complete). */
    void stand_in(const std::string &name, const std::string &before_reading = "")
    {
        std::string path = dir + "/" + name;
        std::ofstream f(path);
        f << "#!/bin/sh\n"
          << "PATH=/usr/bin:/bin\n"
          << before_reading << "\n"
          << "for a in \"$@\"; do printf '%s|' \"$a\"; done > '" << path << ".args'\n"
          << "cat > '" << path << ".tmp' && mv '" << path << ".tmp' '" << path << ".out'\n";
        f.close();
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    /* What the program `name` received; waits up to 5 s for it. */
    std::string received(const std::string &name)
    {
        std::string path = dir + "/" + name + ".out";
        for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; i++)
            usleep(10000);
        std::ifstream f(path, std::ios::binary);
        if (!f)
            return "<nothing>";
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::string args(const std::string &name)
    {
        std::ifstream f(dir + "/" + name + ".args");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    bool exists(const std::string &name) { return access((dir + "/" + name).c_str(), F_OK) == 0; }
};

const std::string sample = std::string("line one\n\tline two\xe9\n\0x", 22);

TEST_F(ClipboardPrograms, X11HandsTheExactBytesToXclip)
{
    stand_in("xclip");
    stand_in("xsel");
    setenv("DISPLAY", ":0", 1);
    copy(sample);
    EXPECT_EQ(received("xclip"), sample);
    EXPECT_EQ(args("xclip"), "-selection|clipboard|");
    EXPECT_FALSE(exists("xsel.out")) << "one desktop program is enough";
}

TEST_F(ClipboardPrograms, X11FallsBackToXselWhenXclipIsMissing)
{
    stand_in("xsel");
    setenv("DISPLAY", ":0", 1);
    copy(sample);
    EXPECT_EQ(received("xsel"), sample);
    EXPECT_EQ(args("xsel"), "--clipboard|--input|");
}

TEST_F(ClipboardPrograms, WaylandUsesWlCopy)
{
    stand_in("wl-copy");
    stand_in("xclip");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    setenv("DISPLAY", ":0", 1);
    copy(sample);
    EXPECT_EQ(received("wl-copy"), sample);
    EXPECT_EQ(args("wl-copy"), "");
    EXPECT_FALSE(exists("xclip.out"));
}

TEST_F(ClipboardPrograms, TmuxGetsTheTextBesidesTheDesktopProgram)
{
    stand_in("tmux");
    stand_in("xclip");
    setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
    setenv("DISPLAY", ":0", 1);
    copy(sample);
    EXPECT_EQ(received("tmux"), sample);
    EXPECT_EQ(args("tmux"), "load-buffer|-w|-|");
    EXPECT_EQ(received("xclip"), sample);
}

TEST_F(ClipboardPrograms, NoSessionVariablesStartNothing)
{
    stand_in("xclip");
    stand_in("tmux");
    copy(sample);
    usleep(200000);
    EXPECT_FALSE(exists("xclip.args"));
    EXPECT_FALSE(exists("tmux.args"));
}

TEST_F(ClipboardPrograms, LargeTextArrivesWhole)
{
    std::string big(3 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 97)
        big[i] = static_cast<char>(i & 0xff);
    stand_in("xclip");
    setenv("DISPLAY", ":0", 1);
    copy(big);
    EXPECT_TRUE(received("xclip") == big) << "3 MiB text must arrive unchanged";
}

TEST_F(ClipboardPrograms, TheMessageSaysCopiedOnlyWhenAProgramTookEveryByte)
{
    struct outcome_case {
        const char *name;
        const char *program; /* the stand-in xclip's script, or null for none */
        size_t size;
        std::string message; /* the message after the feed, or its start */
    };
    const std::string big_bytes = std::to_string(4 << 20);
    const outcome_case cases[] = {
        {"a program that reads it all", "cat > /dev/null", 4 << 20, "Copied " + big_bytes + " bytes."},
        {"a program that reads a little and ends", "head -c 1000 > /dev/null", 4 << 20,
         "Copy failed: the clipboard program took "},
        {"a program that ends without reading", "exit 0", 4 << 20, "Copy failed: the clipboard program took "},
        {"a program that reads it all and fails", "cat > /dev/null; exit 1", 10,
         "Copy failed: the clipboard program ended with status 1."},
        {"a program that fails before reading", "exit 3", 10, "Copy failed: the clipboard program ended with status 3."},
        {"a program that fails after reading part", "head -c 1000 > /dev/null; exit 2", 4 << 20,
         "Copy failed: the clipboard program ended with status 2."},
        {"no program and too large for the terminal", nullptr, 200000,
         "Not copied: too large for the terminal, and no clipboard program."},
        {"no program and no terminal", nullptr, 10, "Not copied: no clipboard could take the text."},
    };
    setenv("DISPLAY", ":0", 1);
    for (const outcome_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/xclip";
        unlink(path.c_str());
        if (c.program) {
            std::ofstream(path) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << c.program << "\n";
            ASSERT_EQ(chmod(path.c_str(), 0755), 0);
        }
        copy(std::string(c.size, 'q'));
        EXPECT_FALSE(clipboard_feeding());
        EXPECT_EQ(std::string(ed.status_msg).substr(0, c.message.size()), c.message);
        if (c.message.rfind("Copy failed: the clipboard program took", 0) == 0) {
            EXPECT_NE(std::string(ed.status_msg).find(" of " + big_bytes + " bytes."), std::string::npos)
                << ed.status_msg;
        }
    }
}

TEST_F(ClipboardPrograms, ANewCopyStopsTheProgramStillTakingTheOldOne)
{
    stand_in("xclip", "sleep 1");
    setenv("DISPLAY", ":0", 1);
    start_copy(std::string(8 << 20, 'o'));
    ASSERT_TRUE(clipboard_feeding());
    clipboard_stop();
    EXPECT_FALSE(clipboard_feeding());
    usleep(1500000);
    EXPECT_FALSE(exists("xclip.out")) << "a stopped program must not keep part of the text";
}

TEST_F(ClipboardPrograms, ASlowProgramIsFedWhileTheEditorGoesOnWithTheTextAsItWasAtTheCopy)
{
    /* The stand-in reads only after a second; the text is far larger than
     * a pipe holds, so most of it waits for the feeder. */
    stand_in("xclip", "sleep 1");
    setenv("DISPLAY", ":0", 1);
    std::string text;
    for (int i = 0; i < 300000; i++)
        text += "line " + std::to_string(i) + "\n";
    text += "last";
    start_copy(text);
    ASSERT_TRUE(clipboard_feeding()) << "the copy must not wait for the program";
    /* The document changes while most of the text still waits. */
    ASSERT_EQ(doc_splice(0, 0, 4, "EDIT", 4), DOC_OK);
    ASSERT_EQ(doc_remove_lines(100, 50000), DOC_OK);
    drain_feeder();
    EXPECT_EQ(std::string(ed.status_msg), "Copied " + std::to_string(text.size()) + " bytes.");
    EXPECT_TRUE(received("xclip") == text) << "the program must get the text as it was when the copy began";
}

TEST_F(ClipboardPrograms, ALongCopyShowsItsProgressAndCtrlCCancelsIt)
{
    stand_in("xclip", "sleep 3");
    setenv("DISPLAY", ":0", 1);
    const std::string total = std::to_string(16 << 20);
    start_copy(std::string(16 << 20, 'p'));
    ASSERT_TRUE(clipboard_feeding());
    EXPECT_FALSE(clipboard_service()) << "no progress before 0.3 s";
    usleep(350000);
    EXPECT_TRUE(clipboard_service()) << "the progress is shown after 0.3 s";
    std::string msg = ed.status_msg;
    EXPECT_EQ(msg.rfind("Copying: ", 0), 0u) << msg;
    const std::string tail = " of " + total + " bytes (Ctrl+C to cancel)";
    EXPECT_TRUE(msg.size() > tail.size() && msg.compare(msg.size() - tail.size(), tail.size(), tail) == 0) << msg;

    clipboard_cancel();
    EXPECT_FALSE(clipboard_feeding());
    EXPECT_STREQ(ed.status_msg, "Copy cancelled.");
    usleep(3500000);
    EXPECT_FALSE(exists("xclip.out")) << "a cancelled program must not keep part of the text";
}

} // namespace
