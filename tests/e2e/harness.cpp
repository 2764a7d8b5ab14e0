/*
 * harness.cpp - the pseudo-terminal session behind the end-to-end tests.
 *
 * The program runs on the slave side of a pty made by forkpty; this side
 * reads the master without blocking, keeps every byte, and hands the bytes
 * to libvterm, whose screen layer is the picture the tests look at. What
 * libvterm itself would answer to the program (replies to terminal
 * queries) is written back to the program, as a real terminal does.
 */
#include "harness.h"

#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a test can neither stretch
// nor cut short a wait.
long elapsed_ms(steady::time_point since)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - since).count();
}

// Picks the sequence length from the size of the code point and spreads its bits six at a time
// over the trailing bytes. U+20AC falls in the three-byte branch and gives E2 82 AC. decode_utf8
// is the reverse step.
void append_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xF0 | (c >> 18));
        out += (char)(0x80 | ((c >> 12) & 0x3F));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

/* Decodes UTF-8 into code points; a malformed byte stands for itself. */
std::u32string decode_utf8(std::string_view s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = (unsigned char)s[i];
        // The lead byte tells how many bytes follow. A stray continuation byte (0x80 to 0xBF) gets
        // 0 and is taken as it stands, like ASCII, and so is a lead byte whose sequence would run
        // past the end of the string.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (extra == 0 || i + extra >= s.size()) {
            out += (char32_t)b;
            i++;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three trailing bytes. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives U+00E9.
        char32_t c = b & (0x3F >> extra);
        for (int k = 1; k <= extra; k++) c = (c << 6) | ((unsigned char)s[i + k] & 0x3F);
        out += c;
        i += extra + 1;
    }
    return out;
}

/* Removes a directory tree, first making each directory writable so that
 * a test that took permissions away cannot leave it behind. */
void remove_tree(const std::string &path)
{
    struct stat st;
    // lstat does not follow symbolic links, so a link inside the tree is unlinked itself and what
    // it points to outside the tree is left alone.
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    chmod(path.c_str(), 0700);
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            remove_tree(path + "/" + e->d_name);
        }
        closedir(d);
    }
    // rmdir takes only an empty directory, so it has to come after the entries are gone.
    rmdir(path.c_str());
}

// Creates each directory that is followed by a slash, from the top down: "/t/a/b.c" makes "/t" and
// then "/t/a", never "b.c". Results are ignored because most parents usually exist already; a real
// failure shows up when write_file cannot open the file.
void make_parents(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/') continue;
        mkdir(path.substr(0, i).c_str(), 0755);
    }
}

// Turns libvterm's colour into the plain term_color that tests compare. The default mark is a flag
// kept beside the colour's own type, so it has to be tested before the indexed and RGB cases;
// `out` already starts as the default colour.
term_color convert_color(const VTermColor &c, bool foreground)
{
    term_color out;
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return out;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        out.kind = term_color::indexed;
        out.index = c.indexed.idx;
        return out;
    }
    out.kind = term_color::rgb;
    out.r = c.rgb.red;
    out.g = c.rgb.green;
    out.b = c.rgb.blue;
    return out;
}

// One row of the table key_bytes searches in order. The bytes are a C string and so cannot hold a
// NUL; control characters are computed in key_bytes instead.
struct key_entry {
    const char *name;
    const char *bytes;
};

/* What xterm sends in application cursor and keypad mode (the mode curses
 * switches on with keypad()). */
