/*
 * Tests of the line storage: its operations against a plain list of
 * strings, snapshots that stay as they were taken while the document goes
 * on changing, open-comment flags carried through edits, every allocation
 * failure leaving the lines as they were, a property test of the tree
 * against a list of strings, and searching and writing a leaf at a time.
 */
#include "doc_fixture.h"
#include "test_files.h"
#include "utf8.h"

#include <algorithm>
#include <functional>
#include <random>
#include <unistd.h>

namespace {

class Store : public ::testing::Test {
protected:
    void SetUp() override { editor_reset(); }
    void TearDown() override
    {
        editor_reset();
        EXPECT_EQ(doc_store_bytes(), 0u) << "storage still holds blocks after everything was released";
    }
};

struct held_snapshot {
    undo_snapshot slot;
    doc_lines model;
};

/* Random line operations across many chunks, with snapshots taken,
 * restored and released along the way; the document always equals the
 * model, and every snapshot restores to exactly its model at the end. */
TEST_F(Store, RandomEditsMatchModelAndSnapshotsKeepTheirText)
{
    doc_lines model = numbered_lines(1200);
    doc_load(model);
    std::mt19937 rng(12345);
    std::vector<held_snapshot> held;
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    for (int step = 0; step < 3000; step++) {
        int n = static_cast<int>(model.size());
        int op = pick(9);
        if (n == 0)
            op = 0;
        if (op == 0) {
            int at = pick(n + 1);
            std::string s = "new " + std::to_string(step);
            ASSERT_EQ(doc_insert_line(at, s.data(), s.size()), DOC_OK);
            model.insert(model.begin() + at, s);
        } else if (op == 1) {
            int i = pick(n);
            uint64_t at = model[i].size() ? pick(static_cast<int>(model[i].size()) + 1) : 0;
            ASSERT_EQ(doc_split_line(i, at), DOC_OK);
            model.insert(model.begin() + i + 1, model[i].substr(at));
            model[i].resize(at);
        } else if (op == 2) {
            int i = pick(n);
            uint64_t at = pick(static_cast<int>(model[i].size()) + 1);
            uint64_t rm = pick(static_cast<int>(model[i].size() - at) + 1);
            std::string add(pick(3), static_cast<char>('a' + pick(26)));
            if (pick(10) == 0)
                add.push_back('\0'); /* a NUL byte is just another byte */
            ASSERT_EQ(doc_splice(i, at, rm, add.data(), add.size()), DOC_OK);
            model[i].replace(at, rm, add);
        } else if (op == 3) {
            int first = pick(n);
            int last = first + pick(std::min(n - first, pick(4) == 0 ? 600 : 3));
            uint64_t head = pick(static_cast<int>(model[first].size()) + 1);
            uint64_t from = pick(static_cast<int>(model[last].size()) + 1);
            if (first == last && from < head)
                std::swap(head, from);
            ASSERT_EQ(doc_merge_lines(first, head, last, from), DOC_OK);
            std::string joined = model[first].substr(0, head) + model[last].substr(from);
            model.erase(model.begin() + first + 1, model.begin() + last + 1);
            model[first] = joined;
        } else if (op == 4 && n > 1) {
            int at = pick(n);
            int count = 1 + pick(std::min(n - at, pick(4) == 0 ? 700 : 3));
            ASSERT_EQ(doc_remove_lines(at, count), DOC_OK);
            model.erase(model.begin() + at, model.begin() + at + count);
        } else if (op == 5) {
            held_snapshot h{};
            ASSERT_EQ(doc_store_capture(&h.slot), DOC_OK);
            h.model = model;
            held.push_back(h);
        } else if (op == 6 && !held.empty() && pick(4) == 0) {
            held_snapshot &h = held[pick(static_cast<int>(held.size()))];
            ASSERT_EQ(doc_store_restore(&h.slot), DOC_OK);
            model = h.model;
        } else if (op == 7 && held.size() > 6) {
            int k = pick(static_cast<int>(held.size()));
            doc_store_release(&held[k].slot);
            held.erase(held.begin() + k);
        } else if (op == 8 && n > 0) {
            doc_set_open_comment(pick(n), 1);
        }
        ASSERT_EQ(ed.line_count, static_cast<int>(model.size())) << "step " << step;
        if (step % 50 == 0 || op <= 4) {
            ASSERT_EQ(doc_read(), model) << "step " << step << " op " << op;
        }
        expect_doc_valid();
    }
    for (held_snapshot &h : held) {
        ASSERT_EQ(doc_store_restore(&h.slot), DOC_OK);
        EXPECT_EQ(doc_read(), h.model);
        doc_store_release(&h.slot);
    }
}

/* Reading every line in order, then backwards, then by jumps gives the
 * same lines: the lookup cache never answers with a wrong chunk. */
TEST_F(Store, LookupInAnyOrderFindsTheRightLine)
{
    doc_lines model = numbered_lines(2000);
    doc_load(model);
    ASSERT_EQ(doc_split_line(300, 3), DOC_OK); /* chunks of unequal sizes */
    model.insert(model.begin() + 301, model[300].substr(3));
    model[300].resize(3);
    for (int i = static_cast<int>(model.size()) - 1; i >= 0; i--)
        ASSERT_EQ(std::string(doc_line(i).chars, doc_line(i).size), model[i]) << i;
    for (int i = 0; i < static_cast<int>(model.size()); i += 257)
        ASSERT_EQ(std::string(doc_line(i).chars), model[i]) << i;
    EXPECT_EQ(doc_line(-1).chars, nullptr);
}

/* Open-comment flags travel with their lines through the copies an edit
 * makes, and a snapshot tells how many leading lines it shares with the
 * document: all of them when nothing changed, at most up to an edit. */
TEST_F(Store, FlagsTravelWithLinesAndSharedLinesStopAtAnEdit)
{
    doc_load(numbered_lines(20000));
    doc_set_open_comment(7, 1);
    doc_set_open_comment(15000, 1);
    undo_snapshot snap{};
    ASSERT_EQ(doc_store_capture(&snap), DOC_OK);
    EXPECT_EQ(doc_store_shared_lines(&snap), ed.line_count);
    ASSERT_EQ(doc_splice(6, 0, 1, "L", 1), DOC_OK);
    ASSERT_EQ(doc_remove_lines(14000, 3), DOC_OK);
    EXPECT_EQ(doc_line(7).hl_open_comment, 1);
    EXPECT_EQ(doc_line(14997).hl_open_comment, 1);
    EXPECT_EQ(doc_line(14998).hl_open_comment, 0);
    EXPECT_LE(doc_store_shared_lines(&snap), 6);

    ASSERT_EQ(doc_store_restore(&snap), DOC_OK);
    ASSERT_EQ(doc_splice(19000, 0, 1, "L", 1), DOC_OK);
    int shared = doc_store_shared_lines(&snap);
    EXPECT_LE(shared, 19000);
    EXPECT_GT(shared, 10000) << "the lines before the edited leaf are shared node for node";
    doc_store_release(&snap);
}

/* A snapshot's cost does not grow with the text: beyond the live
 * document, it holds one index entry per chunk. */
TEST_F(Store, SnapshotSharesTheText)
{
    doc_load(numbered_lines(100000));
    size_t live = doc_store_bytes();
    undo_snapshot snap{};
    ASSERT_EQ(doc_store_capture(&snap), DOC_OK);
    EXPECT_LT(doc_store_bytes() - live, static_cast<size_t>(ed.line_count)) << "the snapshot copies per line";
    doc_store_release(&snap);
    EXPECT_EQ(doc_store_bytes(), live);
}

/* Typing with a snapshot taken before every key (as the editor does)
 * copies the full leaf around the first key once; the keys after it, at
 * the start, middle and end of a full leaf and of the document, copy
 * only a few KiB, and the text stays right. */
TEST_F(Store, KeysAfterTheFirstCopyASmallLeaf)
{
    doc_lines model = numbered_lines(20000);
    doc_load(model);
    const int lines[] = {0, 1, 800, 1650, 10000, 19999};
    std::vector<undo_snapshot> history;
    for (int line : lines) {
        for (int k = 0; k < 12; k++) {
            history.push_back(undo_snapshot{});
            ASSERT_EQ(doc_store_capture(&history.back()), DOC_OK);
            size_t held = doc_store_bytes();
            ASSERT_EQ(doc_splice(line, 2, 0, "x", 1), DOC_OK);
            model[line].insert(2, "x");
            if (k > 0) {
                EXPECT_LT(doc_store_bytes() - held, 12u * 1024) << "key " << k << " on line " << line;
            }
        }
        ASSERT_EQ(doc_store_check(), nullptr) << "line " << line;
    }
    EXPECT_TRUE(doc_read() == model);
    for (undo_snapshot &snap : history)
        doc_store_release(&snap);
}

struct failing_op {
    const char *name;
    std::function<int()> run;
    std::function<void(doc_lines &)> apply; /* the change on the model */
};

/* Each operation with every one of its allocations failing in turn, on a
 * document whose chunks a snapshot shares: a failure leaves the lines as
 * they were, a success makes exactly the change. */
TEST_F(Store, EveryAllocationFailureLeavesTheLinesAsTheyWere)
{
    const failing_op ops[] = {
        {"insert into a full chunk", [] { return doc_insert_line(100, "x", 1); },
         [](doc_lines &m) { m.insert(m.begin() + 100, "x"); }},
        {"append after the last full chunk", [] { return doc_insert_line(512, "x", 1); },
         [](doc_lines &m) { m.push_back("x"); }},
        {"split a line", [] { return doc_split_line(255, 4); },
         [](doc_lines &m) { m.insert(m.begin() + 256, m[255].substr(4)); m[255].resize(4); }},
        {"splice a line", [] { return doc_splice(3, 2, 3, "abc", 3); },
         [](doc_lines &m) { m[3].replace(2, 3, "abc"); }},
        {"merge across chunks", [] { return doc_merge_lines(200, 2, 300, 5); },
         [](doc_lines &m) { m[200] = m[200].substr(0, 2) + m[300].substr(5); m.erase(m.begin() + 201, m.begin() + 301); }},
        {"remove across chunks", [] { return doc_remove_lines(250, 10); },
         [](doc_lines &m) { m.erase(m.begin() + 250, m.begin() + 260); }},
    };
    for (const failing_op &op : ops) {
        bool done = false;
        for (long n = 1; !done && n < 50; n++) {
            doc_lines before = numbered_lines(512);
            doc_load(before);
            undo_snapshot snap{};
            ASSERT_EQ(doc_store_capture(&snap), DOC_OK);
            zalloc_fail_at(n);
            int r = op.run();
            done = zalloc_call_count() < n;
            zalloc_fail_at(0);
            doc_lines expected = before;
            if (done) {
                ASSERT_EQ(r, DOC_OK) << op.name;
                op.apply(expected);
            } else {
                ASSERT_NE(r, DOC_OK) << op.name << ": allocation " << n << " failed unnoticed";
            }
            EXPECT_EQ(doc_read(), expected) << op.name << ", allocation " << n;
            expect_doc_valid();
            ASSERT_EQ(doc_store_restore(&snap), DOC_OK);
            EXPECT_EQ(doc_read(), before) << op.name << ": the snapshot changed";
            doc_store_release(&snap);
        }
        EXPECT_TRUE(done) << op.name << " never succeeded";
    }
}

/* The first line of an empty document, and a capture or restore that
 * cannot allocate. */
TEST_F(Store, FailuresOnEmptyDocumentAndSnapshots)
{
    for (long n = 1; n <= 4; n++) {
        editor_reset();
        zalloc_fail_at(n);
        int r = doc_insert_line(0, "a", 1);
        zalloc_fail_at(0);
        if (r == DOC_OK) {
            EXPECT_EQ(doc_read(), doc_lines{"a"});
        } else {
            EXPECT_EQ(ed.lines, nullptr) << "failed first line left a store, allocation " << n;
            EXPECT_EQ(ed.line_count, 0);
        }
    }
    /* A snapshot is a reference to the tree: taking and restoring one
     * allocate nothing, so neither can fail. */
    doc_load({"a", "b"});
    undo_snapshot snap{};
    zalloc_reset_count();
    ASSERT_EQ(doc_store_capture(&snap), DOC_OK);
    EXPECT_EQ(zalloc_call_count(), 0) << "capturing allocated";
    ASSERT_EQ(doc_splice(0, 0, 1, "z", 1), DOC_OK);
    long before_restore = zalloc_call_count();
    ASSERT_EQ(doc_store_restore(&snap), DOC_OK);
    EXPECT_EQ(zalloc_call_count(), before_restore) << "restoring allocated";
    EXPECT_EQ(doc_read(), (doc_lines{"a", "b"}));
    doc_store_release(&snap);
}

/* Positions outside the document change nothing and touch no memory. */
TEST_F(Store, PositionsOutsideTheDocumentAreRefused)
{
    doc_load({"abc", "de"});
    EXPECT_EQ(doc_insert_line(3, "x", 1), DOC_BAD_POSITION);
    EXPECT_EQ(doc_splice(0, 2, 2, nullptr, 0), DOC_BAD_POSITION);
    EXPECT_EQ(doc_splice(2, 0, 0, "x", 1), DOC_BAD_POSITION);
    EXPECT_EQ(doc_split_line(1, 3), DOC_BAD_POSITION);
    EXPECT_EQ(doc_merge_lines(1, 0, 0, 0), DOC_BAD_POSITION);
    EXPECT_EQ(doc_merge_lines(0, 2, 0, 1), DOC_BAD_POSITION);
    EXPECT_EQ(doc_remove_lines(1, 2), DOC_BAD_POSITION);
    doc_set_open_comment(5, 1); /* nothing to set */
    /* Lines longer than the editor takes are refused before a byte is
     * read (the pointers are never followed). */
    EXPECT_EQ(doc_insert_line(0, "x", DOC_LINE_MAX + 1ull), DOC_TOO_LARGE);
    EXPECT_EQ(doc_splice(0, 0, 0, "x", DOC_LINE_MAX - 2ull), DOC_TOO_LARGE);
    EXPECT_EQ(doc_read(), (doc_lines{"abc", "de"}));
}

/* The model of the property test: the lines, and for each line the
 * open-comment flag the store must hand back. */
struct line_model {
    doc_lines text;
    std::vector<int> flag;

