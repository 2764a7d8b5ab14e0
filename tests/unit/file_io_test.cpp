/*
 * file_io_test.cpp - reading lines, loading and saving real files, the
 * fatal paths of loading, and the message bar text.
 */
#include "document.h"
#include "zalloc.h"
#include "zorva.h"

#include "doc_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

/* The bytes of a string literal, NUL bytes included. */
#define BYTES(lit) std::string(lit, sizeof(lit) - 1)

namespace {

/* A fresh temporary directory, removed with its files at the end. */
class FileIo : public testing::Test {
  protected:
    std::string dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/zorva-fileio-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        free_editor();
        ed = editor_state{};
        ed.text_rows = 22;
        ed.screen_cols = 80;
    }

    void TearDown() override
    {
        free_editor();
        zalloc_fail_at(0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string path(const char *name) const { return dir + "/" + name; }

    std::string write(const char *name, const std::string &bytes) const
    {
        std::string p = path(name);
        EXPECT_TRUE(write_file(p, bytes));
        return p;
    }
};

/* Every line read_line returns for the given file contents. */
std::vector<std::string> read_all_lines(const std::string &bytes, uint64_t *final_capacity = nullptr)
{
    FILE *f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    std::vector<std::string> lines;
    char *buf = nullptr;
    uint64_t cap = 0;
    int64_t n;
    int err = -1;
    while ((n = read_line(&buf, &cap, f, &err)) != -1)
        lines.emplace_back(buf, static_cast<size_t>(n));
    EXPECT_EQ(err, 0) << "end of file is not an error";
    if (final_capacity)
        *final_capacity = cap;
    zfree(buf);
    fclose(f);
    return lines;
}

} // namespace

/* ---- read_line ---------------------------------------------------------- */

TEST(ReadLine, KeepsEveryByteAndTheLineFeed)
{
    struct {
        const char *what;
        std::string bytes;
        std::vector<std::string> want;
    } cases[] = {
        {"one line", "abc\n", {"abc\n"}},
        {"no final newline", "abc\ndef", {"abc\n", "def"}},
        {"CR LF and CR inside", "a\r\r\nb\rc\n", {"a\r\r\n", "b\rc\n"}},
        {"two empty lines", "\n\n", {"\n", "\n"}},
        {"empty file", "", {}},
        {"NUL bytes", BYTES("a\0b\n\0"), {BYTES("a\0b\n"), BYTES("\0")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_all_lines(c.bytes), c.want) << c.what;
}

TEST(ReadLine, ReadsALongLineWholeByDoublingTheBuffer)
{
    std::string longline(5000, 'x');
    uint64_t cap = 0;
    std::vector<std::string> lines = read_all_lines(longline + "\nshort\n", &cap);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], longline + "\n");
    EXPECT_EQ(lines[1], "short\n");
    EXPECT_EQ(cap, 8192u) << "128 doubled until 5001 bytes and a NUL fit";
}

TEST(ReadLine, RefusesNullArguments)
{
    char *buf = nullptr;
    uint64_t cap = 0;
    FILE *f = tmpfile();
    EXPECT_EQ(read_line(nullptr, &cap, f), -1);
    EXPECT_EQ(read_line(&buf, nullptr, f), -1);
    EXPECT_EQ(read_line(&buf, &cap, nullptr), -1);
    fclose(f);
}

TEST(ReadLine, FailedGrowthIsAnErrorAndKeepsTheBuffer)
{
    FILE *f = tmpfile();
    std::string longline(300, 'y');
    fwrite(longline.data(), 1, longline.size(), f);
    rewind(f);
    char *buf = nullptr;
    uint64_t cap = 0;
    int err = 0;
    zalloc_fail_at(2); /* the first growth, after the 128-byte start */
    EXPECT_EQ(read_line(&buf, &cap, f, &err), -1);
    zalloc_fail_at(0);
    EXPECT_EQ(err, ENOMEM);
    EXPECT_NE(buf, nullptr);
    EXPECT_EQ(cap, 128u) << "the caller's buffer and capacity stay as they were";
    zfree(buf);
    fclose(f);
}

TEST_F(FileIo, ReadingADirectoryIsAnErrorNotAnEndOfFile)
{
    FILE *f = fopen(dir.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char *buf = nullptr;
    uint64_t cap = 0;
    int err = 0;
    EXPECT_EQ(read_line(&buf, &cap, f, &err), -1);
    EXPECT_EQ(err, EISDIR);
    zfree(buf);
    fclose(f);
}

/* ---- loading and saving ------------------------------------------------- */

TEST_F(FileIo, LoadDropsLineEndsAndKeepsEveryOtherByte)
{
    std::string p = write("mixed.txt", BYTES("a\0b\tc\r\n\xff\x01\x1b[2J\n\nmid\rdle\r\r\nlast"));
    open_file(p.c_str());
    std::vector<std::string> want = {BYTES("a\0b\tc"), "\xff\x01\x1b[2J", "", "mid\rdle", "last"};
    EXPECT_EQ(doc_read(), want);
    EXPECT_EQ(ed.dirty, 0);
    EXPECT_STREQ(ed.filename, p.c_str());
    EXPECT_EQ(std::string(ed.status_msg), "Opened file: " + p + " (5 lines)");
}

TEST_F(FileIo, SaveWritesEveryLineWholeSoFilesRoundTrip)
{
    std::string bytes = BYTES("a\0b\tc\n\xff\x01\x1b[2J\n\nx\0\0y\n");
    std::string in = write("in.bin", bytes + "last");
    open_file(in.c_str());
    std::string out = path("out.bin");
    zfree(ed.filename);
    ed.filename = zstrdup(out.c_str());
    ed.dirty = 1;
    save_file();
    EXPECT_EQ(read_file(out), bytes + "last\n") << "NUL bytes kept, a newline after the last line";
    EXPECT_EQ(ed.dirty, 0);
    EXPECT_EQ(std::string(ed.status_msg), "File saved: " + out);
}

/* The lines a file holds: split at line feeds, each line's trailing
 * carriage returns dropped, nothing after a final line feed. */
std::vector<std::string> lines_of_file(const std::string &bytes)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from < bytes.size()) {
        size_t nl = bytes.find('\n', from);
        size_t stop = nl == std::string::npos ? bytes.size() : nl;
        std::string line = bytes.substr(from, stop - from);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
        from = stop + 1;
    }
    return out;
}

