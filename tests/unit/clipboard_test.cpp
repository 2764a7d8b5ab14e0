/*
 * Clipboard: the base64 form used by OSC 52, and the session's clipboard
 * program receiving the exact bytes (stand-in programs first on PATH).
 */
#include "tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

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
        clipboard_reap();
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
    clipboard_set_text(sample.data(), sample.size());
    EXPECT_EQ(received("xclip"), sample);
    EXPECT_EQ(args("xclip"), "-selection|clipboard|");
    EXPECT_FALSE(exists("xsel.out")) << "one desktop program is enough";
}

TEST_F(ClipboardPrograms, X11FallsBackToXselWhenXclipIsMissing)
{
    stand_in("xsel");
    setenv("DISPLAY", ":0", 1);
    clipboard_set_text(sample.data(), sample.size());
    EXPECT_EQ(received("xsel"), sample);
    EXPECT_EQ(args("xsel"), "--clipboard|--input|");
}

TEST_F(ClipboardPrograms, WaylandUsesWlCopy)
{
    stand_in("wl-copy");
    stand_in("xclip");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    setenv("DISPLAY", ":0", 1);
    clipboard_set_text(sample.data(), sample.size());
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
    clipboard_set_text(sample.data(), sample.size());
    EXPECT_EQ(received("tmux"), sample);
    EXPECT_EQ(args("tmux"), "load-buffer|-w|-|");
    EXPECT_EQ(received("xclip"), sample);
}

TEST_F(ClipboardPrograms, NoSessionVariablesStartNothing)
{
    stand_in("xclip");
    stand_in("tmux");
    clipboard_set_text(sample.data(), sample.size());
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
    clipboard_set_text(big.data(), big.size());
    EXPECT_TRUE(received("xclip") == big) << "3 MiB text must arrive unchanged";
}

TEST_F(ClipboardPrograms, ProgramThatExitsWithoutReadingDoesNotEndTheEditor)
{
    std::string path = dir + "/xclip";
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    setenv("DISPLAY", ":0", 1);
    std::string big(4 << 20, 'y');
    clipboard_set_text(big.data(), big.size()); /* SIGPIPE would kill the test */
    clipboard_set_text(big.data(), big.size());
    SUCCEED();
}

TEST_F(ClipboardPrograms, ProgramThatDoesNotReadIsStoppedWithoutACutOffCopy)
{
    /* The stand-in sleeps before reading; the text does not fit in the
     * pipe, so the editor gives up after its short wait and stops it. */
    stand_in("xclip", "sleep 1");
    setenv("DISPLAY", ":0", 1);
    std::string big(8 << 20, 'z');
    clipboard_set_text(big.data(), big.size());
    usleep(1800000);
    EXPECT_FALSE(exists("xclip.out")) << "a stopped program must not keep part of the text";
}

} // namespace
