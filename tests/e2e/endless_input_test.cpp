/*
 * endless_input_test.cpp - inputs that never end: devices refused at
 * start-up, pipes read until their writer closes them, and a pipe whose
 * writer never stops, whose load shows its progress and is stopped by
 * Ctrl+C, SIGHUP or SIGTERM - at start-up and from the sidebar.
 */
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int message_row = 23;

/* A process that writes `line` into the FIFO `path` again and again
 * (forever when `times` is 0) and then closes it; ended and collected
 * when the test is done with it. The FIFO is held open for reading here
 * too, and the constructor returns only once the writer has it open, so
 * the editor never opens it before the writer and reads it as empty. */
class fifo_writer {
  public:
    fifo_writer(const std::string &path, const std::string &line, int times)
    {
        keeper_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            signal(SIGPIPE, SIG_DFL); /* the readers gone end the writer */
            int fd = open(path.c_str(), O_WRONLY);
            char opened = 1;
            if (write(ready[1], &opened, 1) < 0)
                _exit(1);
            close(ready[1]);
            for (int i = 0; fd >= 0 && (times == 0 || i < times); i++)
                if (write(fd, line.data(), line.size()) < 0)
                    break;
            _exit(0);
        }
        close(ready[1]);
        char opened;
        while (pid_ > 0 && read(ready[0], &opened, 1) < 0 && errno == EINTR) {
        }
        close(ready[0]);
    }
    ~fifo_writer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (keeper_ >= 0)
            close(keeper_);
    }
    fifo_writer(const fifo_writer &) = delete;
    fifo_writer &operator=(const fifo_writer &) = delete;

  private:
    pid_t pid_ = -1;
    int keeper_ = -1;
};

} // namespace

TEST(EndlessInput, DevicesAreRefusedBeforeAnythingIsRead)
{
    for (const char *device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
        SCOPED_TRACE(device);
        zorva_session s;
        s.start({device});
        EXPECT_EQ(s.wait_exit(5000), 1);
        EXPECT_EQ(s.stderr_text(),
                  "Error opening file '" + std::string(device) + "': it is a character device, not a file\n");
        EXPECT_FALSE(s.alt_screen()) << "the terminal is given back";
    }
}

TEST(EndlessInput, APipeIsReadUntilItsWriterCloses)
{
    zorva_session s;
    ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0600), 0);
    fifo_writer writer(s.path("fifo"), "piped line\n", 3000);
    s.start({"fifo"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: fifo (3000 lines)"));
    EXPECT_EQ(s.cells_text(0, 0, 11), "piped line ");
}

TEST(EndlessInput, ALoadThatNeverEndsShowsProgressAndStopsOnCtrlCOrAnEndSignal)
{
    struct stop_case {
        const char *what;
        std::function<void(zorva_session &)> stop;
        std::string stderr_text;
    };
    const stop_case cases[] = {
        {"Ctrl+C", [](zorva_session &s) { s.send_key("Ctrl+C"); }, "Error opening file 'fifo': loading cancelled\n"},
        {"SIGTERM", [](zorva_session &s) { s.send_signal(SIGTERM); }, ""},
        {"SIGHUP", [](zorva_session &s) { s.send_signal(SIGHUP); }, ""},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0600), 0);
        fifo_writer writer(s.path("fifo"), std::string(200, 'y') + "\n", 0);
        s.start({"fifo"});
        ASSERT_TRUE(s.wait_for_text(message_row, "Loading... "));
        ASSERT_TRUE(s.wait_for_text(message_row, " bytes (Ctrl+C to cancel)"));
        c.stop(s);
        EXPECT_EQ(s.wait_exit(5000), 1);
        EXPECT_EQ(s.stderr_text(), c.stderr_text);
        EXPECT_FALSE(s.alt_screen()) << "the terminal is given back";
    }
}

/* A paste typed while the load runs comes afterwards whole, into the
 * document: its Ctrl+C byte is text, and its end marker, read as one key
 * meanwhile, still ends it. */
TEST(EndlessInput, ALoadFromTheSidebarStoppedWithCtrlCKeepsTheDocumentAndWhatWasPasted)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("doc.txt", "my document\n"));
    ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0600), 0);
    fifo_writer writer(s.path("fifo"), std::string(200, 'y') + "\n", 0);
    s.start({"doc.txt"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: doc.txt (1 lines)"));
    s.send_key("Ctrl+N");
    ASSERT_TRUE(s.wait_for_text(-1, " fifo"));
    term_pos at = s.find_text(" fifo");
    s.click(at.row, at.col + 1);
    ASSERT_TRUE(s.wait_for_text(message_row, "Loading... "));
    s.type("\033[200~pasted\003text \033[201~");
    s.send_key("Ctrl+C");
    ASSERT_TRUE(s.wait_for_text(message_row, "Error opening file '"));
    EXPECT_TRUE(s.running());
    ASSERT_TRUE(s.wait_until([&] { return s.cells_text(0, 37, 17) == "text my document "; }))
        << "the document stays, the sidebar too, the paste goes in whole";
    EXPECT_EQ(s.cells_text(0, 30, 6), "pasted");
    s.send_key("Ctrl+N");
    ASSERT_TRUE(s.wait_until([&] { return s.cells_text(0, 7, 17) == "text my document "; }));
    s.send_key("Ctrl+Q");
    ASSERT_TRUE(s.wait_for_text(message_row, "WARNING! File has unsaved changes."));
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}
