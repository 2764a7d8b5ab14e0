/*
 * save_rights_test.cpp - a save as an ordinary user writes only what that
 * user may write and keeps everything about the file: who owns it, its
 * mode with the set-id bits, its access lists, security labels and user
 * attributes.
 *
 * The editor runs as the unprivileged user "nobody" (uid and gid 65534),
 * which needs the test to run as root; elsewhere the tests are skipped
 * with the reason. Files of "another user" belong to uid 1234.
 */
#include "harness.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr int status_row = 22;
constexpr int message_row = 23;
constexpr int user = 65534;  /* nobody / nogroup */
constexpr int other = 1234;  /* another user, and a group the user is not in */

struct stat stat_of(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

/* The value of an extended attribute, or "(none)". */
std::string xattr_of(const std::string &path, const char *name)
{
    char value[4096];
    ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

/* A session whose folders the user may use, holding "doc.txt" ("old\n")
 * with the given owner, group and mode. */
void prepare(zorva_session &s, uid_t owner, gid_t group, mode_t mode, mode_t folder_mode = 0777)
{
    ASSERT_TRUE(s.write_file("doc.txt", "old\n"));
    ASSERT_EQ(chown(s.path("doc.txt").c_str(), owner, group), 0);
    ASSERT_EQ(chmod(s.path("doc.txt").c_str(), mode), 0);
    ASSERT_EQ(chmod(s.home().c_str(), 0777), 0);
    ASSERT_EQ(chmod(s.cwd().c_str(), folder_mode), 0);
}

/* Starts the editor as the user on doc.txt, types "new " and saves. */
void edit_and_save_as_user(zorva_session &s)
{
    launch_options opt;
    opt.uid = user;
    opt.gid = user;
    s.start({"doc.txt"}, opt);
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: doc.txt"));
    s.type("new ");
    ASSERT_TRUE(s.wait_for_cursor(0, 4));
    s.send_key("Ctrl+S");
}

#define SKIP_UNLESS_ROOT()                                                                             \
    if (geteuid() != 0)                                                                                \
    GTEST_SKIP() << "running the editor as another user needs root"

} // namespace

/* Who may write decides, not the folder: a file the user may not write is
 * refused with nothing changed; one the user may write but whose owner a
 * new file could not keep is written in place and stays its owner's. */
TEST(SaveRights, OnlyFilesTheUserMayWriteAreSavedAndNoneChangesOwner)
{
    SKIP_UNLESS_ROOT();
    struct rights_case {
        const char *what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        mode_t folder_mode;
        const char *message; /* on the message bar after Ctrl+S */
        bool saved;
        bool same_file; /* written in place: the same inode afterwards */
    };
    const rights_case cases[] = {
        {"the user's own 0444 file", user, user, 0444, 0777, "Error saving file: Permission denied", false, true},
        {"another user's 0644 file", other, other, 0644, 0777, "Error saving file: Permission denied", false, true},
        {"root's 0644 file", 0, 0, 0644, 0777, "Error saving file: Permission denied", false, true},
        {"another user's group-writable file", other, user, 0664, 0777, "File saved: doc.txt", true, true},
        {"another user's 0666 file in a sticky folder", other, other, 0666, 01777, "File saved: doc.txt", true,
         true},
        {"the user's own file in a folder the user may not write", user, user, 0644, 0755,
         "File saved: doc.txt (without a backup copy: Permission denied)", true, true},
        {"the user's own file", user, user, 0640, 0777, "File saved: doc.txt", true, false},
    };
    for (const rights_case &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        prepare(s, c.owner, c.group, c.mode, c.folder_mode);
        const ino_t before = stat_of(s.path("doc.txt")).st_ino;
        edit_and_save_as_user(s);
        EXPECT_TRUE(s.wait_for_row(message_row, c.message));
        EXPECT_EQ(s.read_file("doc.txt"), c.saved ? "new old\n" : "old\n");
        EXPECT_EQ(s.screen_contains("(modified)"), !c.saved) << "modified exactly when not saved";
        struct stat after = stat_of(s.path("doc.txt"));
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_ino == before, c.same_file);
        EXPECT_EQ(folder_names(s.cwd()), std::set<std::string>{"doc.txt"}) << "nothing left beside it";
    }
}

/* The set-id bits survive a save by the file's owner, which the kernel
 * clears on every write by an unprivileged user. */
TEST(SaveRights, SetIdBitsAreKept)
{
    SKIP_UNLESS_ROOT();
    for (mode_t mode : {04755, 02755, 06750}) {
        SCOPED_TRACE(mode);
        zorva_session s;
        prepare(s, user, user, mode);
        edit_and_save_as_user(s);
        ASSERT_TRUE(s.wait_for_row(message_row, "File saved: doc.txt"));
        EXPECT_EQ(s.read_file("doc.txt"), "new old\n");
        EXPECT_EQ(stat_of(s.path("doc.txt")).st_mode & 07777, mode);
    }
}

/* A user attribute and an access list travel to the new file; a security
 * label the user may not set keeps the file where it is: written in
 * place, label and all. */
TEST(SaveRights, ExtendedAttributesAndAccessListsAreKept)
{
    SKIP_UNLESS_ROOT();
    struct attr_case {
        const char *what;
        const char *setup; /* shell command run on doc.txt as root */
        const char *name;  /* the attribute that must survive */
        bool same_file;
    };
    const attr_case cases[] = {
        {"a user attribute", "setfattr -n user.note -v kept doc.txt", "user.note", false},
        {"an access list", "setfacl -m u:1234:rw doc.txt", "system.posix_acl_access", false},
        {"a security label the user may not set", "setfattr -n security.zorva -v label doc.txt",
         "security.zorva", true},
    };
    for (const attr_case &c : cases) {
        SCOPED_TRACE(c.what);
        zorva_session s;
        prepare(s, user, user, 0644);
        const std::string command = "cd '" + s.cwd() + "' && " + c.setup;
        if (system(command.c_str()) != 0)
            GTEST_SKIP() << "the file system or tools refuse: " << c.setup;
        const std::string value = xattr_of(s.path("doc.txt"), c.name);
        const ino_t before = stat_of(s.path("doc.txt")).st_ino;
        edit_and_save_as_user(s);
        ASSERT_TRUE(s.wait_for_row(message_row, "File saved: doc.txt"));
        EXPECT_EQ(s.read_file("doc.txt"), "new old\n");
        EXPECT_EQ(xattr_of(s.path("doc.txt"), c.name), value);
        EXPECT_EQ(stat_of(s.path("doc.txt")).st_ino == before, c.same_file);
        EXPECT_EQ(folder_names(s.cwd()), std::set<std::string>{"doc.txt"});
        EXPECT_TRUE(s.wait_for_text(status_row, "doc.txt - 1 lines"));
    }
}
