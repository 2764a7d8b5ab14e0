/*
 * Tests of the undo history: which state each undo restores, the 20-slot
 * limit, the cursor and `dirty` coming back, states that stay exactly as
 * they were while the shared document goes on changing, and allocation
 * failures of taking and restoring a snapshot.
 */
#include "doc_fixture.h"

#include <random>

namespace {

class Undo : public ::testing::Test {
protected:
    void SetUp() override { editor_reset(); }
    void TearDown() override { editor_reset(); }

    /* A document as a load leaves it: its snapshot on top of the history. */
    void load_file(const doc_lines &lines)
    {
        doc_load(lines);
        take_snapshot();
    }
};

void type_text(const char *s)
{
    for (; *s; s++)
        insert_char(*s);
}

TEST_F(Undo, StepsBackOneEditAtATimeThenNothing)
{
    load_file({"text"});
    ed.cursor_col = 4;
    type_text("ab");
    EXPECT_EQ(ed.undo_count, 3);
    undo();
    EXPECT_EQ(doc_read(), doc_lines{"texta"});
    EXPECT_EQ(ed.undo_pos, 2);
    undo();
    EXPECT_EQ(doc_read(), doc_lines{"text"});
    undo();
    EXPECT_EQ(doc_read(), doc_lines{"text"}) << "the load's own snapshot";
    EXPECT_STREQ(ed.status_msg, "Undo successful.");
    EXPECT_EQ(ed.undo_pos, 0);
    undo();
    EXPECT_STREQ(ed.status_msg, "Nothing to undo.");
    EXPECT_EQ(ed.undo_count, 3) << "undo never drops snapshots";
}

TEST_F(Undo, TypingAfterUndoDropsTheStatesSteppedOver)
{
    load_file({"text"});
    ed.cursor_col = 4;
    type_text("ab");
    undo();
    type_text("d");
    EXPECT_EQ(doc_read(), doc_lines{"textad"});
    EXPECT_EQ(ed.undo_count, 3);
    EXPECT_EQ(ed.undo_pos, 3);
    undo();
    EXPECT_EQ(doc_read(), doc_lines{"texta"});
    undo();
    EXPECT_EQ(doc_read(), doc_lines{"text"});
}

TEST_F(Undo, KeepsTheLastTwentyEdits)
{
    load_file({""});
    type_text("abcdefghijklmnopqrstuvwxy"); /* 25 characters */
    EXPECT_EQ(ed.undo_count, UNDO_SLOTS);
    for (int i = 0; i < 20; i++)
        undo();
    EXPECT_EQ(doc_read(), doc_lines{"abcde"});
    EXPECT_STREQ(ed.status_msg, "Undo successful.");
    undo();
    EXPECT_STREQ(ed.status_msg, "Nothing to undo.");
    EXPECT_EQ(doc_read(), doc_lines{"abcde"});
}

TEST_F(Undo, WithoutAFileTheFirstEditCanBeUndone)
{
    doc_load({""}); /* the start document has no snapshot */
    insert_char('x');
    undo();
    EXPECT_EQ(doc_read(), doc_lines{""});
    undo();
    EXPECT_STREQ(ed.status_msg, "Nothing to undo.");
}

TEST_F(Undo, RestoresCursorAndDirty)
{
    load_file({"one", "two"});
    ed.cursor_line = 1;
    ed.cursor_col = 2;
    insert_char('X');
    insert_newline();
    EXPECT_EQ(ed.dirty, 1);
    undo();
    EXPECT_EQ(ed.cursor_line, 1);
    EXPECT_EQ(ed.cursor_col, 3);
    EXPECT_EQ(ed.dirty, 1);
    undo();
    EXPECT_EQ(ed.cursor_line, 1);
    EXPECT_EQ(ed.cursor_col, 2);
    EXPECT_EQ(ed.dirty, 0) << "undoing every edit since the load clears dirty";
    EXPECT_EQ(doc_read(), (doc_lines{"one", "two"}));
}

/* One edit chosen by `rng` at a place in the document; the state at the
 * moment of the edit (cursor placed) goes to `states` when given. */
void random_edit(std::mt19937 &rng, std::vector<doc_state> *states = nullptr)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    ed.selecting = false;
    ed.cursor_line = pick(ed.line_count);
    ed.cursor_col = pick(static_cast<int>(doc_line(ed.cursor_line).size) + 1);
    int kind = pick(5);
    if (kind == 3)
        ed.cursor_col = 0; /* a join */
    if (states)
        states->push_back(state_now());
    switch (kind) {
    case 0:
        insert_char('a' + pick(26));
        break;
    case 1:
        insert_newline();
        break;
    case 2:
    case 3:
        delete_char();
        break;
    default: {
        ed.selecting = true;
        ed.sel_anchor_line = ed.cursor_line;
        ed.sel_anchor_col = ed.cursor_col;
        ed.sel_end_line = pick(ed.line_count);
        ed.sel_end_col = pick(static_cast<int>(doc_line(ed.sel_end_line).size) + 1);
        delete_char();
        break;
    }
    }
}

