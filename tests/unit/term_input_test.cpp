/*
 * term_input_test.cpp - the decoder of the terminal's bytes: byte streams
 * and the keys, mouse events and paste text they must give, each stream
 * fed whole and cut in two at every byte; the terminal description's key
 * strings; and the reader's time-outs (a lone Escape, a paste without its
 * end) through a real pseudo-terminal.
 */
#include "pty_screen.h"
#include "term_input.h"
#include "zalloc.h"
#include "zorva.h"

#include <curses.h>
#include <gtest/gtest.h>
#include <term.h>

#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Turns decoder events and expected results into the same short strings, so that a test compares
// two lists of text. The TermInput tests drive a term_decoder directly: feed() steps it over a
// byte string and logs each event, and decode() adds a cut and the expiry of whatever is still
// held. The KeyReader tests go through read_key() and read_paste() instead, with bytes sent
// through a pseudo-terminal. The key table outlives a single test, so the TermInput fixture resets
// it before each of its tests.
std::string key(int code)
{
    return "key " + std::to_string(code);
}

std::string mouse(int x, int y, mmask_t state)
{
    return "mouse " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(state);
}

std::string typed(const std::string &text)
{
    return "typed " + text;
}

std::string pasted(const std::string &text)
{
    return "pasted " + text;
}

// Does not begin with "pasted ", so merge() never takes it for paste text, and text after an end
// marker starts an entry of its own.
const std::string paste_end = "paste end";

/* Events in a form a failing test prints readably: bytes 32-255 that
 * follow each other merge into one "typed" entry, paste text into one
 * "pasted" entry. */
struct event_log {
    std::vector<std::string> events;

    void add(const term_event &ev)
    {
        switch (ev.kind) {
        case TERM_KEY:
            // Bytes below 32 and 127 stay keys with a number, and so do curses codes, which lie
            // above 255. The cast gives back the raw byte, so the two bytes of a UTF-8 é logged
            // one after the other equal the literal in the expected list.
            if (ev.key >= 32 && ev.key <= 255 && ev.key != 127)
                merge("typed ", std::string(1, static_cast<char>(ev.key)));
            else
                events.push_back(key(ev.key));
            break;
        case TERM_MOUSE:
            events.push_back(mouse(ev.mouse.x, ev.mouse.y, ev.mouse.bstate));
            break;
        case TERM_TEXT:
            merge("pasted ", std::string(ev.text, ev.len));
            break;
        case TERM_PASTE_END:
            events.push_back(paste_end);
            break;
        // A step that only stores bytes leaves no trace, otherwise the log would depend on where
        // the stream was cut.
        case TERM_NONE:
            break;
        }
    }

    void merge(const std::string &prefix, const std::string &more)
    {
        // rfind with position 0 tests only the start of the last entry. Joining there makes "ab"
        // the one entry "typed ab" however many events brought it, while a key in between starts a
        // new entry.
        if (!events.empty() && events.back().rfind(prefix, 0) == 0)
            events.back() += more;
        else
            events.push_back(prefix + more);
    }
};

void feed(term_decoder *d, const std::string &bytes, event_log *log)
{
    size_t at = 0;
    int idle = 0; /* steps in a row that took nothing and gave nothing */
    while (at < bytes.size()) {
        term_event ev;
        // A step may take fewer bytes than offered, or none while it gives an event, so the offset
        // moves by what it reports. The event is logged before the next step, and the log keeps
        // its own copy of the text.
        size_t took = term_decoder_step(d, bytes.data() + at, bytes.size() - at, &ev);
        at += took;
        log->add(ev);
        // An event or a taken byte sets the count back to 0; the third empty step in a row fails
        // the test instead of looping for ever. The assertion leaves only feed(), so the caller
        // goes on with the log as it is.
        idle = took == 0 && ev.kind == TERM_NONE ? idle + 1 : 0;
        ASSERT_LT(idle, 3) << "the decoder makes no progress at byte " << at;
    }
}

