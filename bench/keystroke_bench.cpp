/*
 * keystroke_bench.cpp - the cost of one typed character (insert_char with
 * the undo snapshot it pushes) on documents of 1,000, 100,000 and
 * 1,000,000 lines of about 40 bytes, and the memory the full 20-slot
 * history holds beyond the live document. Also loading lines one by one,
 * which must stay linear in the number of lines, and a 60 KB bracketed
 * paste of UTF-8 text going in as one edit; and a key typed with the
 * journal of unsaved changes on, its write included, into files of 1 MiB
 * and 100 MiB.
 *
 * Counters: history_bytes is what the storage holds with the full history
 * minus what it holds for the document alone; per_line_per_snapshot
 * divides that by lines x 20.
 */
#include "document.h"
#include "journal.h"
#include "zorva.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

/* Empties document and history, then builds n lines of about 40 bytes. */
void make_document(int n)
{
    undo_clear();
    doc_free_all();
    char buf[64];
    for (int i = 0; i < n; i++) {
        int len = snprintf(buf, sizeof buf, "    value_%07d = compute(%d, \"text\");", i, i % 97);
        if (doc_insert_line(i, buf, static_cast<uint64_t>(len)) != DOC_OK) {
            fprintf(stderr, "out of memory building the document\n");
            return;
        }
    }
    ed.cursor_line = ed.cursor_col = 0;
    ed.dirty = 0;
    ed.selecting = false;
    ed.syntax = nullptr;
}

void BM_keystroke(benchmark::State &state)
{
    const int lines = static_cast<int>(state.range(0));
    make_document(lines);
    take_snapshot(); /* as a load leaves it */
    long k = 0;
    for (auto _ : state) {
        /* Type on lines spread over the document, so that each keystroke
         * touches another leaf; the history is full from the 20th on,
         * and each push then drops the oldest. */
        ed.cursor_line = static_cast<int>((k * 7919) % lines);
        ed.cursor_col = 4;
        insert_char('x');
        k++;
    }
    /* Timing has stopped. A full history of typed characters on different lines, measured. */
    for (int i = 0; i < UNDO_SLOTS; i++) {
        ed.cursor_line = static_cast<int>(((k + i) * 7919) % lines);
        ed.cursor_col = 4;
        insert_char('y');
    }
    size_t with_history = doc_store_bytes();
    int slots = ed.undo_count;
    undo_clear();
    size_t live = doc_store_bytes();
    double history = static_cast<double>(with_history - live);
    state.counters["history_bytes"] = history;
    state.counters["per_line_per_snapshot"] = history / (static_cast<double>(lines) * slots);
    state.counters["live_bytes"] = static_cast<double>(live);
    doc_free_all();
}
BENCHMARK(BM_keystroke)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

/* Undo on a document with a full history: restores the snapshot and
 * marks the lines below the first changed one for recolouring. */
void BM_undo(benchmark::State &state)
{
    const int lines = static_cast<int>(state.range(0));
    make_document(lines);
    take_snapshot();
    for (auto _ : state) {
        state.PauseTiming();
        ed.cursor_line = lines / 2;
        ed.cursor_col = 4;
        insert_char('x');
        state.ResumeTiming();
        undo();
    }
    undo_clear();
    doc_free_all();
}
BENCHMARK(BM_undo)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

/* Appending lines one at a time, as the file loader does: the time per
 * line must not grow with the document. */
void BM_load_lines(benchmark::State &state)
{
    const int lines = static_cast<int>(state.range(0));
    for (auto _ : state)
        make_document(lines);
    state.SetItemsProcessed(state.iterations() * lines);
    doc_free_all();
}
BENCHMARK(BM_load_lines)->Arg(250000)->Arg(2500000)->Unit(benchmark::kMillisecond);

/* A paste of 60 KB of UTF-8 text in lines of about 50 bytes, put in
 * the middle of the document as one edit (its one snapshot included). */
void BM_paste_60k(benchmark::State &state)
{
    const int lines = static_cast<int>(state.range(0));
    std::string text;
    for (int i = 0; text.size() < 60 * 1024; i++)
        text += "line " + std::to_string(i) + " caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 na\xC3\xAFve end\r";
    for (auto _ : state) {
        state.PauseTiming();
        make_document(lines);
        take_snapshot();
        ed.cursor_line = lines / 2;
        ed.cursor_col = 4;
        state.ResumeTiming();
        paste_text(text.data(), text.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    undo_clear();
    doc_free_all();
}
BENCHMARK(BM_paste_60k)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

/* A key typed into a file of `range(0)` MiB with the journal of unsaved
 * changes on, as the main loop handles it: the change, then its records
 * written before the next key (an Enter every 60 keys). The state folder
 * is a fresh one under /tmp. */
void BM_journalled_keystroke(benchmark::State &state)
{
    char dir[] = "/tmp/zorva-keystroke-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no folder under /tmp");
        return;
    }
    const std::string folder = dir, path = folder + "/sample.c";
    if (FILE *f = fopen(path.c_str(), "w")) {
        const long bytes = state.range(0) << 20;
        for (long i = 0, written = 0; written < bytes; i++)
            written += fprintf(f, "    value_%07ld = compute(%ld, \"text\");\n", i, i % 97);
        fclose(f);
    }
    setenv("XDG_STATE_HOME", dir, 1);
    free_editor();
    ed = editor_state{};
    ed.text_rows = 22;
    ed.screen_cols = 80;
    journal_start(false);
    open_file(path.c_str());
    ed.cursor_line = ed.line_count / 2;
    ed.cursor_col = 4;
    long k = 0;
    for (auto _ : state) {
        if (++k % 60 == 0)
            insert_newline();
        else
            insert_char('x');
        journal_write_pending();
    }
    state.counters["journal_bytes_per_key"] = static_cast<double>(journal_size()) / static_cast<double>(k);
    journal_quit();
    free_editor();
    unsetenv("XDG_STATE_HOME");
    std::string cmd = "rm -rf '" + folder + "'";
    if (system(cmd.c_str()) != 0)
        state.SkipWithError("cannot remove the bench's folder");
}
BENCHMARK(BM_journalled_keystroke)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
