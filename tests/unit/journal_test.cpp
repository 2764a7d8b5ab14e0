/*
 * journal_test.cpp - the journal of unsaved changes: what is recorded is
 * replayed into the same document after the editor ends without saving,
 * a journal cut short or damaged is applied only up to its last good
 * record, a journal that no longer fits its file is kept aside, and the
 * state folder is used only when it is safe.
 *
 * An editor "ending" here is journal_end (the file is kept and its lock
 * given up, as when the process dies) followed by a fresh editor state
 * opening the file again.
 */
#include "document.h"
#include "journal.h"
#include "zalloc.h"
#include "utf8.h"
#include "zorva.h"

#include "doc_fixture.h"
#include "invariants.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool file_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

const char recovered_msg[] = "Recovered unsaved changes from an earlier session. Ctrl+Z undoes them.";

class Journal : public testing::Test {
  protected:
    std::string dir, state, file;

    void SetUp() override
    {
        char tmpl[] = "/tmp/zorva-journal-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        state = dir + "/state";
        file = dir + "/doc.txt";
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        fresh_editor();
    }

    void TearDown() override
    {
        free_editor();
        unsetenv("XDG_STATE_HOME");
        zalloc_fail_at(0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    /* A new editor process, as far as the editor state goes. */
    static void fresh_editor()
    {
        free_editor();
        ed = editor_state{};
        ed.text_rows = 22;
        ed.screen_cols = 80;
    }

    /* The editor ends without saving (kill -9): the journal file stays. */
    static void kill_editor() { fresh_editor(); }

    /* Starts an editor on the file, as main does. */
    void start_on_file()
    {
        journal_start(false);
        open_file(file.c_str());
    }

    /* The file holds `text`, one key `c` is typed, and the editor is
     * killed: the journal's path, and its bytes in *bytes. */
    std::string journal_after_one_key(const std::string &text, int c, std::string *bytes)
    {
        EXPECT_TRUE(write_file(file, text));
        start_on_file();
        insert_char(c);
        key_done();
        std::string path = journal_path();
        *bytes = read_file(path);
        kill_editor();
        return path;
    }

    /* The journal cut at every byte after its first `good` bytes (inside
     * its last record) and the editor started again: the document is
     * `before_last`, and the journal goes on from the last good record. */
    void expect_cuts_keep(uint64_t good, const doc_lines &before_last)
    {
        const std::string path = journal_path();
        const std::string whole = read_file(path);
        ASSERT_GT(whole.size(), good);
        for (size_t cut = good; cut < whole.size(); cut++) {
            kill_editor();
            ASSERT_TRUE(write_file(path, whole.substr(0, cut)));
            start_on_file();
            ASSERT_EQ(doc_read(), before_last) << "cut at " << cut;
            EXPECT_EQ(read_file(path).substr(0, good), whole.substr(0, good));
        }
    }

    /* What a key's turn ends with: its records written. */
    static void key_done() { journal_write_pending(); }

    std::string zorva_dir() const { return state + "/zorva"; }


    std::vector<std::string> names(const std::string &folder) const
    {
        std::vector<std::string> out;
        DIR *d = opendir(folder.c_str());
        if (!d)
            return out;
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(e->d_name);
        closedir(d);
        return out;
    }
};

/* Places the cursor somewhere valid, chosen by r. */
void random_cursor(std::mt19937 &rng)
{
    if (ed.line_count == 0)
        return;
    ed.cursor_line = static_cast<int>(rng() % static_cast<unsigned>(ed.line_count));
    ed.cursor_col = static_cast<int>(rng() % (doc_line(ed.cursor_line).size + 1));
}

/* One random edit of the kinds a user makes. */
void random_edit(std::mt19937 &rng)
{
    switch (rng() % 9) {
    case 0:
    case 1:
        insert_char('a' + static_cast<int>(rng() % 26));
        break;
    case 2:
        insert_newline();
        break;
    case 3:
        delete_char();
        break;
    case 4: {
        random_cursor(rng);
        ed.selecting = true;
        ed.sel_anchor_line = ed.cursor_line;
        ed.sel_anchor_col = ed.cursor_col;
        random_cursor(rng);
        ed.sel_end_line = ed.cursor_line;
        ed.sel_end_col = ed.cursor_col;
        delete_char();
        ed.selecting = false;
        break;
    }
    case 5: {
        /* The last one fills several leaves: its lines go in together. */
        static const std::string pastes[] = {"one\ntwo\r\nthree", "\n\n", "x\ry", "tail\n",
                                             "a\n" + numbered_text(3000, "\r\n") + "\n\r\rz"};
        const std::string &p = pastes[rng() % std::size(pastes)];
        paste_text(p.data(), p.size());
        break;
    }
    case 6:
    case 7:
        undo();
        break;
    default:
        random_cursor(rng);
        break;
    }
}

/* Random edits, undos included, are recovered exactly after the editor is
 * killed, twice in a row (the second time on top of a recovered
 * session); one undo then gives the file as on disk. */
TEST_F(Journal, RandomEditsAreRecoveredAndOneUndoGivesTheFile)
{
    for (unsigned seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::string original = "alpha\nbeta\n\ngamma delta\n";
        ASSERT_TRUE(write_file(file, original));
        fresh_editor();
        start_on_file();
        const doc_lines on_disk = doc_read();
        for (int round = 0; round < 2; round++) {
            for (int k = 0; k < 60; k++) {
                random_edit(rng);
                key_done();
            }
            const doc_lines shown = doc_read();
            kill_editor();
            start_on_file();
            EXPECT_EQ(doc_read(), shown) << "round " << round;
            if (shown == on_disk)
                continue; /* nothing may have been recorded */
            EXPECT_EQ(ed.dirty, 1);
            EXPECT_STREQ(ed.status_msg, recovered_msg);
            EXPECT_EQ(invariants::check(), "");
        }
        undo();
        EXPECT_EQ(doc_read(), on_disk);
        EXPECT_EQ(ed.dirty, 0);
        journal_quit();
    }
}

/* Everything the editor can do to the journal's life: saving and quitting
 * remove it, the next change starts a new one. */
TEST_F(Journal, SaveAndQuitRemoveTheJournal)
{
    ASSERT_TRUE(write_file(file, "a\n"));
    start_on_file();
    EXPECT_TRUE(names(zorva_dir()).empty()) << "no journal before a change";
    insert_char('x');
    key_done();
    ASSERT_EQ(names(zorva_dir()).size(), 1u);
    save_file();
    EXPECT_TRUE(names(zorva_dir()).empty()) << "a save removes it";
    insert_char('y');
    key_done();
    EXPECT_EQ(names(zorva_dir()).size(), 1u);
    kill_editor();
    start_on_file();
    EXPECT_EQ(doc_read(), doc_lines({"xya"}));
    journal_quit();
    EXPECT_TRUE(names(zorva_dir()).empty()) << "quitting removes it";
}

/* A journal cut anywhere inside its last record replays everything
 * before that record. The last change is a paste without a line break:
 * its undo snapshot changes no text, so wherever the cut falls, the text
 * is that of the key before. */
TEST_F(Journal, AJournalCutInItsLastRecordKeepsEverythingBefore)
{
    ASSERT_TRUE(write_file(file, "one\ntwo\n"));
    start_on_file();
    insert_char('a');
    insert_newline();
    key_done();
    const doc_lines before_last = doc_read();
    const uint64_t good = journal_size();
    paste_text("pasted text", 11);
    key_done();
    expect_cuts_keep(good, before_last);
}

/* A paste's whole lines are one record; cut anywhere, it is left out and
 * everything before it kept. The paste ends with a break, so that its
 * lines are its last record. */
TEST_F(Journal, APastesLinesCutAnywhereInTheirRecordAreLeftOut)
{
    ASSERT_TRUE(write_file(file, "one\ntwo\n"));
    start_on_file();
    ed.cursor_line = 1;
    ed.cursor_col = 0;
    paste_begin();
    paste_add("x\r", 2);
    paste_add("\nl1\r\nl2\r\n\rl3\n", 13);
    paste_end();
    key_done();
    const doc_lines shown = doc_read();
    ASSERT_EQ(shown, doc_lines({"one", "x", "l1", "l2", "", "l3", "two"}));
    const std::string path = journal_path();
    const std::string whole = read_file(path);
    /* The lines' record: type 11, its length, the line 3 and the lines
     * after the block's first, each followed by a line feed. */
    const std::string body = std::string(1, '\x03') + "l2\n\nl3\n";
    const size_t found = whole.rfind(body);
    ASSERT_NE(found, std::string::npos) << "the lines are one record, their breaks line feeds";
    const size_t start = found - 2;
    ASSERT_EQ(whole[start], '\x0b');
    ASSERT_EQ(start + 2 + body.size() + 4, whole.size()) << "the lines are the last record";
    for (size_t cut = start; cut <= whole.size(); cut++) {
        kill_editor();
        ASSERT_TRUE(write_file(path, whole.substr(0, cut)));
        start_on_file();
        ASSERT_EQ(doc_read(), cut == whole.size() ? shown : doc_lines({"one", "x", "l1", "two"})) << "cut at " << cut;
        ASSERT_EQ(invariants::check(), "");
    }
}

/* The file changed after the editor ended: nothing is applied, and the
 * journal is kept aside under a .stale name, which the message gives. */
TEST_F(Journal, AJournalThatNoLongerFitsTheFileIsKeptAside)
{
    ASSERT_TRUE(write_file(file, "old\n"));
    start_on_file();
    insert_char('z');
    key_done();
    kill_editor();
    ASSERT_TRUE(write_file(file, "changed elsewhere\n"));
    start_on_file();
    EXPECT_EQ(doc_read(), doc_lines({"changed elsewhere"}));
    EXPECT_EQ(ed.dirty, 0);
    std::vector<std::string> kept = names(zorva_dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].find(".stale"), std::string::npos);
    const std::string full = zorva_dir() + "/" + kept[0];
    const std::string lead = "Unsaved changes from an earlier session no longer fit the file; kept in ";
    /* The path is cut from the front to fit the bar, its end kept. */
    std::string msg = ed.status_msg;
    ASSERT_EQ(msg.rfind(lead + "...", 0), 0u) << msg;
    ASSERT_EQ(msg.back(), '.');
    std::string tail = msg.substr(lead.size() + 3, msg.size() - lead.size() - 4);
    EXPECT_FALSE(tail.empty());
    EXPECT_EQ(full.substr(full.size() - tail.size()), tail);
    EXPECT_LE(msg.size(), 79u);
}

/* A journal held by a running editor is neither replayed nor written. */
TEST_F(Journal, ASecondEditorOnTheFileLeavesTheJournalAlone)
{
    std::string first;
    const std::string path = journal_after_one_key("shared\n", '1', &first);
    /* The first editor, still running, holds the lock. */
    int holder = open(path.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    start_on_file();
    EXPECT_EQ(doc_read(), doc_lines({"shared"}));
    insert_char('2');
    key_done();
    EXPECT_EQ(read_file(path), first);
    EXPECT_STREQ(journal_path(), "");
    close(holder);
}

/* The state folder is used only when it is a real folder of the user's;
 * without HOME there is none. No journal then, and nothing is written
 * anywhere else. */
TEST_F(Journal, NoJournalWithoutASafeStateFolder)
{
    ASSERT_TRUE(write_file(file, "x\n"));
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0700), 0);
    struct variant {
        const char *name;
        std::function<void()> prepare;
    };
    const variant variants[] = {
        {"folder is a link", [&] { ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), zorva_dir().c_str()), 0); }},
        {"folder of another user",
         [&] {
             ASSERT_EQ(mkdir(zorva_dir().c_str(), 0700), 0);
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(zorva_dir().c_str(), 65534, 65534), 0);
             }
         }},
        {"HOME unset", [&] {
             unsetenv("XDG_STATE_HOME");
             unsetenv("HOME");
         }},
        {"state folder cannot be made", [&] { setenv("XDG_STATE_HOME", (file + "/state").c_str(), 1); }},
    };
    const char *home = getenv("HOME");
    std::string saved_home = home ? home : "";
    for (const variant &v : variants) {
        SCOPED_TRACE(v.name);
        if (v.name == std::string("folder of another user") && geteuid() != 0)
            continue; /* cannot give a folder away */
        fresh_editor();
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        v.prepare();
        start_on_file();
        insert_char('q');
        key_done();
        EXPECT_STREQ(journal_path(), "");
        EXPECT_TRUE(names(dir + "/elsewhere").empty());
        EXPECT_EQ(read_file(file), "x\n");
        fresh_editor();
        setenv("HOME", saved_home.c_str(), 1);
        std::string cmd = "rm -rf '" + zorva_dir() + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
}

