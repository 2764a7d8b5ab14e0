/*
 * paste_bench.cpp - a bracketed paste of 1 MB and 10 MB into a 100 MiB
 * document, in-process: a child process writes the paste into a real
 * pseudo-terminal, and one turn of the main loop (process_key) reads it
 * in blocks and puts it in as one edit. Undo takes it out again between
 * runs, outside the timing.
 *
 * Counters: rss_growth is what the resident memory grew by during the
 * first paste (after it and at its peak), as a multiple of the pasted
 * text.
 * bench/paste_pty.cpp measures the same through the real binary.
 */
#include "../tests/unit/pty_screen.h"
#include "document.h"
#include "zalloc.h"
#include "zorva.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>

namespace {

long status_kb(const char *field)
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long value = -1;
    size_t len = strlen(field);
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, field, len) == 0 && line[len] == ':')
            value = atol(line + len + 1);
    if (f)
        fclose(f);
    return value;
}

void reset_peak()
{
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (f) {
        fputs("5", f);
        fclose(f);
    }
}

/* 100 MiB of lines of about 40 bytes, made once. */
void make_document()
{
    static bool made;
    if (made)
        return;
    made = true;
    undo_clear();
    doc_free_all();
    char buf[64];
    size_t total = 0;
    for (int i = 0; total < 100u * 1024 * 1024; i++) {
        int len = snprintf(buf, sizeof buf, "    value_%07d = compute(%d, \"text\");", i, i % 97);
        if (doc_insert_line(i, buf, static_cast<uint64_t>(len)) != DOC_OK) {
            fprintf(stderr, "out of memory building the document\n");
            return;
        }
        total += static_cast<size_t>(len) + 1;
    }
    ed.cursor_line = ed.line_count / 2;
    ed.cursor_col = 4;
    take_snapshot();
}

void write_all(int fd, const std::string &bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n > 0) {
            at += static_cast<size_t>(n);
        } else {
            pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

void BM_paste(benchmark::State &state)
{
    size_t bytes = static_cast<size_t>(state.range(0));
    std::string text;
    for (size_t i = 0; text.size() < bytes; i++)
        text += "pasted line " + std::to_string(i) + " with some words in it\n";
    std::string paste = "\033[200~" + text + "\033[201~";
    pty_screen term;
    if (!term.start()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    term.mute_stdout();
    make_document();
    double growth = 0, peak_growth = 0;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        long before = status_kb("VmRSS");
        reset_peak();
        pid_t writer = fork();
        if (writer == 0) {
            write_all(term.master, paste);
            _exit(0);
        }
        state.ResumeTiming();
        int lines = ed.line_count;
        process_key(); /* the paste's start key, and the paste */
        state.PauseTiming();
        waitpid(writer, nullptr, 0);
        if (ed.line_count == lines) {
            state.SkipWithError("the paste did not go in");
            break;
        }
        /* The first run only: later ones reuse what undo freed. */
        double text_kb = static_cast<double>(text.size()) / 1024.0;
        if (first) {
            growth = static_cast<double>(status_kb("VmRSS") - before) / text_kb;
            peak_growth = static_cast<double>(status_kb("VmHWM") - before) / text_kb;
            first = false;
        }
        undo();
        undo_release_dropped();
        term.drain();
        state.ResumeTiming();
    }
    state.counters["rss_growth"] = growth;
    state.counters["peak_rss_growth"] = peak_growth;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    term.unmute_stdout();
    term.stop();
}
BENCHMARK(BM_paste)->Arg(1000000)->Arg(10000000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