const key_entry key_table[] = {
    {"KEY_UP", "\033OA"},      {"KEY_DOWN", "\033OB"},     {"KEY_RIGHT", "\033OC"},
    {"KEY_LEFT", "\033OD"},    {"KEY_HOME", "\033OH"},     {"KEY_END", "\033OF"},
    {"KEY_PPAGE", "\033[5~"},  {"KEY_NPAGE", "\033[6~"},   {"KEY_DC", "\033[3~"},
    {"KEY_IC", "\033[2~"},     {"KEY_BACKSPACE", "\177"},  {"KEY_ENTER", "\033OM"},
    {"KEY_BTAB", "\033[Z"},    {"KEY_F1", "\033OP"},       {"KEY_F2", "\033OQ"},
    {"KEY_F3", "\033OR"},      {"KEY_F4", "\033OS"},       {"KEY_F5", "\033[15~"},
    {"KEY_F6", "\033[17~"},    {"KEY_F7", "\033[18~"},     {"KEY_F8", "\033[19~"},
    {"KEY_F9", "\033[20~"},    {"KEY_F10", "\033[21~"},    {"KEY_F11", "\033[23~"},
    {"KEY_F12", "\033[24~"},   {"ESC", "\033"},            {"ENTER", "\r"},
    {"TAB", "\t"},
};

} // namespace

// These two operators let a failed EXPECT_EQ on a colour or a position print readable values.
std::ostream &operator<<(std::ostream &os, const term_color &c) { return os << c.describe(); }
std::ostream &operator<<(std::ostream &os, const term_pos &p)
{
    return os << "(row " << p.row << ", col " << p.col << ")";
}

std::string term_color::describe() const
{
    char buf[48];
    switch (kind) {
    case default_color: return "default";
    case indexed: snprintf(buf, sizeof buf, "palette(%d)", index); return buf;
    case rgb: snprintf(buf, sizeof buf, "rgb(%d,%d,%d)", r, g, b); return buf;
    }
    // Reached only when `kind` holds a value outside the enumeration.
    return "?";
}

/* libvterm's callbacks, routed to the session they belong to. */
struct harness_callbacks {
    // Runs inside vterm_input_write, while pump is still reading. It only queues the reply;
    // flush_replies sends it once the read loop is over. `user` is the session pointer that start
    // registered.
    static void output(const char *s, size_t len, void *user)
    {
        static_cast<zorva_session *>(user)->replies_.append(s, len);
    }
    // Keeps the session's copy of the terminal modes up to date as libvterm parses the output, so
    // alt_screen(), title() and the like are as fresh as the last pump. Returning 1 tells libvterm
    // the property was accepted.
    static int settermprop(VTermProp prop, VTermValue *val, void *user)
    {
        auto *s = static_cast<zorva_session *>(user);
        switch (prop) {
        case VTERM_PROP_ALTSCREEN: s->alt_screen_ = val->boolean; break;
        case VTERM_PROP_CURSORVISIBLE: s->cursor_visible_ = val->boolean; break;
        case VTERM_PROP_MOUSE: s->mouse_mode_ = val->number; break;
        case VTERM_PROP_TITLE: s->title_ = val->string ? val->string : ""; break;
        default: break;
        }
        return 1;
    }
};

// Sets up the directories only; no terminal or process exists until start. If mkdtemp fails, root_
// stays empty, and the destructor takes that as nothing to remove.
zorva_session::zorva_session()
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorva-e2e-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "cannot make a temporary directory: " << strerror(errno);
        return;
    }
    root_ = buf.data();
    cwd_ = root_ + "/work";
    home_ = root_ + "/home";
    stderr_path_ = root_ + "/stderr";
    if (mkdir(cwd_.c_str(), 0755) != 0 || mkdir(home_.c_str(), 0755) != 0)
        ADD_FAILURE() << "cannot make the session directories: " << strerror(errno);
}

zorva_session::~zorva_session()
{
    // The report must come first: it needs the terminal and libvterm's screen, which are released
    // below. pump(0) picks up output that arrived after the last wait. HasFailure covers the whole
    // current test, so a session can print its screen for a failure it did not cause.
    if (pid_ > 0 && testing::Test::HasFailure()) {
        pump(0);
        fprintf(stderr, "---- screen at the end of the session ----\n%s", screen_dump().c_str());
        std::string err = stderr_text();
        if (!err.empty()) fprintf(stderr, "---- standard error ----\n%s\n", err.c_str());
    }
    // The blocking waitpid after SIGKILL leaves no zombie and makes sure the program is gone
    // before its directories are deleted.
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
        exited_ = true;
    }
    if (master_ >= 0) close(master_);
    if (vt_) vterm_free(vt_);
    if (root_.empty()) return;
    if (keep_)
        fprintf(stderr, "session directories kept in %s\n", root_.c_str());
    else
        remove_tree(root_);
}