/* Twenty edits of a document of several chunks, then undo through all of
 * them: every state comes back byte for byte. Then edits after some undos
 * must leave the states still in the history untouched. */
TEST_F(Undo, EveryRestoredStateIsExactlyTheStateBeforeItsEdit)
{
    load_file(numbered_lines(700));
    std::mt19937 rng(7);
    std::vector<doc_state> before;
    for (int i = 0; i < 20; i++)
        random_edit(rng, &before);
    ASSERT_EQ(ed.undo_count, UNDO_SLOTS);
    for (int i = 19; i >= 0; i--) {
        undo();
        ASSERT_EQ(state_now(), before[i]) << "undo to the state before edit " << i;
    }
    undo();
    EXPECT_STREQ(ed.status_msg, "Nothing to undo.");

    /* Forward again by the history's own states is not possible (no
     * redo); instead go back to state 12 and edit from there. */
    std::vector<doc_state> kept(before.begin(), before.begin() + 12);
    editor_reset();
    load_file(numbered_lines(700));
    rng.seed(7);
    for (int i = 0; i < 20; i++)
        random_edit(rng);
    for (int i = 0; i < 8; i++)
        undo();
    /* The history now holds the states before edits 0 .. 19 (the load's
     * snapshot dropped), undo_pos 12. */
    ASSERT_EQ(ed.undo_pos, 12);
    std::vector<doc_state> fresh;
    std::mt19937 rng2(99);
    for (int i = 0; i < 6; i++)
        random_edit(rng2, &fresh);
    for (int i = 5; i >= 0; i--) {
        undo();
        ASSERT_EQ(state_now(), fresh[i]) << "undo of new edit " << i;
    }
    for (int i = 11; i >= 0; i--) {
        undo();
        ASSERT_EQ(state_now(), kept[i]) << "an edit after undo changed the kept state " << i;
    }
}

/* After undo the colours follow the restored text: a block comment
 * opened above reaches the lines below it, and one whose opening was
 * undone no longer does. */
TEST_F(Undo, RecoloursEveryLineInOrder)
{
    load_file({"int a;", "/* open", "int b;", "close */", "int c;"});
    char name[] = "t.c";
    ed.filename = name;
    select_syntax_for_file();
    ASSERT_NE(ed.syntax, nullptr);
    update_all_highlights();
    ed.cursor_line = 2;
    insert_char('x');
    undo();
    EXPECT_STREQ(ed.filename, "t.c") << "undo keeps the name";
    EXPECT_EQ(ed.syntax, syntax_table[0]) << "undo keeps the language";
    ed.filename = nullptr;
    struct { int line; unsigned char first; } expect[] = {
        {0, HL_KEYWORD2}, {1, HL_COMMENT}, {2, HL_COMMENT}, {3, HL_COMMENT}, {4, HL_KEYWORD2}};
    for (auto e : expect) {
        const unsigned char *hl = highlight_classes(e.line, 0, UINT64_MAX);
        ASSERT_NE(hl, nullptr) << "line " << e.line << " was not coloured";
        EXPECT_EQ(hl[0], e.first) << "line " << e.line;
    }

    load_file({"int a;", "int b;", "int c;"});
    ed.filename = name;
    select_syntax_for_file();
    insert_char('/');
    insert_char('*');
    ASSERT_EQ(highlight_classes(2, 0, UINT64_MAX)[0], HL_COMMENT) << "the opened comment reaches the last line";
    undo();
    EXPECT_EQ(highlight_classes(2, 0, UINT64_MAX)[0], HL_KEYWORD2) << "the undone opening still colours the last line";
    EXPECT_EQ(highlight_classes(0, 0, UINT64_MAX)[0], HL_NORMAL) << "line 0 is \"/int a;\" again";
    undo();
    EXPECT_EQ(highlight_classes(0, 0, UINT64_MAX)[0], HL_KEYWORD2);
    ed.filename = nullptr;
}

