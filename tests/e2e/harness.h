/*
 * harness.h - drives the real zorva binary in a pseudo-terminal.
 *
 * A zorva_session makes a fresh temporary working directory and a fresh
 * temporary HOME, starts the program with forkpty on a terminal of fixed
 * size (TERM=xterm-256color, a UTF-8 locale), and feeds everything the
 * program writes through libvterm, which keeps the rendered screen: cell
 * characters, colours, attributes and the cursor. The raw output bytes are
 * kept too, and standard error goes to a file of its own, so the exact
 * fatal line can be checked. The directories are removed when the session
 * ends, unless keep() was called; a still running program is killed.
 *
 * Use:
 *
 *     zorva_session s;                       // temp dirs, nothing started
 *     s.write_file("a.c", "int x;\n");       // relative to the working dir
 *     s.start({"a.c"});                      // argv[1..]; size 24x80
 *     ASSERT_TRUE(s.wait_for_text(23, "Opened file: a.c (1 lines)"));
 *     s.send_key("KEY_DOWN");                // curses key names
 *     s.send_key("Ctrl+S");                  // or "^S"
 *     s.type("hello");                       // plain bytes
 *     s.click(3, 10);                        // SGR mouse, (row, col) from 0
 *     ASSERT_TRUE(s.wait_until([&] { return s.cursor().col == 5; }));
 *     s.send_key("Ctrl+Q");
 *     EXPECT_EQ(s.wait_exit(), 0);
 *     EXPECT_EQ(s.read_file("a.c"), "int x;\n");
 *     EXPECT_EQ(s.stderr_text(), "");
 *
 * Every wait polls the terminal until its condition holds or the timeout
 * (timeout_ms, 10 s by default) runs out: no fixed sleeps. The wait helpers
 * return a testing::AssertionResult whose failure message carries the
 * screen, so ASSERT_TRUE(s.wait_for_text(...)) says what was shown instead.
 * When a test has failed, the session prints its screen and standard error
 * as it ends.
 *
 * Wait for the final state of what you sent, not for a sign that holds
 * part-way: after typing "ab", "(modified)" shows once "a" is in, and a
 * test that then checks the line, sends a signal or reads a file runs
 * ahead of the editor. Wait for the last key's effect (the cursor after
 * "b", the whole line), and assert with wait_until() whatever a later
 * redraw could still change.
 *
 * Mind the key reader: bytes written back to back can reach the editor in
 * one read. A lone "ESC" followed at once by another key is taken as one
 * escape sequence, and a mouse press written together with its release and
 * further keys may be merged; wait for a visible effect between such events.
 *
 * Rows and columns count from 0 everywhere, mouse events included (the
 * harness adds the 1 the terminal protocol wants).
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

/* A colour as the terminal holds it for a cell. */
struct term_color {
    enum kind_t { default_color, indexed, rgb } kind = default_color;
    int index = -1;           /* palette index 0-255 when kind == indexed */
    uint8_t r = 0, g = 0, b = 0; /* when kind == rgb */

    bool operator==(const term_color &o) const
    {
        if (kind != o.kind) return false;
        if (kind == indexed) return index == o.index;
        if (kind == rgb) return r == o.r && g == o.g && b == o.b;
        return true;
    }
    static term_color terminal_default() { return {}; }
    static term_color palette(int i) { term_color c; c.kind = indexed; c.index = i; return c; }
    std::string describe() const;
};

std::ostream &operator<<(std::ostream &os, const term_color &c);

/* One screen cell. `ch` is the cell's Unicode code point; a blank or
 * never-written cell reads as ' '. */
struct term_cell {
    char32_t ch = ' ';
    int width = 1;
    bool bold = false, reverse = false, underline = false, italic = false;
    term_color fg, bg;
};

struct term_pos {
    int row = 0, col = 0;
    bool operator==(const term_pos &o) const { return row == o.row && col == o.col; }
};
std::ostream &operator<<(std::ostream &os, const term_pos &p);

/* The names in a folder, "." and ".." left out (none when it cannot be
 * read). */