/* Lines of several MiB are read in parts and held in pieces, and come
 * back byte for byte on saving: a CR LF split by a read boundary (a MiB
 * is a whole number of reads), CRs before a boundary that turn out to be
 * text, a CR run before the boundary and the line feed after it, NULs,
 * and CRs at the end of the file. */
TEST_F(FileIo, LongLinesLoadInPartsAndSaveByteForByte)
{
    const size_t MiB = 1 << 20;
    std::string bytes;
    auto fill_to = [&](size_t at) {
        for (size_t k = bytes.size(); k < at; k++)
            bytes.push_back(k % 1000 == 0 ? '\0' : "abc\xc3\xa9 \r"[k % 7]);
    };
    fill_to(MiB - 1);
    bytes += "\r\n";           /* CR the last byte of a read, LF the first of the next */
    fill_to(3 * MiB - 2);
    bytes += "\r\rtext";       /* CRs at a boundary, then more of the line */
    fill_to(4 * MiB - 1);
    bytes += "\r\r\r\n";       /* dropped across the boundary */
    bytes += "short\n\n";
    fill_to(6 * MiB + 5);
    bytes += "end\r\r";        /* CRs at the end of the file */
    std::string in = write("long.txt", bytes);
    open_file(in.c_str());
    std::vector<std::string> want = lines_of_file(bytes);
    ASSERT_EQ(want.size(), 5u);
    ASSERT_TRUE(doc_read() == want) << "the lines differ from the file's";
    EXPECT_EQ(doc_store_check(), nullptr);
    for (int i : {0, 1, 4})
        EXPECT_LT(doc_line(i).piece_size, doc_line(i).size) << "line " << i << " is not held in pieces";
    std::string out = path("out.txt");
    zfree(ed.filename);
    ed.filename = zstrdup(out.c_str());
    ed.dirty = 1;
    save_file();
    std::string expected;
    for (const std::string &l : want)
        expected += l + "\n";
    EXPECT_TRUE(read_file(out) == expected) << "the saved file differs";
}

/* A file of short lines with every kind of line end, and some lines
 * longer than a read keeps whole, read from a file and from a pipe fed in
 * small writes (so reads end anywhere): the lines are the file's, however
 * the reads cut them. */
