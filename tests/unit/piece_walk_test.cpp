/*
 * piece_walk_test.cpp - everything that reads a line's bytes gives the same
 * answers when the line is held in many small pieces as when it is one:
 * display columns, screen cells to positions, Left/Right steps,
 * Backspace and typing a character a byte at a time, search, the
 * selection's text and the cells a text row puts on the screen. Each
 * case is run with whole lines first, then with pieces of 1, 2, 3, 5 and
 * 7 bytes (which cut lines inside characters, marks and NUL runs), and
 * the two must agree.
 */
#include "doc_fixture.h"
#include "null_screen.h"
#include "line_reader.h"
#include "tools.h"
#include "utf8.h"

#include <curses.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

namespace {

const uint64_t piece_sizes[] = {1, 2, 3, 5, 7};

const std::string acute = "\xCC\x81"; /* a combining mark: joins the character before it */
const std::string wide = "\xE4\xB8\xAD"; /* two columns */

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

/* Lines of every kind of character the walks meet. */
const std::vector<std::string> &mixed_lines()
{
    static const std::vector<std::string> lines = {
        "ab\tc\xC3\xA9" "d" + wide + "e\xF0\x9F\x98\x80" "f",
        "e" + acute + acute + "x\tq" + acute + wide + acute + "!",
        "a\xFF\xC3(b\xE4\xB8z\x80\x01\x7F\xC2\x85\xE2\x80\xAEw",
        std::string("nul\0in\0side\t\xC3\xA9", 15),
        acute + acute + "starts with marks\t" + wide,
        "x" + repeat(acute, 40) + "y" + wide + repeat(acute, 35), /* runs of marks longer than a copy window */
        "\t\t" + wide + "\t" + wide + wide + "\t.",
        "",
    };
    return lines;
}

using observation = std::vector<long>;

class PieceWalk : public testing::Test {
  protected:
    bool saved_locale = utf8_locale;

    void SetUp() override
    {
        ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        utf8_locale = true;
        editor_reset();
        ed.show_line_numbers = false;
        ed.explorer_open = false;
        ed.menu_open = false;
        ed.text_rows = 20;
        ed.screen_cols = 80;
    }
    void TearDown() override
    {
        doc_store_set_piece_max(0);
        editor_reset();
        zfree(ed.search_pattern);
        ed.search_pattern = nullptr;
        ed.search_active = false;
        utf8_locale = saved_locale;
        setlocale(LC_CTYPE, "C");
    }

    /* Runs `observe` with whole lines and with each piece size; all must
     * see the same. Returns what whole lines gave. */
    template <typename T> T expect_same_in_pieces(const std::string &what, const std::function<T()> &observe)
    {
        doc_store_set_piece_max(0);
        T whole = observe();
        for (uint64_t size : piece_sizes) {
            doc_store_set_piece_max(size);
            EXPECT_EQ(observe(), whole) << what << " with pieces of " << size << " bytes";
        }
        doc_store_set_piece_max(0);
        return whole;
    }
};

/* Positions Right visits from the start of line 0, then Left from its end. */
observation right_then_left(uint64_t size)
{
    observation seen;
    ed.cursor_line = 0;
    ed.cursor_col = 0;
    for (uint64_t n = 0; n <= size && static_cast<uint64_t>(ed.cursor_col) < size; n++) {
        move_cursor(KEY_RIGHT);
        seen.push_back(ed.cursor_col);
    }
    for (uint64_t n = 0; n <= size && ed.cursor_col > 0; n++) {
        move_cursor(KEY_LEFT);
        seen.push_back(ed.cursor_col);
    }
    return seen;
}

} // namespace

TEST_F(PieceWalk, SmallPieceSizesReallyCutTheLine)
{
    const std::string line = "abcdefgh" + wide;
    doc_load({line});
    for (uint64_t size : piece_sizes) {
        doc_store_set_piece_max(size);
        text_line ln = doc_line(0);
        EXPECT_LT(ln.piece_size, ln.size) << size;
        line_piece last = doc_line_piece(0, ln.size);
        EXPECT_EQ(last.from + last.size, ln.size) << size;
        EXPECT_GT(last.from, 0u) << size;
    }
}