std::set<std::string> folder_names(const std::string &dir);

struct launch_options {
    int rows = 24, cols = 80;
    /* Added to (or replacing in) the child's environment. */
    std::vector<std::pair<std::string, std::string>> env;
    /* Names removed from the child's environment (e.g. "HOME"). */
    std::vector<std::string> unset_env;
    /* The program to run; the editor by default. */
    std::string program = ZORVA_BIN;
    /* Files (relative to the working directory, or absolute) that take the
     * place of the terminal as standard input or output; empty keeps the
     * terminal. */
    std::string stdin_file, stdout_file;
    /* An address-space limit (RLIMIT_AS) in bytes for the program; 0 for
     * none. */
    uint64_t address_space_limit = 0;
    /* An open-files limit (RLIMIT_NOFILE) for the program; 0 for none. */
    uint64_t open_files_limit = 0;
    /* The user and group the program runs as (needs root; no
     * supplementary groups); -1 keeps the test's own. */
    int uid = -1, gid = -1;
};

class zorva_session {
  public:
    zorva_session();
    ~zorva_session();
    zorva_session(const zorva_session &) = delete;
    zorva_session &operator=(const zorva_session &) = delete;

    /* ---- files and directories ---- */
    const std::string &cwd() const { return cwd_; }
    const std::string &home() const { return home_; }
    /* A name relative to the working directory, or an absolute path. */
    std::string path(std::string_view name) const;
    /* Writes the bytes exactly (creating parent folders); false on error. */
    bool write_file(std::string_view name, std::string_view bytes);
    /* The whole file; *ok (when given) tells whether it could be read. */
    std::string read_file(std::string_view name, bool *ok = nullptr) const;
    bool file_exists(std::string_view name) const;
    /* Leave the temporary directories in place (their root is printed). */
    void keep();

    /* ---- the program ---- */
    /* Starts the program with argv[1..] = args. Child environment: PATH,
     * HOME (the temp home), TERM=xterm-256color, LANG/LC_ALL=C.UTF-8, TZ and
     * the sanitizer options of this process, then opt.env. */
    void start(const std::vector<std::string> &args = {}, const launch_options &opt = {});
    bool running();
    int pid() const { return pid_; }
    /* Waits for the program to end; returns its exit status, 128 + the
     * signal number when killed by a signal, or -1 on timeout. */
    int wait_exit(int timeout_ms = -1);
    void send_signal(int sig);
    /* Closes the terminal's master side, as when a terminal window closes. */
    void close_pty();
    /* Changes the terminal size (the program gets SIGWINCH). */
    void resize(int rows, int cols);
    /* Everything the program wrote to standard error so far. */
    std::string stderr_text() const;

    /* ---- input ---- */
    void send(std::string_view bytes);
    void type(std::string_view text) { send(text); }
    /* A key by its curses name: KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT,
     * KEY_HOME, KEY_END, KEY_PPAGE, KEY_NPAGE, KEY_DC, KEY_IC, KEY_BACKSPACE,
     * KEY_ENTER (keypad Enter), KEY_BTAB, KEY_F1..KEY_F12, or ESC, ENTER
     * (carriage return), TAB, and control keys as "Ctrl+Q" or "^Q". Sent as
     * xterm sends them in application (keypad) mode. */
    void send_key(std::string_view name, int times = 1);
    /* The bytes of a key name, empty (and a test failure) when unknown. */
    static std::string key_bytes(std::string_view name);
    void send_ctrl(char letter);

    /* SGR mouse reports at a cell; button 1 left, 2 middle, 3 right. */
    void mouse_press(int row, int col, int button = 1);
    void mouse_release(int row, int col, int button = 1);
    void mouse_drag(int row, int col); /* motion with button 1 held */
    void click(int row, int col) { mouse_press(row, col); mouse_release(row, col); }
    void right_click(int row, int col) { mouse_press(row, col, 3); mouse_release(row, col, 3); }
    void wheel_up(int row, int col);
    void wheel_down(int row, int col);