/* Decodes `bytes` cut at `cut`, then lets the escape delay pass. */
std::vector<std::string> decode(const std::string &bytes, size_t cut)
{
    term_decoder d;
    term_decoder_init(&d);
    event_log log;
    feed(&d, bytes.substr(0, cut), &log);
    feed(&d, bytes.substr(cut), &log);
    term_event ev;
    // One expiry can give several events: "\033[" on its own ends as key 27 and then a typed "[".
    while (term_decoder_expire(&d, &ev))
        log.add(ev);
    return log.events;
}

struct stream_case {
    const char *what;
    std::string bytes;
    std::vector<std::string> events;
};

class TermInput : public testing::Test {
  protected:
    void SetUp() override { term_keys_reset(); }
};

TEST_F(TermInput, StreamsGiveTheirEventsWholeAndCutAtEveryByte)
{
    const mmask_t b1_press = BUTTON1_PRESSED, b1_release = BUTTON1_RELEASED;
    // Mouse reports count cells from 1 and events from 0, so "<65;7;4M" is expected at 6,3. An X10
    // report sends each number as one byte plus 32: '!' is 33, which gives cell 1 and so 0, and
    // '"' gives 1. SGR button 36 is 32 for motion plus 4 for Shift.
    const std::vector<stream_case> cases = {
        {"plain text and UTF-8 bytes", "ab\xc3\xa9", {typed("ab\xc3\xa9")}},
        {"control keys are single bytes", "\x11\x7f\x08\r", {key(17), key(127), key(8), key(13)}},
        {"arrows in application mode", "\033OA\033OD", {key(KEY_UP), key(KEY_LEFT)}},
        {"arrows in the other cursor-key mode", "\033[A\033[Bx", {key(KEY_UP), key(KEY_DOWN), typed("x")}},
        {"Home and End in every form",
         "\033[H\033OH\033[1~\033[7~\033[F\033OF\033[4~\033[8~",
         {key(KEY_HOME), key(KEY_HOME), key(KEY_HOME), key(KEY_HOME), key(KEY_END), key(KEY_END), key(KEY_END),
          key(KEY_END)}},
        {"page and delete keys", "\033[5~\033[6~\033[3~", {key(KEY_PPAGE), key(KEY_NPAGE), key(KEY_DC)}},
        {"xterm's shifted forms", "\033[3;2~\033[1;2C", {key(KEY_SDC), key(KEY_SRIGHT)}},
        {"modified keys the table does not know are dropped", "a\033[1;5Cb\033[3;5~c", {typed("abc")}},
        {"rxvt and linux console forms", "\033[3$\033[c\033[[A", {key(KEY_SDC), key(KEY_SRIGHT), key(KEY_F(1))}},
        {"focus reports are dropped", "a\033[Ib\033[Oc", {typed("abc")}},
        {"a stray paste end is dropped", "a\033[201~b", {typed("ab")}},
        {"Escape then a wheel report, as tmux sends it", "\033\033[<65;7;4M",
         {key(27), mouse(6, 3, BUTTON5_PRESSED)}},
        {"SGR press and release", "\033[<0;7;4M\033[<0;7;4m", {mouse(6, 3, b1_press), mouse(6, 3, b1_release)}},
        {"SGR beyond column 223", "\033[<2;300;5M", {mouse(299, 4, BUTTON3_PRESSED)}},
        {"SGR drag with a modifier", "\033[<36;10;2M", {mouse(9, 1, REPORT_MOUSE_POSITION | BUTTON_SHIFT)}},
        {"SGR wheel release and side buttons are dropped", "\033[<64;1;1m\033[<66;1;1M\033[<128;1;1Mz",
         {typed("z")}},
        {"X10 press and release", "\033[M !!\033[M#\"!",
         {mouse(0, 0, b1_press), mouse(1, 0, b1_release)}},
        {"X10 report holding an ESC byte is taken whole", std::string("\033[M ") + "\033" + "!q",
         {typed("q")}},
        {"rxvt decimal mouse report", "\033[32;5;6M", {mouse(4, 5, b1_press)}},
        {"OSC to BEL and to ST, DCS, APC", "\033]11;rgb:0/0/0\007a\033]0;t\033\\b\033P1$r0m\033\\c\033_x\033\\d",
         {typed("abcd")}},
        {"Alt+letter is Escape then the letter", "\033x\033\033", {key(27), typed("x"), key(27), key(27)}},
        {"Escape and an introducer alone", "\033[", {key(27), typed("[")}},
        {"a sequence cut short is dropped", "a\033[12", {typed("a")}},
        {"a control byte breaks a sequence and counts", "\033[1\rq", {key(13), typed("q")}},
        {"a paste keeps every byte, sequences too", "\033[200~hi\033[A\r\n\033[201~x",
         {key(PASTE_START_KEY), pasted("hi\033[A\r\n"), paste_end, typed("x")}},
        {"a paste holding the start of its end marker", "\033[200~a\033[20x\033\033[201~",
         {key(PASTE_START_KEY), pasted("a\033[20x\033"), paste_end}},
        {"an empty paste", "\033[200~\033[201~", {key(PASTE_START_KEY), paste_end}},
    };
    // Cut 0 and the cut at the full size leave one part empty, so these two rounds feed the stream
    // whole.
    for (const stream_case &c : cases)
        for (size_t cut = 0; cut <= c.bytes.size(); cut++)
            ASSERT_EQ(decode(c.bytes, cut), c.events) << c.what << ", cut at byte " << cut;
}

