/*
 * Tests of the editing operations: typing, Enter, the backwards delete and
 * the deletion of a selection, as tables of cases; the document without
 * lines; and every allocation of each operation failing in turn.
 */
#include "doc_fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <sys/mman.h>

namespace {

class Edit : public ::testing::Test {
protected:
    void SetUp() override { editor_reset(); }
    void TearDown() override { editor_reset(); }
};

struct sel {
    bool on;
    int al, ac, el, ec;
};

struct edit_case {
    const char *name;
    doc_lines before;
    int line, col;
    sel selection;
    std::function<void()> op;
    doc_lines after;
    int after_line, after_col;
    const char *message;
};

void type(int c) { insert_char(c); }

const edit_case edit_cases[] = {
    {"type in the middle shifts the rest right", {"abc"}, 0, 1, {}, [] { type('X'); }, {"aXbc"}, 0, 2, ""},
    {"type at the end appends", {"abc"}, 0, 3, {}, [] { type('X'); }, {"abcX"}, 0, 4, ""},
    {"a tab is the byte 9", {"ab"}, 0, 1, {}, [] { type('\t'); }, {"a\tb"}, 0, 2, ""},
    {"Enter at column 0 adds an empty line above", {"ab", "cd"}, 1, 0, {}, [] { insert_newline(); },
     {"ab", "", "cd"}, 2, 0, ""},
    {"Enter at the end adds an empty line below", {"ab", "cd"}, 0, 2, {}, [] { insert_newline(); },
     {"ab", "", "cd"}, 1, 0, ""},
    {"Enter in the middle splits", {"abcd"}, 0, 2, {}, [] { insert_newline(); }, {"ab", "cd"}, 1, 0, ""},
    {"Backspace removes the byte before the cursor", {"abc"}, 0, 2, {}, delete_char, {"ac"}, 0, 1, ""},
    {"Backspace at column 0 joins, cursor at the end of the joined line", {"ab", "cd", "ef"}, 1, 0, {},
     delete_char, {"abcd", "ef"}, 0, 4, ""},
    {"selection over three lines", {"hello", "big", "world"}, 0, 0, {true, 0, 2, 2, 3}, delete_char,
     {"held"}, 0, 2, "Selected text deleted."},
    {"selection made backwards deletes the same text", {"hello", "big", "world"}, 2, 3, {true, 2, 3, 0, 2},
     delete_char, {"held"}, 0, 2, "Selected text deleted."},
    {"selection on one line", {"abcdef", "x"}, 0, 1, {true, 0, 4, 0, 1}, delete_char, {"aef", "x"}, 0, 1,
     "Selected text deleted."},
    {"selection ending at column 0 keeps that line's text", {"ab", "cd", "ef"}, 0, 1, {true, 0, 1, 2, 0},
     delete_char, {"aef"}, 0, 1, "Selected text deleted."},
    {"select all then Backspace leaves one empty line", {"ab", "cd"}, 1, 1, {true, 0, 0, 1, 2}, delete_char,
     {""}, 0, 0, "Selected text deleted."},
};

TEST_F(Edit, CasesChangeTextCursorAndMessage)
{
    for (const edit_case &c : edit_cases) {
        doc_load(c.before);
        ed.cursor_line = c.line;
        ed.cursor_col = c.col;
        ed.selecting = c.selection.on;
        ed.sel_anchor_line = c.selection.al;
        ed.sel_anchor_col = c.selection.ac;
        ed.sel_end_line = c.selection.el;
        ed.sel_end_col = c.selection.ec;
        c.op();
        EXPECT_EQ(doc_read(), c.after) << c.name;
        EXPECT_EQ(ed.cursor_line, c.after_line) << c.name;
        EXPECT_EQ(ed.cursor_col, c.after_col) << c.name;
        EXPECT_STREQ(ed.status_msg, c.message) << c.name;
        EXPECT_EQ(ed.dirty, 1) << c.name;
        EXPECT_FALSE(ed.selecting) << c.name;
        EXPECT_EQ(ed.undo_count, 1) << c.name << ": one snapshot per call";
        expect_doc_valid();
    }
}

/* Edits that change nothing: the snapshot is still taken, dirty keeps its
 * value. */
TEST_F(Edit, NothingToDeleteStillTakesASnapshot)
{
    struct nothing_case {
        const char *name;
        doc_lines before;
        sel selection;
        const char *message;
        bool selecting_after;
    } cases[] = {
        {"Backspace at the start of the document", {"ab"}, {}, "", false},
        {"empty selection (Ctrl+K then Backspace)", {"ab"}, {true, 0, 1, 0, 1}, "No text selected for deletion.",
         false},
        {"select all on one empty line", {""}, {true, 0, 0, 0, 0}, "No text selected for deletion.", false},
    };
    for (const nothing_case &c : cases) {
        doc_load(c.before);
        ed.selecting = c.selection.on;
        ed.sel_anchor_line = c.selection.al;
        ed.sel_anchor_col = c.selection.ac;
        ed.sel_end_line = c.selection.el;
        ed.sel_end_col = c.selection.ec;
        ed.cursor_col = c.selection.ac;
        delete_char();
        EXPECT_EQ(doc_read(), c.before) << c.name;
        EXPECT_STREQ(ed.status_msg, c.message) << c.name;
        EXPECT_EQ(ed.dirty, 0) << c.name;
        EXPECT_EQ(ed.selecting, c.selecting_after) << c.name;
        EXPECT_EQ(ed.undo_count, 1) << c.name;
    }
}

/* A document without lines, as a failed undo leaves it. */
TEST_F(Edit, DocumentWithoutLines)
{
    insert_char('x');
    EXPECT_EQ(doc_read(), doc_lines{"x"});
    EXPECT_EQ(ed.cursor_col, 1);
    EXPECT_EQ(ed.dirty, 1);
    EXPECT_EQ(ed.undo_count, 2) << "typing into no lines pushes two snapshots";

    editor_reset();
    EXPECT_EQ(insert_newline(), 0);
    EXPECT_EQ(doc_read(), doc_lines{""}) << "Enter makes only the first line";
    EXPECT_EQ(ed.cursor_line, 0);

    editor_reset();
    delete_char();
    EXPECT_EQ(ed.line_count, 0);
    EXPECT_STREQ(ed.status_msg, "");

    editor_reset();
    ed.cursor_line = 3;
    insert_char('x');
    EXPECT_STREQ(ed.status_msg, "Internal error: Invalid line state for character insertion.");
    EXPECT_EQ(ed.line_count, 0);
}

/* ---- allocation failures ------------------------------------------- */

struct sweep_case {
    const char *name;
    int line, col;
    sel selection;
    std::function<void()> op;
    /* The edit's own failure messages; a snapshot failure lets it go on. */
    std::vector<const char *> messages;
    std::function<void(doc_lines &)> apply;
    int after_line, after_col;
};

/* Columns of -1 stand for the end of the line. The document is 2400
 * numbered lines, several leaves under an inner root, so that every edit
 * copies leaves and inner nodes; it was loaded with a snapshot, so every
 * node is shared. */
const std::vector<sweep_case> &sweep_cases()
{
    static const std::vector<sweep_case> cases = {
        {"insert_char", 255, 3, {}, [] { insert_char('Q'); }, {"Error: Out of memory for line 255."},
         [](doc_lines &m) { m[255].insert(3, "Q"); }, 255, 4},
        {"insert_newline split", 255, 3, {}, [] { insert_newline(); },
         {"Error: Out of memory for lines array (realloc).", "Error: Out of memory for split line text."},
         [](doc_lines &m) { m.insert(m.begin() + 256, m[255].substr(3)); m[255].resize(3); }, 256, 0},
        {"insert_newline at column 0", 256, 0, {}, [] { insert_newline(); },
         {"Error: Out of memory for lines array (realloc).", "Error: Out of memory for new empty line text."},
         [](doc_lines &m) { m.insert(m.begin() + 256, ""); }, 257, 0},
        {"insert_newline at the end of the document", 2399, -1, {}, [] { insert_newline(); },
         {"Error: Out of memory for lines array (realloc).", "Error: Out of memory for split line text."},
         [](doc_lines &m) { m.push_back(""); }, 2400, 0},
        {"delete_char byte", 10, 5, {}, delete_char, {"Error: Out of memory (del char realloc)."},
         [](doc_lines &m) { m[10].erase(4, 1); }, 10, 4},
        {"delete_char join", 256, 0, {}, delete_char, {"Error: Out of memory (merge line realloc)."},
         [](doc_lines &m) { m[255] += m[256]; m.erase(m.begin() + 256); }, 255, -1},
        {"delete_char selection", 0, 0, {true, 500, 7, 100, 2}, delete_char,
         {"Error: Out of memory for new lines array during deletion.", "Error: Out of memory for merged text."},
         [](doc_lines &m) { m[100] = m[100].substr(0, 2) + m[500].substr(7); m.erase(m.begin() + 101, m.begin() + 501); },
         100, 2},
    };
    return cases;
}

TEST_F(Edit, EveryAllocationFailureGivesItsMessageAndOutcome)
{
    const doc_lines base = numbered_lines(2400);
    for (const sweep_case &c : sweep_cases()) {
        doc_lines expected = base;
        c.apply(expected);
        int col = c.col < 0 ? static_cast<int>(base[c.line].size()) : c.col;
        int after_col = c.after_col < 0 ? static_cast<int>(expected[c.after_line].size()) : c.after_col;
        bool done = false;
        std::vector<std::string> seen;
        for (long n = 1; !done && n < 40; n++) {
            doc_load(base);
            take_snapshot();
            ed.cursor_line = c.line;
            ed.cursor_col = col;
            ed.selecting = c.selection.on;
            ed.sel_anchor_line = c.selection.al;
            ed.sel_anchor_col = c.selection.ac;
            ed.sel_end_line = c.selection.el;
            ed.sel_end_col = c.selection.ec;
            ed.status_msg[0] = '\0';
            zalloc_fail_at(n);
            c.op();
            zalloc_fail_at(0);
            std::string where = std::string(c.name) + ", allocation " + std::to_string(n);
            expect_doc_valid();
            std::string msg = ed.status_msg;
            /* A failed snapshot lets the edit go on; its message stays
             * unless the edit sets its own. */
            bool snapshot_failed = ed.undo_count == 1;
            bool edit_failed = false;
            for (const char *m : c.messages)
                edit_failed = edit_failed || msg == m;
            seen.push_back(msg);
            /* Past the snapshot's and the edit's own allocations come only
             * the highlighter's, whose failure leaves a line uncoloured:
             * the sweep ends at the first of them (or when none failed). */
            done = !edit_failed && !snapshot_failed;
            if (!edit_failed) {
                EXPECT_EQ(doc_read(), expected) << where;
                EXPECT_EQ(ed.cursor_line, c.after_line) << where;
                EXPECT_EQ(ed.cursor_col, after_col) << where;
                EXPECT_EQ(ed.dirty, 1) << where;
                const char *quiet = snapshot_failed ? "Undo error: Out of memory for snapshot lines." : "";
                EXPECT_EQ(msg, c.selection.on ? "Selected text deleted." : quiet) << where;
            } else {
                EXPECT_EQ(doc_read(), base) << where << ": a failed edit changed the document";
                EXPECT_EQ(ed.cursor_line, c.line) << where;
                EXPECT_EQ(ed.cursor_col, col) << where;
                EXPECT_EQ(ed.dirty, 0) << where;
                EXPECT_EQ(ed.selecting, c.selection.on) << where << ": the selection must stay";
                EXPECT_EQ(ed.undo_count, 2) << where << ": the edit's snapshot stays in the history";
            }
            /* The snapshot the edit took is the document before it. */
            if (!snapshot_failed) {
                undo();
                EXPECT_EQ(doc_read(), base) << where << ": undo after the edit";
            }
        }
        EXPECT_TRUE(done) << c.name << " never succeeded";
        for (const char *m : c.messages)
            EXPECT_NE(std::find(seen.begin(), seen.end(), m), seen.end()) << c.name << " never said " << m;
    }
}

/* The first line of a document without lines, with each allocation
 * failing: its one allocation is the leaf, whose failure says so. */
TEST_F(Edit, FirstLineAllocationFailures)
{
    bool seen_text = false, done = false;
    for (long n = 1; !done && n < 20; n++) {
        editor_reset();
        zalloc_fail_at(n);
        int r = insert_newline();
        done = zalloc_call_count() < n;
        zalloc_fail_at(0);
        std::string msg = ed.status_msg;
        expect_doc_valid();
        if (r == 0) {
            EXPECT_EQ(doc_read(), doc_lines{""});
            continue;
        }
        seen_text = seen_text || msg == "Error: Out of memory for initial line text.";
        EXPECT_TRUE(msg == "Error: Out of memory for initial lines array." ||
                    msg == "Error: Out of memory for initial line text.")
            << msg;
        EXPECT_EQ(ed.line_count, 0);
        EXPECT_EQ(ed.lines, nullptr);
    }
    EXPECT_TRUE(seen_text && done);

    /* Typing there: when the line cannot be made, insert_char says so. */
    bool seen_prepare = false;
    for (long n = 1; n < 6; n++) {
        editor_reset();
        zalloc_fail_at(n);
        insert_char('a');
        zalloc_fail_at(0);
        expect_doc_valid();
        if (std::string(ed.status_msg) == "Error: Failed to prepare new line for character insertion.") {
            seen_prepare = true;
            EXPECT_EQ(ed.line_count, 0);
        }
    }
    EXPECT_TRUE(seen_prepare);
}

/* A pasted piece that would make a line longer than DOC_LINE_MAX is
 * refused as too long, not reported as a lack of memory, and the line is
 * as it was. The text is zero pages that are never written, so it costs
 * no memory. */
TEST_F(Edit, PasteOverTheLineLimitSaysLineTooLong)
{
    const size_t cases[] = {DOC_LINE_MAX + size_t(1), DOC_LINE_MAX - size_t(1)};
    for (size_t len : cases) {
        doc_load({"abc", "de"});
        ed.cursor_line = 0;
        ed.cursor_col = 2;
        void *zeros = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(zeros, MAP_FAILED);
        /* The second case fits alone but not with the line's three bytes. */
        paste_text(static_cast<const char *>(zeros), len);
        munmap(zeros, len);
        EXPECT_STREQ(ed.status_msg, "Error: Line too long.") << len;
        EXPECT_EQ(doc_read(), (doc_lines{"abc", "de"})) << len;
        EXPECT_EQ(ed.cursor_line, 0) << len;
        EXPECT_EQ(ed.cursor_col, 2) << len;
    }
}

} // namespace