/* An unsigned LEB128 number, as journals write them. */
std::string varint(uint64_t v)
{
    std::string s;
    do {
        unsigned char b = v & 0x7f;
        v >>= 7;
        s += static_cast<char>(v ? b | 0x80 : b);
    } while (v);
    return s;
}

/* The numbers of a record's payload. */
std::string nums(std::initializer_list<uint64_t> v)
{
    std::string s;
    for (uint64_t x : v)
        s += varint(x);
    return s;
}

/* Records of the given types and payloads, each with its checksum. */
std::string journal_bytes(const std::vector<std::pair<uint32_t, std::string>> &records)
{
    std::string out;
    for (const auto &r : records) {
        std::string rec = std::string(1, static_cast<char>(r.first)) + varint(r.second.size()) + r.second;
        uint32_t crc = journal_checksum(rec.data(), rec.size());
        rec.append(reinterpret_cast<const char *>(&crc), 4);
        out += rec;
    }
    return out;
}

/* The header of a journal: its first record. */
std::string header_of(const std::string &journal)
{
    size_t len = 0;
    for (size_t at = 1, shift = 0; at < journal.size(); at++, shift += 7) {
        len |= static_cast<size_t>(journal[at] & 0x7f) << shift;
        if (!(journal[at] & 0x80))
            return journal.substr(0, len + at + 1 + 4);
    }
    return "";
}