/* ---- files ----------------------------------------------------------- */

std::string zorva_session::path(std::string_view name) const
{
    // An absolute name is used unchanged, which lets the file helpers reach the home directory or
    // anything else outside the working directory.
    if (!name.empty() && name[0] == '/') return std::string(name);
    return cwd_ + "/" + std::string(name);
}

bool zorva_session::write_file(std::string_view name, std::string_view bytes)
{
    std::string p = path(name);
    make_parents(p);
    FILE *f = fopen(p.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is called first so the file is closed even after a short write, and its result counts
    // because buffered bytes may reach the disk only then.
    return fclose(f) == 0 && ok;
}

std::string zorva_session::read_file(std::string_view name, bool *ok) const
{
    std::string out;
    FILE *f = fopen(path(name).c_str(), "rb");
    // A missing file and an empty one both return "", so `ok` is the way to tell them apart.
    if (ok) *ok = f != nullptr;
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

bool zorva_session::file_exists(std::string_view name) const
{
    struct stat st;
    // lstat looks at the name itself, so a symbolic link with no target still counts as existing.
    return lstat(path(name).c_str(), &st) == 0;
}

void zorva_session::keep() { keep_ = true; }

std::string zorva_session::stderr_text() const
{
    // The file sits beside the working directory, not in it, so it never shows up in a listing of
    // the program's folder. Before start it does not exist and the text is empty.
    FILE *f = fopen(stderr_path_.c_str(), "rb");
    if (!f) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

/* ---- the program ----------------------------------------------------- */

void zorva_session::start(const std::vector<std::string> &args, const launch_options &opt)
{
    // pid_ keeps its value after the program ends, so a session runs one program in its life; a
    // second run needs a new session.
    if (pid_ > 0) {
        ADD_FAILURE() << "session already started";
        return;
    }
    rows_ = opt.rows;
    cols_ = opt.cols;

    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, harness_callbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    // Static because libvterm keeps the pointer and uses it long after start has returned.
    static const VTermScreenCallbacks screen_callbacks = {
        nullptr, nullptr, nullptr, harness_callbacks::settermprop, nullptr, nullptr, nullptr, nullptr,
    };
    vterm_screen_set_callbacks(screen_, &screen_callbacks, this);
    // Without this, libvterm's screen layer keeps no separate alternate buffer, and a full-screen
    // program's switch to it would not be tracked.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    /* A small, fixed environment, so the host's terminal, clipboard and
     * locale settings cannot change what the program does. */
    std::vector<std::pair<std::string, std::string>> env;
    // Replaces an existing name instead of adding a second entry, so each name occurs once. Later
    // calls win: opt.env is applied after the defaults, and unset_env after both.
    auto set = [&env](const std::string &k, const std::string &v) {
        for (auto &e : env)
            if (e.first == k) {
                e.second = v;
                return;
            }
        env.emplace_back(k, v);
    };
    const char *path_env = getenv("PATH");
    set("PATH", path_env ? path_env : "/usr/local/bin:/usr/bin:/bin");
    set("HOME", home_);
    set("TERM", "xterm-256color");
    set("LANG", "C.UTF-8");
    set("LC_ALL", "C.UTF-8");
    if (const char *tz = getenv("TZ")) set("TZ", tz);
    /* A sanitizer report ends the program with a status of its own, so it
     * is never mistaken for the editor's own status 1. */
    const char *asan = getenv("ASAN_OPTIONS");
    set("ASAN_OPTIONS", asan ? asan : "exitcode=86");
    const char *ubsan = getenv("UBSAN_OPTIONS");
    set("UBSAN_OPTIONS", ubsan ? ubsan : "print_stacktrace=1:exitcode=86");
    if (const char *lsan = getenv("LSAN_OPTIONS")) set("LSAN_OPTIONS", lsan);
    for (const auto &e : opt.env) set(e.first, e.second);
    // Erasing moves the next entry into slot i, so i steps back to look at that slot again. At i =
    // 0 the unsigned index wraps round and the loop's i++ brings it back to 0.
    for (const auto &name : opt.unset_env)
        for (size_t i = 0; i < env.size(); i++)
            if (env[i].first == name) env.erase(env.begin() + (long)i--);

    /* Everything the child needs is built before the fork. */
    std::vector<std::string> env_strings;
    for (const auto &e : env) env_strings.push_back(e.first + "=" + e.second);
    std::vector<char *> envp;
    // envp, like argv below, holds pointers into the strings of the vector before it, so that
    // vector must not change between here and execve.
    for (auto &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = opt.program;
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const char *redirects[2] = {opt.stdin_file.empty() ? nullptr : opt.stdin_file.c_str(),
                                opt.stdout_file.empty() ? nullptr : opt.stdout_file.c_str()};

    // The size is given to forkpty so that the program's first size query already gets it, with no
    // resize needed.
    struct winsize ws {};
    ws.ws_row = (unsigned short)rows_;
    ws.ws_col = (unsigned short)cols_;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed: " << strerror(errno);
        return;
    }
    if (pid == 0) {
        int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // dup2 puts the file in place of the terminal on descriptor 2, so messages do not mix into
        // the screen. If open already returned 2, there is nothing to copy and closing it would
        // lose it.
        if (err >= 0 && err != 2) {
            dup2(err, 2);
            close(err);
        }
        // Done before the redirections are opened, which is what makes relative stdin_file and
        // stdout_file names start at the working directory. Status 126 marks a failed set-up step
        // in the child, 127 a failed execve.
        if (chdir(cwd_.c_str()) != 0) _exit(126);
        /* The terminal stays open on a spare descriptor, as it does in a
         * shell: with no holder left, reads on the master fail and the
         * session would close it under the program. */
        if (redirects[0] || redirects[1]) dup2(0, 9);
        for (int fd = 0; fd < 2; fd++) {
            const char *name = redirects[fd];
            if (!name) continue;
            int f = open(name, fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (f < 0 || dup2(f, fd) < 0) _exit(126);
            close(f);
        }
        // The limits are set before the user changes, since raising a hard limit needs privileges
        // that setuid gives up. The redirected files above are likewise opened with the test's own
        // rights.
        if (opt.address_space_limit) {
            struct rlimit lim = {opt.address_space_limit, opt.address_space_limit};
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
        }
        if (opt.open_files_limit) {
            struct rlimit lim = {opt.open_files_limit, opt.open_files_limit};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
        }
        // Groups go first and the user last: once setuid has dropped root, setgroups and setgid
        // would be refused.
        if (opt.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid((gid_t)opt.gid) != 0)) _exit(126);
        if (opt.uid >= 0 && setuid((uid_t)opt.uid) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. The text goes to descriptor 2 and so turns up in
        // stderr_text(). write and _exit are used because exit would also flush stdio buffers
        // copied from the test process and print their contents twice.
        const char msg[] = "harness: cannot execute the program\n";
        if (write(2, msg, sizeof msg - 1) < 0) _exit(127);
        _exit(127);
    }
    pid_ = pid;
    master_ = master;
    // pump reads until EAGAIN, and write_all learns from EAGAIN that the input buffer is full; on
    // a blocking descriptor both could hang the test.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

// Collects the program's exit status, waiting up to wait_ms; 0 means a single check. True means
// there is no running program, which includes one that was never started. The status can be
// fetched from the kernel just once, so exited_ and status_ remember it for later calls.
bool zorva_session::reap(int wait_ms)
{
    if (pid_ <= 0) return true;
    if (exited_) return true;
    auto t0 = steady::now();
    for (;;) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // A program that calls exit(3) gives 3; one killed by SIGKILL (9) gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
            // Output written just before the end may still sit in the terminal's buffer, so it is
            // read now and the screen is final when the caller looks at it.
            while (pump(0)) {
            }
            return true;
        }
        // The wait goes in slices of at most 10 ms because neither poll below is woken by the
        // program's exit; waitpid has to be asked again each time.
        long left = wait_ms - elapsed_ms(t0);
        if (left <= 0) return false;
        /* Keep reading while waiting, so a program that is writing its last
         * screen is never blocked on a full terminal buffer. */
        if (master_ >= 0)
            pump((int)std::min(left, 10L));
        else
            poll(nullptr, 0, (int)std::min(left, 10L));
    }
}

// Not a pure query: when the program has just ended, this also collects its status and reads its
// last output.
bool zorva_session::running() { return pid_ > 0 && !reap(0); }

int zorva_session::wait_exit(int timeout)
{
    // -1 also stands for a program that was never started. After the end, further calls return the
    // same status at once.
    if (pid_ <= 0) return -1;
    if (!reap(deadline(timeout))) return -1;
    return status_;
}

void zorva_session::send_signal(int sig)
{
    // Once the status has been collected, the kernel may give the process number to another
    // process, so no signal is sent after that.
    if (pid_ > 0 && !exited_) kill(pid_, sig);
}

void zorva_session::close_pty()
{
    if (master_ >= 0) close(master_);
    // With -1 here, pump and the sending methods do nothing, while reap and wait_until go on with
    // plain sleeps.
    master_ = -1;
}

void zorva_session::resize(int rows, int cols)
{
    // cell() checks its bounds against rows_ and cols_, so they must change together with
    // libvterm's own size.
    rows_ = rows;
    cols_ = cols;
    if (vt_) vterm_set_size(vt_, rows, cols);
    if (master_ < 0) return;
    struct winsize ws {};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)cols;
    ioctl(master_, TIOCSWINSZ, &ws);
}

/* ---- input ------------------------------------------------------------ */

void zorva_session::write_all(std::string_view bytes)
{
    // A write may take just part of the bytes, so `done` tracks how far it got. The time limit
    // covers the whole call and does not start again when some bytes go through.
    size_t done = 0;
    auto t0 = steady::now();
    while (done < bytes.size() && master_ >= 0) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return; /* the program has gone */
        if (elapsed_ms(t0) > timeout_ms) {
            ADD_FAILURE() << "the program stopped reading its input";
            return;
        }
        /* The input buffer is full: let the program write, so it can read. */
        pump(10);
    }
}

void zorva_session::flush_replies()
{
    while (!replies_.empty() && master_ >= 0) {
        ssize_t n = write(master_, replies_.data(), replies_.size());
        // What could not be written stays in replies_ and is tried again at the next pump. This
        // does not go through write_all, because write_all calls pump and pump calls this method.
        if (n <= 0) return;
        replies_.erase(0, (size_t)n);
    }
}

void zorva_session::send(std::string_view bytes) { write_all(bytes); }

std::string zorva_session::key_bytes(std::string_view name)
{
    for (const auto &k : key_table)
        if (name == k.name) return k.bytes;
    char letter = 0;
    if (name.size() == 6 && name.substr(0, 5) == "Ctrl+") letter = name[5];
    if (name.size() == 2 && name[0] == '^') letter = name[1];
    // A control key is the letter with its upper bits cleared: "Ctrl+s" becomes 'S' (0x53), and
    // 0x53 & 0x1f is 0x13. The range '@' to '_' also allows "^[" (0x1B) and "^@" (0x00). If
    // neither form matched, letter is still 0 and falls through to the failure.
    if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
    if (letter >= '@' && letter <= '_') return std::string(1, (char)(letter & 0x1f));
    ADD_FAILURE() << "unknown key name '" << name << "'";
    return "";
}

void zorva_session::send_key(std::string_view name, int times)
{
    // Looked up once, so an unknown name records one failure whatever `times` is, and then sends
    // nothing.
    std::string bytes = key_bytes(name);
    for (int i = 0; i < times; i++) send(bytes);
}

void zorva_session::send_ctrl(char letter)
{
    send_key(std::string("^") + letter);
}

void zorva_session::send_mouse(int code, int row, int col, bool press)
{
    char buf[48];
    // The report puts the column before the row and counts from 1: mouse_press(3, 10) sends code
    // 0, column 11, row 4 and a final 'M'. A release differs only in the final 'm'.
    snprintf(buf, sizeof buf, "\033[<%d;%d;%d%c", code, col + 1, row + 1, press ? 'M' : 'm');
    send(buf);
}

// Buttons 1, 2 and 3 are codes 0, 1 and 2 in the protocol. A drag adds the motion flag 32 to code
// 0, and the wheel has codes 64 and 65, sent as presses without a release.
void zorva_session::mouse_press(int row, int col, int button) { send_mouse(button - 1, row, col, true); }
void zorva_session::mouse_release(int row, int col, int button) { send_mouse(button - 1, row, col, false); }
void zorva_session::mouse_drag(int row, int col) { send_mouse(32, row, col, true); }
void zorva_session::wheel_up(int row, int col) { send_mouse(64, row, col, true); }
void zorva_session::wheel_down(int row, int col) { send_mouse(65, row, col, true); }

/* ---- waiting ---------------------------------------------------------- */

bool zorva_session::pump(int wait_ms)
{
    if (master_ < 0) return false;
    struct pollfd p = {master_, POLLIN, 0};
    // A timeout and an interrupted poll both count as nothing read; callers loop and try again. A
    // hang-up does wake poll, so the read below gets to see it.
    if (poll(&p, 1, wait_ms) <= 0) return false;
    bool got = false;
    char buf[65536];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            got = true;
            raw_.append(buf, (size_t)n);
            // Parsing calls the callbacks above, which update the modes and may queue replies;
            // that is why flush_replies runs after the loop.
            vterm_input_write(vt_, buf, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        /* End of file or EIO: no process holds the terminal any more. */
        close(master_);
        master_ = -1;
        break;
    }
    flush_replies();
    return got;
}

testing::AssertionResult zorva_session::wait_until(const std::function<bool()> &cond, int timeout)
{
    int limit = deadline(timeout);
    auto t0 = steady::now();
    for (;;) {
        // Reads whatever is waiting before the condition is tested, so `cond` sees the newest
        // screen. It is tested at least once, even with a timeout of 0.
        while (pump(0)) {
        }
        if (cond()) return testing::AssertionSuccess();
        // A closed terminal alone does not end the wait, since after close_pty the program may
        // still be saving or shutting down. running() collects the exit status, so status_ is set
        // by the time the message uses it.
        if (master_ < 0 && (pid_ <= 0 || !running()))
            return testing::AssertionFailure() << "the program has ended (status " << status_
                                               << ") and the condition does not hold\n"
                                               << screen_dump();
        long left = limit - elapsed_ms(t0);
        if (left <= 0)
            return testing::AssertionFailure() << "condition not met within " << limit << " ms\n"
                                               << screen_dump();
        // Output ends the pump early, while the 50 ms cap makes sure a condition that does not
        // depend on the screen, such as a file appearing, is tested again. With no terminal
        // nothing can wake the sleep, so its steps are shorter.
        if (master_ >= 0)
            pump((int)std::min(left, 50L));
        else
            poll(nullptr, 0, (int)std::min(left, 10L));
    }
}

testing::AssertionResult zorva_session::wait_for_text(int row, std::string_view text, int timeout)
{
    // The lambda reads the screen afresh on each round. The text has to fit within one row, as
    // neither search joins rows.
    auto r = wait_until(
        [&] { return row < 0 ? screen_contains(text) : row_text(row).find(text) != std::string::npos; }, timeout);
    if (!r) return testing::AssertionFailure() << "expected \"" << text << "\" in row " << row << ": " << r.message();
    return r;
}

testing::AssertionResult zorva_session::wait_for_row(int row, std::string_view text, int timeout)
{
    // row_text drops trailing blanks, so a `text` that itself ends in a blank never matches.
    auto r = wait_until([&] { return row_text(row) == text; }, timeout);
    if (!r) return testing::AssertionFailure() << "expected row " << row << " to read \"" << text << "\": " << r.message();
    return r;
}

testing::AssertionResult zorva_session::wait_for_cursor(int row, int col, int timeout)
{
    auto r = wait_until([&] { return cursor() == term_pos{row, col}; }, timeout);
    if (!r)
        return testing::AssertionFailure() << "expected the cursor at " << term_pos{row, col} << ", it is at "
                                            << cursor() << ": " << r.message();
    return r;
}

/* ---- the screen ------------------------------------------------------- */

term_cell zorva_session::cell(int row, int col) const
{
    term_cell out;
    // A position outside the screen, or a session not started, gives a default blank cell, so
    // callers need no bounds check.
    if (!screen_ || row < 0 || row >= rows_ || col < 0 || col >= cols_) return out;
    VTermScreenCell c;
    VTermPos pos = {row, col};
    if (!vterm_screen_get_cell(screen_, pos, &c)) return out;
    if (c.chars[0] == (uint32_t)-1) {
        out.ch = 0; /* right half of a wide character */
        out.width = 0;
    } else {
        // Only the first code point of the cell is kept; combining marks stored after it are not
        // reported.
        out.ch = c.chars[0] ? (char32_t)c.chars[0] : U' ';
        out.width = c.width;
    }
    out.bold = c.attrs.bold;
    out.reverse = c.attrs.reverse;
    out.underline = c.attrs.underline != 0;
    out.italic = c.attrs.italic;
    out.fg = convert_color(c.fg, true);
    out.bg = convert_color(c.bg, false);
    return out;
}

int zorva_session::color_index(const term_color &c)
{
    switch (c.kind) {
    case term_color::default_color: return -1;
    case term_color::indexed: return c.index;
    case term_color::rgb: return -2;
    }
    return -2;
}

std::string zorva_session::cells_text(int row, int col, int n) const
{
    std::string out;
    for (int c = col; c < col + n && c < cols_; c++) {
        term_cell x = cell(row, c);
        // The right half of a wide character adds nothing, so the text can have fewer characters
        // than `n`. A range that starts on such a half leaves that character out.
        if (x.width == 0) continue;
        append_utf8(out, x.ch);
    }
    return out;
}

std::string zorva_session::row_text(int row) const
{
    std::string s = cells_text(row, 0, cols_);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Searches row by row, top to bottom, and compares code points rather than bytes, so an index in
// `line` is a character count. `at` turns that index back into a column: with a wide character in
// column 0 and "x" after it, "x" has index 1 but at[1] is 2.
term_pos zorva_session::find_text(std::string_view text) const
{
    std::u32string needle = decode_utf8(text);
    // An empty text is found at the top left, so screen_contains("") is true.
    if (needle.empty()) return {0, 0};
    for (int r = 0; r < rows_; r++) {
        std::u32string line;
        std::vector<int> at;
        for (int c = 0; c < cols_; c++) {
            term_cell x = cell(r, c);
            if (x.width == 0) continue;
            line += x.ch;
            at.push_back(c);
        }
        size_t i = line.find(needle);
        if (i != std::u32string::npos) return {r, at[i]};
    }
    return {-1, -1};
}

bool zorva_session::screen_contains(std::string_view text) const { return find_text(text).row >= 0; }

term_pos zorva_session::cursor() const
{
    // libvterm exists only after start; until then the position matches no real cell.
    if (!vt_) return {-1, -1};
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.row, p.col};
}

std::string zorva_session::screen_dump() const
{
    std::string out;
    char head[96];
    term_pos c = cursor();
    snprintf(head, sizeof head, "screen %dx%d, cursor (%d,%d), alt screen %s\n", rows_, cols_, c.row, c.col,
             alt_screen_ ? "on" : "off");
    out += head;
    for (int r = 0; r < rows_; r++) {
        char num[16];
        snprintf(num, sizeof num, "%2d|", r);
        out += num;
        // Blanks are kept up to the closing bar, so trailing spaces can be seen in a failure
        // message, which row_text would hide.
        out += cells_text(r, 0, cols_);
        out += "|\n";
    }
    return out;
}

std::set<std::string> folder_names(const std::string &dir)
{
    // A set is sorted and readdir's order is not, so tests can compare the result directly with a
    // list of expected names.
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}