    void insert(size_t at, const std::string &t, int f = 0)
    {
        text.insert(text.begin() + at, t);
        flag.insert(flag.begin() + at, f);
    }
    void erase(size_t from, size_t to)
    {
        text.erase(text.begin() + from, text.begin() + to);
        flag.erase(flag.begin() + from, flag.begin() + to);
    }
    /* Line i gets new text and keeps its flag. */
    void change(size_t i, const std::string &t) { text[i] = t; }
};

/* Line i against its text, read both ways: in one doc_line_read, and
 * piece after piece with doc_line_piece (each piece where the last one
 * ended, its first piece the one doc_line gives, the last one NUL-ended,
 * every cut a character boundary of the text unless the piece before it
 * holds none). Null when they agree. */
const char *pieces_match(int i, const std::string &text)
{
    std::string read(text.size(), '\0');
    if (doc_line_read(i, 0, text.size() + 5, read.data()) != text.size() || read != text)
        return "doc_line_read gives other bytes";
    text_line ln = doc_line(i);
    uint64_t at = 0;
    uint64_t prev_cut = 0;
    do {
        line_piece p = doc_line_piece(i, at);
        if (!p.chars || p.from != at || (p.size == 0 && !text.empty()) || p.size > text.size() - at)
            return "a piece is not where the last one ended";
        if (at == 0 && (p.chars != ln.chars || p.size != ln.piece_size))
            return "doc_line's first piece differs from doc_line_piece's";
        if (memcmp(p.chars, text.data() + at, p.size) != 0)
            return "a piece holds other bytes";
        if (at > 0 && !utf8_is_boundary(text.data(), text.size(), at))
            for (uint64_t x = prev_cut + 1; x < at; x++)
                if (utf8_is_boundary(text.data(), text.size(), x))
                    return "a piece is cut inside a character";
        prev_cut = at;
        at += p.size;
        if (at == text.size() && p.chars[p.size] != '\0')
            return "the last piece is not NUL-ended";
    } while (at < text.size());
    if (doc_line_piece(i, text.size()).from + doc_line_piece(i, text.size()).size != text.size())
        return "the end of the line does not give its last piece";
    return nullptr;
}

/* Every line of the document against the model: bytes, size, NUL end
 * and flag. */
::testing::AssertionResult matches(const line_model &m)
{
    if (ed.line_count != static_cast<int>(m.text.size()))
        return ::testing::AssertionFailure() << ed.line_count << " lines, model has " << m.text.size();
    for (size_t i = 0; i < m.text.size(); i++) {
        text_line ln = doc_line(static_cast<int>(i));
        if (!ln.chars || ln.size != m.text[i].size() || ln.chars[ln.piece_size] != '\0')
            return ::testing::AssertionFailure() << "line " << i << " differs in size";
        if (const char *why = pieces_match(static_cast<int>(i), m.text[i]))
            return ::testing::AssertionFailure() << "line " << i << ": " << why;
        if (ln.hl_open_comment != m.flag[i])
            return ::testing::AssertionFailure() << "line " << i << " has the wrong flag";
    }
    if (const char *why = doc_store_check())
        return ::testing::AssertionFailure() << why;
    return ::testing::AssertionSuccess();
}

/*
 * The edits of the property tests, each made on the document and on the
 * model alike, and the snapshots they take: each returns whether the
 * store accepted it.
 */
struct model_edits {
    line_model m;
    struct held {
        undo_snapshot slot;
        doc_lines text;
    };
    std::vector<held> snaps;

