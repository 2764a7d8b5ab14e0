/*
 * render_bench.cpp - the cost of drawing: refresh_screen on a real curses
 * screen (its output goes to /dev/null, so curses' own update of the
 * terminal is counted too) of 24x80 and 60x200 cells, over coloured C text
 * with tabs and UTF-8 (accents, CJK, an emoji, a combining mark, a
 * bidirectional control) mixed in.
 *
 * BM_refresh_page: every row changes (the view jumps between two pages).
 * BM_refresh_still: nothing changed since the last draw.
 * BM_keystroke_redraw: one typed character and the redraw that follows.
 * BM_refresh_far_right: a 1 MB line scrolled to its end, drawn with the
 * cursor on it.
 * BM_type_line_start: a character typed at the start of a line of 100
 * bytes or of 10 MiB, and the redraw that follows: the same cost on both
 * once the long line is held in pieces.
 * BM_type_line_end: the same at the end of a line of 10 MiB or 200 MiB,
 * coloured (1) or not (0): the cursor's column, the walk to the left edge
 * of the view and the highlighter all have the whole line before it.
 */
#include "document.h"
#include "utf8.h"
#include "zalloc.h"
#include "zorva.h"

#include <benchmark/benchmark.h>
#include <curses.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

FILE *null_out;
FILE *null_in;
SCREEN *screen;

/* A curses screen of rows x cols writing to /dev/null, with the editor's
 * colours, the geometry set from it and a C document of n lines. */
bool start_screen(int rows, int cols)
{
    if (!null_out) {
        setlocale(LC_ALL, "C.UTF-8");
        utf8_init();
        static char home[] = "/tmp/zorva-render-bench-XXXXXX";
        if (!mkdtemp(home))
            return false;
        setenv("HOME", home, 1);
        setenv("TERM", "xterm-256color", 1);
        null_out = fopen("/dev/null", "w");
        null_in = fopen("/dev/null", "r");
        if (!null_out || !null_in)
            return false;
    }
    if (screen) {
        endwin();
        delscreen(screen);
    }
    screen = newterm("xterm-256color", null_out, null_in);
    if (!screen)
        return false;
    set_term(screen);
    resizeterm(rows, cols);
    init_colors();
    ed.text_rows = rows - 2;
    ed.screen_cols = cols;
    return true;
}

void load_c_document(int n)
{
    undo_clear();
    doc_free_all();
    static const char *const shapes[] = {
        "/* caf\xC3\xA9 na\xC3\xAFve: \xE4\xB8\xAD\xE6\x96\x87 comment number %d, with a tail of words that runs on */",
        "\tint value_%d = compute(%d, \"text \xF0\x9F\x98\x80 in a string\") + 0x1f;",
        "\tif (count > %d && flags & MASK) { return total * 3.25 - offset; } // e\xCC\x81t\xC3\xA9",
        "#include <header_%d.h>\t\t/* \xE2\x80\xAE reordered? no */",
        "\t\tfor (size_t i = 0; i < %d; i++) buffer[i] = (char)'a' + i %% 26; /* \xE3\x81\x82\xE3\x81\x84\xE3\x81\x86 */",
        "static const char *name_%d = \"\xC3\xA5\xC3\xA4\xC3\xB6 \xC3\xBC\xC3\x9F \xCE\xB1\xCE\xB2\xCE\xB3 and a long string that reaches past eighty columns on its own\";",
    };
    char buf[512];
    for (int i = 0; i < n; i++) {
        int len = snprintf(buf, sizeof buf, shapes[i % 6], i, i % 97);
        if (doc_insert_line(i, buf, static_cast<uint64_t>(len)) != DOC_OK) {
            fprintf(stderr, "out of memory building the document\n");
            return;
        }
    }
    zfree(ed.filename);
    ed.filename = zstrdup("bench.c");
    select_syntax_for_file();
    for (int i = 0; i < ed.line_count; i++)
        update_line_highlight(i);
    ed.cursor_line = ed.cursor_col = 0;
    ed.row_offset = ed.col_offset = 0;
    ed.show_line_numbers = true;
    ed.selecting = false;
    ed.dirty = 0;
}