TEST_F(FileIo, LinesCutByReadsLoadAsTheFileHoldsThem)
{
    std::string bytes;
    unsigned seed = 7;
    auto next = [&seed](unsigned below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
    };
    static const char *const ends[] = {"\n", "\r\n", "\r\r\n", "\r\n\r\n", "\n\n"};
    while (bytes.size() < 900 * 1024) {
        unsigned kind = next(200);
        size_t len = kind == 0 ? 40000 + next(20000) : kind == 1 ? 70000 : next(90);
        for (size_t k = 0; k < len; k++)
            bytes.push_back(k % 97 == 13 ? '\r' : k % 89 == 7 ? '\0' : static_cast<char>('a' + next(26)));
        bytes += ends[next(5)];
    }
    bytes += "last\r\r";
    std::vector<std::string> want = lines_of_file(bytes);
    std::string in = write("cut.txt", bytes);
    open_file(in.c_str());
    EXPECT_TRUE(doc_read() == want) << "read from a file, the lines differ from the file's";
    EXPECT_EQ(doc_store_check(), nullptr);

    /* The pipe is opened again by its name under /proc, as a named pipe
     * would be. */
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(feed[0]);
        for (size_t at = 0; at < bytes.size();) {
            size_t n = std::min<size_t>(1000 + at % 5000, bytes.size() - at);
            ssize_t put = ::write(feed[1], bytes.data() + at, n);
            if (put <= 0)
                _exit(1);
            at += static_cast<size_t>(put);
        }
        _exit(0);
    }
    close(feed[1]);
    open_file(("/proc/self/fd/" + std::to_string(feed[0])).c_str());
    close(feed[0]);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(status, 0) << "the writer failed";
    EXPECT_TRUE(doc_read() == want) << "read from a pipe, the lines differ from the file's";
    EXPECT_EQ(doc_store_check(), nullptr);
}

/* Opens file `b` over the open file `a` (lines "alpha", "beta") with
 * allocation 1, 2, ... failing in turn until an open succeeds (before
 * allocation `limit`): each failed open is reported and keeps a's
 * document, name and a sound store. */
::testing::AssertionResult open_with_each_failure(const std::string &a, const std::string &b, long limit,
                                                  int *failures)
{
    for (long n = 1; n < limit; n++) {
        zalloc_fail_at(n);
        int rc = open_file_interactive(b.c_str());
        zalloc_fail_at(0);
        if (const char *why = doc_store_check())
            return ::testing::AssertionFailure() << "allocation " << n << ": " << why;
        if (rc == 0)
            return ::testing::AssertionSuccess();
        ++*failures;
        if (doc_read() != std::vector<std::string>{"alpha", "beta"})
            return ::testing::AssertionFailure() << "allocation " << n << " changed the document";
        if (std::string(ed.filename) != a)
            return ::testing::AssertionFailure() << "allocation " << n << " changed the name";
        if (std::string(ed.status_msg).rfind("Error opening file '" + b + "': ", 0) != 0)
            return ::testing::AssertionFailure() << "allocation " << n << " said: " << ed.status_msg;
    }
    return ::testing::AssertionFailure() << "no open went through in " << limit << " allocations";
}

/* Opening a file with a line of several pieces across reads, with each
 * allocation failing in turn, keeps the old document whole. */
/* A file of many slabs loaded twice in a row (the second load starting
 * while the first one's slabs may still be waiting to become huge pages),
 * then looked at again once that has had time to happen: every line as
 * the file holds it, each time. */
TEST_F(FileIo, LoadsInARowKeepEveryLineWhileSlabsBecomeHugePages)
{
    std::string bytes;
    for (int i = 0; bytes.size() < (12u << 20); i++)
        bytes += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 71), 'x') + "\n";
    const std::vector<std::string> want = lines_of_file(bytes);
    const std::string in = write("slabs.txt", bytes);
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(open_file_interactive(in.c_str()), 0);
        EXPECT_TRUE(doc_read() == want) << "load " << round;
    }
    usleep(1500 * 1000);
    EXPECT_TRUE(doc_read() == want) << "after the slabs had time to change";
    EXPECT_EQ(doc_store_check(), nullptr);
}

TEST_F(FileIo, LoadingALongLineSurvivesEveryAllocationFailure)
{
    std::string a = write("a.txt", "alpha\nbeta\n");
    std::string line(1536 * 1024, 'w');
    for (size_t k = 0; k < line.size(); k += 300)
        line[k] = '\xe2', line[k + 1] = '\x82', line[k + 2] = '\xac';
    std::string b = write("b.txt", "first\n" + line + "\r\nlast\n");
    open_file(a.c_str());
    int failures = 0;
    ASSERT_TRUE(open_with_each_failure(a, b, 400, &failures));
    EXPECT_GT(failures, 20) << "the pieces of the long line were not each allocated";
    EXPECT_TRUE(doc_read() == (std::vector<std::string>{"first", line, "last"}));
}

/* A line longer than the editor takes is refused as too large while it
 * is read, and the document stays as it was. (The file is sparse: it
 * takes no disk.) */
