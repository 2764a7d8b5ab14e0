/*
 * search_bench.cpp - a search and a copy over a 1 GiB document.
 *
 * Loads a generated C-like file of about 1 GiB, made under /tmp and
 * removed at the end (or kept at ZORVA_BENCH_FILE, made there when
 * missing, for runs one after another)
 * and times, one by one, what a user would do: the first search for a
 * text that occurs nowhere (the first search pays for everything done
 * lazily), the same miss again, a search whose occurrence lies near the
 * end, and the whole document copied to a program that reads it (cat to
 * /dev/null), with the editor's resident memory before and after.
 *
 * Not a Google Benchmark loop: the first search is the figure, and it
 * happens once.
 */
#include "clipboard.h"
#include "document.h"
#include "tools.h"
#include "zalloc.h"
#include "zorva.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const uint64_t target_bytes = 1ull << 30;

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* CPU time of this process, both user and system, in ms. */
double cpu_ms()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

long rss_kib()
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0)
            kib = strtol(line + 6, nullptr, 10);
    if (f)
        fclose(f);
    return kib;
}

/* Lines of C of varied lengths, with a marker on the last line only. */
bool make_file(const char *path)
{
    FILE *f = fopen(path, "w");
    if (!f)
        return false;
    static const char *const lines[] = {
        "static int count_items(const struct list *l, int limit) /* walk */",
        "    for (int i = 0; i < limit && l; i++, l = l->next) {",
        "        if (l->value > 1000) total += l->value * 3;",
        "    }",
        "    return total; // done",
        "",
        "#include <stdio.h>",
        "    printf(\"%d items\\n\", n);",
    };
    uint64_t written = 0;
    for (uint64_t i = 0; written < target_bytes; i++) {
        const char *l = lines[i % (sizeof lines / sizeof lines[0])];
        written += strlen(l) + 1;
        fputs(l, f);
        fputc('\n', f);
    }
    fputs("int far_marker_xq = 1;\n", f);
    return fclose(f) == 0;
}

/* A search as Ctrl+F, the text and Enter run it, from the top. */
void search(const char *pattern)
{
    ed.search_last_line = ed.search_last_col = -1;
    ed.cursor_line = ed.cursor_col = 0;
    ed.row_offset = 0;
    search_with_text(zstrdup(pattern));
}

void timed(const char *what, const char *pattern)
{
    double w = now_ms(), c = cpu_ms();
    search(pattern);
    printf("%-34s %8.1f ms wall %8.1f ms cpu   %s\n", what, now_ms() - w, cpu_ms() - c, ed.status_msg);
}

void timed_copy()
{
    char bin[] = "/tmp/zorva-bench-bin-XXXXXX";
    if (!mkdtemp(bin))
        return;
    std::string xclip = std::string(bin) + "/xclip";
    FILE *f = fopen(xclip.c_str(), "w");
    fputs("#!/bin/sh\nexec /bin/cat > /dev/null\n", f);
    fclose(f);
    chmod(xclip.c_str(), 0755);
    setenv("PATH", bin, 1);
    setenv("DISPLAY", ":0", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("TMUX");

    long before = rss_kib(), peak = before;
    double w = now_ms(), c = cpu_ms();
    select_all();
    copy_selection();
    while (clipboard_feeding()) {
        pollfd fds[CLIPBOARD_MAX_FEEDS];
        int n = clipboard_poll_fds(fds, CLIPBOARD_MAX_FEEDS);
        poll(fds, static_cast<nfds_t>(n), 5);
        clipboard_service();
        long r = rss_kib();
        peak = r > peak ? r : peak;
    }
    printf("%-34s %8.1f ms wall %8.1f ms cpu   %s  RSS +%ld KiB (peak)\n", "Ctrl+A, Ctrl+K to a program", now_ms() - w,
           cpu_ms() - c, ed.status_msg, peak - before);
    unlink(xclip.c_str());
    rmdir(bin);
}

} // namespace

int main()
{
    const char *given = getenv("ZORVA_BENCH_FILE");
    std::string path = given ? given : "/tmp/zorva-search-bench.c";
    struct stat st;
    bool have = given && stat(path.c_str(), &st) == 0;
    if (!have && !make_file(path.c_str())) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    /* The editor draws as it searches: a screen of 80 x 24 on /dev/null. */
    FILE *out = fopen("/dev/null", "w");
    FILE *in = fopen("/dev/null", "r");
    SCREEN *screen = newterm("xterm-256color", out, in);
    if (!screen)
        return 1;
    resize_term(24, 80);
    ed.text_rows = 22;
    ed.screen_cols = 80;
    double w = now_ms();
    open_file(path.c_str());
    printf("loaded %d lines in %.0f ms, RSS %ld MiB\n", ed.line_count, now_ms() - w, rss_kib() / 1024);

    timed("first search, a miss", "no_such_text_q");
    timed("the same miss again", "no_such_text_q");
    timed("another miss", "absent_zz");
    timed("a hit at the far end", "far_marker_xq");
    ed.row_offset = 0;
    timed("the same far hit, from the top", "far_marker_xq");
    timed_copy();

    free_editor();
    endwin();
    delscreen(screen);
    if (!given)
        unlink(path.c_str());
    return 0;
}
