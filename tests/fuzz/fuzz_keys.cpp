/*
 * fuzz_keys.cpp - the whole editor driven by random keys and mouse events.
 *
 * Curses runs on a pseudo-terminal inside this process; each event is
 * written into the terminal as xterm sends it (keys in keypad mode, mouse
 * as SGR reports) and handed to process_key, exactly as the main loop does.
 * After every event the editor invariants must hold (tests/unit/
 * invariants.h); the sanitizers catch the rest.
 *
 * Input layout: byte 0 picks the language (by the file's ending) and
 * whether the document has a name; byte 1 the length n of the document;
 * the next n bytes are the file it is loaded from (any bytes); the rest is
 * a sequence of events, each of one or more bytes (see next_event).
 *
 * An event byte of 248 or more does not type anything: it arms a failing
 * allocation (the 1st to 24th allocating call, from the byte after it) for
 * the next event only, so out-of-memory paths run from random states of
 * the editor, not just from the fixed ones of the unit tests.
 *
 * The terminal is in a UTF-8 locale. Besides single keys, events type
 * UTF-8 characters byte by byte (wide, combining, bidirectional controls,
 * C1 controls, broken sequences) and send bracketed pastes of random bytes
 * and such characters.
 *
 * Every event is followed by a lone ESC in the terminal, so a prompt the
 * event opened always ends; whatever the editor did not read is thrown
 * away before the next event. Quit keys are only sent while the document
 * has unsaved changes, where they ask for confirmation, and never twice in
 * a row: the editor must stay in this process. Prompt answers use a small
 * alphabet without '/', so a Save-as writes only inside the sandbox
 * directory the target runs in.
 */
#include "../unit/invariants.h"
#include "../unit/pty_screen.h"

#include "document.h"
#include "utf8.h"
#include "zalloc.h"
#include "zorva.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

pty_screen term;
std::string sandbox;
int origin_dir = -1; /* the working directory the run started in */
long pending_fail_at; /* armed by a failure event for the next event */

const int screen_rows = 12, screen_cols = 64;

/* Keys with fixed bytes, as xterm sends them in keypad mode. */
const char *const special_keys[] = {
    "\033OA", "\033OB", "\033OC", "\033OD", /* arrows */
    "\033OH", "\033OF", "\033[1~", "\033[4~", /* Home, End */
    "\033[5~", "\033[6~",                     /* Page Up, Page Down */
    "\033[3~", "\177", "\b",                  /* Delete, Backspace, 8 */
    "\033OM", "\033OP", "\033[2~", "\033[15~", /* keypad Enter, F1, Insert, F5 */
    "\t", "\r", "\n", "\033",
    "\001", "\013", "\016", "\023", "\024", "\026", "\032", /* ^A ^K ^N ^S ^T ^V ^Z */
    "\006", "\027",                                         /* ^F ^W */
    "\002", "\005", "\020", "\030", "\034", "\037",         /* unbound controls */
    "\310", "\377",                                         /* bytes above 127 */
};
const int special_count = sizeof special_keys / sizeof *special_keys;

/* Characters as their UTF-8 bytes, and bytes that break sequences. */
const char *const utf8_pieces[] = {
    "\xC3\xA9",         /* é */
    "\xE4\xB8\xAD",     /* a wide CJK character */
    "\xF0\x9F\x98\x80", /* a wide emoji */
    "\xCC\x81",         /* a combining acute accent */
    "\xE2\x80\xAE",     /* right-to-left override */
    "\xE2\x81\xA6",     /* left-to-right isolate */
    "\xC2\x85",         /* a C1 control */
    "\xE2\x80\x8D",     /* zero-width joiner */
    "\xED\xA0\x80",     /* an encoded surrogate */
    "\xC0\xAF",         /* an overlong form */
    "\xC3",             /* a lead byte alone */
    "\xA9",             /* a continuation byte alone */
    "\xF0\x9F\x98",     /* a cut 4-byte sequence */
};
const int utf8_piece_count = sizeof utf8_pieces / sizeof *utf8_pieces;

