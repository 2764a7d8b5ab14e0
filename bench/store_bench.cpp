/*
 * store_bench.cpp - the line store on a 100 MiB C file (about 2.6 million
 * lines): opening it, a typed key, a snapshot, undo, ending the search
 * colouring, a search that finds nothing, saving, and freeing it all; the
 * same keys on 1 MiB for comparison. With ZORVA_BENCH_GIB=1 in the
 * environment it also opens and types into a 1 GiB file.
 *
 * The files are generated under /tmp on first use and removed at the end;
 * nothing is committed. Each figure times only its own step; the screen
 * is not drawn, but ending the search colouring includes colouring the
 * rows a redraw shows.
 */
#include "document.h"
#include "tools.h"
#include "zalloc.h"
#include "zorva.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const uint64_t MiB = 1 << 20;

/* A C-like file of about `bytes` bytes: declarations, comments, strings
 * and block comments, lines of 0 to about 80 bytes. */
std::string make_file(uint64_t bytes)
{
    std::string name = "/tmp/zorva-store-bench-" + std::to_string(bytes / MiB) + "m.c";
    if (access(name.c_str(), R_OK) == 0)
        return name;
    FILE *f = fopen(name.c_str(), "w");
    if (!f)
        return "";
    uint64_t written = 0;
    char line[160];
    for (uint64_t i = 0; written < bytes; i++) {
        int n;
        switch (i % 8) {
        case 0: n = snprintf(line, sizeof line, "/* block %llu\n", static_cast<unsigned long long>(i)); break;
        case 1: n = snprintf(line, sizeof line, "   still a comment */\n"); break;
        case 2: n = snprintf(line, sizeof line, "static int value_%llu = %llu; // the %llu-th value\n",
                             static_cast<unsigned long long>(i), static_cast<unsigned long long>(i * 7),
                             static_cast<unsigned long long>(i)); break;
        case 3: n = snprintf(line, sizeof line, "    printf(\"%%d text\\n\", value_%llu);\n",
                             static_cast<unsigned long long>(i)); break;
        case 4: n = snprintf(line, sizeof line, "\n"); break;
        case 5: n = snprintf(line, sizeof line, "#include <stdio.h>\n"); break;
        case 6: n = snprintf(line, sizeof line, "    if (x > %llu) return x;\n", static_cast<unsigned long long>(i)); break;
        default: n = snprintf(line, sizeof line, "}\n"); break;
        }
        fwrite(line, 1, static_cast<size_t>(n), f);
        written += static_cast<uint64_t>(n);
    }
    fclose(f);
    return name;
}

/* The process's resident memory now, in MiB. */
double rss_mib()
{
    long pages = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / MiB;
}

/* Page faults and CPU seconds of the process so far. */
struct usage_now {
    double faults, cpu_s;
};
usage_now usage()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return usage_now{static_cast<double>(u.ru_minflt + u.ru_majflt),
                     static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
                         + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6};
}

void reset_editor()
{
    free_editor();
    ed = editor_state{};
    ed.text_rows = 22;
    ed.screen_cols = 80;
    ed.search_last_line = ed.search_last_col = -1;
}

/* Opens the file as the editor does (colours, snapshot included). */
void open_sample(const std::string &name)
{
    reset_editor();
    open_file(name.c_str());
}

/* Colours the rows a redraw would show, as drawing does. */
void colour_screen()
{
    for (int r = 0; r < ed.text_rows && ed.row_offset + r < ed.line_count; r++)
        benchmark::DoNotOptimize(highlight_classes(ed.row_offset + r));
}

/* The cursor (on a line of 8 bytes or more) and view in the middle of
 * the document. */
void go_to_middle()
{
    ed.cursor_line = ed.line_count / 2;
    while (doc_line(ed.cursor_line).size < 8)
        ed.cursor_line++;
    ed.cursor_col = 4;
    ed.row_offset = ed.cursor_line - ed.text_rows / 2;
    colour_screen();
}

void BM_open(benchmark::State &state)
{
    std::string name = make_file(static_cast<uint64_t>(state.range(0)) * MiB);
    double faults = 0;
    for (auto _ : state) {
        usage_now before = usage();
        open_sample(name);
        colour_screen();
        faults += usage().faults - before.faults;
    }
    state.counters["store_MiB"] = static_cast<double>(doc_store_bytes()) / MiB;
    state.counters["rss_MiB"] = rss_mib();
    state.counters["faults"] = faults / static_cast<double>(state.iterations());
    state.counters["lines"] = ed.line_count;
    reset_editor();
}
BENCHMARK(BM_open)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

/* One key in the middle of the document (a character typed, then rubbed
 * out), with the snapshot it pushes and the colouring of the screen after
 * it. */
