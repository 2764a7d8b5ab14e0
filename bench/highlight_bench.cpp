/*
 * highlight_bench.cpp - the line highlighter on a 1,000,000-line C file:
 * following the open-comment state through every line once (what jumping
 * to the end of a freshly opened file costs; lines are coloured only when
 * drawn), and typing a block comment start at the start of the first line
 * and looking at the last line, which follows the comment through every
 * line below it, then deleting it again. Then on a file holding one
 * 10 MiB line: a key typed at its start and the classes of the screen's
 * rows after it, with the line opening with a line comment and without.
 * And a key typed at the far end of a line of 10 MiB or 200 MiB, with the
 * view there: the classes of its row from the left edge to the right.
 * Last, the classes of a screen and of far line ends with the search
 * colour on.
 */
#include "document.h"
#include "zorva.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int line_total = 1000000;

/* A mix of the lines a C file is made of, about 27 bytes on average. No
 * line closes a block comment, so a comment opened at the top runs to the
 * end of the file: the longest recolouring there is. */
const char *const c_lines[] = {
    "#include <stdio.h>",
    "",
    "// Returns the sum of the first n values.",
    "static long sum(const int *values, int n)",
    "{",
    "    long total = 0;",
    "    for (int i = 0; i < n; i++)",
    "        total += values[i]; // no overflow check",
    "    if (total > 0x7fff && n != 12)",
    "        printf(\"big: %ld\\n\", total);",
    "    return total;",
    "}",
};

/* The document the benchmarks below run on: the C file, or a short file
 * around one long line. Each benchmark makes the one it needs. */
enum bench_document { NO_DOCUMENT, C_FILE, LONG_LINE_COMMENTED, LONG_LINE_PLAIN };
bench_document document_made = NO_DOCUMENT;

bool make_document()
{
    doc_free_all();
    document_made = NO_DOCUMENT;
    const int kinds = sizeof c_lines / sizeof c_lines[0];
    for (int i = 0; i < line_total; i++) {
        const char *t = c_lines[i % kinds];
        if (doc_insert_line(ed.line_count, t, strlen(t)) != DOC_OK)
            return false;
    }
    static const syntax_def *c_family = syntax_table[0];
    ed.syntax = c_family;
    ed.row_offset = 0;
    ed.text_rows = 22;
    document_made = C_FILE;
    return true;
}

/* Gets the document `want` ready, or marks the benchmark failed. */
bool use_document(benchmark::State &state, bench_document want);

void highlight_whole_file(benchmark::State &state)
{
    if (!use_document(state, C_FILE))
        return;
    for (auto _ : state) {
        /* A change of language makes the highlighter start over. */
        const syntax_def *language = ed.syntax;
        ed.syntax = nullptr;
        update_all_highlights();
        ed.syntax = language;
        update_all_highlights();
        benchmark::DoNotOptimize(highlight_open_comment(line_total - 1));
    }
    state.counters["lines"] = line_total;
    state.SetItemsProcessed(state.iterations() * line_total);
}

/* Typing a block comment start at the start of line 0, then looking at
 * the last line: the comment is followed through the whole file. */
void open_block_comment_at_first_line(benchmark::State &state)
{
    if (!use_document(state, C_FILE))
        return;
    update_all_highlights();
    for (auto _ : state) {
        doc_splice(0, 0, 0, "/*", 2);
        update_line_highlight(0);
        int reached = highlight_open_comment(line_total - 1);
        state.PauseTiming();
        if (!reached) {
            state.SkipWithError("the comment did not reach the last line");
            break;
        }
        doc_splice(0, 0, 2, nullptr, 0);
        update_line_highlight(0);
        state.ResumeTiming();
    }
}

/* Deleting that comment start again: the whole file recoloured back. */
void close_block_comment_at_first_line(benchmark::State &state)
{
    if (!use_document(state, C_FILE))
        return;
    update_all_highlights();
    for (auto _ : state) {
        state.PauseTiming();
        doc_splice(0, 0, 0, "/*", 2);
        update_line_highlight(0);
        state.ResumeTiming();
        doc_splice(0, 0, 2, nullptr, 0);
        update_line_highlight(0);
        benchmark::DoNotOptimize(highlight_open_comment(line_total - 1));
    }
}

/* An ordinary keystroke in the middle of the file: one line recoloured. */
void type_in_one_line(benchmark::State &state)
{
    if (!use_document(state, C_FILE))
        return;
    update_all_highlights();
    int line = line_total / 2;
    for (auto _ : state) {
        doc_splice(line, 4, 0, "x", 1);
        update_line_highlight(line);
        doc_splice(line, 4, 1, nullptr, 0);
        update_line_highlight(line);
    }
}

