/*
 * explorer_bench.cpp - the sidebar's reading: the first Ctrl+N alone, and
 * every folder expanded in turn until the whole tree below the working
 * directory is read and listed, on a generated tree of 100,000 files
 * in 5,000 folders (100 folders of 49 subfolders each, 20 files in every
 * folder). Then one flat folder of 1,000 and one of 100,000 files: the
 * first Ctrl+N in it, and Page Down through its list drawn on a curses
 * screen of 24x80 (writing to /dev/null), which must cost the same in
 * both. The trees are made once under /tmp and removed at the end.
 */
#include "explorer.h"
#include "zalloc.h"

#include <benchmark/benchmark.h>
#include <curses.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string tree_dir;
/* Flat folders of flat_sizes[i] files each, below tree_dir. */
const int flat_sizes[] = {1000, 100000};
std::string flat_dir(int files)
{
    return tree_dir + "_flat_" + std::to_string(files);
}

bool make_files(const std::string &dir, int count)
{
    for (int i = 0; i < count; i++) {
        std::string path = dir + "/file_" + std::to_string(i) + ".c";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0)
            return false;
        close(fd);
    }
    return true;
}

/* Frees the sidebar's tree and list, for the next round. */
void drop_tree()
{
    explorer_node_free(ed.explorer_root);
    zfree(ed.explorer_visible);
    ed.explorer_root = nullptr;
    ed.explorer_visible = nullptr;
    ed.explorer_visible_count = 0;
}

/* 100 top folders x (1 + 49 subfolders) = 5,000 folders, 20 files each. */
bool make_tree(const std::string &root)
{
    for (int top = 0; top < 100; top++) {
        std::string a = root + "/folder_" + std::to_string(top);
        if (mkdir(a.c_str(), 0755) != 0 || !make_files(a, 20))
            return false;
        for (int sub = 0; sub < 49; sub++) {
            std::string b = a + "/sub_" + std::to_string(sub);
            if (mkdir(b.c_str(), 0755) != 0 || !make_files(b, 20))
                return false;
        }
    }
    return true;
}

int count_nodes(const explorer_node *root)
{
    std::vector<const explorer_node *> stack{root};
    int count = 0;
    while (!stack.empty()) {
        const explorer_node *n = stack.back();
        stack.pop_back();
        count++;
        for (int i = 0; i < n->child_count; i++)
            stack.push_back(n->children[i]);
    }
    return count;
}

void read_every_folder(benchmark::State &state)
{
    int nodes = 0;
    for (auto _ : state) {
        ed.explorer_root = explorer_build_tree(tree_dir.c_str());
        if (!ed.explorer_root) {
            state.SkipWithError("out of memory");
            break;
        }
        /* Every folder opened, nearest first, as a user would. */
        std::vector<explorer_node *> queue{ed.explorer_root};
        for (size_t i = 0; i < queue.size(); i++) {
            explorer_read_entries(queue[i]);
            queue[i]->expanded = queue[i]->is_dir;
            queue.insert(queue.end(), queue[i]->children, queue[i]->children + queue[i]->child_count);
        }
        explorer_rebuild_visible();
        benchmark::DoNotOptimize(ed.explorer_visible_count);

        state.PauseTiming();
        nodes = count_nodes(ed.explorer_root);
        drop_tree();
        state.ResumeTiming();
    }
    state.counters["entries"] = nodes;
}

/* Rounds of the first Ctrl+N in `dir`: its entries read, the list
 * built; `want` entries listed, root included (0: not checked). */
void show_folder(benchmark::State &state, const std::string &dir, long want)
{
    for (auto _ : state) {
        ed.explorer_root = explorer_build_tree(dir.c_str());
        if (!ed.explorer_root) {
            state.SkipWithError("out of memory");
            break;
        }
        ed.explorer_root->expanded = true;
        explorer_rebuild_visible();
        benchmark::DoNotOptimize(ed.explorer_visible_count);

        state.PauseTiming();
        if (want && ed.explorer_visible_count != want)
            state.SkipWithError("not every entry was listed");
        drop_tree();
        state.ResumeTiming();
    }
}

/* The first Ctrl+N alone: the working directory's own entries. */
void first_show(benchmark::State &state)
{
    show_folder(state, tree_dir, 0);
}

/* The first Ctrl+N in a flat folder. */
void open_flat_folder(benchmark::State &state)
{
    show_folder(state, flat_dir(static_cast<int>(state.range(0))), state.range(0) + 1);
}

/* Page Down in a flat folder with the sidebar drawn after each step, as
 * the key does; back to the top at the end of the list. */
void page_down_flat_folder(benchmark::State &state)
{
    FILE *null_out = fopen("/dev/null", "w");
    FILE *null_in = fopen("/dev/null", "r");
    SCREEN *screen = newterm("xterm-256color", null_out, null_in);
    if (!screen) {
        state.SkipWithError("no curses screen");
        return;
    }
    set_term(screen);
    resizeterm(24, 80);
    ed.text_rows = 22;
    ed.screen_cols = 80;
    ed.explorer_root = explorer_build_tree(flat_dir(static_cast<int>(state.range(0))).c_str());
    if (ed.explorer_root) {
        ed.explorer_root->expanded = true;
        explorer_rebuild_visible();
        ed.explorer_open = true;
        ed.explorer_selected = ed.explorer_scroll = 0;
        for (auto _ : state) {
            if (ed.explorer_selected == ed.explorer_visible_count - 1)
                ed.explorer_selected = ed.explorer_scroll = 0;
            explorer_move(+ed.text_rows);
            explorer_draw();
            wnoutrefresh(stdscr);
            doupdate();
        }
    } else {
        state.SkipWithError("out of memory");
    }
    ed.explorer_open = false;
    drop_tree();
    endwin();
    delscreen(screen);
    fclose(null_out);
    fclose(null_in);
}

} // namespace

BENCHMARK(first_show)->Unit(benchmark::kMillisecond);
BENCHMARK(open_flat_folder)->Arg(flat_sizes[0])->Arg(flat_sizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(page_down_flat_folder)->Arg(flat_sizes[0])->Arg(flat_sizes[1])->Unit(benchmark::kMicrosecond);
BENCHMARK(read_every_folder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char **argv)
{
    char pattern[] = "/tmp/zorva_explorer_bench_XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("mkdtemp");
        return 1;
    }
    tree_dir = pattern;
    if (!make_tree(tree_dir)) {
        perror("making the tree");
        return 1;
    }
    for (int files : flat_sizes) {
        if (mkdir(flat_dir(files).c_str(), 0755) != 0 || !make_files(flat_dir(files), files)) {
            perror("making a flat folder");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + tree_dir + "'";
    for (int files : flat_sizes)
        cmd += " '" + flat_dir(files) + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
