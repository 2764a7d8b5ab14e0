/*
 * explorer.cpp - the file explorer sidebar.
 *
 * Ctrl+N shows a 30-column sidebar with the working directory as a tree.
 * The working directory's entries are read the first time the sidebar is
 * shown, and each folder's entries the first time it is expanded, so the
 * work follows what the user opens however large the tree below is. What
 * was read is kept for the rest of the run, with the expanded and
 * collapsed directories; hiding and showing again reads nothing. A folder
 * reached again through a link is listed but never read a second time.
 * `explorer_visible` lists what is on show (the root, and below every
 * expanded directory its children), the highlight and the scroll position
 * index into it.
 *
 * The tree can be as deep as the file system allows, so no walk over it
 * recurses: listing and freeing keep their pending nodes on an
 * explicit stack threaded through the nodes' `walk_next` links, which
 * needs no allocation and cannot fail half-way.
 */
#include "explorer.h"

#include "progress.h"
#include "zalloc.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <curses.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

static const char explorer_unsaved_warning[] =
    "WARNING! File has unsaved changes. Open it again to discard them.";
static const char explorer_read_cancelled[] = "Reading the folder was cancelled.";

/*
 * The file the unsaved-changes warning was last given for, or null. Only
 * choosing that same file again right after opens it: the main loop calls
 * explorer_forget_warning for every other key or mouse event, and moving,
 * expanding or hiding in the sidebar does too. Only compared, never
 * followed.
 */
static const explorer_node *explorer_warned_entry;

void explorer_forget_warning()
{
    explorer_warned_entry = nullptr;
}

/* ---- nodes ------------------------------------------------------------ */

/* A node for `path`, which it takes over: on failure the path is freed. */
static explorer_node *explorer_node_take(char *path, bool is_dir)
{
    explorer_node *node = static_cast<explorer_node *>(zmalloc(sizeof *node));
    if (!node) {
        zfree(path);
        return nullptr;
    }
    const char *slash = strrchr(path, '/');
    node->name = slash ? slash + 1 : path;
    node->path = path;
    node->is_dir = is_dir;
    node->expanded = false;
    node->children = nullptr;
    node->child_count = 0;
    node->child_capacity = 0;
    node->parent = nullptr;
    node->entries_read = false;
    node->next_read = nullptr;
    node->dev = 0;
    node->ino = 0;
    node->walk_next = nullptr;
    return node;
}

explorer_node *explorer_node_new(const char *path, bool is_dir)
{
    char *copy = zstrdup(path);
    if (!copy)
        return nullptr;
    return explorer_node_take(copy, is_dir);
}

/* The node for the entry `entry` of directory `dir`: its path is dir's
 * path, a '/', and the entry, at whatever length that comes to. */
static explorer_node *explorer_child_new(const explorer_node *dir, const char *entry)
{
    size_t dir_len = strlen(dir->path);
    size_t entry_len = strlen(entry);
    char *path = static_cast<char *>(zmalloc(dir_len + 1 + entry_len + 1));
    if (!path)
        return nullptr;
    memcpy(path, dir->path, dir_len);
    path[dir_len] = '/';
    memcpy(path + dir_len + 1, entry, entry_len + 1);
    return explorer_node_take(path, false);
}

/* Frees the node and everything below it, without recursion. */
void explorer_node_free(explorer_node *node)
{
    if (!node)
        return;
    node->walk_next = nullptr;
    explorer_node *stack = node;
    while (stack) {
        explorer_node *n = stack;
        stack = n->walk_next;
        for (int i = 0; i < n->child_count; i++) {
            n->children[i]->walk_next = stack;
            stack = n->children[i];
        }
        zfree(n->children);
        zfree(n->path);
        zfree(n);
    }
}

/* ---- reading the tree -------------------------------------------------- */

/* Sets is_dir, dev and ino from stat; a path that cannot be examined
 * counts as a file. */
