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
#include <sys/wait.h>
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

/* The most resident memory the process has had, in MiB: since it
 * started, or since it was forked (ru_maxrss would count the parent's). */
double peak_rss_mib()
{
    double kib = 0;
    if (FILE *f = fopen("/proc/self/status", "r")) {
        char row[256];
        while (fgets(row, sizeof row, f))
            if (sscanf(row, "VmHWM: %lf kB", &kib) == 1)
                break;
        fclose(f);
    }
    return kib / 1024;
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
        benchmark::DoNotOptimize(highlight_classes(ed.row_offset + r, 0, UINT64_MAX));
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

/* ---- long lines ------------------------------------------------------- */

/* A line of `bytes` bytes of C-like text, as the one-line sample files. */
std::string long_line_text(uint64_t bytes)
{
    std::string t = "// xqzjOpenMarker sample file ";
    static const char words[] = "int value = 42; /* a comment */ printf(\"%d\\n\", value); ";
    while (t.size() < bytes)
        t += words;
    t.resize(bytes);
    return t;
}

/* What the undo history does to the store: after each key the document
 * is captured, and the oldest of the 20 snapshots kept is released. */
struct snapshot_ring {
    undo_snapshot slot[UNDO_SLOTS] = {};
    int next = 0;
    void push()
    {
        doc_store_release(&slot[next]);
        doc_store_capture(&slot[next]);
        next = (next + 1) % UNDO_SLOTS;
    }
    void clear()
    {
        for (undo_snapshot &s : slot)
            doc_store_release(&s);
    }
};

/* The document for the long-line figures: one line of `mib` MiB, or for
 * 0 the 1 MiB file of short lines; returns the line to type into. */
int long_line_document(int64_t mib)
{
    reset_editor();
    if (mib == 0) {
        open_sample(make_file(MiB));
        int line = ed.line_count / 2;
        while (doc_line(line).size < 8)
            line++;
        return line;
    }
    std::string text = long_line_text(static_cast<uint64_t>(mib) * MiB);
    if (doc_insert_line(0, text.data(), text.size()) != DOC_OK)
        return -1;
    return 0;
}

/* One key (a byte spliced in) and the snapshot after it, at the start,
 * middle or end (second argument 0, 1, 2) of a line of 10 or 200 MiB, or
 * of a line of the 1 MiB file of short lines (first argument 0). */
void BM_long_line_key(benchmark::State &state)
{
    int line = long_line_document(state.range(0));
    if (line < 0) {
        state.SkipWithError("the line could not be made");
        return;
    }
    const uint64_t size = doc_line(line).size;
    snapshot_ring ring;
    uint64_t k = 0;
    for (auto _ : state) {
        uint64_t at = state.range(1) == 0 ? k : state.range(1) == 1 ? size / 2 + k : doc_line(line).size;
        if (doc_splice(line, at, 0, "x", 1) != DOC_OK) {
            state.SkipWithError("a key failed");
            break;
        }
        ring.push();
        k++;
    }
    if (doc_line(line).size != size + k)
        state.SkipWithError("the line did not grow by the keys");
    state.counters["store_MiB"] = static_cast<double>(doc_store_bytes()) / MiB;
    ring.clear();
    reset_editor();
}
BENCHMARK(BM_long_line_key)
    ->ArgsProduct({{0, 10, 200}, {0, 1, 2}})
    ->ArgNames({"line_MiB", "where"})
    ->Unit(benchmark::kMicrosecond);

/* The store's bytes after 100 keys typed at the start of a long line, an
 * Enter after every 40 of them, a snapshot after each and the latest 20
 * kept: `extra_MiB` beyond the line itself. */
void BM_long_line_history(benchmark::State &state)
{
    double extra = 0, held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int line = long_line_document(state.range(0));
        const double loaded = static_cast<double>(doc_store_bytes());
        snapshot_ring ring;
        state.ResumeTiming();
        uint64_t col = 0;
        for (int k = 1; k <= 100; k++) {
            doc_splice(line, col++, 0, "x", 1);
            ring.push();
            if (k % 40 == 0) {
                doc_split_line(line++, col);
                col = 0;
                ring.push();
            }
        }
        state.PauseTiming();
        held = static_cast<double>(doc_store_bytes());
        extra = (held - loaded) / MiB;
        ring.clear();
        reset_editor();
        state.ResumeTiming();
    }
    state.counters["store_MiB"] = held / MiB;
    state.counters["extra_MiB"] = extra;
}
BENCHMARK(BM_long_line_history)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

/* Opening a file of one 10 MiB line, in a child process so that its
 * peak memory is its own: `peak_extra_MiB` is the most the resident
 * memory grew over what it was before the open. */
void BM_load_long_line(benchmark::State &state)
{
    std::string name = "/tmp/zorva-store-bench-10m-line.txt";
    std::string text = long_line_text(10 * MiB) + "\n";
    FILE *f = fopen(name.c_str(), "w");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) {
        state.SkipWithError("cannot write the sample");
        if (f)
            fclose(f);
        return;
    }
    fclose(f);
    text = std::string();
    double figures[3] = {0, 0, 0}; /* ms, peak extra MiB, store MiB */
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("pipe");
            break;
        }
        pid_t child = fork();
        if (child == 0) {
            reset_editor();
            double before = rss_mib();
            auto t0 = std::chrono::steady_clock::now();
            open_file(name.c_str());
            auto t1 = std::chrono::steady_clock::now();
            double out[3] = {std::chrono::duration<double, std::milli>(t1 - t0).count(), peak_rss_mib() - before,
                             static_cast<double>(doc_store_bytes()) / MiB};
            ssize_t w = write(fds[1], out, sizeof out);
            _exit(w == sizeof out ? 0 : 1);
        }
        close(fds[1]);
        if (read(fds[0], figures, sizeof figures) != sizeof figures)
            state.SkipWithError("the child gave no figures");
        close(fds[0]);
        int status;
        waitpid(child, &status, 0);
    }
    state.counters["load_ms"] = figures[0];
    state.counters["peak_extra_MiB"] = figures[1];
    state.counters["store_MiB"] = figures[2];
    unlink(name.c_str());
}
BENCHMARK(BM_load_long_line)->Unit(benchmark::kMillisecond)->Iterations(3);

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
