/*
 * highlight_bench.cpp - the line highlighter on a 1,000,000-line C file:
 * following the open-comment state through every line once (what jumping
 * to the end of a freshly opened file costs; lines are coloured only when
 * drawn), and typing a block comment start at the start of the first line
 * and looking at the last line, which follows the comment through every
 * line below it, then deleting it again.
 */
#include "document.h"
#include "zorva.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool make_document()
{
    const int kinds = sizeof c_lines / sizeof c_lines[0];
    for (int i = 0; i < line_total; i++) {
        const char *t = c_lines[i % kinds];
        if (doc_insert_line(ed.line_count, t, strlen(t)) != DOC_OK)
            return false;
    }
    static const syntax_def *c_family = syntax_table[0];
    ed.syntax = c_family;
    ed.text_rows = 22;
    return true;
}

void highlight_whole_file(benchmark::State &state)
{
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
    update_all_highlights();
    int line = line_total / 2;
    for (auto _ : state) {
        doc_splice(line, 4, 0, "x", 1);
        update_line_highlight(line);
        doc_splice(line, 4, 1, nullptr, 0);
        update_line_highlight(line);
    }
}

} // namespace

BENCHMARK(highlight_whole_file)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(open_block_comment_at_first_line)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(close_block_comment_at_first_line)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(type_in_one_line)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    if (!make_document()) {
        fprintf(stderr, "out of memory building the document\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    doc_free_all();
    return 0;
}
