/*
 * Forward search: the walk with wrap-around, repeated searches with the
 * same text, a new text, cancelling, and stale last occurrences.
 */
#include "document.h"
#include "tools.h"
#include "zalloc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A zero-based line and byte column, counted as in ed.cursor_line and ed.cursor_col. The status
// message shows both one higher, so {1, 4} is reported as 2:5.
struct pos {
    int line, col; /* line -1: "No more matches" and the cursor stays */
};

// The tests share the one global editor state `ed`, so document, pattern and last occurrence are
// cleared before and after each test. A test fills the document with reset(), places the cursor by
// hand where needed, runs search() and then reads the outcome back from `ed`.
class Search : public ::testing::Test {
protected:
    void SetUp() override { reset({}); }
    void TearDown() override
    {
        doc_free_all();
        zfree(ed.search_pattern);
        // `ed` holds the pattern as a heap string. Without the null, the reset() of the next SetUp
        // would free the same block again.
        ed.search_pattern = nullptr;
    }

    // A failed ASSERT_EQ returns from this function only, not from the test that called it, and it
    // compiles here only because the function returns void.
    void reset(const std::vector<std::string> &lines)
    {
        doc_free_all();
        zfree(ed.search_pattern);
        ed.search_pattern = nullptr;
        // -1 means there is no last occurrence to go on from, the same state a search without a
        // match leaves behind.
        ed.search_last_line = ed.search_last_col = -1;
        ed.search_active = false;
        ed.cursor_line = ed.cursor_col = 0;
        ed.status_msg[0] = '\0';
        for (size_t i = 0; i < lines.size(); i++)
            ASSERT_EQ(doc_insert_line(static_cast<int>(i), lines[i].data(), lines[i].size()), DOC_OK);
    }

    /* Enters `text` at the search prompt. */
    static void search(const char *text) { search_with_text(zstrdup(text)); }
};

// The cursor is set once per case. Later searches of the case start from whatever state the one
// before them left.
struct find_case {
    const char *name;
    std::vector<std::string> lines;
    pos cursor;
    const char *pattern;
    std::vector<pos> expected; /* one per search with the same text */
};

// The first search may match at the cursor itself; a repeat goes on one column after the last
// occurrence, not after its whole length. So "aa" in "aaaa" is found at 0, 1 and 2, and the fourth
// search wraps to 0.
TEST_F(Search, RepeatedSearchesVisitOccurrencesInOrder)
{
    // Lines with a NUL inside are built with an explicit byte count (2 + 1 + 6 = 9 for the first),
    // since a string made from the bare literal would end at the NUL.
    const std::vector<find_case> cases = {
        {"cursor on an occurrence finds it in place", {"foo bar"}, {0, 4}, "bar", {{0, 4}, {0, 4}}},
        {"overlapping occurrences are all visited", {"aaaa"}, {0, 0}, "aa", {{0, 0}, {0, 1}, {0, 2}, {0, 0}}},
        {"following lines, then wrap to line 0", {"foo", "bar foo", "foo"}, {1, 0}, "foo",
         {{1, 4}, {2, 0}, {0, 0}, {1, 4}}},
        {"only occurrence above, last line empty", {"x target", "", ""}, {2, 0}, "target", {{0, 2}, {0, 2}}},
        {"walk starts at the end of the last line", {"target", "abc"}, {1, 3}, "target", {{0, 0}}},
        {"only occurrence before the cursor on its line", {"ab target cd", "zzz"}, {0, 9}, "target", {{0, 3}, {0, 3}}},
        {"tab counts as one column", {"\tx"}, {0, 0}, "x", {{0, 1}}},
        {"tab matches only a tab", {"a b", "a\tb"}, {0, 0}, "a\tb", {{1, 0}}},
        {"case-sensitive", {"Foo foo"}, {0, 0}, "foo", {{0, 4}}},
        {"occurrence cut by the line end is none", {"fo", "o"}, {0, 0}, "foo", {{-1, 0}}},
        {"text nowhere, start mid-line", {"abc", "def"}, {1, 1}, "xyz", {{-1, 0}, {-1, 0}}},
        {"NUL ends the searchable part of a line", {std::string("ab\0target", 9), "target"}, {0, 0}, "target",
         {{1, 0}, {1, 0}}},
        {"search from past a NUL reads on to the line end", {std::string("a\0target", 8)}, {0, 2}, "target",
         {{0, 2}}},
        {"pattern longer than every line", {"a", "b"}, {0, 0}, "abc", {{-1, 0}}},
    };
    for (const find_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset(c.lines);
        ed.cursor_line = c.cursor.line;
        ed.cursor_col = c.cursor.col;
        for (size_t k = 0; k < c.expected.size(); k++) {
            SCOPED_TRACE("search number " + std::to_string(k + 1));
            // Taken anew for each search, because a miss must leave the cursor where the previous
            // search put it, which need not be the starting cursor of the case.
            pos before = {ed.cursor_line, ed.cursor_col};
            search(c.pattern);
            const pos &want = c.expected[k];
            EXPECT_TRUE(ed.search_active);
            if (want.line < 0) {
                EXPECT_EQ(ed.cursor_line, before.line);
                EXPECT_EQ(ed.cursor_col, before.col);
                // A miss also forgets the last occurrence, so repeating the text starts at the
                // cursor again and misses again, as the "text nowhere" case expects.
                EXPECT_EQ(ed.search_last_line, -1);
                EXPECT_EQ(ed.search_last_col, -1);
                EXPECT_EQ(std::string(ed.status_msg), std::string("No more matches for '") + c.pattern + "'");
            } else {
                EXPECT_EQ(ed.cursor_line, want.line);
                EXPECT_EQ(ed.cursor_col, want.col);
                EXPECT_EQ(ed.search_last_line, want.line);
                EXPECT_EQ(ed.search_last_col, want.col);
                char msg[STATUS_MSG_SIZE];
                snprintf(msg, sizeof msg, "Found '%s' at %d:%d", c.pattern, want.line + 1, want.col + 1);
                EXPECT_STREQ(ed.status_msg, msg);
            }
        }
    }
}