static void explorer_stat_node(explorer_node *node)
{
    struct stat st;
    if (stat(node->path, &st) != 0) {
        node->is_dir = false;
        return;
    }
    node->is_dir = (st.st_mode & S_IFMT) == S_IFDIR;
    node->dev = static_cast<uint64_t>(st.st_dev);
    node->ino = static_cast<uint64_t>(st.st_ino);
}

static explorer_node *explorer_tree_root(explorer_node *node)
{
    while (node->parent)
        node = node->parent;
    return node;
}

/* True when a directory with the same device and inode as `dir` has
 * already been read somewhere in its tree: its own ancestor through a
 * link cycle, or the same folder reached along another path. */
static bool explorer_already_read(explorer_node *dir)
{
    for (const explorer_node *n = explorer_tree_root(dir); n; n = n->next_read)
        if (n != dir && n->entries_read && n->dev == dir->dev && n->ino == dir->ino)
            return true;
    return false;
}

/* Marks `dir` read and puts it on its tree's list of read directories. */
static void explorer_mark_read(explorer_node *dir)
{
    dir->entries_read = true;
    explorer_node *root = explorer_tree_root(dir);
    if (root == dir)
        return;
    dir->next_read = root->next_read;
    root->next_read = dir;
}

/* Frees the children of `dir`, which goes back to not read. */
static void explorer_forget_entries(explorer_node *dir)
{
    for (int i = 0; i < dir->child_count; i++)
        explorer_node_free(dir->children[i]);
    zfree(dir->children);
    dir->children = nullptr;
    dir->child_count = 0;
    dir->child_capacity = 0;
}

/* Makes room in `dir->children` for one more entry, doubling the array
 * (16 entries the first time); false when it cannot grow. */
static bool explorer_children_room(explorer_node *dir)
{
    if (dir->child_count < dir->child_capacity)
        return true;
    if (dir->child_capacity > INT_MAX / 2)
        return false;
    int grown = dir->child_capacity ? dir->child_capacity * 2 : 16;
    explorer_node **children = static_cast<explorer_node **>(
        zrealloc(dir->children, static_cast<size_t>(grown) * sizeof *children));
    if (!children)
        return false;
    dir->children = children;
    dir->child_capacity = grown;
    return true;
}

/*
 * Reads the entries of `dir` into its children, in the order the listing
 * returns them; child directories are examined but not read. An entry
 * without memory for its node is left out; when the children array cannot
 * grow, the rest of the directory is. A long read shows its progress and
 * stops on Ctrl+C or an end signal: then nothing is kept and false comes
 * back.
 */