/* Hostile journals - random bytes, huge counts, positions past the end -
 * are refused at the first bad record, never a crash. */
TEST_F(Journal, AHostileJournalIsRefusedCleanly)
{
    std::string genuine;
    const std::string path = journal_after_one_key("ab\ncd\n", '!', &genuine);
    const std::string header = header_of(genuine);
    const uint64_t huge = ~0ull;
    struct hostile {
        const char *name;
        std::string tail;
    };
    const hostile cases[] = {
        {"splice past the line's end", journal_bytes({{3, nums({0, 99, 0}) + "x"}})},
        {"splice removing more than the line", journal_bytes({{3, nums({1, 1, huge}) + "x"}})},
        {"splice on a line past the end", journal_bytes({{3, nums({7, 0, 0}) + "x"}})},
        {"negative line", journal_bytes({{3, nums({huge, 0, 0}) + "x"}})},
        {"split past the end", journal_bytes({{4, nums({0, 1000})}})},
        {"merge backwards", journal_bytes({{5, nums({1, 0, 0, 0})}})},
        {"merge with a huge head", journal_bytes({{5, nums({0, huge, 1, 0})}})},
        {"insert far away", journal_bytes({{6, nums({1u << 30}) + "x"}})},
        {"undo with nothing to undo", journal_bytes({{7, ""}, {7, ""}, {7, ""}})},
        {"snapshot with the cursor outside", journal_bytes({{2, nums({5, 5})}})},
        {"paste outside", journal_bytes({{8, nums({9, 0}) + "p"}})},
        {"text without its last line feed", journal_bytes({{9, "abc\ndef"}})},
        {"lines past the end", journal_bytes({{11, nums({3}) + "a\nb\n"}})},
        {"lines with a carriage return", journal_bytes({{11, nums({0}) + "a\rb\n"}})},
        {"lines without their last line feed", journal_bytes({{11, nums({0}) + "a\nb"}})},
        {"no lines", journal_bytes({{11, nums({0})}})},
        {"unknown type", journal_bytes({{77, "zz"}})},
        {"keys: Backspace at column 0", journal_bytes({{12, nums({0, 0}) + "\x7f"}})},
        {"keys: Backspace of more than the line", journal_bytes({{12, nums({2, 4}) + "\x08" + varint(huge)}})},
        {"keys: on a line past the end", journal_bytes({{12, nums({14, 0}) + "x"}})},
        {"keys: a column past the line", journal_bytes({{12, nums({0, 200}) + "x"}})},
        {"keys: a huge line delta", journal_bytes({{12, nums({huge, 0}) + "x"}})},
        {"keys: a negative column", journal_bytes({{12, nums({0, 1}) + "x"}})},
        {"keys: bytes past the record", journal_bytes({{12, nums({0, 0}) + "\x0e" + varint(1000) + "ab"}})},
        {"keys: more bytes of a huge count", journal_bytes({{12, nums({0, 0}) + "\x0f" + varint(huge) + "ab"}})},
        {"keys: a character cut short", journal_bytes({{12, nums({0, 0}) + "\xe2\x82"}})},
        {"keys: an unknown key", journal_bytes({{12, nums({0, 0}) + "\x01"}})},
        {"keys: no numbers", journal_bytes({{12, ""}})},
        {"keys: Enter on a line past the end", journal_bytes({{12, nums({8, 0}) + "\n"}})},
        {"a second header", header},
        {"too short for its numbers", journal_bytes({{3, "abc"}})},
        {"huge length", "\x03" + varint(~0ull >> 1) + "junk"},
        {"a number of eleven bytes", journal_bytes({{4, std::string(10, '\xff') + "\x01" + nums({0})}})},
        {"random bytes", [] {
             std::mt19937 rng(7);
             std::string s(4096, '\0');
             for (char &c : s)
                 c = static_cast<char>(rng());
             return s;
         }()},
    };
    /* The header and a good record: the record is applied. */
    ASSERT_TRUE(write_file(path, header + journal_bytes({{3, nums({1, 2, 0}) + "Z"}})));
    start_on_file();
    ASSERT_EQ(doc_read(), doc_lines({"ab", "cdZ"}));
    kill_editor();
    for (const hostile &h : cases) {
        SCOPED_TRACE(h.name);
        ASSERT_TRUE(write_file(path, header + h.tail));
        start_on_file();
        EXPECT_EQ(doc_read(), doc_lines({"ab", "cd"}));
        EXPECT_EQ(invariants::check(), "");
        insert_char('k'); /* the editor goes on */
        key_done();
        kill_editor();
    }
    /* A run of keys (at line 0, column 2: numbers are zigzag) refused
     * part-way: the keys before are applied, and the
     * journal goes on with them, so the next replay gives the same. */
    ASSERT_TRUE(write_file(path, header + journal_bytes({{12, nums({0, 4}) + "xy\x01z"}})));
    for (int round = 0; round < 2; round++) {
        start_on_file();
        EXPECT_EQ(doc_read(), doc_lines({"abxy", "cd"})) << "round " << round;
        kill_editor();
    }
    /* A journal that is random bytes from its first byte. */
    ASSERT_TRUE(write_file(path, cases[std::size(cases) - 1].tail));
    start_on_file();
    EXPECT_EQ(doc_read(), doc_lines({"ab", "cd"}));
}