TEST_F(PieceWalk, CursorColumnsStepsAndScreenCellsAgree)
{
    for (bool utf8 : {true, false}) {
        utf8_locale = utf8;
        ASSERT_NE(setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C"), nullptr);
        for (const std::string &line : mixed_lines()) {
            doc_load({line});
            expect_same_in_pieces<observation>(line, [&] {
                observation seen;
                /* Every byte: where the cursor lands and its display column. */
                for (uint64_t b = 0; b <= line.size() + 1; b++) {
                    ed.cursor_line = 0;
                    ed.cursor_col = cursor_fit_column(0, static_cast<int>(b));
                    seen.push_back(ed.cursor_col);
                    seen.push_back(cursor_display_column());
                }
                /* Every screen cell, with the view scrolled and not. */
                for (int offset : {0, 3}) {
                    ed.col_offset = offset;
                    for (int x = 0; x < 70; x++) {
                        int l = -1, c = -1;
                        screen_to_document(x, 0, &l, &c);
                        seen.push_back(c);
                    }
                }
                ed.col_offset = 0;
                observation steps = right_then_left(line.size());
                seen.insert(seen.end(), steps.begin(), steps.end());
                return seen;
            });
            /* Right ends at the line's end and Left back at its start. */
            observation steps = right_then_left(line.size());
            if (!line.empty()) {
                ASSERT_FALSE(steps.empty());
                EXPECT_EQ(steps.back(), 0);
                EXPECT_NE(std::find(steps.begin(), steps.end(), static_cast<long>(line.size())), steps.end());
            }
        }
    }
}

TEST_F(PieceWalk, BackspaceRemovesTheSameWholeCharacter)
{
    for (const std::string &line : mixed_lines()) {
        expect_same_in_pieces<doc_state>(line, [&] {
            doc_state all{};
            for (uint64_t b = 1; b <= line.size(); b++) {
                doc_load({line, "next"});
                ed.cursor_col = cursor_fit_column(0, static_cast<int>(b));
                delete_char();
                doc_state now = state_now();
                all.lines.push_back(now.lines[0] + "|" + std::to_string(now.cursor_col));
            }
            return all;
        });
    }
    /* The run of 40 marks after "x" goes with it as one character. */
    const std::string &marks = mixed_lines()[5];
    for (uint64_t size : piece_sizes) {
        doc_store_set_piece_max(size);
        doc_load({marks});
        ed.cursor_col = static_cast<int>(1 + 40 * acute.size());
        delete_char();
        EXPECT_EQ(doc_read()[0], marks.substr(1 + 40 * acute.size())) << size;
        EXPECT_EQ(ed.cursor_col, 0) << size;
    }
}

TEST_F(PieceWalk, TypedBytesOfOneCharacterJoinOneEdit)
{
    /* A three-byte character typed a byte at a time anywhere in the line:
     * its later bytes join the first byte's edit, and one undo takes the
     * whole character back. */
    for (const std::string &line : mixed_lines()) {
        expect_same_in_pieces<doc_lines>(line, [&] {
            doc_lines seen;
            for (uint64_t b = 0; b <= line.size(); b++) {
                doc_load({line});
                ed.cursor_col = cursor_fit_column(0, static_cast<int>(b));
                int at = ed.cursor_col;
                for (char byte : wide)
                    insert_char(static_cast<unsigned char>(byte));
                seen.push_back(doc_read()[0] + "|" + std::to_string(ed.cursor_col - at) + "|" +
                               std::to_string(ed.undo_pos));
                undo();
                seen.push_back(doc_read()[0]);
            }
            return seen;
        });
    }
    for (uint64_t size : piece_sizes) {
        doc_store_set_piece_max(size);
        doc_load({"abcdefgh"});
        ed.cursor_col = 5;
        for (char byte : wide)
            insert_char(static_cast<unsigned char>(byte));
        undo();
        EXPECT_EQ(doc_read()[0], "abcdefgh") << "one undo takes the character back, pieces of " << size;
    }
}

TEST_F(PieceWalk, SearchFindsOccurrencesAcrossPieces)
{
    struct search_case {
        std::string line, pattern;
    };
    const std::vector<search_case> cases = {
        {"xxhello worldxxhello world", "hello world"},
        {"aaaaaaa", "aa"},
        {"e" + acute + " \xC3\xA9 e \xC3\xA9" + acute + " e", "e"},
        {"e" + acute + " \xC3\xA9 e \xC3\xA9" + acute + " \xC3\xA9", "\xC3\xA9"},
        {std::string("ab\0cd cd", 8), "cd"},
        {"x" + repeat(acute, 40) + "xy" + wide + "xy", "xy"},
        {"q" + wide + wide + "q" + wide, wide + "q"},
        {repeat("ab", 20) + "abc" + repeat("ab", 3) + "abc", repeat("ab", 4) + "c"},
        {repeat("0123456789", 16), repeat("0123456789", 16).substr(37, 100)},
    };
    for (const search_case &c : cases) {
        observation whole = expect_same_in_pieces<observation>(c.line, [&] {
            observation seen;
            doc_load({c.line});
            /* Every start byte; on a long line every fifth one. */
            for (uint64_t from = 0; from <= c.line.size(); from += c.line.size() > 64 ? 5 : 1) {
                zfree(ed.search_pattern);
                ed.search_pattern = nullptr;
                ed.search_last_line = ed.search_last_col = -1;
                ed.cursor_line = 0;
                ed.cursor_col = static_cast<int>(from);
                search_with_text(zstrdup(c.pattern.c_str()));
                bool found = std::string(ed.status_msg).rfind("Found", 0) == 0;
                seen.push_back(found ? ed.cursor_col : -1);
            }
            return seen;
        });
        EXPECT_NE(std::count(whole.begin(), whole.end(), -1), static_cast<long>(whole.size()))
            << c.line << ": the pattern is found from some byte";
    }
}

TEST_F(PieceWalk, SelectionTextIsTheSameBytes)
{
    for (const std::string &line : mixed_lines()) {
        doc_load({line, mixed_lines()[0], line});
        expect_same_in_pieces<doc_lines>(line, [&] {
            doc_lines seen;
            for (int from = 0; from <= static_cast<int>(line.size()); from += 3) {
                for (int to = from; to <= static_cast<int>(line.size()); to++) {
                    for (int last : {0, 2}) {
                        ed.selecting = true;
                        ed.sel_anchor_line = 0;
                        ed.sel_anchor_col = from;
                        ed.sel_end_line = last;
                        ed.sel_end_col = to;
                        doc_read_pos at;
                        size_t len = selection_span(&at);
                        std::string text(len, '\0');
                        if (len > 0 && doc_read_text(&at, text.data(), len) != len)
                            text = "<short read>";
                        seen.push_back(len ? text : "<none>");
                    }
                }
            }
            ed.selecting = false;
            return seen;
        });
    }
}

namespace {

/* Every cell of row 0: its characters, attributes and colour pair. */
observation row_cells(int cols)
{
    observation seen;
    for (int col = 0; col < cols; col++) {
        screen_cell c = screen_cell_at(0, col);
        for (wchar_t ch : c.text)
            seen.push_back(ch);
        seen.push_back(static_cast<long>(c.attrs & (A_REVERSE | A_UNDERLINE)));
        seen.push_back(c.pair);
    }
    return seen;
}

} // namespace

TEST_F(PieceWalk, TextRowShowsTheSameCells)
{
    const int cols = 13;
    null_screen term(4, cols);
    ASSERT_NE(term.screen, nullptr);
    for (const std::string &line : mixed_lines()) {
        for (bool syntax : {false, true}) {
            doc_load({line + " /* x */ \"s\""});
            zfree(ed.filename);
            ed.filename = syntax ? zstrdup("t.c") : nullptr;
            select_syntax_for_file();
            update_all_highlights();
            ed.text_rows = 2;
            ed.screen_cols = cols;
            ed.selecting = true;
            ed.sel_anchor_line = ed.sel_end_line = 0;
            ed.sel_anchor_col = 2;
            ed.sel_end_col = 9;
            expect_same_in_pieces<observation>(line, [&] {
                observation seen;
                for (int offset = 0; offset < 60; offset++) {
                    ed.col_offset = offset;
                    draw_rows();
                    observation row = row_cells(cols);
                    seen.insert(seen.end(), row.begin(), row.end());
                }
                return seen;
            });
        }
    }
    zfree(ed.filename);
    ed.filename = nullptr;
    ed.syntax = nullptr;
}

/* The far end of a line of many pieces, where the walks take whole pieces
 * at a time: the columns, the cells under the mouse and the drawn row
 * there are those of the line held whole, under both locales, with pieces
 * that start inside a tab stop, hold several tabs or none, and start with
 * a wide character or a mark. */
TEST_F(PieceWalk, FarEndOfAManyPieceLineAgrees)
{
    const int cols = 17;
    null_screen term(3, cols);
    ASSERT_NE(term.screen, nullptr);
    const std::string line = repeat("ab\tc" + wide + "de" + acute + "\t\tfgh" + wide + wide + "ijklm\tn\xC3\xA9o", 12) +
                             repeat("pq" + wide + "rs", 9) + "\tend";
    for (bool utf8 : {true, false}) {
        utf8_locale = utf8;
        ASSERT_NE(setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C"), nullptr);
        doc_load({line});
        ed.text_rows = 1;
        ed.screen_cols = cols;
        auto observe = [&] {
            observation seen;
            for (uint64_t b = line.size() - 80; b <= line.size(); b++) {
                ed.cursor_line = 0;
                ed.cursor_col = cursor_fit_column(0, static_cast<int>(b));
                seen.push_back(cursor_display_column());
            }
            const int end_column = static_cast<int>(seen.back());
            for (int offset = end_column - 60; offset <= end_column; offset += 7) {
                ed.col_offset = offset;
                for (int x = 0; x < cols; x++) {
                    int l = -1, c = -1;
                    screen_to_document(x, 0, &l, &c);
                    seen.push_back(c);
                }
                draw_rows();
                observation row = row_cells(cols);
                seen.insert(seen.end(), row.begin(), row.end());
            }
            ed.col_offset = 0;
            return seen;
        };
        doc_store_set_piece_max(0);
        const observation whole = observe();
        for (uint64_t size : {1, 2, 3, 5, 7, 16, 61}) {
            doc_store_set_piece_max(size);
            ASSERT_GT(doc_line_piece(0, line.size()).from, 0u);
            EXPECT_EQ(observe(), whole) << "pieces of " << size << (utf8 ? " under UTF-8" : " under bytes");
            /* Again, now that every piece has its columns noted. */
            EXPECT_EQ(observe(), whole) << "pieces of " << size << " noted";
        }
        doc_store_set_piece_max(0);
    }
}