const char answer_alphabet[] = "abcsh.xj \xC3\xA9\xCC\x81\xE4\xB8\xAD";

const char *const languages[] = {"", ".c", ".h", ".cpp", ".sh", ".js", ".html", ".css", ".xml"};
const int language_count = sizeof languages / sizeof *languages;

bool is_quit(unsigned char b)
{
    return b == 3 || b == 17;
}

/* Removes everything inside `dir` (not `dir` itself). */
void empty_dir(int dirfd)
{
    DIR *d = fdopendir(dirfd);
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (sub >= 0) {
            empty_dir(sub); /* closes sub */
            unlinkat(dirfd, e->d_name, AT_REMOVEDIR);
        } else {
            unlinkat(dirfd, e->d_name, 0);
        }
    }
    closedir(d);
}

void write_file(const char *name, const uint8_t *bytes, size_t n)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    if (n && write(fd, bytes, n) < 0) {
    }
    close(fd);
}

void remove_sandbox()
{
    int fd = open(sandbox.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0)
        empty_dir(fd); /* closes fd */
    rmdir(sandbox.c_str());
}

/* A fresh sandbox: the document's file and a small tree for the sidebar. */
void reset_sandbox(const std::string &doc_name, const uint8_t *doc, size_t n)
{
    empty_dir(open(".", O_RDONLY | O_DIRECTORY));
    mkdir("d", 0755);
    mkdir("d/e", 0755);
    write_file("d/a.c", reinterpret_cast<const uint8_t *>("int a; /* x\n"), 12);
    write_file("d/e/b.sh", reinterpret_cast<const uint8_t *>("echo b\n"), 7);
    write_file(doc_name.c_str(), doc, n);
}

void fresh_editor()
{
    free_editor();
    ed = editor_state{};
    ed.text_rows = screen_rows - 2;
    ed.screen_cols = screen_cols;
    ed.search_last_line = ed.search_last_col = -1;
}

void check(const char *when)
{
    std::string why = invariants::check();
    if (!why.empty()) {
        fprintf(stderr, "invariant broken %s: %s\n", when, why.c_str());
        abort();
    }
}

/* An SGR mouse report at (row, col), counted from 0. */
std::string mouse_report(int code, int row, int col, bool press)
{
    char buf[32];
    snprintf(buf, sizeof buf, "\033[<%d;%d;%d%c", code, col + 1, row + 1, press ? 'M' : 'm');
    return buf;
}

/*
 * Decodes the next event at data[*at], advancing *at. Returns the bytes to
 * type, or an empty string for an event that cannot be sent now.
 */