void BM_keystroke(benchmark::State &state)
{
    std::string name = make_file(static_cast<uint64_t>(state.range(0)) * MiB);
    open_sample(name);
    go_to_middle();
    uint64_t size = doc_line(ed.cursor_line).size;
    long k = 0;
    for (auto _ : state) {
        /* Typing and rubbing out in turn keeps the line as it was. */
        if (k++ % 2 == 0)
            insert_char('x');
        else
            delete_char();
        colour_screen();
    }
    if (k % 2 == 0 && doc_line(ed.cursor_line).size != size)
        state.SkipWithError("the keys did not change the line as typed");
    state.SetLabel(ed.status_msg);
    reset_editor();
}
BENCHMARK(BM_keystroke)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_snapshot(benchmark::State &state)
{
    open_sample(make_file(100 * MiB));
    for (auto _ : state) {
        undo_snapshot slot{};
        doc_store_capture(&slot);
        benchmark::DoNotOptimize(slot.lines);
        doc_store_release(&slot);
    }
    reset_editor();
}
BENCHMARK(BM_snapshot)->Unit(benchmark::kMicrosecond);

/* Undo of a key typed in the middle, the screen coloured after it. */
void BM_undo(benchmark::State &state)
{
    open_sample(make_file(100 * MiB));
    go_to_middle();
    for (auto _ : state) {
        state.PauseTiming();
        insert_char('x');
        colour_screen();
        state.ResumeTiming();
        undo();
        colour_screen();
    }
    reset_editor();
}
BENCHMARK(BM_undo)->Unit(benchmark::kMicrosecond);

/* The search colouring ends (Escape at the prompt) in the middle of the
 * document, and the screen is coloured again. */
void BM_end_search_colouring(benchmark::State &state)
{
    open_sample(make_file(100 * MiB));
    go_to_middle();
    for (auto _ : state) {
        state.PauseTiming();
        ed.search_active = true;
        colour_screen();
        state.ResumeTiming();
        ed.search_active = false;
        update_all_highlights();
        colour_screen();
    }
    reset_editor();
}
BENCHMARK(BM_end_search_colouring)->Unit(benchmark::kMicrosecond);

/* A search from the first line for a text that is nowhere. */
void BM_search_no_match(benchmark::State &state)
{
    open_sample(make_file(100 * MiB));
    static char pattern[] = "no such text anywhere";
    ed.search_pattern = zstrdup(pattern);
    for (auto _ : state) {
        ed.cursor_line = ed.cursor_col = 0;
        ed.search_last_line = ed.search_last_col = -1;
        find_next();
    }
    reset_editor();
}
BENCHMARK(BM_search_no_match)->Unit(benchmark::kMillisecond);

void BM_save(benchmark::State &state)
{
    std::string name = make_file(100 * MiB);
    std::string copy = name + ".saved";
    open_sample(name);
    zfree(ed.filename);
    ed.filename = zstrdup(copy.c_str());
    for (auto _ : state) {
        ed.dirty = 1;
        save_file();
    }
    unlink(copy.c_str());
    reset_editor();
}
BENCHMARK(BM_save)->Unit(benchmark::kMillisecond)->Iterations(3);

/* Freeing a document of 100 MiB with a full history of keys typed on it,
 * as quitting does. */
void BM_free_all(benchmark::State &state)
{
    std::string name = make_file(100 * MiB);
    for (auto _ : state) {
        state.PauseTiming();
        open_sample(name);
        go_to_middle();
        for (int k = 0; k < UNDO_SLOTS; k++)
            insert_char('x');
        state.ResumeTiming();
        undo_clear();
        doc_free_all();
    }
    reset_editor();
}
BENCHMARK(BM_free_all)->Unit(benchmark::kMillisecond)->Iterations(3);

/* 1 GiB, only when asked for: opening, then a key in the middle. */
void BM_gib(benchmark::State &state)
{
    const char *want = getenv("ZORVA_BENCH_GIB");
    if (!want || strcmp(want, "1") != 0) {
        state.SkipWithError("set ZORVA_BENCH_GIB=1 to run (needs about 3 GB of memory)");
        return;
    }
    std::string name = make_file(1024 * MiB);
    double open_ms = 0, open_cpu_ms = 0, open_faults = 0, open_rss = 0, key_us = 0;
    for (auto _ : state) {
        usage_now u0 = usage();
        auto t0 = std::chrono::steady_clock::now();
        open_sample(name);
        colour_screen();
        auto t1 = std::chrono::steady_clock::now();
        usage_now u1 = usage();
        open_cpu_ms = (u1.cpu_s - u0.cpu_s) * 1000;
        open_faults = u1.faults - u0.faults;
        open_rss = rss_mib();
        go_to_middle();
        const int keys = 200;
        auto t2 = std::chrono::steady_clock::now();
        for (int k = 0; k < keys; k++) {
            if (k % 2 == 0)
                insert_char('x');
            else
                delete_char();
            colour_screen();
        }
        auto t3 = std::chrono::steady_clock::now();
        open_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        key_us = std::chrono::duration<double, std::micro>(t3 - t2).count() / keys;
    }
    state.counters["open_ms"] = open_ms;
    state.counters["open_cpu_ms"] = open_cpu_ms;
    state.counters["open_faults"] = open_faults;
    state.counters["rss_MiB"] = open_rss;
    state.counters["key_us"] = key_us;
    state.counters["store_MiB"] = static_cast<double>(doc_store_bytes()) / MiB;
    reset_editor();
    unlink(name.c_str());
}
BENCHMARK(BM_gib)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (uint64_t size : {uint64_t(1), uint64_t(100)})
        unlink(("/tmp/zorva-store-bench-" + std::to_string(size) + "m.c").c_str());
    return 0;
}
