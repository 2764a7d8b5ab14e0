/*
 * long_line_bench.cpp - columns far along one 100 MiB line of C-like text
 * with tabs: opening the file, End the first time after the open, a click
 * far right, and scrolling sideways by 8 columns at the line's end (the
 * walk the drawing does to the left edge). The file is generated under
 * /tmp on first use and removed at the end; nothing is committed. The
 * screen is not drawn.
 */
#include "document.h"
#include "line_reader.h"
#include "zorva.h"

#include <benchmark/benchmark.h>
#include <curses.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const uint64_t MiB = 1 << 20;
const char *const sample = "/tmp/zorva-long-line-bench-100m.c";

/* One line of about `bytes` bytes of indented C-like text. */
bool make_sample(uint64_t bytes)
{
    if (access(sample, R_OK) == 0)
        return true;
    FILE *f = fopen(sample, "w");
    if (!f)
        return false;
    static const char *const parts[] = {
        "\tint value = 42; ", "/* a comment */ ", "\t\tprintf(\"%d\\n\", value); ", "if (x > 7) return x; ",
        "#define NAME 1 ", "\tstatic char buf[64]; ",
    };
    uint64_t written = 0;
    for (uint64_t i = 0; written < bytes; i++) {
        const std::string part = parts[i % 6];
        fwrite(part.data(), 1, part.size(), f);
        written += part.size();
    }
    fputc('\n', f);
    return fclose(f) == 0;
}

double cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

/* Opens the sample as the editor does, and says how long it took. */
void open_sample()
{
    free_editor();
    ed = editor_state{};
    ed.text_rows = 22;
    ed.screen_cols = 80;
    ed.search_last_line = ed.search_last_col = -1;
    auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_ms();
    open_file(sample);
    auto t1 = std::chrono::steady_clock::now();
    fprintf(stderr, "open of the 100 MiB line: %.1f ms, %.1f ms of CPU\n",
            std::chrono::duration<double, std::milli>(t1 - t0).count(), cpu_ms() - cpu0);
}

/* End the first time after the file opened: the cursor's column at the
 * line's end and the view scrolled to it. */
void BM_end_first_time(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        open_sample();
        state.ResumeTiming();
        move_cursor(KEY_END);
        scroll_to_cursor();
        benchmark::DoNotOptimize(ed.col_offset);
    }
}
BENCHMARK(BM_end_first_time)->Unit(benchmark::kMillisecond)->Iterations(3);

/* A click on the last text column, with the view at the line's end. */
void BM_click_far_right(benchmark::State &state)
{
    open_sample();
    move_cursor(KEY_END);
    scroll_to_cursor();
    for (auto _ : state) {
        int line, col;
        screen_to_document(ed.screen_cols - 1, 0, &line, &col);
        benchmark::DoNotOptimize(col);
    }
}
BENCHMARK(BM_click_far_right)->Unit(benchmark::kMicrosecond);

/* Scrolling 8 columns left and back at the line's end: the walk to the
 * left edge that drawing the row starts with. */
void BM_scroll_sideways(benchmark::State &state)
{
    open_sample();
    move_cursor(KEY_END);
    scroll_to_cursor();
    const int end_offset = ed.col_offset;
    int step = 0;
    for (auto _ : state) {
        ed.col_offset = end_offset - 8 * (step++ % 64);
        line_walk w;
        walk_open(&w, 0, 0);
        long x = 0;
        walk_columns(&w, &x, UINT64_MAX, ed.col_offset);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_scroll_sideways)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (!make_sample(100 * MiB)) {
        fprintf(stderr, "cannot write %s\n", sample);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    free_editor();
    unlink(sample);
    return 0;
}