    bool insert(uint64_t at, const std::string &t)
    {
        if (doc_insert_line(static_cast<int>(at), t.data(), t.size()) != DOC_OK)
            return false;
        m.insert(at, t);
        return true;
    }
    bool split(uint64_t i, uint64_t at)
    {
        if (doc_split_line(static_cast<int>(i), at) != DOC_OK)
            return false;
        std::string tail = m.text[i].substr(at);
        m.change(i, m.text[i].substr(0, at));
        m.insert(i + 1, tail);
        return true;
    }
    bool splice(uint64_t i, uint64_t at, uint64_t rm, const std::string &add)
    {
        if (doc_splice(static_cast<int>(i), at, rm, add.data(), add.size()) != DOC_OK)
            return false;
        m.change(i, std::string(m.text[i]).replace(at, rm, add));
        return true;
    }
    /* Joins the head of line first to the tail of line last. */
    bool merge(uint64_t first, uint64_t head, uint64_t last, uint64_t from)
    {
        if (doc_merge_lines(static_cast<int>(first), head, static_cast<int>(last), from) != DOC_OK)
            return false;
        std::string joined = m.text[first].substr(0, head) + m.text[last].substr(from);
        m.erase(first + 1, last + 1);
        m.change(first, joined);
        return true;
    }
    bool remove(uint64_t at, uint64_t count)
    {
        if (doc_remove_lines(static_cast<int>(at), static_cast<int>(count)) != DOC_OK)
            return false;
        m.erase(at, at + count);
        return true;
    }
    void set_flag(uint64_t i, int f)
    {
        doc_set_open_comment(static_cast<int>(i), f);
        m.flag[i] = f;
    }
    bool capture()
    {
        held h{};
        if (doc_store_capture(&h.slot) != DOC_OK)
            return false;
        h.text = m.text;
        snaps.push_back(h);
        return true;
    }
    /* Restores snapshot k. Flags are written in place, so only the leading
     * lines the snapshot shares with the document are sure to keep them. */
    ::testing::AssertionResult restore(size_t k)
    {
        held &h = snaps[k];
        uint64_t shared = static_cast<uint64_t>(doc_store_shared_lines(&h.slot));
        if (shared > std::min(m.text.size(), h.text.size()))
            return ::testing::AssertionFailure() << shared << " lines counted as shared";
        for (uint64_t i = 0; i < shared; i++)
            if (m.text[i] != h.text[i])
                return ::testing::AssertionFailure() << "line " << i << " counted as shared but changed";
        if (doc_store_restore(&h.slot) != DOC_OK)
            return ::testing::AssertionFailure() << "restore refused";
        for (uint64_t i = 0; i < shared; i++)
            if (doc_line(static_cast<int>(i)).hl_open_comment != m.flag[i])
                return ::testing::AssertionFailure() << "shared line " << i << " lost its flag";
        m.text = h.text;
        m.flag.resize(m.text.size());
        for (uint64_t i = shared; i < m.text.size(); i++)
            m.flag[i] = doc_line(static_cast<int>(i)).hl_open_comment;
        return ::testing::AssertionSuccess();
    }
    void release(size_t k)
    {
        doc_store_release(&snaps[k].slot);
        snaps.erase(snaps.begin() + static_cast<long>(k));
    }
    /* Every snapshot still restores to exactly its lines; then all are
     * released. */
    ::testing::AssertionResult restore_each_and_release()
    {
        for (held &h : snaps) {
            if (doc_store_restore(&h.slot) != DOC_OK)
                return ::testing::AssertionFailure() << "restore refused";
            if (doc_read() != h.text)
                return ::testing::AssertionFailure() << "a snapshot restored other lines";
            if (const char *why = doc_store_check())
                return ::testing::AssertionFailure() << why;
            doc_store_release(&h.slot);
        }
        snaps.clear();
        return ::testing::AssertionSuccess();
    }
};

/*
 * Model-based property test: random edits of every kind on a document
 * large enough for a tree of several levels (lines from empty to longer
 * than a leaf), appends that fill the last leaf in place, snapshots taken,
 * restored and released, open-comment flags set; after every step the
 * document equals the model line by line and the tree's invariants hold,
 * and at the end every snapshot still restores to exactly its lines.
 */
TEST_F(Store, PropertyTestAgainstAListOfStrings)
{
    std::mt19937 rng(20261216);
    auto pick = [&](uint64_t n) { return n ? rng() % n : 0; };
    auto random_text = [&]() {
        uint64_t r = pick(100);
        uint64_t len = r < 60 ? pick(60) : r < 97 ? 500 + pick(4000) : 66000 + pick(5000);
        std::string t(len, static_cast<char>('a' + pick(26)));
        for (int k = 0; k < 3 && len; k++)
            t[pick(len)] = static_cast<char>(pick(256)); /* NULs and any byte */
        return t;
    };
    model_edits e;
    const line_model &m = e.m;
    for (int i = 0; i < 900; i++)
        ASSERT_TRUE(e.insert(m.text.size(), random_text()));
    ASSERT_TRUE(matches(m));

    for (int step = 0; step < 1500; step++) {
        uint64_t n = m.text.size();
        int op = n == 0 ? 0 : static_cast<int>(pick(11));
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
        if (op == 0 || op == 9) { /* insert, often at the end */
            uint64_t at = op == 9 ? n : pick(n + 1);
            ASSERT_TRUE(e.insert(at, random_text()));
        } else if (op == 1) { /* split */
            uint64_t i = pick(n);
            ASSERT_TRUE(e.split(i, pick(m.text[i].size() + 1)));
        } else if (op == 2) { /* splice */
            uint64_t i = pick(n), at = pick(m.text[i].size() + 1);
            uint64_t rm = pick(m.text[i].size() - at + 1);
            ASSERT_TRUE(e.splice(i, at, rm, pick(8) == 0 ? random_text() : std::string(pick(4), 'x')));
        } else if (op == 3) { /* merge a range of lines */
            uint64_t first = pick(n);
            uint64_t last = first + pick(std::min<uint64_t>(n - first, pick(5) == 0 ? 300 : 3));
            uint64_t head = pick(m.text[first].size() + 1), from = pick(m.text[last].size() + 1);
            if (first == last && from < head)
                std::swap(head, from);
            ASSERT_TRUE(e.merge(first, head, last, from));
        } else if (op == 4) { /* remove a range of lines, now and then all */
            uint64_t at = pick(n);
            uint64_t count = pick(40) == 0 ? n - at : 1 + pick(std::min<uint64_t>(n - at, pick(5) == 0 ? 400 : 3));
            ASSERT_TRUE(e.remove(at, count));
        } else if (op == 5 || op == 10) {
            ASSERT_TRUE(e.capture());
        } else if (op == 6 && !e.snaps.empty()) {
            ASSERT_TRUE(e.restore(pick(e.snaps.size())));
        } else if (op == 7 && e.snaps.size() > 4) {
            e.release(pick(e.snaps.size()));
        } else if (op == 8) { /* an open-comment flag */
            uint64_t i = pick(n);
            e.set_flag(i, static_cast<int>(pick(2)));
        }
        ASSERT_TRUE(matches(m));
    }
    EXPECT_TRUE(e.restore_each_and_release());
}

/* The first line of first .. last holding the pattern the way the search
 * defines it: each line up to its first NUL. */
int64_t model_search(const doc_lines &m, int first, int last, const std::string &pattern, uint64_t *at)
{
    for (int i = first; i <= last; i++) {
        std::string visible = m[i].substr(0, m[i].find('\0'));
        size_t p = visible.find(pattern);
        if (p != std::string::npos) {
            *at = p;
            return i;
        }
    }
    return -1;
}

/* Searching by leaves finds what a line-by-line search finds: occurrences
 * never span two lines nor pass a NUL inside a line, and the range is
 * respected; lines of every size, one longer than the write buffer. */
TEST_F(Store, SearchAndWriteByLeavesMatchTheLines)
{
    std::mt19937 rng(7);
    doc_lines m;
    for (int i = 0; i < 6000; i++) {
        size_t len = rng() % 50 == 0 ? 3000 + rng() % 70000 : rng() % 12;
        std::string t;
        for (size_t j = 0; j < len; j++)
            t += "ab\0c"[rng() % 4];
        m.push_back(t);
    }
    m[4000] = std::string(1500000, 'a') + "zz";
    doc_load(m);
    const char *patterns[] = {"abc", "cab", "bcbc", "zz", "aaaaaaaaaaaaaaaaaaaaaaaaab", "q"};
    for (int round = 0; round < 400; round++) {
        int first = static_cast<int>(rng() % m.size());
        int last = first + static_cast<int>(rng() % (m.size() - first));
        std::string pattern = patterns[round % 6];
        uint64_t want_at = 0, got_at = 0;
        int64_t want = model_search(m, first, last, pattern, &want_at);
        int64_t got = doc_search(first, last, pattern.data(), pattern.size(), &got_at);
        ASSERT_EQ(got, want) << pattern << " in " << first << " .. " << last;
        if (want >= 0) {
            ASSERT_EQ(got_at, want_at) << pattern << " on line " << want;
        }
    }

    char name[] = "/tmp/zorva-store-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(doc_write_fd(fd), 0);
    close(fd);
    std::string expected;
    for (const std::string &t : m)
        expected += t + "\n";
    EXPECT_TRUE(read_file(name) == expected) << "the written file differs from the lines";
    unlink(name);
}

/* Reading the text in pieces gives the lines with a line feed after each,
 * whatever the piece size: pieces that end inside a line, right before
 * its line feed, inside a leaf, and a line longer than a leaf. */
TEST_F(Store, ReadingTheTextInPiecesOfAnySizeGivesEveryLine)
{
    std::mt19937 rng(11);
    doc_lines m;
    for (int i = 0; i < 3000; i++)
        m.push_back(std::string(rng() % 40, static_cast<char>('a' + i % 26)));
    m[1500] = std::string(200000, 'L');
    m.push_back("");
    doc_load(m);
    std::string expected;
    for (const std::string &t : m)
        expected += t + "\n";
    for (size_t cap : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}, size_t{65537}, size_t{1} << 20}) {
        std::vector<char> piece(cap);
        std::string got;
        doc_read_pos pos = {0, 0};
        while (size_t n = doc_read_text(&pos, piece.data(), cap)) {
            ASSERT_LE(n, cap);
            got.append(piece.data(), n);
        }
        EXPECT_TRUE(got == expected) << "pieces of " << cap << " bytes give other text";
        EXPECT_EQ(pos.line, m.size());
    }
}