/* A file of a few short lines around one line of 10 MiB, line 1, which
 * begins with a line comment or holds none (then it ends inside an open
 * block comment, so the lines below it are comment). */
const uint64_t long_line_bytes = 10 << 20;
const int screen_rows = 22;
const uint64_t screen_cols = 80;

bool make_long_line_document(bench_document kind)
{
    doc_free_all();
    document_made = NO_DOCUMENT;
    char *line = static_cast<char *>(malloc(long_line_bytes));
    if (!line)
        return false;
    const char *head = kind == LONG_LINE_COMMENTED ? "// xqzjOpenMarker sample file " : "int xqzj = 1; ";
    const char *body = "for (int i = 0; i < n; i++) total += values[i] * 0x7f; s = \"a\\\"b\"; ";
    size_t at = strlen(head);
    memcpy(line, head, at);
    while (at < long_line_bytes) {
        size_t n = strlen(body) < long_line_bytes - at ? strlen(body) : long_line_bytes - at;
        memcpy(line + at, body, n);
        at += n;
    }
    memcpy(line + long_line_bytes - 3, " /*", 3);
    bool ok = doc_insert_line(0, "int a;", 6) == DOC_OK && doc_insert_line(1, line, long_line_bytes) == DOC_OK;
    free(line);
    for (int i = 2; ok && i < 40; i++)
        ok = doc_insert_line(i, "    total += values[i];", 23) == DOC_OK;
    static const syntax_def *c_family = syntax_table[0];
    ed.syntax = c_family;
    ed.row_offset = 0;
    ed.text_rows = screen_rows;
    if (ok)
        document_made = kind;
    return ok;
}

bool use_document(benchmark::State &state, bench_document want)
{
    if (document_made == want)
        return true;
    bool ok = want == C_FILE ? make_document() : make_long_line_document(want);
    if (!ok)
        state.SkipWithError("out of memory building the document");
    return ok;
}

/* The classes of every row of the screen, each asked up to its right
 * edge, as drawing asks for them. */
void classes_of_screen()
{
    for (int r = 0; r < screen_rows; r++)
        benchmark::DoNotOptimize(highlight_classes(ed.row_offset + r, 0, screen_cols));
}

/* A key typed at the start of the 10 MiB line and taken back, each
 * followed by the classes of the screen: with the line comment at its
 * start, what a short line costs; without, the line's end flag is
 * followed once per key, for the lines below it on screen. The store's
 * change of the line is not timed: only the highlighter's work is. */