std::string next_event(const uint8_t *data, size_t size, size_t *at)
{
    auto take = [&]() -> uint8_t { return *at < size ? data[(*at)++] : 0; };
    uint8_t kind = take();
    if (kind >= 248) {
        pending_fail_at = 1 + take() % 24;
        return "";
    }
    switch (kind % 8) {
    case 0: /* a printable character */
        return std::string(1, static_cast<char>(' ' + take() % 95));
    case 1: /* a UTF-8 character or a broken sequence, byte by byte */
        return utf8_pieces[take() % utf8_piece_count];
    case 2: { /* a special or control key */
        const char *k = special_keys[take() % special_count];
        return k;
    }
    case 3: { /* a mouse event anywhere on the screen */
        uint8_t what = take();
        int row = take() % screen_rows;
        int col = take() % screen_cols;
        switch (what % 8) {
        case 0: return mouse_report(0, row, col, true);   /* left press */
        case 1: return mouse_report(0, row, col, false);  /* left release */
        case 2: return mouse_report(32, row, col, true);  /* drag with left held */
        case 3: return mouse_report(2, row, col, true);   /* right press */
        case 4: return mouse_report(2, row, col, false);  /* right release */
        case 5: return mouse_report(64, row, col, true);  /* wheel up */
        case 6: return mouse_report(65, row, col, true);  /* wheel down */
        default: return mouse_report(1, row, col, true);  /* middle press */
        }
    }
    case 4: { /* a prompt with its answer */
        static const char openers[] = {6, 23, 19}; /* ^F ^W ^S */
        uint8_t how = take();
        std::string s(1, openers[how % 3]);
        /* Mostly short answers; now and then one past the prompt's limit
         * of 127 characters. */
        int len = (how >> 2) % 8;
        if (len == 7)
            len = 7 + take();
        for (int i = 0; i < len; i++) {
            uint8_t c = take();
            if (c % 11 == 0)
                s += "\177"; /* Backspace inside the answer */
            else
                s += answer_alphabet[c % (sizeof answer_alphabet - 1)];
        }
        static const char *const endings[] = {"\r", "\n", "\033", "\003", "\021", "\033OA\r", "\t\r"};
        s += endings[(how >> 5) % 7];
        return s;
    }
    case 5: { /* quit, answered with another key */
        if (!ed.dirty)
            return "";
        uint8_t how = take();
        std::string s(1, how & 1 ? '\021' : '\003');
        const char *second = special_keys[(how >> 1) % special_count];
        if (!is_quit(static_cast<unsigned char>(second[0])))
            s += second;
        return s;
    }
    case 6: { /* Enter, or a bracketed paste */
        uint8_t how = take();
        if (how % 2 == 0)
            return "\r";
        std::string s = "\033[200~";
        int len = how / 2;
        for (int i = 0; i < len && *at < size; i++) {
            uint8_t c = take();
            if (c % 3 == 0)
                s += utf8_pieces[c / 3 % utf8_piece_count];
            else if (c == '~')
                s += '-'; /* the text must not end the paste early */
            else
                s += static_cast<char>(c);
        }
        return s + "\033[201~";
    }
    default:
        return "\177";
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/zorva-fuzz-keys-XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    sandbox = tmpl;
    /* Each input runs inside the sandbox and steps back out afterwards, so
     * that files libFuzzer writes by relative name (the logs of -jobs) stay
     * where it was started; the sandbox goes when the run ends. */
    origin_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (origin_dir < 0)
        abort();
    atexit(remove_sandbox);
    setenv("HOME", sandbox.c_str(), 1);
    unsetenv("USERPROFILE");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("TMUX");
    /* The locale decides how the editor reads characters, as at start-up. */
    if (!setlocale(LC_ALL, "C.UTF-8"))
        abort();
    utf8_init();
    if (!term.start(screen_rows, screen_cols))
        abort();
    term.mute_stdout(); /* the clipboard's OSC 52 */
    if (has_colors())
        init_colors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint8_t setup = data[0];
    size_t doc_len = data[1];
    if (2 + doc_len > size)
        doc_len = size - 2;
    const uint8_t *doc = data + 2;
    size_t at = 2 + doc_len;
    pending_fail_at = 0;

    std::string name = std::string("doc") + languages[setup % language_count];
    if (chdir(sandbox.c_str()) != 0)
        abort();
    reset_sandbox(name, doc, doc_len);
    fresh_editor();
    open_file(name.c_str());
    if (setup & 0x80) { /* an unnamed document: Ctrl+S asks for a name */
        zfree(ed.filename);
        ed.filename = nullptr;
        select_syntax_for_file();
    }
    ed.show_line_numbers = setup & 0x40;
    refresh_screen();
    term.drain();
    check("after loading");

    while (at < size) {
        std::string keys = next_event(data, size, &at);
        if (keys.empty())
            continue;
        if (is_quit(static_cast<unsigned char>(keys[0])) && !ed.dirty)
            continue; /* would end the process */
        keys += "\033";
        term.discard_input();
        if (!term.feed(keys))
            abort();
        zalloc_fail_at(pending_fail_at);
        pending_fail_at = 0;
        process_key();
        zalloc_fail_at(0);
        term.drain();
        check("after an event");
    }
    term.discard_input();
    free_editor();
    if (fchdir(origin_dir) != 0)
        abort();
    return 0;
}