/* A load of a million short lines builds a tree three levels deep by
 * appending in place: every line is where it was appended, and an edit
 * after it finds its line. */
TEST_F(Store, AppendingAMillionLinesKeepsEveryLineInPlace)
{
    const int n = 1000000;
    for (int i = 0; i < n; i++) {
        char text[2] = {static_cast<char>('a' + i % 26), static_cast<char>('A' + i / 26 % 26)};
        ASSERT_EQ(doc_insert_line(ed.line_count, text, static_cast<uint64_t>(i % 3)), DOC_OK);
    }
    ASSERT_EQ(doc_store_check(), nullptr);
    for (int i = 0; i < n; i++) {
        text_line ln = doc_line(i);
        ASSERT_EQ(ln.size, static_cast<uint64_t>(i % 3)) << "line " << i;
        if (ln.size > 0) {
            ASSERT_EQ(ln.chars[0], 'a' + i % 26) << "line " << i;
        }
    }
    const int at = n / 2 + 2; /* a line of one byte */
    ASSERT_EQ(doc_splice(at, 0, 0, "xyz", 3), DOC_OK);
    EXPECT_EQ(std::string(doc_line(at).chars), "xyz" + std::string(1, static_cast<char>('a' + at % 26)));
    EXPECT_EQ(doc_store_check(), nullptr);
}

