/*
 * file_io_bench.cpp - loading and saving a large file, and one full redraw
 * of a screen of text.
 *
 * The file is 200,000 lines of 100 bytes (about 20 MB), made once under
 * /tmp and removed at the end. The redraw runs against a curses screen on
 * /dev/null of 200 x 60 cells.
 */
#include "document.h"
#include "zalloc.h"
#include "zorva.h"

#include <benchmark/benchmark.h>
#include <curses.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const int file_lines = 200000;
std::string big_file;

bool make_big_file()
{
    char tmpl[] = "/tmp/zorva-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
        return false;
    big_file = tmpl;
    FILE *f = fdopen(fd, "w");
    std::string line(99, 'x');
    for (int i = 0; i < file_lines; i++) {
        line[i % 99] = '\t';
        fprintf(f, "%s\n", line.c_str());
        line[i % 99] = 'x';
    }
    return fclose(f) == 0;
}

void reset_editor()
{
    free_editor();
    ed = editor_state{};
    ed.text_rows = 58;
    ed.screen_cols = 200;
}

void BM_open_file(benchmark::State &state)
{
    for (auto _ : state) {
        reset_editor();
        open_file(big_file.c_str());
        benchmark::DoNotOptimize(ed.line_count);
    }
    state.SetBytesProcessed(state.iterations() * file_lines * 100);
    reset_editor();
}
BENCHMARK(BM_open_file)->Unit(benchmark::kMillisecond);

void BM_save_file(benchmark::State &state)
{
    reset_editor();
    open_file(big_file.c_str());
    for (auto _ : state) {
        save_file();
        benchmark::DoNotOptimize(ed.dirty);
    }
    state.SetBytesProcessed(state.iterations() * file_lines * 100);
    reset_editor();
}
BENCHMARK(BM_save_file)->Unit(benchmark::kMillisecond);

void BM_refresh_screen(benchmark::State &state)
{
    FILE *out = fopen("/dev/null", "w");
    FILE *in = fopen("/dev/null", "r");
    SCREEN *screen = newterm("xterm-256color", out, in);
    if (!screen) {
        state.SkipWithError("no curses screen");
        return;
    }
    resize_term(60, 200);
    reset_editor();
    open_file(big_file.c_str());
    ed.show_line_numbers = true;
    for (auto _ : state) {
        ed.row_offset = (ed.row_offset + 1) % 1000; /* every row changes */
        ed.cursor_line = ed.row_offset;
        refresh_screen();
    }
    reset_editor();
    endwin();
    delscreen(screen);
    fclose(out);
    fclose(in);
}
BENCHMARK(BM_refresh_screen)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (!make_big_file())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink(big_file.c_str());
    return 0;
}
