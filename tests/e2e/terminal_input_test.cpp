/*
 * terminal_input_test.cpp - what terminals and multiplexers really send:
 * an Escape glued to a mouse report, arrows in either cursor-key mode,
 * sequences nobody asked for, a paste that loses its end marker, a large
 * paste in one go, mouse reports past column 223, and stop/continue
 * cycles. None of it may put a stray byte into the document or end the
 * editor.
 */
#include "harness.h"

#include <csignal>
#include <fstream>
#include <string>

namespace {

const int message_row = 23;
const int status_row = 22;

/* The state letter of a process in /proc (R, S, T, ...). */
char process_state(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

/* The text row `row` starts with, up to the first blank after `text`
 * (the top row ends in the clock). */
testing::AssertionResult wait_for_line(zorva_session &s, int row, const std::string &text)
{
    return s.wait_until([&] { return s.cells_text(row, 0, static_cast<int>(text.size()) + 1) == text + " "; });
}

void open_doc(zorva_session &s, const std::string &text, int lines, const launch_options &opt = {})
{
    ASSERT_TRUE(s.write_file("doc.txt", text));
    s.start({"doc.txt"}, opt);
    ASSERT_TRUE(s.wait_for_text(message_row, "Opened file: doc.txt (" + std::to_string(lines) + " lines)"));
}

/* tmux holds an Escape for its escape-time and sends it glued to what
 * follows: Esc, then a wheel turn. */
TEST(TerminalInput, EscapeGluedToAMouseReportTypesNothing)
{
    zorva_session s;
    open_doc(s, "line 0\nline 1\n", 2);
    s.send("\033\033[<65;7;4M\033\033[<0;3;1M\033[<0;3;1m");
    ASSERT_TRUE(s.wait_for_cursor(0, 2)) << "the click after the Escape must still place the cursor";
    s.type("x");
    ASSERT_TRUE(wait_for_line(s, 0, "lixne 0"));
    EXPECT_FALSE(s.screen_contains("[<")) << s.screen_dump();
}

TEST(TerminalInput, ArrowsWorkInBothCursorKeyModes)
{
    zorva_session s;
    open_doc(s, "ab\ncd\n", 2);
    s.send("\033[B\033[C");
    ASSERT_TRUE(s.wait_for_cursor(1, 1));
    s.send("\033OA\033[H\033[F\033[1~\033[4~");
    ASSERT_TRUE(s.wait_for_cursor(0, 2));
    s.type("x");
    ASSERT_TRUE(wait_for_line(s, 0, "abx"));
    EXPECT_TRUE(wait_for_line(s, 1, "cd"));
}

/* Focus reports, a stray paste end, modified keys and a colour answer
 * are dropped whole; Alt+letter is still Escape and then the letter. */
TEST(TerminalInput, SequencesNobodyAskedForAreDropped)
{
    zorva_session s;
    open_doc(s, "\n", 1);
    s.type("a");
    ASSERT_TRUE(s.wait_for_cursor(0, 1));
    s.send("\033[I\033[O\033[201~\033[1;5C\033[3;5~\033]11;rgb:0000/0000/0000\033\\\033Pq#0\033\\b");
    ASSERT_TRUE(wait_for_line(s, 0, "ab"));
    s.send("\033x");
    ASSERT_TRUE(wait_for_line(s, 0, "abx"));
}

TEST(TerminalInput, PasteWithoutItsEndMarkerEndsAfterASilence)
{
    zorva_session s;
    open_doc(s, "\n", 1);
    s.send("\033[200~hello\r\nworld");
    ASSERT_TRUE(s.wait_for_text(message_row, "Paste ended: the terminal sent no end marker."));
    EXPECT_TRUE(s.wait_for_text(status_row, "(modified)"));
    EXPECT_TRUE(wait_for_line(s, 0, "hello"));
    EXPECT_TRUE(wait_for_line(s, 1, "world"));
    /* Keys work again; the end marker that comes late is dropped. */
    s.type("!");
    ASSERT_TRUE(wait_for_line(s, 1, "world!"));
    s.send("\033[201~?");
    ASSERT_TRUE(wait_for_line(s, 1, "world!?"));
}

TEST(TerminalInput, LargePasteInOneGoIsOneEdit)
{
    zorva_session s;
    open_doc(s, "end\n", 1);
    std::string text;
    for (int i = 0; text.size() < 2000000; i++)
        text += "pasted line " + std::to_string(i) + " \033[A\t\x11\n";
    s.send("\033[200~" + text + "\033[201~");
    s.send_key("Ctrl+S");
    ASSERT_TRUE(s.wait_until([&] { return s.read_file("doc.txt") == text + "end\n"; }, 30000))
        << "every pasted byte, and nothing else, is saved";
    /* The save is a step of its own; one more takes the paste back whole. */
    s.send_key("Ctrl+Z", 2);
    ASSERT_TRUE(wait_for_line(s, 0, "end")) << "one undo takes the whole paste back";
    EXPECT_TRUE(s.wait_for_text(status_row, "doc.txt - 1 lines"));
}

/* SGR reports are asked for under every TERM, so that clicks work past
 * column 223, where X10 reports end. */
TEST(TerminalInput, ClicksPastColumn223UnderEveryTerm)
{
    for (const char *term : {"xterm-256color", "screen", "tmux-256color"}) {
        SCOPED_TRACE(term);
        zorva_session s;
        launch_options opt;
        opt.rows = 24;
        opt.cols = 260;
        opt.env = {{"TERM", term}};
        open_doc(s, std::string(250, 'w') + "\n", 1, opt);
        EXPECT_TRUE(s.raw_contains("\033[?1006h"));
        s.click(0, 240);
        ASSERT_TRUE(s.wait_for_cursor(0, 240));
        s.send("\033[3~");
        ASSERT_TRUE(s.wait_for_cursor(0, 239)) << "Delete deletes backwards";
    }
}

/* Stop and continue, again and again with no key between: the editor
 * goes on running and takes the next key. */
TEST(TerminalInput, StopAndContinueAnyNumberOfTimes)
{
    zorva_session s;
    open_doc(s, "\n", 1);
    for (int i = 0; i < 300; i++) {
        s.send_signal(SIGSTOP);
        ASSERT_TRUE(s.wait_until([&] { return process_state(s.pid()) == 'T'; })) << "cycle " << i;
        s.send_signal(SIGCONT);
        ASSERT_TRUE(s.wait_until([&] { return process_state(s.pid()) != 'T'; })) << "cycle " << i;
    }
    /* The session's group is orphaned: SIGTSTP does not stop it, but the
     * editor gives the terminal back and takes it again each time. */
    for (int i = 0; i < 300; i++) {
        s.send_signal(SIGTSTP);
        s.send_signal(SIGCONT);
        s.pump(1);
    }
    ASSERT_TRUE(s.running());
    s.type("k");
    ASSERT_TRUE(wait_for_line(s, 0, "k"));
    EXPECT_TRUE(s.running());
}

} // namespace
