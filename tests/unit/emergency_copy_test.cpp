/*
 * emergency_copy_test.cpp - the copy of unsaved changes written when the
 * editor must end without the user: its bytes, its name, and that it never
 * takes the place of an existing file or link.
 */
#include "doc_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* Runs each test in a fresh temporary working directory. */
class EmergencyCopy : public testing::Test {
  protected:
    std::string dir;
    char old_cwd[PATH_MAX];

    void SetUp() override
    {
        char tmpl[] = "/tmp/zorva-emergency-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    void TearDown() override
    {
        editor_reset();
        zfree(ed.filename);
        ed.filename = nullptr;
        ASSERT_EQ(chdir(old_cwd), 0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    static void name_document(const char *name)
    {
        zfree(ed.filename);
        ed.filename = name ? zstrdup(name) : nullptr;
    }

    /* save_emergency_copy, giving the name it chose or the error. */
    static std::string save()
    {
        char where[PATH_MAX];
        int err = save_emergency_copy(where, sizeof where);
        return err ? std::string("error: ") + strerror(err) : std::string(where);
    }
};

} // namespace

TEST_F(EmergencyCopy, HoldsEveryLineWholeFollowedByALineFeed)
{
    /* A line longer than the writer's buffer, between short ones, and NUL
     * bytes and control bytes kept as they are. */
    std::string big(40000, 'b');
    big[20000] = '\0';
    doc_load({std::string("a\0\x1b\r", 4), big, "", "end"});
    name_document("doc.txt");
    EXPECT_EQ(save(), "doc.txt.save");
    EXPECT_EQ(read_file("doc.txt.save"), std::string("a\0\x1b\r\n", 5) + big + "\n\nend\n");
    struct stat st;
    ASSERT_EQ(stat("doc.txt.save", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy is private to its owner";
}

TEST_F(EmergencyCopy, TakenNamesAndLinksAreSkippedNeverOverwritten)
{
    doc_load({"new text"});
    name_document("doc.txt");
    ASSERT_EQ(symlink("elsewhere", "doc.txt.save"), 0) << "a dangling link must not be followed";
    FILE *f = fopen("doc.txt.save.1", "w");
    ASSERT_NE(f, nullptr);
    fputs("older copy\n", f);
    fclose(f);

    EXPECT_EQ(save(), "doc.txt.save.2");
    EXPECT_EQ(save(), "doc.txt.save.3");
    EXPECT_EQ(read_file("doc.txt.save.1"), "older copy\n");
    EXPECT_EQ(access("elsewhere", F_OK), -1) << "the link's target was created";
    EXPECT_EQ(read_file("doc.txt.save.3"), "new text\n");
}

TEST_F(EmergencyCopy, UnnamedOrHomelessDocumentsGoToTheWorkingDirectory)
{
    doc_load({"x"});
    name_document(nullptr);
    EXPECT_EQ(save(), "zorva.save");
    name_document("missing-folder/doc.txt");
    EXPECT_EQ(save(), "zorva.save.1");
    EXPECT_EQ(read_file("zorva.save.1"), "x\n");
}

TEST_F(EmergencyCopy, ADocumentWithoutLinesGivesAnEmptyFile)
{
    /* What a failed undo leaves behind. */
    editor_reset();
    name_document("doc.txt");
    EXPECT_EQ(save(), "doc.txt.save");
    EXPECT_EQ(read_file("doc.txt.save"), "");
}