static bool explorer_read_dir(explorer_node *dir)
{
    DIR *listing = opendir(dir->path);
    if (!listing)
        return true;
    progress watch;
    progress_begin(&watch);
    bool stopped = false;
    while (struct dirent *entry = readdir(listing)) {
        if (progress_step(&watch, "Reading folder... %llu entries (Ctrl+C to cancel)",
                          static_cast<unsigned long long>(dir->child_count))) {
            stopped = true;
            break;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        explorer_node *child = explorer_child_new(dir, entry->d_name);
        if (!child)
            continue;
        child->parent = dir;
        /* Only a directory or a link can turn out to be a directory; every
         * other kind the listing names is a file without asking again. */
        unsigned char type = entry->d_type;
        if (type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN)
            explorer_stat_node(child);
        if (!explorer_children_room(dir)) {
            explorer_node_free(child);
            break;
        }
        dir->children[dir->child_count++] = child;
    }
    closedir(listing);
    progress_end(&watch);
    if (stopped)
        explorer_forget_entries(dir);
    return !stopped;
}

bool explorer_read_entries(explorer_node *dir)
{
    if (!dir || !dir->is_dir || dir->entries_read)
        return true;
    if (!explorer_already_read(dir) && !explorer_read_dir(dir))
        return false;
    explorer_mark_read(dir);
    return true;
}

explorer_node *explorer_build_tree(const char *path)
{
    explorer_node *root = explorer_node_new(path, true);
    if (!root)
        return nullptr;
    explorer_stat_node(root);
    if (root->is_dir && explorer_read_dir(root))
        explorer_mark_read(root);
    return root;
}

/* ---- the visible list --------------------------------------------------- */

void explorer_rebuild_visible()
{
    zfree(ed.explorer_visible);
    ed.explorer_visible = nullptr;
    ed.explorer_visible_count = 0;
    if (!ed.explorer_root)
        return;
    int capacity = 0;
    explorer_node *stack = ed.explorer_root;
    stack->walk_next = nullptr;
    while (stack) {
        explorer_node *node = stack;
        stack = node->walk_next;
        if (ed.explorer_visible_count == capacity) {
            if (capacity > INT_MAX / 2)
                return;
            int grown = capacity ? capacity * 2 : 64;
            explorer_node **list = static_cast<explorer_node **>(
                zrealloc(ed.explorer_visible, static_cast<size_t>(grown) * sizeof *list));
            if (!list)
                return; /* the list ends here */
            ed.explorer_visible = list;
            capacity = grown;
        }
        ed.explorer_visible[ed.explorer_visible_count++] = node;
        if (!node->is_dir || !node->expanded)
            continue;
        /* Pushed last to first, so the first child is listed next. */
        for (int i = node->child_count; i-- > 0;) {
            node->children[i]->walk_next = stack;
            stack = node->children[i];
        }
    }
}

static int explorer_count_slashes(const char *path)
{
    int count = 0;
    for (const char *p = path; *p; p++)
        if (*p == '/')
            count++;
    return count;
}

int explorer_node_depth(const explorer_node *node)
{
    if (!node || !node->path)
        return 0;
    int depth = explorer_count_slashes(node->path);
    if (ed.explorer_root && ed.explorer_root->path)
        depth -= explorer_count_slashes(ed.explorer_root->path);
    return depth < 0 ? 0 : depth;
}

/* ---- drawing ------------------------------------------------------------- */

/* One entry on screen row y: indented by its depth, cut at column 28. */
static void explorer_draw_entry(int y, const explorer_node *node)
{
    int x = 2 * explorer_node_depth(node);
    if (x > 20)
        x = 20;
    const char *mark = !node->is_dir ? " " : node->expanded ? "[-] " : "[+] ";
    int room = EXPLORER_WIDTH - 1 - x;
    int used = draw_bytes(y, x, mark, strlen(mark), room);
    draw_bytes(y, x + used, node->name, strlen(node->name), room - used);
}

void explorer_draw()
{
    if (!ed.explorer_open)
        return;
    int rows = ed.text_rows;
    int y = 0;
    if (ed.explorer_visible) {
        int last = ed.explorer_visible_count;
        if (ed.explorer_scroll < last && last - ed.explorer_scroll > rows)
            last = ed.explorer_scroll + rows;
        for (int i = ed.explorer_scroll; i < last; i++, y++) {
            move(y, 0);
            clrtoeol();
            explorer_draw_entry(y, ed.explorer_visible[i]);
            if (i == ed.explorer_selected)
                mvchgat(y, 0, EXPLORER_WIDTH - 1, A_REVERSE, 0, nullptr);
        }
    }
    /* Rows below the list (all of them when there is no tree) are blank,
     * so nothing of an earlier drawing stays. */
    for (; y < rows; y++) {
        move(y, 0);
        clrtoeol();
    }
    for (y = 0; y < rows; y++)
        mvaddch(y, EXPLORER_WIDTH - 1, ACS_VLINE);
}

/* ---- keys ------------------------------------------------------------------ */

/* The working directory in a heap block of whatever size it needs (caller
 * frees), or null. */
static char *explorer_working_directory()
{
    for (size_t size = 256; size <= SIZE_MAX / 2; size *= 2) {
        char *buffer = static_cast<char *>(zmalloc(size));
        if (!buffer)
            return nullptr;
        if (getcwd(buffer, size))
            return buffer;
        int err = errno;
        zfree(buffer);
        if (err != ERANGE)
            return nullptr;
    }
    return nullptr;
}

void explorer_toggle()
{
    ed.explorer_open = !ed.explorer_open;
    explorer_forget_warning();
    if (ed.explorer_open && !ed.explorer_root) {
        char *cwd = explorer_working_directory();
        ed.explorer_root = explorer_build_tree(cwd ? cwd : ".");
        zfree(cwd);
        if (ed.explorer_root) {
            /* A read cancelled with Ctrl+C leaves the root closed; opening
             * it tries again. */
            ed.explorer_root->expanded = ed.explorer_root->entries_read;
            if (!ed.explorer_root->entries_read && ed.explorer_root->is_dir)
                set_status_message("%s", explorer_read_cancelled);
            explorer_rebuild_visible();
            ed.explorer_selected = 0;
            ed.explorer_scroll = 0;
        }
    } else if (ed.explorer_open && !ed.explorer_visible) {
        /* The list was lost to a lack of memory: try again. */
        explorer_rebuild_visible();
        if (ed.explorer_selected >= ed.explorer_visible_count)
            ed.explorer_selected = ed.explorer_visible_count > 0 ? ed.explorer_visible_count - 1 : 0;
    }
    refresh_screen();
}

void explorer_move(int delta)
{
    if (!ed.explorer_open || !ed.explorer_visible)
        return;
    explorer_forget_warning();
    long long selected = static_cast<long long>(ed.explorer_selected) + delta;
    if (selected >= ed.explorer_visible_count)
        selected = ed.explorer_visible_count - 1;
    if (selected < 0)
        selected = 0;
    ed.explorer_selected = static_cast<int>(selected);
    int rows = ed.text_rows > 0 ? ed.text_rows : 1;
    if (ed.explorer_selected < ed.explorer_scroll)
        ed.explorer_scroll = ed.explorer_selected;
    else if (ed.explorer_selected - ed.explorer_scroll >= rows)
        ed.explorer_scroll = ed.explorer_selected - rows + 1;
}

/* The highlighted entry, or null when there is none to act on. */
static explorer_node *explorer_highlighted()
{
    if (!ed.explorer_open || !ed.explorer_visible)
        return nullptr;
    if (ed.explorer_selected < 0 || ed.explorer_selected >= ed.explorer_visible_count)
        return nullptr;
    return ed.explorer_visible[ed.explorer_selected];
}

void explorer_toggle_expand()
{
    explorer_node *node = explorer_highlighted();
    if (!node || !node->is_dir)
        return;
    explorer_forget_warning();
    if (!node->expanded && !explorer_read_entries(node)) {
        set_status_message("%s", explorer_read_cancelled);
        return;
    }
    node->expanded = !node->expanded;
    explorer_rebuild_visible();
    if (ed.explorer_selected >= ed.explorer_visible_count)
        ed.explorer_selected = ed.explorer_visible_count > 0 ? ed.explorer_visible_count - 1 : 0;
}

/*
 * Opens the highlighted file and hides the sidebar. Unsaved changes are
 * not dropped silently: the first attempt only warns, and the same entry
 * chosen again right after opens it. A file that cannot be opened is
 * reported by open_file_interactive; the document and the sidebar stay.
 */
void explorer_open_entry()
{
    explorer_node *node = explorer_highlighted();
    if (!node || node->is_dir)
        return;
    if (ed.dirty && explorer_warned_entry != node) {
        set_status_message("%s", explorer_unsaved_warning);
        explorer_warned_entry = node;
        refresh_screen();
        return;
    }
    explorer_forget_warning();
    if (open_file_interactive(node->path) != 0) {
        refresh_screen();
        return;
    }
    explorer_toggle();
}
