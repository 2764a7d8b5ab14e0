/*
 * redraw_test.cpp - rows left as they were between refreshes. The editor
 * rebuilds only the text rows whose inputs changed; after every step of
 * edits, scrolling, selections and the menu, the text rows must show what
 * a redraw of the whole screen shows. Toggling the line numbers on and off
 * changes the layout twice and so draws every row anew: the screen before
 * it is compared, cell by cell, with the screen after it.
 */
#include "harness.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int text_rows = 22;
constexpr int status_row = 22;
constexpr int message_row = 23;
constexpr int clock_col = 75; /* the clock may turn between two pictures */

/* Every cell of the text rows as text, colours and attributes. */
std::vector<std::string> text_cells(const zorva_session &s)
{
    std::vector<std::string> rows;
    for (int r = 0; r < text_rows; r++) {
        std::ostringstream row;
        for (int c = 0; c < (r == 0 ? clock_col : s.cols()); c++) {
            term_cell cell = s.cell(r, c);
            row << static_cast<uint32_t>(cell.ch) << '/' << s.color_index(cell.fg) << '/'
                << s.color_index(cell.bg) << (cell.reverse ? "R" : "") << (cell.underline ? "U" : "") << ' ';
        }
        rows.push_back(row.str());
    }
    return rows;
}

std::string sample_text()
{
    std::string text = "#include <stdio.h>\n"
                       "int a;\n"
                       "/* a comment\n"
                       "   over three lines\n"
                       "*/ int b = 1;\n";
    for (int i = 0; i < 60; i++) {
        switch (i % 5) {
        case 0: text += "int v" + std::to_string(i) + " = " + std::to_string(i * 7) + "; // n\n"; break;
        case 1: text += "\treturn \"s" + std::to_string(i) + "\";\n"; break;
        case 2: text += "/* c" + std::to_string(i) + " */ if (x) y++;\n"; break;
        case 3: text += "\n"; break;
        default: text += "char *p = 0;\n"; break;
        }
    }
    return text;
}

} // namespace

TEST(Redraw, RowsLeftAsTheyWereShowWhatAFullRedrawShows)
{
    zorva_session s;
    ASSERT_TRUE(s.write_file("a.c", sample_text()));
    s.start({"a.c"});
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: a.c"));

    const struct {
        const char *what;
        /* Key names; "=text" is typed as is, "?text" waits until the text
         * shows, so that the keys before it are drawn on their own. */
        std::vector<std::string> keys;
    } steps[] = {
        /* Two drawings in a row without a full redraw between them. */
        {"typing above a comment over several lines, then its opening mark deleted",
         {"=x", "?x#include", "KEY_DOWN", "KEY_DOWN", "KEY_HOME", "KEY_RIGHT", "KEY_RIGHT", "KEY_BACKSPACE",
          "KEY_BACKSPACE"}},
        {"the mark typed back", {"=/*"}},
        {"a comment opened on the first line", {"KEY_UP", "KEY_UP", "KEY_HOME", "=/*"}},
        {"the comment closed further down", {"KEY_DOWN", "KEY_DOWN", "KEY_DOWN", "KEY_END", "=*/"}},
        {"the closing mark deleted again", {"KEY_BACKSPACE", "KEY_BACKSPACE"}},
        {"a line split and a string opened", {"KEY_UP", "KEY_HOME", "ENTER", "=\"a"}},
        {"a page down and typing there", {"KEY_NPAGE", "=q/*w"}},
        {"a page back up", {"KEY_PPAGE"}},
        {"undo of several edits", {"Ctrl+Z", "Ctrl+Z", "Ctrl+Z"}},
        {"a selection grown and ended by a key", {"Ctrl+K", "KEY_DOWN", "KEY_RIGHT", "=z"}},
        {"the menu opened over the status bar and closed", {"right_click", "?Select All", "ESC"}},
    };
    for (const auto &step : steps) {
        std::string status = s.row_text(status_row);
        for (const std::string &key : step.keys) {
            if (key == "right_click")
                s.right_click(text_rows - 1, 10);
            else if (key[0] == '=')
                s.type(key.substr(1));
            else if (key[0] == '?')
                ASSERT_TRUE(s.wait_for_text(-1, key.substr(1))) << step.what;
            else
                s.send_key(key);
        }
        /* A message alone changes: every key above has been handled and
         * the rows drawn as the main loop draws them. */
        s.send_key("Ctrl+V");
        ASSERT_TRUE(s.wait_for_text(message_row, "Use terminal paste")) << step.what;
        std::vector<std::string> kept = text_cells(s);
        s.send_key("Ctrl+T");
        ASSERT_TRUE(s.wait_for_text(message_row, "Line numbers ON")) << step.what;
        s.send_key("Ctrl+T");
        ASSERT_TRUE(s.wait_for_text(message_row, "Line numbers OFF")) << step.what;
        std::vector<std::string> redrawn = text_cells(s);
        if (step.keys[0] == "right_click") {
            EXPECT_EQ(s.row_text(status_row), status) << "the status bar under the closed menu";
        }
        for (int r = 0; r < text_rows; r++)
            EXPECT_EQ(kept[r], redrawn[r]) << "row " << r << " after " << step.what << "\n" << s.screen_dump();
    }
    s.send_key("Ctrl+Q");
    s.send_key("Ctrl+Q");
    EXPECT_EQ(s.wait_exit(), 0);
}