TEST_F(TermInput, UnterminatedStringEndsAtItsCap)
{
    // The string holds TERM_STRING_MAX + 10 times 'x' and then 'q'. With 9 of them typed at the
    // end, TERM_STRING_MAX + 1 have been swallowed.
    std::string osc = "\033]" + std::string(TERM_STRING_MAX + 10, 'x') + "q";
    std::vector<std::string> events = decode(osc, osc.size());
    /* Past the cap the string counts as ended: later bytes are keys
     * again (what was left of the string is lost, not typed whole). */
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), typed(std::string(9, 'x') + "q"));
}

TEST_F(TermInput, PasteWithoutItsEnd)
{
    term_decoder d;
    term_decoder_init(&d);
    event_log log;
    // Stops inside a possible end marker, so the decoder has to hold "\033[2" back without knowing
    // whether it is text.
    feed(&d, "\033[200~hello\033[2", &log);
    EXPECT_FALSE(term_decoder_waiting(&d)) << "a paste must not wait for the escape delay";
    term_event ev;
    // Gives the held bytes out as paste text and leaves paste mode. No paste end is logged, and
    // the marker that comes afterwards is dropped as a stray one.
    term_decoder_end_paste(&d, &ev);
    log.add(ev);
    feed(&d, "\033[201~z", &log);
    std::vector<std::string> want = {key(PASTE_START_KEY), pasted("hello\033[2"), typed("z")};
    EXPECT_EQ(log.events, want);
}

TEST_F(TermInput, TableEntriesAddedLaterWin)
{
    ASSERT_TRUE(term_keys_add("\033[99~", KEY_F(20)));
    // This sequence already means KEY_UP in the table after a reset, so the new entry has to win
    // over an existing one.
    ASSERT_TRUE(term_keys_add("\033[A", KEY_F(21)));
    EXPECT_EQ(decode("\033[99~\033[A", 0), (std::vector<std::string>{key(KEY_F(20)), key(KEY_F(21))}));
    EXPECT_FALSE(term_keys_add("x", KEY_F(22))) << "a printable byte must never become a key";
}

/* The key strings of the description in use, here the VT220's, whose
 * Backspace key sends ^H; the well-known forms stay. */
TEST_F(TermInput, TerminalDescriptionKeys)
{
    TERMINAL *before = cur_term;
    int err = 0;
    // With a place for the error code, setupterm returns on failure instead of ending the program.
    ASSERT_EQ(setupterm("vt220", STDOUT_FILENO, &err), OK) << "no terminfo entry for vt220";
    term_keys_load_terminfo();
    // The first byte is 8, a plain control key in the streams test; here the loaded description
    // turns it into KEY_BACKSPACE.
    EXPECT_EQ(decode("\b\033[A\033OA\033[1~\033OP", 0),
              (std::vector<std::string>{key(KEY_BACKSPACE), key(KEY_UP), key(KEY_UP), key(KEY_HOME), key(KEY_F(1))}));
    TERMINAL *screen_term = cur_term;
    // The earlier terminal becomes current again first, so that the one freed next is no longer in
    // use.
    set_curterm(before);
    del_curterm(screen_term);
    // Takes the VT220's strings out again, as the fixture resets the table only before a test and
    // not after it.
    term_keys_reset();
}