/* Loading past several slabs of leaves with the next allocation failing
 * before every append: a failed append changes nothing and the same line
 * then goes in. Lines removed from the middle give their leaves back, and
 * appending again takes them before any new slab. */
TEST_F(Store, LoadingThroughSlabsSurvivesFailuresAndReusesFreedLeaves)
{
    doc_lines model;
    int failures = 0;
    for (int i = 0; model.size() < 400000; i++) {
        std::string text = "slab line " + std::to_string(i);
        zalloc_fail_at(1);
        int r = doc_insert_line(ed.line_count, text.data(), text.size());
        zalloc_fail_at(0);
        if (r != DOC_OK) {
            ASSERT_TRUE(r == DOC_NOMEM_TEXT || r == DOC_NOMEM_ARRAY) << r;
            ASSERT_EQ(ed.line_count, static_cast<int>(model.size()));
            ASSERT_EQ(doc_store_check(), nullptr);
            failures++;
            ASSERT_EQ(doc_insert_line(ed.line_count, text.data(), text.size()), DOC_OK);
        }
        model.push_back(text);
    }
    /* Each new slab, and the first leaf, failed once. */
    EXPECT_GT(doc_store_bytes(), 3u * 2 * 1024 * 1024) << "the appends did not reach several slabs";
    EXPECT_GE(failures, 4);
    EXPECT_EQ(doc_read(), model);

    ASSERT_EQ(doc_remove_lines(100000, 200000), DOC_OK);
    model.erase(model.begin() + 100000, model.begin() + 300000);
    size_t held = doc_store_bytes();
    for (int i = 0; i < 30000; i++) {
        std::string text = "again " + std::to_string(i);
        ASSERT_EQ(doc_insert_line(ed.line_count, text.data(), text.size()), DOC_OK);
        model.push_back(text);
    }
    /* New inner nodes only: a new slab would be 2 MiB. */
    EXPECT_LT(doc_store_bytes() - held, 64u * 1024) << "appending took a new slab while freed leaves were waiting";
    EXPECT_EQ(doc_read(), model);
    EXPECT_EQ(doc_store_check(), nullptr);
}