    /* ---- waiting ---- */
    int timeout_ms = 10000;
    /* Reads what the program wrote, waiting up to wait_ms for the first
     * bytes. Returns true when anything arrived. */
    bool pump(int wait_ms = 0);
    testing::AssertionResult wait_until(const std::function<bool()> &cond, int timeout = -1);
    /* `text` appears in row `row` (anywhere in the screen when row < 0). */
    testing::AssertionResult wait_for_text(int row, std::string_view text, int timeout = -1);
    /* Row `row` reads exactly `text` (trailing blanks ignored). */
    testing::AssertionResult wait_for_row(int row, std::string_view text, int timeout = -1);
    testing::AssertionResult wait_for_cursor(int row, int col, int timeout = -1);

    /* ---- the screen ---- */
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    /* A row as UTF-8, trailing blanks removed. */
    std::string row_text(int row) const;
    /* `n` cells of a row from `col`, as UTF-8, blanks kept. */
    std::string cells_text(int row, int col, int n) const;
    bool screen_contains(std::string_view text) const;
    /* Where `text` first appears; {-1, -1} when it does not. */
    term_pos find_text(std::string_view text) const;
    term_cell cell(int row, int col) const;
    char32_t cell_char(int row, int col) const { return cell(row, col).ch; }
    term_color fg(int row, int col) const { return cell(row, col).fg; }
    term_color bg(int row, int col) const { return cell(row, col).bg; }
    /* Palette index of the colour, -1 for the terminal's default colour,
     * -2 for a direct RGB colour. */
    static int color_index(const term_color &c);
    int fg_index(int row, int col) const { return color_index(fg(row, col)); }
    int bg_index(int row, int col) const { return color_index(bg(row, col)); }
    bool is_reverse(int row, int col) const { return cell(row, col).reverse; }
    bool is_bold(int row, int col) const { return cell(row, col).bold; }
    term_pos cursor() const;
    /* Terminal modes the program has set, as the terminal tracks them. */
    bool alt_screen() const { return alt_screen_; }
    bool cursor_visible() const { return cursor_visible_; }
    int mouse_mode() const { return mouse_mode_; } /* 0 off, 1 click, 2 drag, 3 move */
    const std::string &title() const { return title_; }
    std::string screen_dump() const;

    /* ---- raw output ---- */
    const std::string &raw() const { return raw_; }
    size_t raw_mark() const { return raw_.size(); }
    std::string raw_since(size_t mark) const { return raw_.substr(mark < raw_.size() ? mark : raw_.size()); }
    bool raw_contains(std::string_view bytes) const { return raw_.find(bytes) != std::string::npos; }

  private:
    void write_all(std::string_view bytes);
    void flush_replies();
    void send_mouse(int code, int row, int col, bool press);
    bool reap(int wait_ms);
    int deadline(int timeout) const { return timeout < 0 ? timeout_ms : timeout; }
    friend struct harness_callbacks;

    std::string root_, cwd_, home_, stderr_path_;
    bool keep_ = false;
    int pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    int status_ = -1;
    int rows_ = 24, cols_ = 80;
    VTerm *vt_ = nullptr;
    VTermScreen *screen_ = nullptr;
    std::string raw_;
    std::string replies_;
    bool alt_screen_ = false, cursor_visible_ = true;
    int mouse_mode_ = 0;
    std::string title_;
};

/*
 * Makes the harness's terminal count the columns of some code points
 * differently from the C library's wcwidth while the object lives, as
 * kitty, mlterm or tmux do for emoji sequences and some marks: `widths`
 * pairs a code point with the columns the terminal gives it (0 joins it to
 * the character before). Every other code point takes wcwidth's columns
 * under C.UTF-8. One at a time; the widths go back when it ends.
 */
class terminal_widths {
  public:
    explicit terminal_widths(std::vector<std::pair<char32_t, int>> widths);
    ~terminal_widths();
    terminal_widths(const terminal_widths &) = delete;
    terminal_widths &operator=(const terminal_widths &) = delete;
};