void key_at_start_of_long_line(benchmark::State &state, bench_document kind)
{
    if (!use_document(state, kind))
        return;
    update_all_highlights();
    classes_of_screen();
    for (auto _ : state) {
        state.PauseTiming();
        doc_splice(1, 0, 0, "x", 1);
        state.ResumeTiming();
        update_line_highlight(1);
        classes_of_screen();
        state.PauseTiming();
        doc_splice(1, 0, 1, nullptr, 0);
        state.ResumeTiming();
        update_line_highlight(1);
        classes_of_screen();
    }
    state.counters["keys"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void key_in_long_line_with_line_comment(benchmark::State &state)
{
    key_at_start_of_long_line(state, LONG_LINE_COMMENTED);
}

void key_in_long_line_without_line_comment(benchmark::State &state)
{
    key_at_start_of_long_line(state, LONG_LINE_PLAIN);
}

/* One screen row of the long line after a key (typed or taken back,
 * untimed): its classes up to the right edge, nothing below it looked
 * at. */
void row_of_long_line(benchmark::State &state)
{
    if (!use_document(state, LONG_LINE_PLAIN))
        return;
    for (auto _ : state) {
        state.PauseTiming();
        doc_splice(1, 0, state.iterations() % 2, "x", 1 - state.iterations() % 2);
        state.ResumeTiming();
        update_line_highlight(1);
        benchmark::DoNotOptimize(highlight_classes(1, 0, screen_cols));
    }
}

/* A key typed at the end of a C line of state.range(0) bytes and taken
 * back (the store's change of the line untimed), each followed by the
 * classes of the line's row with the view at the line's end, and by the
 * line's end flag that the row below it needs; with state.range(1), the
 * search colouring of a word on. */
void key_at_end_of_long_line(benchmark::State &state)
{
    doc_free_all();
    document_made = NO_DOCUMENT;
    const uint64_t bytes = static_cast<uint64_t>(state.range(0));
    char *line = static_cast<char *>(malloc(bytes));
    if (!line) {
        state.SkipWithError("no memory for the line");
        return;
    }
    const char *body = "for (int i = 0; i < n; i++) total += values[i] * 0x7f; s = \"a\\\"b\"; /* c */ ";
    size_t at = 0;
    while (at < bytes) {
        size_t n = strlen(body) < bytes - at ? strlen(body) : bytes - at;
        memcpy(line + at, body, n);
        at += n;
    }
    bool ok = doc_insert_line(0, "int a;", 6) == DOC_OK && doc_insert_line(1, line, bytes) == DOC_OK
              && doc_insert_line(2, "int b;", 6) == DOC_OK;
    free(line);
    if (!ok) {
        state.SkipWithError("out of memory building the document");
        return;
    }
    ed.syntax = syntax_table[0];
    ed.row_offset = 0;
    ed.text_rows = screen_rows;
    static char word[] = "values";
    ed.search_pattern = state.range(1) ? word : nullptr;
    ed.search_active = state.range(1) != 0;
    update_all_highlights();
    benchmark::DoNotOptimize(highlight_classes(1, bytes - screen_cols, bytes));
    benchmark::DoNotOptimize(highlight_open_comment(1));
    for (auto _ : state) {
        state.PauseTiming();
        uint64_t size = doc_line(1).size;
        if (size == bytes)
            doc_splice(1, size, 0, "x", 1);
        else
            doc_splice(1, size - 1, 1, nullptr, 0);
        size = doc_line(1).size;
        state.ResumeTiming();
        update_line_highlight(1);
        benchmark::DoNotOptimize(highlight_classes(1, size - screen_cols, size));
        benchmark::DoNotOptimize(highlight_open_comment(1));
    }
    ed.search_active = false;
    ed.search_pattern = nullptr;
    doc_free_all();
}

/* The classes of a window with the search colour on, asked again and
 * again: the language classes (found again each time, as the marks
 * overwrite them) and the occurrences marked. state.range(0) picks the
 * window: 0 the rows of the C file's first screen, with "total" in
 * several of them; 1 the far end of a 10 MiB line of "ab" repeated, with
 * "aba", whose occurrences overlap all the way from the line's start, so
 * that which of them are marked is found from there; 2 the far end of a
 * 10 MiB line of C, with "values" once or twice in the window. */
void search_colour(benchmark::State &state)
{
    static char total[] = "total", aba[] = "aba", values[] = "values";
    const int kind = static_cast<int>(state.range(0));
    uint64_t size = 0;
    if (kind == 0) {
        if (!use_document(state, C_FILE))
            return;
        ed.search_pattern = total;
    } else {
        doc_free_all();
        document_made = NO_DOCUMENT;
        size = 10 << 20;
        const char *body = kind == 1 ? "ab" : "for (int i = 0; i < n; i++) total += values[i] * 0x7f; s = \"a\\\"b\"; ";
        std::string line;
        while (line.size() < size)
            line += body;
        line.resize(size);
        if (doc_insert_line(0, "int a;", 6) != DOC_OK || doc_insert_line(1, line.data(), size) != DOC_OK) {
            state.SkipWithError("out of memory building the document");
            return;
        }
        ed.syntax = syntax_table[0];
        ed.row_offset = 0;
        ed.text_rows = screen_rows;
        ed.search_pattern = kind == 1 ? aba : values;
    }
    ed.search_active = true;
    update_all_highlights();
    for (auto _ : state) {
        if (kind == 0)
            classes_of_screen();
        else
            benchmark::DoNotOptimize(highlight_classes(1, size - screen_cols, size));
    }
    ed.search_active = false;
    ed.search_pattern = nullptr;
    if (kind != 0)
        doc_free_all();
}

} // namespace

BENCHMARK(highlight_whole_file)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(open_block_comment_at_first_line)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(close_block_comment_at_first_line)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(type_in_one_line)->Unit(benchmark::kMicrosecond);
/* The untimed change of the long line costs far more than what is timed:
 * a fixed count of keys keeps the run short. */
BENCHMARK(key_in_long_line_with_line_comment)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(key_in_long_line_without_line_comment)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(row_of_long_line)->Unit(benchmark::kMicrosecond)->Iterations(600);
BENCHMARK(key_at_end_of_long_line)
    ->Args({10 << 20, 0})
    ->Args({200 << 20, 0})
    ->Args({10 << 20, 1})
    ->Args({200 << 20, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1000);

BENCHMARK(search_colour)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    doc_free_all();
    return 0;
}