TEST_F(Undo, ClearEmptiesTheHistory)
{
    load_file({"a"});
    insert_char('b');
    undo_clear();
    EXPECT_EQ(ed.undo_count, 0);
    EXPECT_EQ(ed.undo_pos, 0);
    for (const undo_snapshot &slot : ed.undo_stack)
        EXPECT_EQ(slot.lines, nullptr);
    undo();
    EXPECT_STREQ(ed.status_msg, "Nothing to undo.");
    EXPECT_EQ(doc_read(), doc_lines{"ba"});
}

/* Every allocation of take_snapshot failing in turn, with a full history
 * (the oldest is dropped first) and with states to cut. */
TEST_F(Undo, SnapshotFailureAddsNothing)
{
    for (int undos : {0, 3}) {
        bool done = false;
        for (long n = 1; !done && n < 10; n++) {
            load_file(numbered_lines(300));
            type_text("abcdefghijklmnopqrstuvwxyz");
            for (int i = 0; i < undos; i++)
                undo();
            doc_state now = state_now();
            int count = ed.undo_count, pos = ed.undo_pos;
            ed.status_msg[0] = '\0';
            zalloc_fail_at(n);
            take_snapshot();
            done = zalloc_call_count() < n;
            zalloc_fail_at(0);
            EXPECT_EQ(state_now(), now);
            /* Steps 1 and 2 drop what they drop either way. */
            int base = undos ? pos : count - 1;
            if (done) {
                EXPECT_EQ(ed.undo_count, base + 1);
                EXPECT_STREQ(ed.status_msg, "");
            } else {
                EXPECT_STREQ(ed.status_msg, "Undo error: Out of memory for snapshot lines.");
                EXPECT_EQ(ed.undo_count, base);
                EXPECT_EQ(ed.undo_pos, base);
                EXPECT_EQ(ed.undo_stack[ed.undo_count].lines, nullptr) << "the slot stays empty";
                EXPECT_EQ(ed.undo_stack[ed.undo_count].line_count, 0);
            }
        }
        EXPECT_TRUE(done);
    }
}

/* Every allocation of undo failing in turn: putting the lines back takes
 * no memory (a snapshot is a reference to a tree), so the lines, cursor
 * and dirty of the snapshot always come back; only the colouring that
 * follows allocates. */
TEST_F(Undo, FailedAllocationsNeverCostTheLines)
{
    bool done = false;
    for (long n = 1; !done && n < 2000; n++) {
        load_file(numbered_lines(300));
        ed.cursor_line = 4;
        ed.cursor_col = 2;
        insert_char('x');
        ed.status_msg[0] = '\0';
        zalloc_fail_at(n);
        undo();
        done = zalloc_call_count() < n;
        zalloc_fail_at(0);
        EXPECT_STREQ(ed.status_msg, "Undo successful.") << "allocation " << n;
        EXPECT_EQ(ed.undo_pos, 1);
        EXPECT_EQ(ed.dirty, 0);
        EXPECT_EQ(ed.cursor_line, 4);
        EXPECT_EQ(ed.cursor_col, 2);
        EXPECT_EQ(doc_read(), numbered_lines(300)) << "allocation " << n;
        EXPECT_EQ(doc_store_check(), nullptr);
    }
    EXPECT_TRUE(done);
}

} // namespace