/* Appending a block of lines at once takes the whole lines and stops
 * before a line it leaves to doc_insert_line: one with no line feed yet,
 * or one longer than a piece; it takes nothing while a snapshot shares
 * the tree. */
TEST_F(Store, AppendingABlockTakesItsWholeLinesOnly)
{
    doc_store_set_piece_max(16);
    struct {
        std::string block;
        size_t taken;
        doc_lines lines;
    } cases[] = {
        {"a\nb\r\n\r\r\n\nc", 9, {"a", "b", "", ""}},
        {"x\ry\r\n", 5, {"x\ry"}},
        {"one\n" + std::string(17, 'L') + "\nthree\n", 4, {"one"}},
        {std::string(16, 's') + "\r\r\n", 19, {std::string(16, 's')}},
        {"no line feed", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        editor_reset();
        doc_store_set_piece_max(16);
        int r = -99;
        EXPECT_EQ(doc_append_lines(c.block.data(), c.block.size(), &r), c.taken);
        EXPECT_EQ(r, DOC_OK);
        EXPECT_EQ(doc_read(), c.lines);
        EXPECT_EQ(doc_store_check(), nullptr);
    }

    editor_reset();
    ASSERT_EQ(doc_insert_line(0, "kept", 4), DOC_OK);
    undo_snapshot snap{};
    ASSERT_EQ(doc_store_capture(&snap), DOC_OK);
    int r = -99;
    EXPECT_EQ(doc_append_lines("more\n", 5, &r), 0u);
    EXPECT_EQ(r, DOC_OK);
    EXPECT_EQ(doc_read(), doc_lines{"kept"});
    doc_store_release(&snap);
    doc_append_done();
}

/* A block of many leaves with each allocation failing in turn: the lines
 * taken before the failure are the block's first lines, whole, and the
 * rest goes in after. */
TEST_F(Store, AppendingABlockKeepsTheLinesTakenBeforeAFailure)
{
    std::string block;
    doc_lines model;
    for (int i = 0; block.size() < 3 * 1024 * 1024; i++) {
        model.push_back("block line " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), '-'));
        block += model.back() + (i % 3 ? "\n" : "\r\n");
    }
    for (long n = 1;; n++) {
        editor_reset();
        zalloc_fail_at(n);
        int r = DOC_OK;
        size_t taken = doc_append_lines(block.data(), block.size(), &r);
        doc_append_done();
        zalloc_fail_at(0);
        ASSERT_EQ(doc_store_check(), nullptr);
        if (r == DOC_OK) {
            ASSERT_EQ(taken, block.size());
            EXPECT_EQ(doc_read(), model);
            EXPECT_GT(n, 3) << "the block fitted in too few allocations to test much";
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
        ASSERT_TRUE(r == DOC_NOMEM_TEXT || r == DOC_NOMEM_ARRAY) << r;
        doc_lines got = doc_read();
        ASSERT_LE(got.size(), model.size());
        ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin())) << "the lines taken are not the block's first";
        ASSERT_TRUE(taken == 0 || block[taken - 1] == '\n') << "a line was taken in part";
        size_t more = doc_append_lines(block.data() + taken, block.size() - taken, &r);
        doc_append_done();
        ASSERT_EQ(r, DOC_OK);
        ASSERT_EQ(taken + more, block.size());
        ASSERT_EQ(doc_read(), model);
    }
}

/* ---- lines held in pieces ---------------------------------------------- */

/* Text of about `len` bytes mixing ASCII, two- to four-byte characters,
 * combining marks (now and then a run longer than a small piece), invalid
 * bytes and NULs. */
std::string mixed_text(std::mt19937 &rng, uint64_t len)
{
    static const char *const parts[] = {"a", "b", " ", "xyz", ";", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
                                        "e\xcc\x81", "\xcc\x81", "\xff", "\x80", "\xc3"};
    std::string t;
    while (t.size() < len) {
        unsigned k = rng() % 15;
        if (k == 14) {
            if (rng() % 20 == 0)
                for (int m = 0; m < 40; m++)
                    t += "\xcc\x81";
            continue;
        }
        if (k == 13)
            t.push_back('\0');
        else
            t += parts[k];
    }
    t.resize(len);
    return t;
}

/* The tests of long lines run with pieces of these sizes (0: the
 * built-in size), so that short texts make long lines of many pieces and
 * many chunks. */
class LongLines : public ::testing::TestWithParam<uint64_t> {
protected:
    bool saved_locale = false;
    uint64_t piece = 0; /* the piece size in use */
    uint64_t unit = 0;  /* what line lengths are counted in: the piece size, or less for the built-in one */

    void SetUp() override
    {
        editor_reset();
        saved_locale = utf8_locale;
        utf8_locale = true;
        doc_store_set_piece_max(GetParam());
        piece = GetParam() ? GetParam() : 65000;
        unit = GetParam() ? GetParam() : 4000;
    }
    void TearDown() override
    {
        editor_reset();
        utf8_locale = saved_locale;
        EXPECT_EQ(doc_store_bytes(), 0u) << "storage still holds blocks after everything was released";
    }
    /* A length for a line: short, a few pieces, or many. */
    uint64_t line_length(std::mt19937 &rng)
    {
        uint64_t r = rng() % 10;
        return r < 3 ? rng() % (unit + 1) : r < 7 ? rng() % (20 * unit + 20) : rng() % (200 * unit + 300);
    }
};

INSTANTIATE_TEST_SUITE_P(PieceSizes, LongLines, ::testing::Values(1, 2, 3, 7, 64, 0));

/*
 * Model-based property test of long lines: random splices (small and
 * large), splits, merges, inserts and removes of lines from empty to many
 * pieces, with UTF-8, marks, invalid bytes and NULs; snapshots taken,
 * restored and released. After every step each line equals the model
 * read whole and piece by piece, every cut is a character boundary, and
 * the store's invariants hold; every snapshot restores to its lines.
 */