TEST_F(FileIo, ALineLongerThanTheEditorTakesIsRefused)
{
    std::string a = write("a.txt", "alpha\n");
    std::string big = path("big.txt");
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(DOC_LINE_MAX) + 1), 0);
    ASSERT_EQ(pwrite(fd, "\n", 1, static_cast<off_t>(DOC_LINE_MAX) + 1), 1);
    close(fd);
    open_file(a.c_str());
    EXPECT_EQ(open_file_interactive(big.c_str()), -1);
    EXPECT_EQ(std::string(ed.status_msg), "Error opening file '" + big + "': File too large");
    EXPECT_EQ(doc_read(), std::vector<std::string>{"alpha"});
}

TEST_F(FileIo, EmptyFileLoadsAsOneEmptyLine)
{
    std::string p = write("empty", "");
    open_file(p.c_str());
    EXPECT_EQ(doc_read(), std::vector<std::string>{""});
    EXPECT_EQ(std::string(ed.status_msg), "Opened file: " + p + " (1 lines)");
    save_file();
    EXPECT_EQ(read_file(p), "\n");
}

TEST_F(FileIo, MissingFileIsANewDocumentAndIsNotCreated)
{
    std::string p = path("new.c");
    open_file(p.c_str());
    EXPECT_EQ(doc_read(), std::vector<std::string>{""});
    EXPECT_EQ(std::string(ed.status_msg), "New file: " + p);
    EXPECT_STREQ(ed.filename, p.c_str());
    EXPECT_EQ(ed.syntax, syntax_table[0]) << "the language follows the new name at once";
    EXPECT_EQ(access(p.c_str(), F_OK), -1) << "nothing written before the first save";
    save_file();
    EXPECT_EQ(read_file(p), "\n");
}

/* Saving an unchanged document writes it all the same and pushes a
 * snapshot of the saved state; a file deleted meanwhile is written anew
 * without asking. */
TEST_F(FileIo, SaveWithoutChangesWritesTheFileAgain)
{
    std::string p = write("same.txt", "one\ntwo\n");
    open_file(p.c_str());
    ASSERT_EQ(unlink(p.c_str()), 0);
    int undo_before = ed.undo_count;
    ASSERT_EQ(ed.dirty, 0);
    save_file();
    EXPECT_EQ(read_file(p), "one\ntwo\n");
    EXPECT_EQ(std::string(ed.status_msg), "File saved: " + p);
    EXPECT_EQ(ed.undo_count, undo_before + 1);
    EXPECT_EQ(ed.undo_pos, ed.undo_count);
}

TEST_F(FileIo, OpenPutsCursorViewAndSelectionInsideTheNewDocument)
{
    std::string p = write("two", "ab\ncd\n");
    ed.cursor_line = 40;
    ed.cursor_col = 9;
    ed.row_offset = 30;
    ed.col_offset = 5;
    ed.selecting = true;
    ed.sel_anchor_line = 35;
    ed.sel_end_line = 41;
    open_file(p.c_str());
    EXPECT_EQ(ed.cursor_line, 0);
    EXPECT_EQ(ed.cursor_col, 0);
    EXPECT_EQ(ed.row_offset, 0);
    EXPECT_EQ(ed.col_offset, 0);
    EXPECT_FALSE(ed.selecting);
    EXPECT_LT(ed.sel_anchor_line, ed.line_count);
    EXPECT_LT(ed.sel_end_line, ed.line_count);
}

TEST_F(FileIo, FailedSavesAreReportedAndKeepTheDocumentModified)
{
    struct {
        const char *what;
        std::string target;
        const char *message;
    } cases[] = {
        {"a full device", "/dev/full", "Error saving file: No space left on device"},
        {"a missing folder", path("nowhere/x.txt"), "Error saving file: No such file or directory"},
        {"a folder", dir, "Error saving file: Is a directory"},
    };
    for (const auto &c : cases) {
        free_editor();
        ed = editor_state{};
        build_empty_document();
        ASSERT_EQ(doc_splice(0, 0, 0, "hello", 5), DOC_OK);
        ed.filename = zstrdup(c.target.c_str());
        ed.dirty = 1;
        int undo_before = ed.undo_count;
        save_file();
        EXPECT_STREQ(ed.status_msg, c.message) << c.what;
        EXPECT_EQ(ed.dirty, 1) << c.what;
        EXPECT_EQ(ed.undo_count, undo_before) << c.what << ": no snapshot";
        EXPECT_STREQ(ed.filename, c.target.c_str()) << c.what;
    }
}

/* ---- fatal paths of loading ----------------------------------------------- */