// The two searches for "ab" stop at columns 0 and 3. With the cursor moved back to 0, "b" must be
// found at 1; going on after the old occurrence would give 4 instead.
TEST_F(Search, DifferentTextStartsAtTheCursorNotAfterTheOldOccurrence)
{
    reset({"ab ab"});
    search("ab");
    search("ab");
    ASSERT_EQ(ed.cursor_col, 3);
    ed.cursor_col = 0;
    search("b");
    EXPECT_EQ(ed.cursor_col, 1);
    EXPECT_STREQ(ed.search_pattern, "b");
}

TEST_F(Search, StaleOccurrenceBeyondTheDocumentGivesNoMatchThenRestartsAtCursor)
{
    reset({"zz", "ab", "xx ab"});
    ed.cursor_line = 1;
    search("ab");
    search("ab");
    ASSERT_EQ(ed.search_last_line, 2);
    doc_remove_lines(1, 2); /* the document is now just "zz" ... */
    ASSERT_EQ(doc_insert_line(1, "ab", 2), DOC_OK); /* ... and "ab" */
    ed.cursor_line = 0;
    ed.cursor_col = 0;

    search("ab");
    EXPECT_STREQ(ed.status_msg, "No more matches for 'ab'");
    EXPECT_EQ(ed.cursor_line, 0);
    EXPECT_EQ(ed.search_last_line, -1);

    search("ab");
    EXPECT_STREQ(ed.status_msg, "Found 'ab' at 2:1");
    EXPECT_EQ(ed.cursor_line, 1);
}

TEST_F(Search, StaleColumnPastTheLineEndGoesOnWithTheNextLine)
{
    reset({"ab ab", "ab"});
    search("ab");
    search("ab");
    ASSERT_EQ(ed.search_last_col, 3);
    ASSERT_EQ(doc_splice(0, 1, 4, "", 0), DOC_OK); /* line 0 is now "a" */
    search("ab");
    EXPECT_EQ(ed.cursor_line, 1);
    EXPECT_EQ(ed.cursor_col, 0);
}

// The two searches stop at {0, 4} and {1, 0}. After the cancel, a search that started over at the
// cursor would find {1, 0} in place; reaching {0, 4} shows that it went on after the kept
// occurrence and wrapped.
TEST_F(Search, CancelTurnsHighlightingOffAndKeepsTheLastSearch)
{
    reset({"one two", "two"});
    search("two");
    search("two");
    ASSERT_TRUE(ed.search_active);
    int line = ed.cursor_line, col = ed.cursor_col;

    // A null text stands for a cancelled prompt, unlike a string, which replaces the pattern.
    search_with_text(nullptr);
    EXPECT_FALSE(ed.search_active);
    EXPECT_STREQ(ed.status_msg, "");
    EXPECT_STREQ(ed.search_pattern, "two");
    EXPECT_EQ(ed.search_last_line, 1);
    EXPECT_EQ(ed.search_last_col, 0);
    EXPECT_EQ(ed.cursor_line, line);
    EXPECT_EQ(ed.cursor_col, col);

    /* The same text afterwards still goes on after the last occurrence. */
    search("two");
    EXPECT_EQ(ed.cursor_line, 0);
    EXPECT_EQ(ed.cursor_col, 4);
}

// The two calls differ in what they report: without a pattern the status stays empty, while a
// pattern with no lines to search gives the usual message for a miss.
TEST_F(Search, FindWithoutPatternOrDocumentDoesNothingHarmful)
{
    reset({});
    find_next(); /* no pattern: nothing */
    EXPECT_STREQ(ed.status_msg, "");
    search("x"); /* no lines at all */
    EXPECT_STREQ(ed.status_msg, "No more matches for 'x'");
    EXPECT_EQ(ed.cursor_line, 0);
}

} // namespace