TEST_P(LongLines, PropertyTestAgainstAListOfStrings)
{
    std::mt19937 rng(static_cast<unsigned>(4242 + GetParam()));
    auto pick = [&](uint64_t n) { return n ? rng() % n : 0; };
    model_edits e;
    const line_model &m = e.m;
    for (int i = 0; i < 12; i++)
        ASSERT_TRUE(e.insert(m.text.size(), mixed_text(rng, line_length(rng))));
    ASSERT_TRUE(matches(m));
    const int steps = GetParam() == 0 ? 150 : 400;
    for (int step = 0; step < steps; step++) {
        uint64_t n = m.text.size();
        int op = n == 0 ? 0 : static_cast<int>(pick(10));
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
        if (op == 0) {
            uint64_t at = pick(n + 1);
            ASSERT_TRUE(e.insert(at, mixed_text(rng, line_length(rng))));
        } else if (op == 1) {
            uint64_t i = pick(n);
            ASSERT_TRUE(e.split(i, pick(m.text[i].size() + 1)));
        } else if (op == 2 || op == 3) {
            uint64_t i = pick(n), at = pick(m.text[i].size() + 1);
            uint64_t rm = pick(4) == 0 ? pick(m.text[i].size() - at + 1) : std::min<uint64_t>(pick(3), m.text[i].size() - at);
            std::string add = mixed_text(rng, pick(6) == 0 ? line_length(rng) : pick(4));
            ASSERT_TRUE(e.splice(i, at, rm, add));
        } else if (op == 4) {
            uint64_t first = pick(n);
            uint64_t last = first + pick(std::min<uint64_t>(n - first, 4));
            uint64_t head = pick(m.text[first].size() + 1), from = pick(m.text[last].size() + 1);
            if (first == last && from < head)
                std::swap(head, from);
            ASSERT_TRUE(e.merge(first, head, last, from));
        } else if (op == 5 && n > 3) {
            uint64_t at = pick(n);
            ASSERT_TRUE(e.remove(at, 1 + pick(std::min<uint64_t>(n - at, 3))));
        } else if (op == 6) {
            ASSERT_TRUE(e.capture());
        } else if (op == 7 && !e.snaps.empty()) {
            ASSERT_TRUE(e.restore(pick(e.snaps.size())));
        } else if (op == 8 && e.snaps.size() > 3) {
            e.release(pick(e.snaps.size()));
        } else if (op == 9) {
            uint64_t i = pick(n);
            e.set_flag(i, static_cast<int>(pick(2)));
        }
        ASSERT_TRUE(matches(m));
    }
    EXPECT_TRUE(e.restore_each_and_release());
}

/* Each edit of long lines with every one of its allocations failing in
 * turn, while a snapshot shares the lines: a failure leaves the lines as
 * they were, a success makes exactly the change, and nothing leaks
 * (checked when the fixture ends). */
TEST_P(LongLines, EveryAllocationFailureLeavesTheLinesAsTheyWere)
{
    std::mt19937 rng(99);
    const uint64_t p = unit;
    doc_lines before;
    for (int i = 0; i < 6; i++)
        before.push_back(mixed_text(rng, i % 2 ? 5 * p + 3 : 40 * p + 17));
    before.push_back("short");
    const std::string big = mixed_text(rng, 30 * p + 5);
    const failing_op ops[] = {
        {"type into a long line", [] { return doc_splice(2, 7, 0, "abc", 3); },
         [](doc_lines &m) { m[2].insert(7, "abc"); }},
        {"paste many pieces into a long line", [&] { return doc_splice(1, 3 * p, 2, big.data(), big.size()); },
         [&](doc_lines &m) { m[1].replace(3 * p, 2, big); }},
        {"shrink a long line to a short one", [&] { return doc_splice(1, 1, 5 * p + 1, "x", 1); },
         [&](doc_lines &m) { m[1].replace(1, 5 * p + 1, "x"); }},
        {"split a long line", [&] { return doc_split_line(2, 20 * p + 1); },
         [&](doc_lines &m) { m.insert(m.begin() + 3, m[2].substr(20 * p + 1)); m[2].resize(20 * p + 1); }},
        {"merge two long lines", [&] { return doc_merge_lines(0, 10 * p, 2, 3 * p); },
         [&](doc_lines &m) { m[0] = m[0].substr(0, 10 * p) + m[2].substr(3 * p); m.erase(m.begin() + 1, m.begin() + 3); }},
        {"merge a long head with a short line", [&] { return doc_merge_lines(5, 5 * p, 6, 1); },
         [&](doc_lines &m) { m[5] = m[5].substr(0, 5 * p) + m[6].substr(1); m.erase(m.begin() + 6); }},
        {"insert a long line", [&] { return doc_insert_line(3, big.data(), big.size()); },
         [&](doc_lines &m) { m.insert(m.begin() + 3, big); }},
        {"append to the last line", [&] { return doc_splice(6, 5, 0, big.data(), big.size()); },
         [&](doc_lines &m) { m[6] += big; }},
        {"remove long lines", [] { return doc_remove_lines(1, 3); },
         [](doc_lines &m) { m.erase(m.begin() + 1, m.begin() + 4); }},
    };
    for (const failing_op &op : ops) {
        bool done = false;
        int failures = 0;
        for (long n = 1; !done && n < 400; n++) {
            editor_reset();
            doc_store_set_piece_max(GetParam());
            for (const std::string &t : before)
                ASSERT_EQ(doc_insert_line(ed.line_count, t.data(), t.size()), DOC_OK);
            undo_snapshot snap{};
            ASSERT_EQ(doc_store_capture(&snap), DOC_OK);
            size_t held = doc_store_bytes();
            zalloc_fail_at(n);
            int r = op.run();
            done = zalloc_call_count() < n;
            zalloc_fail_at(0);
            doc_lines expected = before;
            if (done) {
                ASSERT_EQ(r, DOC_OK) << op.name;
                op.apply(expected);
            } else {
                ASSERT_TRUE(r == DOC_NOMEM_TEXT || r == DOC_NOMEM_ARRAY) << op.name << ": allocation " << n;
                EXPECT_EQ(doc_store_bytes(), held) << op.name << ": a failed edit kept blocks, allocation " << n;
                failures++;
            }
            ASSERT_TRUE(doc_read() == expected) << op.name << ", allocation " << n;
            ASSERT_EQ(doc_store_check(), nullptr) << op.name << ", allocation " << n;
            ASSERT_EQ(doc_store_restore(&snap), DOC_OK);
            ASSERT_TRUE(doc_read() == before) << op.name << ": the snapshot changed";
            doc_store_release(&snap);
        }
        EXPECT_TRUE(done) << op.name << " never succeeded";
        EXPECT_GT(failures, 0) << op.name << " allocated nothing";
    }
}