/* A script of keys, as a user types them: '<' Backspace, '|' Enter, '^'
 * undo, '@' the cursor to the first line's start, '#' to the last line's
 * end; every other byte is typed (a UTF-8 character one byte a key, as
 * the terminal sends it). Each key's records are written before the
 * next, as the main loop does. */
void run_keys(const std::string &keys)
{
    for (char c : keys) {
        switch (c) {
        case '<': delete_char(); break;
        case '|': insert_newline(); break;
        case '^': undo(); break;
        case '@': ed.cursor_line = ed.cursor_col = 0; break;
        case '#':
            ed.cursor_line = ed.line_count - 1;
            ed.cursor_col = static_cast<int>(doc_line(ed.cursor_line).size);
            break;
        default: insert_char(static_cast<unsigned char>(c)); break;
        }
        journal_write_pending();
    }
}

/* Typing, Backspace and Enter go into runs of keys; replayed, they give
 * the document and cursor the editor showed, and the undos inside them
 * took back what they took back live. */
TEST_F(Journal, RunsOfKeysReplayAsTheyWereTyped)
{
    struct script {
        const char *name, *keys;
    };
    const script scripts[] = {
        {"typing", "hello world"},
        {"UTF-8 characters", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x99\x82!"},
        {"Backspace over UTF-8", "a\xc3\xa9\xe2\x82\xac<<b<"},
        {"Enter inside a line and at its start", "ab|cd@|x|"},
        {"undo inside a run takes back one key", "abc^^d\xc3\xa9^e"},
        {"Backspace at a line's start joins the lines", "ab|<c|<<"},
        {"jumps between places", "ab@cd#ef@|g"},
        {"a tab and the bytes that are not keys of a run", "\tx\x7f\x08y"},
    };
    /* Bytes of one UTF-8 character are one key, as in a UTF-8 terminal. */
    utf8_locale = true;
    for (const script &sc : scripts) {
        SCOPED_TRACE(sc.name);
        fresh_editor();
        ASSERT_TRUE(write_file(file, "first line\nsecond\n"));
        start_on_file();
        ed.cursor_line = 1;
        ed.cursor_col = 3;
        run_keys(sc.keys);
        const doc_lines shown = doc_read();
        const int line = ed.cursor_line, col = ed.cursor_col;
        kill_editor();
        start_on_file();
        EXPECT_EQ(doc_read(), shown);
        EXPECT_EQ(ed.cursor_line, line);
        EXPECT_EQ(ed.cursor_col, col);
        EXPECT_EQ(invariants::check(), "");
        undo();
        EXPECT_EQ(doc_read(), doc_lines({"first line", "second"}));
        journal_quit();
    }
    utf8_locale = false;
}

/* Keys typed one after another grow one record in place, a byte a key;
 * after a sync has started the record is never written again, and the
 * next key starts a record of its own. Both replay. */
TEST_F(Journal, ARunGrowsInPlaceUntilASyncStarts)
{
    ASSERT_TRUE(write_file(file, "text\n"));
    start_on_file();
    run_keys("a");
    const uint64_t one = journal_size();
    run_keys("bcd");
    EXPECT_EQ(journal_size(), one + 3) << "three ASCII keys cost three bytes";
    ASSERT_TRUE(journal_wait_synced());
    const std::string synced = read_file(journal_path());
    run_keys("e");
    const std::string after = read_file(journal_path());
    EXPECT_GT(after.size(), synced.size() + 1) << "a new record";
    EXPECT_EQ(after.substr(0, synced.size()), synced) << "what was synced is not written again";
    run_keys("f");
    EXPECT_EQ(journal_size(), after.size() + 1) << "the new record grows in its turn";
    kill_editor();
    start_on_file();
    EXPECT_EQ(doc_read(), doc_lines({"abcdeftext"}));
}

/* A character whose bytes are split by a sync: its later bytes go into a
 * record of their own without an undo snapshot, so one undo still takes
 * back the whole character. */
TEST_F(Journal, ACharacterSplitByASyncIsStillOneKey)
{
    utf8_locale = true;
    ASSERT_TRUE(write_file(file, "text\n"));
    start_on_file();
    run_keys("x\xe2");
    ASSERT_TRUE(journal_wait_synced());
    run_keys("\x82\xac");
    EXPECT_EQ(doc_read(), doc_lines({"x\xe2\x82\xactext"}));
    run_keys("^y");
    ASSERT_EQ(doc_read(), doc_lines({"xytext"}));
    kill_editor();
    start_on_file();
    EXPECT_EQ(doc_read(), doc_lines({"xytext"}));
    utf8_locale = false;
}

/* A journal cut anywhere inside a grown run of keys replays everything
 * before that record. */
TEST_F(Journal, AJournalCutInAGrownRunKeepsTheRecordsBefore)
{
    ASSERT_TRUE(write_file(file, "one\n"));
    start_on_file();
    run_keys("a|");
    ASSERT_TRUE(journal_wait_synced());
    const doc_lines before_last = doc_read();
    const uint64_t good = journal_size();
    run_keys("b\xc3\xa9<c|d");
    expect_cuts_keep(good, before_last);
}

/* Journals written before runs of keys existed, a snapshot record and a
 * change record a key, still replay, undo included. */
TEST_F(Journal, AJournalOfSnapshotAndSpliceRecordsStillReplays)
{
    std::string genuine;
    const std::string path = journal_after_one_key("ab\ncd\n", '!', &genuine);
    const std::string header = header_of(genuine);
    ASSERT_TRUE(write_file(path, header + journal_bytes({{2, nums({1, 2})},
                                                         {3, nums({1, 2, 0}) + "Z"},
                                                         {2, nums({1, 3})},
                                                         {3, nums({1, 3, 0}) + "Y"},
                                                         {7, ""},
                                                         {2, nums({0, 0})},
                                                         {4, nums({0, 1})}})));
    start_on_file();
    EXPECT_EQ(doc_read(), doc_lines({"a", "b", "cdZ"}));
    EXPECT_STREQ(ed.status_msg, recovered_msg);
}

/* Many keys of typing cost about a byte each. */
TEST_F(Journal, TypingCostsAboutAByteAKey)
{
    ASSERT_TRUE(write_file(file, "text\n"));
    start_on_file();
    run_keys("a");
    const uint64_t first = journal_size();
    for (int k = 0; k < 10; k++)
        run_keys("the quick brown fox jumps over the lazy dog|");
    /* 440 keys; a new record when a sync starts or a page fills. */
    EXPECT_LT(journal_size() - first, 600u);
}

/* A session without a file is written out into "recovered" at the next
 * start without a file name, and its journal removed; a start with a
 * file leaves it. */
TEST_F(Journal, AnUnnamedSessionIsWrittenOutAtTheNextUnnamedStart)
{
    journal_start(true);
    build_empty_document();
    const char text[] = "first\nsecond";
    paste_text(text, sizeof text - 1);
    key_done();
    insert_newline();
    insert_char('\r');
    key_done();
    ASSERT_EQ(names(zorva_dir()).size(), 1u);
    kill_editor();
    ASSERT_TRUE(write_file(file, "named\n"));
    start_on_file();
    EXPECT_EQ(names(zorva_dir()).size(), 1u);
    kill_editor();
    journal_start(true);
    EXPECT_EQ(ed.line_count, 0) << "the start document is not touched";
    std::vector<std::string> left = names(zorva_dir());
    ASSERT_EQ(left, std::vector<std::string>({"recovered"}));
    std::vector<std::string> out = names(zorva_dir() + "/recovered");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(read_file(zorva_dir() + "/recovered/" + out[0]), "first\nsecond\n\r\n");
}

/* A journal past twice its file's size plus the slack is written again as
 * the whole text, and still replays to the same document. */
TEST_F(Journal, AGrowingJournalIsRewrittenAsTheWholeText)
{
    ASSERT_TRUE(write_file(file, "small\n"));
    start_on_file();
    const std::string block(1 << 20, 'b');
    for (int k = 0; k < 20; k++) {
        ed.cursor_line = 0;
        ed.cursor_col = 0;
        paste_text(block.data(), block.size());
        key_done();
        undo();
        key_done();
    }
    /* Twenty MiB went in and came out again; the journal holds less. */
    EXPECT_LT(journal_size(), 8u << 20);
    const doc_lines shown = doc_read();
    kill_editor();
    start_on_file();
    EXPECT_EQ(doc_read(), shown);
    undo();
    EXPECT_EQ(doc_read(), doc_lines({"small"}));
}

/* A paste that comes from the terminal in small pieces is written as it
 * goes, in gathered writes: killed part-way, the editor comes back with
 * the file and a start of the paste in it, at most a gathered write
 * short of what had come; killed after it, with the whole paste; one
 * undo gives the file. */
TEST_F(Journal, APasteComingInPiecesIsWrittenAsItGoes)
{
    ASSERT_TRUE(write_file(file, "head\ntail\n"));
    const std::string text = numbered_text(30000, "\n") + "last, without a break";
    const size_t piece = 4000;
    const size_t pieces = (text.size() + piece - 1) / piece;
    for (size_t stop : {pieces / 2, pieces}) {
        SCOPED_TRACE("killed after piece " + std::to_string(stop));
        start_on_file();
        const doc_lines on_disk = doc_read();
        ed.cursor_line = 1;
        ed.cursor_col = 2;
        uint64_t size_before = 0;
        paste_begin();
        for (size_t k = 0; k < stop; k++) {
            paste_add(text.data() + k * piece, std::min(piece, text.size() - k * piece));
            journal_write_gathered();
            if (k == stop / 2)
                size_before = journal_size();
        }
        EXPECT_GT(journal_size(), size_before) << "the paste is written while it comes";
        if (stop == pieces) {
            paste_end();
            key_done();
        }
        const doc_lines shown = doc_read();
        kill_editor();
        start_on_file();
        const doc_lines back = doc_read();
        if (stop == pieces) {
            EXPECT_EQ(back, shown);
        } else {
            /* The file with a start of the paste put in at (1, 2). */
            std::string joined;
            for (const std::string &l : back)
                joined += l + "\n";
            const std::string before = "head\nta", after = "il\n";
            ASSERT_GE(joined.size(), before.size() + after.size());
            EXPECT_EQ(joined.substr(0, before.size()), before);
            EXPECT_EQ(joined.substr(joined.size() - after.size()), after);
            const std::string put = joined.substr(before.size(), joined.size() - before.size() - after.size());
            EXPECT_EQ(put, text.substr(0, put.size())) << "a start of the paste";
            /* Gathered writes hold at most 32 KiB and a piece. */
            EXPECT_GE(put.size() + 32 * 1024 + 2 * piece, stop * piece);
        }
        EXPECT_EQ(invariants::check(), "");
        undo();
        EXPECT_EQ(doc_read(), on_disk);
        journal_quit();
        kill_editor();
    }
}

/* Journals of files that are gone, and stale ones, go after 30 days;
 * younger ones and those of existing files stay. */
TEST_F(Journal, OldJournalsOfGoneFilesAndStaleOnesAreRemoved)
{
    ASSERT_TRUE(write_file(file, "x\n"));
    const std::string gone = dir + "/gone.txt";
    ASSERT_TRUE(write_file(gone, "y\n"));
    std::vector<std::string> made;
    for (const std::string &f : {file, gone}) {
        fresh_editor();
        journal_start(false);
        open_file(f.c_str());
        insert_char('c');
        key_done();
        made.push_back(journal_path());
    }
    kill_editor();
    unlink(gone.c_str());
    const std::string stale = zorva_dir() + "/0123.5.stale", young = zorva_dir() + "/4567.6.stale";
    ASSERT_TRUE(write_file(stale, "s"));
    ASSERT_TRUE(write_file(young, "s"));
    struct timespec old_times[2] = {{time(nullptr) - 31 * 24 * 3600, 0}, {time(nullptr) - 31 * 24 * 3600, 0}};
    for (const std::string &p : {made[0], made[1], stale})
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), old_times, 0), 0);
    journal_start(false);
    EXPECT_TRUE(file_exists(made[0])) << "its file exists";
    EXPECT_FALSE(file_exists(made[1])) << "its file is gone";
    EXPECT_FALSE(file_exists(stale));
    EXPECT_TRUE(file_exists(young));
}