void BM_refresh_page(benchmark::State &state)
{
    if (!start_screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))) {
        state.SkipWithError("no curses screen");
        return;
    }
    load_c_document(5000);
    long k = 0;
    for (auto _ : state) {
        ed.cursor_line = (k++ & 1) ? 0 : 1000;
        refresh_screen();
    }
}
BENCHMARK(BM_refresh_page)->Args({24, 80})->Args({60, 200})->Unit(benchmark::kMicrosecond);

void BM_refresh_still(benchmark::State &state)
{
    if (!start_screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))) {
        state.SkipWithError("no curses screen");
        return;
    }
    load_c_document(5000);
    ed.cursor_line = 2000;
    for (auto _ : state)
        refresh_screen();
}
BENCHMARK(BM_refresh_still)->Args({24, 80})->Args({60, 200})->Unit(benchmark::kMicrosecond);

void BM_keystroke_redraw(benchmark::State &state)
{
    if (!start_screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))) {
        state.SkipWithError("no curses screen");
        return;
    }
    load_c_document(5000);
    ed.cursor_line = 2001;
    ed.cursor_col = 1;
    refresh_screen();
    long k = 0;
    for (auto _ : state) {
        /* Type on one line until it is long, then start again on the next. */
        if (++k % 100 == 0) {
            ed.cursor_line = 2001 + static_cast<int>((k / 100) % 40);
            ed.cursor_col = 1;
        }
        insert_char('x');
        refresh_screen();
    }
    undo_clear();
}
BENCHMARK(BM_keystroke_redraw)->Args({24, 80})->Args({60, 200})->Unit(benchmark::kMicrosecond);

/* A 24x80 screen over a C document whose line 50 is `length` bytes of
 * tabs, code and UTF-8, the cursor on it; empty when there is no screen. */
std::string long_line_document(benchmark::State &state, int64_t length)
{
    if (!start_screen(24, 80)) {
        state.SkipWithError("no curses screen");
        return std::string();
    }
    load_c_document(100);
    std::string line;
    while (line.size() < static_cast<size_t>(length))
        line += "\tx = caf\xC3\xA9(\xE4\xB8\xAD, 42); ";
    doc_insert_line(50, line.data(), line.size());
    update_line_highlight(50);
    ed.cursor_line = 50;
    return line;
}

void BM_refresh_far_right(benchmark::State &state)
{
    std::string line = long_line_document(state, state.range(0));
    if (line.empty())
        return;
    ed.cursor_col = static_cast<int>(utf8_floor(line.data(), line.size(), line.size() - 10));
    long k = 0;
    for (auto _ : state) {
        /* The cursor steps back and forth at the far end of the line. */
        ed.cursor_col += (k++ & 1) ? 1 : -1;
        ed.cursor_col = static_cast<int>(utf8_floor(line.data(), line.size(), static_cast<size_t>(ed.cursor_col)));
        refresh_screen();
    }
}
BENCHMARK(BM_refresh_far_right)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_type_line_start(benchmark::State &state)
{
    std::string line = long_line_document(state, state.range(0));
    if (line.empty())
        return;
    ed.cursor_col = 0;
    refresh_screen();
    for (auto _ : state) {
        insert_char('x');
        ed.cursor_col = 0;
        refresh_screen();
    }
    undo_clear();
}
BENCHMARK(BM_type_line_start)->Arg(100)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

void BM_type_line_end(benchmark::State &state)
{
    if (!start_screen(24, 80)) {
        state.SkipWithError("no curses screen");
        return;
    }
    load_c_document(100);
    if (!state.range(1))
        ed.syntax = nullptr;
    const std::string unit = "\tx = caf\xC3\xA9(\xE4\xB8\xAD, 42); ";
    const size_t size = static_cast<size_t>(state.range(0));
    char *line = static_cast<char *>(malloc(size + unit.size()));
    if (!line) {
        state.SkipWithError("no memory for the line");
        return;
    }
    size_t n = 0;
    while (n < size) {
        memcpy(line + n, unit.data(), unit.size());
        n += unit.size();
    }
    doc_insert_line(50, line, n);
    free(line);
    update_line_highlight(50);
    ed.cursor_line = 50;
    ed.cursor_col = static_cast<int>(n);
    refresh_screen();
    for (auto _ : state) {
        insert_char('x');
        refresh_screen();
    }
    undo_clear();
}
BENCHMARK(BM_type_line_end)
    ->Args({10 << 20, 0})
    ->Args({10 << 20, 1})
    ->Args({200 << 20, 0})
    ->Args({200 << 20, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