/* Searching long lines finds what a search of the whole text finds:
 * occurrences spanning the cuts between pieces (patterns shorter and
 * longer than a piece), none past a NUL inside a line; the text written
 * and read back in parts of any size is the lines. */
TEST_P(LongLines, SearchReadAndWriteAcrossPieces)
{
    std::mt19937 rng(5);
    doc_lines m;
    for (int i = 0; i < 40; i++) {
        size_t len = i % 3 == 0 ? rng() % (2 * unit + 2) : rng() % (60 * unit + 60);
        std::string t;
        for (size_t j = 0; j < len; j++)
            t += "abbc"[rng() % 4];
        if (rng() % 4 == 0 && len > 0)
            t[rng() % len] = '\0';
        m.push_back(t);
    }
    m.push_back(std::string(30 * unit + 9, 'a') + "zz");
    editor_reset();
    doc_store_set_piece_max(GetParam());
    for (const std::string &t : m)
        ASSERT_EQ(doc_insert_line(ed.line_count, t.data(), t.size()), DOC_OK);
    const std::string patterns[] = {"abc", "cab", "bcbc", "zz", "bcb" + std::string(std::min<uint64_t>(2 * piece, 200), 'a'), "c",
                                    "aab", "q"};
    for (int round = 0; round < 300; round++) {
        int first = static_cast<int>(rng() % m.size());
        int last = first + static_cast<int>(rng() % (m.size() - first));
        const std::string &pattern = patterns[round % 8];
        uint64_t want_at = 0, got_at = 0;
        int64_t want = model_search(m, first, last, pattern, &want_at);
        int64_t got = doc_search(first, last, pattern.data(), pattern.size(), &got_at);
        ASSERT_EQ(got, want) << pattern << " in " << first << " .. " << last;
        if (want >= 0) {
            ASSERT_EQ(got_at, want_at) << pattern << " on line " << want;
        }
    }
    std::string expected;
    for (const std::string &t : m)
        expected += t + "\n";
    for (size_t cap : {size_t{1}, size_t{5}, size_t{4096}, size_t{1} << 20}) {
        std::vector<char> part(cap);
        std::string got;
        doc_read_pos pos = {0, 0};
        while (size_t n = doc_read_text(&pos, part.data(), cap))
            got.append(part.data(), n);
        ASSERT_TRUE(got == expected) << "parts of " << cap << " bytes give other text";
    }
    char name[] = "/tmp/zorva-store-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(doc_write_fd(fd), 0);
    close(fd);
    EXPECT_TRUE(read_file(name) == expected) << "the written file differs from the lines";
    unlink(name);
}

/* An edit of a line of many pieces copies the pieces it changes, not the
 * line: with a snapshot holding the old line, typing, splitting and
 * joining it back each add a few pieces' worth of blocks, and the halves
 * of a split share the untouched pieces. */
TEST_F(Store, EditsOfALongLineCopyOnlyThePiecesTheyChange)
{
    const uint64_t size = 8 << 20;
    std::string text(size, 'x');
    for (uint64_t k = 0; k < size; k += 97)
        text[k] = static_cast<char>('a' + k % 26);
    ASSERT_EQ(doc_insert_line(0, "end", 3), DOC_OK);
    const size_t short_line = doc_store_bytes();
    ASSERT_EQ(doc_insert_line(0, text.data(), text.size()), DOC_OK);
    text_line ln = doc_line(0);
    ASSERT_EQ(ln.size, size);
    EXPECT_LT(ln.piece_size, 65536u) << "the line is held in pieces";
    const size_t whole = doc_store_bytes() - short_line;
    EXPECT_LT(whole, size + size / 16) << "the pieces and their index cost little beyond the text";

    const size_t few_pieces = 5 * 65536;
    std::vector<undo_snapshot> snaps(4);
    ASSERT_EQ(doc_store_capture(&snaps[0]), DOC_OK);
    size_t held = doc_store_bytes();
    ASSERT_EQ(doc_splice(0, size / 2, 0, "Q", 1), DOC_OK);
    text.insert(size / 2, "Q");
    EXPECT_LT(doc_store_bytes() - held, few_pieces) << "typing copied more than the piece it changed";
    ASSERT_EQ(doc_store_capture(&snaps[1]), DOC_OK);
    held = doc_store_bytes();
    ASSERT_EQ(doc_split_line(0, size / 3), DOC_OK);
    EXPECT_LT(doc_store_bytes() - held, few_pieces) << "the halves of a split do not share their pieces";
    ASSERT_EQ(doc_store_capture(&snaps[2]), DOC_OK);
    held = doc_store_bytes();
    ASSERT_EQ(doc_merge_lines(0, size / 3, 1, 0), DOC_OK);
    EXPECT_LT(doc_store_bytes() - held, few_pieces) << "joining copied more than the pieces at the join";
    EXPECT_TRUE(doc_read() == (doc_lines{text, "end"}));
    ASSERT_EQ(doc_store_check(), nullptr);
    ASSERT_EQ(doc_store_restore(&snaps[0]), DOC_OK);
    text.erase(size / 2, 1);
    EXPECT_TRUE(doc_read() == (doc_lines{text, "end"}));
    for (undo_snapshot &s : snaps)
        doc_store_release(&s);
}

} // namespace

/* The lines before an edit count as shared with the state before it,
 * however the edit cut the leaf or merged and split the nodes around it:
 * an undo then colours again only from the edited line. */
TEST_F(Store, LinesBeforeAnEditCountAsSharedWhateverItDidToTheNodes)
{
    doc_load(numbered_lines(400000));
    for (int at : {0, 1, 150000, 399999, 123457, 7}) {
        for (int key = 0; key < 4; key++) {
            undo_snapshot snap{};
            ASSERT_EQ(doc_store_capture(&snap), DOC_OK);
            ASSERT_EQ(doc_splice(at, 1, 0, "x", 1), DOC_OK);
            EXPECT_EQ(doc_store_shared_lines(&snap), at) << "key " << key << " in line " << at;
            doc_store_release(&snap);
        }
        undo_snapshot snap{};
        ASSERT_EQ(doc_store_capture(&snap), DOC_OK);
        ASSERT_EQ(doc_split_line(at, 2), DOC_OK);
        EXPECT_EQ(doc_store_shared_lines(&snap), at) << "a line split at line " << at;
        doc_store_release(&snap);
    }
    expect_doc_valid();
}
