/*
 * utf8_test.cpp - characters in a line of bytes: the decoder, stepping
 * from character to character, display columns and the mapping of screen
 * cells back to the text, and the edits that must take whole characters
 * (Backspace, typing a character byte by byte, pasting, search).
 */
#include "doc_fixture.h"
#include "tools.h"
#include "utf8.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* Every test here runs under a UTF-8 locale, as the editor does after
 * utf8_init on a UTF-8 terminal; the other tests keep the byte view. */
class Utf8 : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        utf8_locale = true;
        editor_reset();
    }
    void TearDown() override
    {
        editor_reset();
        zfree(ed.search_pattern);
        ed.search_pattern = nullptr;
        ed.search_active = false;
        utf8_locale = false;
        setlocale(LC_CTYPE, "C");
    }
};

struct decode_case {
    const char *name;
    std::string bytes;
    uint32_t cp;
    int len;
    bool valid;
};

TEST_F(Utf8, DecoderTakesOnlyWellFormedShortestForms)
{
    const decode_case cases[] = {
        {"ASCII", "A", 0x41, 1, true},
        {"2 bytes", "\xC3\xA9", 0xE9, 2, true},
        {"3 bytes", "\xE4\xB8\xAD", 0x4E2D, 3, true},
        {"4 bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"highest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
        {"C1 control encoded", "\xC2\x85", 0x85, 2, true},
        {"overlong 2 bytes", "\xC0\xAF", 0xC0, 1, false},
        {"overlong 2 bytes, C1 lead", "\xC1\xBF", 0xC1, 1, false},
        {"overlong 3 bytes", "\xE0\x80\xAF", 0xE0, 1, false},
        {"overlong 4 bytes", "\xF0\x80\x80\xAF", 0xF0, 1, false},
        {"high surrogate", "\xED\xA0\x80", 0xED, 1, false},
        {"low surrogate", "\xED\xBF\xBF", 0xED, 1, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0xF4, 1, false},
        {"lead above F4", "\xF5\x80\x80\x80", 0xF5, 1, false},
        {"truncated 2 bytes", "\xC3", 0xC3, 1, false},
        {"truncated 3 bytes", "\xE4\xB8", 0xE4, 1, false},
        {"truncated 4 bytes", "\xF0\x9F\x98", 0xF0, 1, false},
        {"lead followed by ASCII", "\xC3" "A", 0xC3, 1, false},
        {"lone continuation byte", "\x80", 0x80, 1, false},
    };
    for (const decode_case &c : cases) {
        utf8_point p = utf8_decode(c.bytes.data(), c.bytes.size(), 0);
        EXPECT_EQ(p.cp, c.cp) << c.name;
        EXPECT_EQ(p.len, c.len) << c.name;
        EXPECT_EQ(p.valid, c.valid) << c.name;
    }
}

/* A line mixing every kind of character; `chars` lists where each one
 * starts, its kind and its width, and `columns` the display column of
 * each start (tabs to stops of 4). */
const std::string mixed = std::string("a") + "\t" + "\xC3\xA9" /* é */ + "e\xCC\x81" /* e and a combining acute */ +
                          "\xE4\xB8\xAD" /* wide CJK */ + "\xF0\x9F\x98\x80" /* wide emoji */ +
                          "\xC3" /* invalid byte */ + "x" + "\xE2\x80\xAE" /* right-to-left override */ +
                          "\xC2\x85" /* C1 control */ + "\x01" + "\t" + "\xCC\x81\xCC\x81" /* marks on nothing */ + "z";

struct char_expect {
    size_t at, len;
    utf8_kind kind;
    int width;
    int column;
};

const std::vector<char_expect> mixed_chars = {
    {0, 1, UTF8_GLYPH, 1, 0},     {1, 1, UTF8_TAB, 1, 1},       {2, 2, UTF8_GLYPH, 1, 4},
    {4, 3, UTF8_GLYPH, 1, 5},     {7, 3, UTF8_GLYPH, 2, 6},     {10, 4, UTF8_GLYPH, 2, 8},
    {14, 1, UTF8_BYTE, 1, 10},    {15, 1, UTF8_GLYPH, 1, 11},   {16, 3, UTF8_STAND_IN, 1, 12},
    {19, 2, UTF8_STAND_IN, 1, 13}, {21, 1, UTF8_BYTE, 1, 14},   {22, 1, UTF8_TAB, 1, 15},
    {23, 4, UTF8_STAND_IN, 1, 16}, {27, 1, UTF8_GLYPH, 1, 17},
};
const int mixed_width = 18;

TEST_F(Utf8, CharactersOfAMixedLine)
{
    const char *s = mixed.data();
    size_t n = mixed.size();
    std::vector<size_t> forward, backward;
    for (size_t at = 0; at < n; at = utf8_next(s, n, at)) {
        forward.push_back(at);
        if (forward.size() > n)
            break;
    }
    for (size_t at = n; at > 0;) {
        at = utf8_prev(s, n, at);
        backward.insert(backward.begin(), at);
    }
    ASSERT_EQ(forward.size(), mixed_chars.size());
    EXPECT_EQ(backward, forward) << "stepping back must stop where stepping forward does";
    for (size_t k = 0; k < mixed_chars.size(); k++) {
        const char_expect &e = mixed_chars[k];
        utf8_char c = utf8_char_at(s, n, e.at);
        EXPECT_EQ(forward[k], e.at) << "character " << k;
        EXPECT_EQ(c.len, e.len) << "character at byte " << e.at;
        EXPECT_EQ(c.kind, e.kind) << "character at byte " << e.at;
        EXPECT_EQ(c.width, e.width) << "character at byte " << e.at;
        for (size_t b = e.at; b < e.at + e.len; b++) {
            EXPECT_EQ(utf8_is_boundary(s, n, b), b == e.at) << "byte " << b;
            EXPECT_EQ(utf8_floor(s, n, b), e.at) << "byte " << b;
        }
    }
    EXPECT_TRUE(utf8_is_boundary(s, n, n));
}

struct disputed_case {
    const char *name;
    std::string bytes;
    std::vector<std::pair<utf8_kind, int>> chars; /* kind and width of each */
};

/* Code points whose width terminals disagree on are one-column stand-ins
 * of their own, never joined to their neighbours; the characters around
 * them keep their width. */
TEST_F(Utf8, DisputedWidthsAreOneColumnStandIns)
{
    const disputed_case cases[] = {
        {"ZWJ between two emoji", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
         {{UTF8_GLYPH, 2}, {UTF8_STAND_IN, 1}, {UTF8_GLYPH, 2}}},
        {"heart with VS16", "\xE2\x9D\xA4\xEF\xB8\x8F", {{UTF8_GLYPH, 1}, {UTF8_STAND_IN, 1}}},
        {"VS1 on a letter", "a\xEF\xB8\x80", {{UTF8_GLYPH, 1}, {UTF8_STAND_IN, 1}}},
        {"skin-tone modifier", "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBF", {{UTF8_GLYPH, 2}, {UTF8_STAND_IN, 1}}},
        {"flag of two regional indicators", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
         {{UTF8_STAND_IN, 1}, {UTF8_STAND_IN, 1}}},
        {"Devanagari spacing vowel sign", "\xE0\xA4\x95\xE0\xA4\xBF", {{UTF8_GLYPH, 1}, {UTF8_STAND_IN, 1}}},
        {"Hangul medial jamo", "\xE1\x84\x80\xE1\x85\xA1", {{UTF8_GLYPH, 2}, {UTF8_STAND_IN, 1}}},
        {"last Hangul final jamo", "\xE1\x87\xBF", {{UTF8_STAND_IN, 1}}},
        {"soft hyphen", "a\xC2\xAD" "b", {{UTF8_GLYPH, 1}, {UTF8_STAND_IN, 1}, {UTF8_GLYPH, 1}}},
        {"tag letter", "\xF3\xA0\x81\xA7", {{UTF8_STAND_IN, 1}}},
        {"a mark after a stand-in has nothing to stand on", "a\xE2\x80\x8D\xCC\x81",
         {{UTF8_GLYPH, 1}, {UTF8_STAND_IN, 1}, {UTF8_STAND_IN, 1}}},
        {"undisputed: accent, CJK, emoji", "e\xCC\x81\xE4\xB8\xAD\xF0\x9F\x98\x80",
         {{UTF8_GLYPH, 1}, {UTF8_GLYPH, 2}, {UTF8_GLYPH, 2}}},
        {"undisputed neighbours of the ranges", "\xC2\xAC\xC2\xAE\xE1\x88\x80\xEF\xB8\x90",
         {{UTF8_GLYPH, 1}, {UTF8_GLYPH, 1}, {UTF8_GLYPH, 1}, {UTF8_GLYPH, 2}}},
    };
    for (const disputed_case &c : cases) {
        std::vector<std::pair<utf8_kind, int>> got;
        const char *s = c.bytes.data();
        size_t n = c.bytes.size();
        for (size_t at = 0; at < n && got.size() <= n; at = utf8_next(s, n, at)) {
            utf8_char ch = utf8_char_at(s, n, at);
            got.emplace_back(ch.kind, ch.width);
            EXPECT_EQ(utf8_prev(s, n, at + ch.len), at) << c.name << ": stepping back over the character at " << at;
        }
        EXPECT_EQ(got, c.chars) << c.name;
    }
}

TEST_F(Utf8, OutsideAUtf8LocaleEveryByteIsOneColumn)
{
    utf8_locale = false;
    const char *s = mixed.data();
    size_t n = mixed.size();
    for (size_t at = 0; at < n; at++) {
        utf8_char c = utf8_char_at(s, n, at);
        EXPECT_EQ(c.len, 1u) << "byte " << at;
        EXPECT_EQ(c.width, 1) << "byte " << at;
        EXPECT_EQ(c.kind, s[at] == '\t' ? UTF8_TAB : UTF8_BYTE) << "byte " << at;
        EXPECT_EQ(utf8_prev(s, n, at + 1), at);
        EXPECT_TRUE(utf8_is_boundary(s, n, at));
    }
    EXPECT_FALSE(utf8_continues("\xC3", 1, 1, 0xA9));
}

TEST_F(Utf8, CursorColumnsStepsAndClicksOnAMixedLine)
{
    ASSERT_EQ(doc_insert_line(0, mixed.data(), mixed.size()), DOC_OK);
    ed.text_rows = 10;
    ed.screen_cols = 80;
    ed.show_line_numbers = false;
    ed.explorer_open = false;

    /* Right from the start visits every character start, and the
     * terminal cursor column follows the display columns. */
    for (const char_expect &e : mixed_chars) {
        EXPECT_EQ(ed.cursor_col, static_cast<int>(e.at));
        EXPECT_EQ(cursor_display_column(), e.column) << "cursor at byte " << e.at;
        move_cursor(KEY_RIGHT);
    }
    EXPECT_EQ(ed.cursor_col, static_cast<int>(mixed.size()));
    EXPECT_EQ(cursor_display_column(), mixed_width);
    for (size_t k = mixed_chars.size(); k-- > 0;) {
        move_cursor(KEY_LEFT);
        EXPECT_EQ(ed.cursor_col, static_cast<int>(mixed_chars[k].at));
    }

    /* A click on any cell of a character puts the cursor before it; right
     * of the text, at its end. */
    for (const char_expect &e : mixed_chars) {
        int cells = e.kind == UTF8_TAB ? 4 - e.column % 4 : e.width;
        for (int k = 0; k < cells; k++) {
            int line, col;
            screen_to_document(e.column + k, 0, &line, &col);
            EXPECT_EQ(col, static_cast<int>(e.at)) << "click on column " << e.column + k;
        }
    }
    int line, col;
    screen_to_document(mixed_width + 3, 0, &line, &col);
    EXPECT_EQ(col, static_cast<int>(mixed.size()));
}

TEST_F(Utf8, VerticalMovesLandOnCharacterStarts)
{
    /* Byte 2 is inside the wide character on the second line; byte 3 is
     * between a letter and its accent on the third. */
    const std::string lines[] = {"abcdef", "a\xE4\xB8\xAD" "b", "ae\xCC\x81" "f"};
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(doc_insert_line(i, lines[i].data(), lines[i].size()), DOC_OK);
    ed.text_rows = 10;
    ed.screen_cols = 80;
    ed.cursor_col = 2;
    move_cursor(KEY_DOWN);
    EXPECT_EQ(ed.cursor_col, 1);
    ed.cursor_col = 3;
    move_cursor(KEY_DOWN);
    EXPECT_EQ(ed.cursor_col, 1);
    move_cursor(KEY_UP);
    move_cursor(KEY_UP);
    ed.cursor_col = 3;
    ed.cursor_line = 2;
    scroll_to_cursor();
    EXPECT_EQ(ed.cursor_col, 1) << "the view's own cut lands on a character start too";
}

TEST_F(Utf8, ContinuesAndWholeLength)
{
    struct {
        std::string before;
        unsigned char byte;
        bool continues;
    } const continue_cases[] = {
        {"\xC3", 0xA9, true},          {"\xE4", 0xB8, true},      {"\xE4\xB8", 0xAD, true},
        {"\xF0\x9F\x98", 0x80, true},  {"\xE4\xB8\xAD", 0x80, false}, {"\xE0", 0x80, false},
        {"\xED", 0xA0, false},         {"a", 0x80, false},        {"\xC3", 'a', false},
    };
    for (const auto &c : continue_cases)
        EXPECT_EQ(utf8_continues(c.before.data(), c.before.size(), c.before.size(), c.byte), c.continues)
            << "after " << testing::PrintToString(c.before) << " byte " << int(c.byte);

    struct {
        std::string text;
        size_t whole;
    } const cut_cases[] = {
        {"ab\xC3", 2}, {"ab\xE4\xB8", 2}, {"ab\xC3\xA9", 4}, {"ab\xC0", 3}, {"\xF0\x9F\x98\x80", 4}, {"ab\xED\xA0", 4},
    };
    for (const auto &c : cut_cases)
        EXPECT_EQ(utf8_whole_length(c.text.data(), c.text.size()), c.whole) << testing::PrintToString(c.text);
}

TEST_F(Utf8, MessageCutKeepsWholeCharacters)
{
    std::string text(78, 'x');
    text += "\xC3\xA9"; /* would end half-way at the 79-byte cut */
    set_status_message("%s", text.c_str());
    EXPECT_EQ(std::string(ed.status_msg), std::string(78, 'x'));
}

TEST_F(Utf8, BackspaceRemovesWholeCharacters)
{
    const std::string line = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" "e\xCC\x81\xCC\x88" "\xC3";
    ASSERT_EQ(doc_insert_line(0, line.data(), line.size()), DOC_OK);
    ed.cursor_col = static_cast<int>(line.size());
    const std::vector<std::string> after = {
        "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" "e\xCC\x81\xCC\x88", /* the invalid byte alone */
        "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",                   /* e with both marks */
        "a\xC3\xA9\xE4\xB8\xAD", "a\xC3\xA9", "a", "",
    };
    for (const std::string &want : after) {
        delete_char();
        ASSERT_EQ(doc_read(), doc_lines{want});
        EXPECT_EQ(ed.cursor_col, static_cast<int>(want.size()));
    }
}

TEST_F(Utf8, CharacterTypedByteByByteIsOneUndoStep)
{
    ASSERT_EQ(doc_insert_line(0, "ab", 2), DOC_OK);
    ed.cursor_col = 1;
    for (unsigned char b : std::string("\xE4\xB8\xAD\xC3\xA9"))
        insert_char(b);
    EXPECT_EQ(doc_read(), doc_lines{"a\xE4\xB8\xAD\xC3\xA9" "b"});
    EXPECT_EQ(ed.undo_count, 2) << "one snapshot per character";
    undo();
    EXPECT_EQ(doc_read(), doc_lines{"a\xE4\xB8\xAD" "b"});
    undo();
    EXPECT_EQ(doc_read(), doc_lines{"ab"});

    /* A continuation byte after a lead byte that was not just typed (here
     * after the cursor moved) is an edit of its own. */
    ASSERT_EQ(doc_splice(0, 0, 0, "\xC3", 1), DOC_OK);
    ed.cursor_col = 1;
    int before = ed.undo_pos;
    insert_char(0xA9);
    EXPECT_EQ(ed.undo_pos, before + 1);
}

TEST_F(Utf8, PasteIsOneEditWithLineBreaksAndRawBytes)
{
    ASSERT_EQ(doc_insert_line(0, "XY", 2), DOC_OK);
    ed.cursor_col = 1;
    const std::string text = "one\r\ntwo\rthree\n\x11\x13\xC3\xA9\tfour";
    paste_text(text.data(), text.size());
    EXPECT_EQ(doc_read(), (doc_lines{"Xone", "two", "three", "\x11\x13\xC3\xA9\tfourY"}));
    EXPECT_EQ(ed.cursor_line, 3);
    EXPECT_EQ(ed.cursor_col, 9);
    EXPECT_EQ(ed.dirty, 1);
    EXPECT_EQ(ed.undo_count, 1);
    undo();
    EXPECT_EQ(doc_read(), doc_lines{"XY"});
    EXPECT_EQ(ed.cursor_col, 1);

    /* A paste ending in a line break leaves the cursor at the start of
     * the line after it. */
    paste_text("a\n", 2);
    EXPECT_EQ(doc_read(), (doc_lines{"Xa", "Y"}));
    EXPECT_EQ(ed.cursor_line, 1);
    EXPECT_EQ(ed.cursor_col, 0);
}

/* A paste read from the terminal goes in block by block, cut anywhere
 * (between the CR and LF of a line break too): the same edit as whole. */
TEST_F(Utf8, PasteInBlocksIsTheSameEditCutAnywhere)
{
    const std::string text = "one\r\ntwo\rthree\n\xC3\xA9\r";
    for (size_t cut = 0; cut <= text.size(); cut++) {
        ASSERT_EQ(doc_insert_line(0, "XY", 2), DOC_OK);
        ed.cursor_line = 0;
        ed.cursor_col = 1;
        paste_begin();
        paste_add(text.data(), cut);
        paste_add(text.data() + cut, text.size() - cut);
        paste_end();
        EXPECT_EQ(doc_read(), (doc_lines{"Xone", "two", "three", "\xC3\xA9", "Y"})) << "cut at " << cut;
        EXPECT_EQ(ed.cursor_line, 4);
        EXPECT_EQ(ed.cursor_col, 0);
        undo();
        ASSERT_EQ(doc_read(), doc_lines{"XY"}) << "one undo takes the paste out, cut at " << cut;
        doc_free_all();
        undo_clear();
    }
}

TEST_F(Utf8, SearchMatchesWholeCharactersOnly)
{
    struct {
        const char *name;
        std::string line, pattern;
        int found; /* -1: no match */
    } const cases[] = {
        {"a letter carrying an accent is not the bare letter", "e\xCC\x81 e", "e", 4},
        {"the accented letter matches as a whole", "e\xCC\x81 e", "e\xCC\x81", 0},
        {"a lead byte alone does not match inside a character", "\xC3\xA9", "\xC3", -1},
        {"a continuation byte alone does not match", "\xC3\xA9", "\xA9", -1},
        {"an invalid byte matches itself", "a\xC3" "b", "\xC3", 1},
        {"cafe\xCC\x81 found after caf\xC3\xA9", "caf\xC3\xA9 cafe\xCC\x81", "cafe\xCC\x81", 6},
    };
    /* The line searched from the cursor, and as a line after the
     * cursor's, which the search reaches another way. */
    for (const auto &c : cases) {
        for (int line : {0, 1}) {
            editor_reset();
            zfree(ed.search_pattern);
            ed.search_pattern = nullptr;
            ASSERT_EQ(doc_insert_line(0, c.line.data(), c.line.size()), DOC_OK);
            if (line == 1) {
                ASSERT_EQ(doc_insert_line(0, "x", 1), DOC_OK);
            }
            search_with_text(zstrdup(c.pattern.c_str()));
            EXPECT_EQ(ed.search_last_line, c.found < 0 ? -1 : line) << c.name << ", on line " << line;
            EXPECT_EQ(ed.search_last_col, c.found) << c.name << ", on line " << line;
        }
    }
}

} // namespace

