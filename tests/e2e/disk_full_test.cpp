/*
 * disk_full_test.cpp - saving onto a file system that runs out of space:
 * the save is reported as failed, the file and its folder are left as they
 * were, the document stays modified, and once there is room again the next
 * save writes the whole document.
 *
 * A small tmpfs is mounted for the test, which needs root (and a system
 * that allows mounting); elsewhere the test is skipped with a message.
 */
#include "harness.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

/* A 64 KiB tmpfs on a folder, unmounted when the guard goes. */
struct small_tmpfs {
    std::string dir;
    bool mounted = false;
    std::string why_not;

    explicit small_tmpfs(std::string folder) : dir(std::move(folder))
    {
        if (geteuid() != 0) {
            why_not = "mounting a tmpfs needs root";
            return;
        }
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            why_not = std::string("mkdir: ") + strerror(errno);
            return;
        }
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
            why_not = std::string("mount: ") + strerror(errno);
            return;
        }
        mounted = true;
    }
    ~small_tmpfs()
    {
        if (mounted)
            umount2(dir.c_str(), MNT_DETACH);
    }
};

/* Fills the file system holding `path` with one file, written until no
 * byte more fits. Returns false when the file cannot be made. */
bool fill_up(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
    return true;
}

} // namespace

TEST(DiskFull, AFailedSaveKeepsTheDocumentModifiedAndTheNextSaveWritesItWhole)
{
    zorva_session s;
    small_tmpfs fs(s.path("small"));
    if (!fs.mounted)
        GTEST_SKIP() << "no small file system to fill: " << fs.why_not;

    /* Two pages of text; the document will need a third. */
    std::string original;
    for (int i = 0; i < 128; i++) {
        char line[65];
        snprintf(line, sizeof line, "line %03d %-54s\n", i, "of a document that fills two pages of the disk");
        original += line;
    }
    ASSERT_EQ(original.size(), 8192u);
    ASSERT_TRUE(s.write_file("small/doc.txt", original));
    ASSERT_TRUE(fill_up(s.path("small/filler")));

    s.start({"small/doc.txt"});
    ASSERT_TRUE(s.wait_for_text(23, "Opened file: small/doc.txt (128 lines)"));
    s.type("x");
    ASSERT_TRUE(s.wait_for_text(22, "small/doc.txt - 128 lines (modified)"));
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_for_row(23, "Error saving file: No space left on device"));
    EXPECT_TRUE(s.wait_for_text(22, "small/doc.txt - 128 lines (modified)")) << "the document stays modified";
    EXPECT_EQ(s.read_file("small/doc.txt"), original) << "the file is untouched";
    EXPECT_EQ(folder_names(s.path("small")), (std::set<std::string>{"doc.txt", "filler"}))
        << "no new file is left behind";

    ASSERT_EQ(unlink(s.path("small/filler").c_str()), 0);
    s.send_key("Ctrl+S");
    /* A failed save offers the name again; Enter keeps it. */
    ASSERT_TRUE(s.wait_for_row(23, "Save as: small/doc.txt (ESC to cancel)"));
    s.send_key("ENTER");
    ASSERT_TRUE(s.wait_for_row(23, "File saved: small/doc.txt"));
    EXPECT_TRUE(s.wait_for_text(22, "small/doc.txt - 128 lines"));
    EXPECT_EQ(s.row_text(22).find("(modified)"), std::string::npos);
    EXPECT_EQ(s.read_file("small/doc.txt"), "x" + original) << "the whole document, nothing more";

    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}