/* Every allocation of recording and of replaying failing in turn: the
 * editor goes on, and what is replayed is always a state the editor
 * showed (the journal keeps what it wrote before a failure). */
TEST_F(Journal, AllocationFailuresWhileRecordingOrReplaying)
{
    ASSERT_TRUE(write_file(file, "base\n"));
    /* What opening the file costs without a journal: the sweep of the
     * replay fails only the allocations after it. */
    const std::string twin = dir + "/twin.txt";
    ASSERT_TRUE(write_file(twin, "base\n"));
    journal_start(false);
    zalloc_reset_count();
    open_file(twin.c_str());
    const long load_allocs = zalloc_call_count();
    for (long n = 1;; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        fresh_editor();
        start_on_file();
        std::vector<doc_lines> states = {doc_read()};
        zalloc_reset_count();
        zalloc_fail_at(n);
        for (char c : std::string("ab|c<")) {
            run_keys(std::string(1, c));
            states.push_back(doc_read());
        }
        /* Whole lines with carriage returns: their record is a copy. */
        paste_text("p\r\nl1\nl2\rq", 11);
        key_done();
        states.push_back(doc_read());
        undo();
        key_done();
        states.push_back(doc_read());
        zalloc_fail_at(0);
        bool swept = zalloc_call_count() < n;
        kill_editor();
        journal_start(false);
        zalloc_reset_count();
        zalloc_fail_at(load_allocs + n);
        open_file(file.c_str());
        zalloc_fail_at(0);
        bool swept_replay = zalloc_call_count() < load_allocs + n;
        EXPECT_EQ(invariants::check(), "");
        bool known = false;
        for (const doc_lines &s : states)
            known = known || doc_read() == s;
        EXPECT_TRUE(known);
        journal_quit();
        if (swept && swept_replay)
            break;
    }
}

} // namespace