struct visible_case {
    const char *name;
    bool utf8;
    std::string bytes;
    std::string shown;
};

/* Names on standard error: readable text passes whole, anything that
 * could act on the terminal becomes '?'. Each case is also taken through
 * the smallest buffer, so no character is cut between two calls. */
TEST_F(Utf8, VisibleTextKeepsCharactersAndReplacesControls)
{
    const visible_case cases[] = {
        {"Cyrillic and euro", true, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82-\xE2\x82\xAC.txt.save",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82-\xE2\x82\xAC.txt.save"},
        {"emoji, 4 bytes", true, "a\xF0\x9F\x98\x80" "b", "a\xF0\x9F\x98\x80" "b"},
        {"C0 controls and DEL", true, "a\x1B[2J\x07\x7F" "b\tc", "a?[2J??b?c"},
        {"C1 control as UTF-8", true, "a\xC2\x9B" "31mb", "a?31mb"},
        {"lone C1 byte", true, "a\x9B" "31m", "a?31m"},
        {"byte that starts nothing", true, "a\xFF" "b", "a?b"},
        {"cut sequence", true, "a\xE2\x82", "a??"},
        {"overlong slash", true, "\xC0\xAF", "??"},
        {"surrogate", true, "\xED\xA0\x80", "???"},
        {"line feed", true, "a\nb", "a?b"},
        {"Latin-1 outside UTF-8", false, "caf\xE9\x9B\x85", "caf\xE9??"},
    };
    for (const visible_case &c : cases) {
        utf8_locale = c.utf8;
        for (size_t size : {size_t{4}, size_t{256}}) {
            std::string shown;
            size_t at = 0;
            char buf[256];
            while (at < c.bytes.size())
                shown.append(buf, utf8_visible_text(c.bytes.data(), c.bytes.size(), &at, buf, size, false));
            EXPECT_EQ(shown, c.shown) << c.name << ", buffer of " << size;
        }
    }
    size_t at = 0;
    char buf[8];
    EXPECT_EQ(std::string(buf, utf8_visible_text("a\nb", 3, &at, buf, sizeof buf, true)), "a\nb")
        << "a line feed is kept when asked";
}