TEST_F(FileIo, OpeningAFolderAtStartUpIsFatal)
{
    std::string expected = "^Error opening file '" + dir + "': Is a directory\n$";
    EXPECT_EXIT(open_file(dir.c_str()), testing::ExitedWithCode(1), expected);
}

TEST_F(FileIo, OutOfMemoryWhileLoadingIsFatalWithTheStepNamed)
{
    std::string p = write("three", std::string(300, 'z') + "\nb\nc\n");
    std::vector<std::string> seen;
    for (long n = 1;; n++) {
        child_result r = run_child([&] {
            zalloc_fail_at(n);
            open_file(p.c_str());
        });
        if (r.status == 0) {
            EXPECT_EQ(r.err, "") << "allocation " << n;
            break;
        }
        ASSERT_EQ(r.status, 1) << "allocation " << n;
        ASSERT_EQ(r.err.rfind("Fatal error: out of memory (", 0), 0u) << r.err;
        ASSERT_EQ(r.err.back(), '\n');
        seen.push_back(r.err);
        ASSERT_LT(n, 200) << "loading never succeeded";
    }
    auto saw = [&](const char *msg) {
        for (const std::string &s : seen)
            if (s == msg)
                return true;
        return false;
    };
    EXPECT_TRUE(saw("Fatal error: out of memory (filename).\n"));
    EXPECT_TRUE(saw("Fatal error: out of memory (read buffer).\n"));
    EXPECT_TRUE(saw("Fatal error: out of memory (line text).\n") ||
                saw("Fatal error: out of memory (realloc lines).\n"));
}

TEST_F(FileIo, OutOfMemoryForTheEmptyStartDocumentIsFatal)
{
    std::vector<std::string> seen;
    for (long n = 1;; n++) {
        child_result r = run_child([&] {
            zalloc_fail_at(n);
            build_empty_document();
        });
        if (r.status == 0)
            break;
        ASSERT_EQ(r.status, 1);
        seen.push_back(r.err);
        ASSERT_LT(n, 20);
    }
    ASSERT_FALSE(seen.empty());
    for (const std::string &s : seen)
        EXPECT_TRUE(s == "Fatal error: out of memory (main empty line).\n" ||
                    s == "Fatal error: out of memory (main empty line text).\n")
            << s;
}

/* ---- opening from the running editor ------------------------------------- */

TEST_F(FileIo, InteractiveOpenFailureKeepsTheDocument)
{
    std::string p = write("keep.txt", "one\ntwo\n");
    open_file(p.c_str());
    ed.cursor_line = 1;
    ed.dirty = 1;
    EXPECT_EQ(open_file_interactive(dir.c_str()), -1);
    EXPECT_EQ(std::string(ed.status_msg), "Error opening file '" + dir + "': Is a directory");
    EXPECT_EQ(doc_read(), (std::vector<std::string>{"one", "two"}));
    EXPECT_STREQ(ed.filename, p.c_str());
    EXPECT_EQ(ed.cursor_line, 1);
    EXPECT_EQ(ed.dirty, 1);
}

TEST_F(FileIo, InteractiveOpenOutOfMemoryKeepsTheDocumentAtEveryStep)
{
    std::string a = write("a.txt", "alpha\nbeta\n");
    std::string b = write("b.txt", std::string(200, 'q') + "\nsecond\nthird\n");
    open_file(a.c_str());
    int failures = 0;
    ASSERT_TRUE(open_with_each_failure(a, b, 200, &failures));
    EXPECT_GT(failures, 2);
    EXPECT_EQ(doc_read().size(), 3u);
    EXPECT_STREQ(ed.filename, b.c_str());
}

TEST_F(FileIo, ANamedPipeWithoutWriterOpensEmptyInsteadOfWaiting)
{
    std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string a = write("a.txt", "alpha\n");
    /* In a child with an alarm: an open that waits for a writer never
     * returns and the alarm ends the child. */
    child_result r = run_child([&] {
        alarm(5);
        open_file(a.c_str());
        if (open_file_interactive(fifo.c_str()) != 0 || doc_read() != std::vector<std::string>{""})
            _exit(2);
        open_file(fifo.c_str());
        _exit(doc_read() == std::vector<std::string>{""} ? 0 : 3);
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

/* ---- the message bar text --------------------------------------------------- */

TEST(StatusMessage, IsCutTo79BytesAndTimeStamped)
{
    std::string long_text(100, 'm');
    time_t before = time(nullptr);
    set_status_message("%s", long_text.c_str());
    EXPECT_EQ(std::string(ed.status_msg), std::string(79, 'm'));
    EXPECT_GE(ed.status_msg_time, before);
    set_status_message("");
    EXPECT_STREQ(ed.status_msg, "");
}
