/*
 * journal_bench.cpp - the size of the journal of unsaved changes after a
 * thousand keys on a large file: pure typing, and a mix of typing runs,
 * Backspace runs, Enter and jumps to other places, as a user types them.
 *
 *   journal_bench [pace_ms]
 *
 * The file is a generated C file of ZORVA_BENCH_MIB MiB (1024 by default),
 * made under /tmp on first use and kept for the next run. Each key is
 * handled as the main loop does (the key's records written before the
 * next key); with a pace the keys come that many milliseconds apart, so
 * the helper thread syncs between them as it does for a person typing.
 * Prints the journal's bytes after each script, and the CPU time (user
 * and system) a key took, the journal's write included. A plain program
 * rather than a timed benchmark: what it measures first is bytes.
 */
#include "document.h"
#include "journal.h"
#include "zorva.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string make_file(unsigned long mib)
{
    std::string name = "/tmp/zorva-journal-bench-" + std::to_string(mib) + "m.c";
    if (access(name.c_str(), R_OK) == 0)
        return name;
    FILE *f = fopen(name.c_str(), "w");
    if (!f)
        return "";
    const unsigned long long want = static_cast<unsigned long long>(mib) << 20;
    unsigned long long written = 0;
    for (unsigned long long i = 0; written < want; i++) {
        int n = fprintf(f, i % 4 == 3 ? "\n" : "    int value_%llu = compute(%llu); /* line */\n", i, i % 97);
        written += static_cast<unsigned long long>(n);
    }
    fclose(f);
    return name;
}

/* CPU seconds of the process so far, user and system. */
double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void pause_ms(long ms)
{
    if (ms <= 0)
        return;
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

/* A key as the main loop handles it: the change, then its records
 * written before the next key is read. */
void key(int c, long pace)
{
    if (c == '\n')
        insert_newline();
    else if (c == 127)
        delete_char();
    else
        insert_char(c);
    journal_write_pending();
    pause_ms(pace);
}

/* Somewhere else in the document, on a line with text. */
void jump(std::mt19937 &rng)
{
    ed.cursor_line = static_cast<int>(rng() % static_cast<unsigned>(ed.line_count));
    ed.cursor_col = static_cast<int>(doc_line(ed.cursor_line).size / 2);
}

const char words[] = "the quick brown fox jumps over the lazy dog while a small journal keeps every key ";

void type_pure(long pace)
{
    for (int k = 0; k < 1000; k++)
        key(words[k % (sizeof words - 1)], pace);
}

/* Runs of a few words, a Backspace run now and then, Enter every line or
 * so, and a jump to another place every 150 keys or so. */
void type_mix(long pace)
{
    std::mt19937 rng(42);
    int keys = 0, since_enter = 0, at = 0;
    while (keys < 1000) {
        unsigned roll = rng() % 100;
        if (roll < 4) {
            jump(rng);
            continue;
        }
        if (roll < 12) {
            for (int n = 1 + static_cast<int>(rng() % 5); n > 0 && keys < 1000; n--, keys++)
                key(127, pace);
            continue;
        }
        if (since_enter > 50 && roll < 30) {
            key('\n', pace);
            keys++;
            since_enter = 0;
            continue;
        }
        for (int n = 3 + static_cast<int>(rng() % 8); n > 0 && keys < 1000; n--, keys++, since_enter++)
            key(words[at++ % (sizeof words - 1)], pace);
    }
}

} // namespace

int main(int argc, char **argv)
{
    long pace = argc > 1 ? atol(argv[1]) : 0;
    const char *mib_env = getenv("ZORVA_BENCH_MIB");
    unsigned long mib = mib_env ? strtoul(mib_env, nullptr, 10) : 1024;
    std::string name = make_file(mib);
    char state[] = "/tmp/zorva-journal-bench-state-XXXXXX";
    if (name.empty() || !mkdtemp(state)) {
        fprintf(stderr, "journal_bench: cannot make the sample or the state folder\n");
        return 1;
    }
    setenv("XDG_STATE_HOME", state, 1);
    ed.text_rows = 22;
    ed.screen_cols = 80;
    journal_start(false);
    struct script {
        const char *name;
        void (*run)(long);
    } scripts[] = {{"typing", type_pure}, {"mix", type_mix}};
    for (const script &s : scripts) {
        open_file(name.c_str());
        ed.cursor_line = ed.line_count / 2;
        ed.cursor_col = 4;
        double cpu = cpu_seconds();
        s.run(pace);
        cpu = cpu_seconds() - cpu;
        printf("%s: %llu bytes of journal after 1000 keys (%d lines, pace %ld ms), %.1f us CPU a key\n", s.name,
               static_cast<unsigned long long>(journal_size()), ed.line_count, pace, cpu * 1e6 / 1000);
        fflush(stdout);
        journal_quit();
    }
    free_editor();
    rmdir((std::string(state) + "/zorva").c_str());
    rmdir(state);
    return 0;
}