/* ---- the reader on a real terminal ------------------------------------ */

class KeyReader : public testing::Test {
  protected:
    pty_screen term;
    void SetUp() override { ASSERT_TRUE(term.start()); }
    void TearDown() override { term.stop(); }
};

TEST_F(KeyReader, KeysMouseAndHandedBackKeys)
{
    ASSERT_TRUE(term.feed("\033\033[<0;5;3M\033[Ax"));
    EXPECT_EQ(read_key(), 27);
    EXPECT_EQ(read_key(), KEY_MOUSE);
    MEVENT m;
    // KEY_MOUSE carries no position; the details are fetched separately, after the key has been
    // read.
    ASSERT_EQ(input_get_mouse(&m), OK);
    EXPECT_EQ(m.x, 4);
    EXPECT_EQ(m.y, 2);
    EXPECT_EQ(m.bstate, static_cast<mmask_t>(BUTTON1_PRESSED));
    EXPECT_EQ(read_key(), KEY_UP);
    // Keys handed back come out last in, first out, and before the 'x' that was sent earlier and
    // is still unread.
    ASSERT_TRUE(input_unget_key('b'));
    ASSERT_TRUE(input_unget_key('a'));
    EXPECT_EQ(read_key(), 'a');
    EXPECT_EQ(read_key(), 'b');
    EXPECT_EQ(read_key(), 'x');
    EXPECT_EQ(input_poll_key(), ERR);
}

TEST_F(KeyReader, LoneEscapeAfterTheDelay)
{
    // Milliseconds; a short delay keeps the two waits below brief.
    set_escdelay(25);
    ASSERT_TRUE(term.feed("\033"));
    EXPECT_EQ(read_key(), 27);
    // Also the start of an arrow key in application mode, so both bytes are held until the delay
    // has passed and then come out as two keys.
    ASSERT_TRUE(term.feed("\033O"));
    EXPECT_EQ(read_key(), 27);
    EXPECT_EQ(read_key(), 'O');
}

TEST_F(KeyReader, PasteIsReadWholeAndEndsWithoutItsMarker)
{
    std::string text(300000, 'p');
    // An Escape inside the text could begin the end marker; followed by 'p' it must stay in the
    // paste.
    text[1000] = '\033';
    ASSERT_TRUE(term.feed("\033[200~"));
    EXPECT_EQ(read_key(), PASTE_START_KEY);
    /* A writer of its own: the pseudo-terminal holds only a few KB. */
    pid_t writer = fork();
    if (writer == 0) {
        std::string all = text + "\033[201~z";
        for (size_t at = 0; at < all.size();) {
            ssize_t n = write(term.master, all.data() + at, all.size() - at);
            // A write may take only part of the data, so the offset moves by what was written.
            // When nothing was taken, the poll waits up to 100 ms for room before the next try.
            if (n > 0) {
                at += static_cast<size_t>(n);
            } else {
                pollfd p = {term.master, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // test process.
        _exit(0);
    }
    size_t len = 0;
    char *got = read_paste(&len);
    // Only after the paste has been read: the child cannot finish while the pseudo-terminal is
    // full, so waiting for it first would hang.
    waitpid(writer, nullptr, 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got, len), text);
    // The caller owns the buffer that read_paste returns and frees it with zfree.
    zfree(got);
    EXPECT_EQ(read_key(), 'z');

    ASSERT_TRUE(term.feed("\033[200~cut\033[20"));
    EXPECT_EQ(read_key(), PASTE_START_KEY);
    // Nothing more is sent, so this returns by time-out, with the unfinished marker kept as text.
    got = read_paste(&len);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got, len), "cut\033[20");
    zfree(got);
    EXPECT_STREQ(ed.status_msg, "Paste ended: the terminal sent no end marker.");
    ASSERT_TRUE(term.feed("\033[201~y"));
    EXPECT_EQ(read_key(), 'y') << "a late end marker must be dropped";
}

} // namespace
