/*
 * explorer_test.cpp - the sidebar's tree: reading it from disk, listing
 * what is on show, depths, moving the highlight and expanding entries,
 * on small directory trees each test builds under /tmp.
 */
#include "explorer.h"
#include "zalloc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

/* Every node of the tree, root first, after checking that each node's
 * name, path, parent link and children array agree with each other. */
std::vector<const explorer_node *> tree_nodes(const explorer_node *root)
{
    // An explicit stack takes the place of recursion. The last child pushed is popped first, so
    // siblings come out in reverse listing order and callers must not rely on their order. The
    // checks are EXPECTs, so a bad node is reported and the walk still goes on.
    std::vector<const explorer_node *> nodes, stack{root};
    while (!stack.empty()) {
        const explorer_node *n = stack.back();
        stack.pop_back();
        nodes.push_back(n);
        std::string path = n->path;
        size_t slash = path.rfind('/');
        EXPECT_EQ(std::string(n->name), slash == std::string::npos ? path : path.substr(slash + 1));
        // A folder that has not been read looks the same here as an empty one: no array and a
        // count of 0. entries_read tells the two apart.
        EXPECT_EQ(n->children == nullptr, n->child_count == 0) << path;
        if (n->child_count) {
            EXPECT_TRUE(n->is_dir) << path << " has children but is not a directory";
        }
        for (int i = 0; i < n->child_count; i++) {
            const explorer_node *c = n->children[i];
            EXPECT_EQ(c->parent, n);
            EXPECT_EQ(std::string(c->path), path + "/" + c->name);
            stack.push_back(c);
        }
    }
    return nodes;
}

// The paths of the nodes below the root, without the root's own path and the slash after it. Being
// a set, it makes comparisons independent of the order in which the directory was listed.
std::set<std::string> relative_paths(const explorer_node *root)
{
    std::set<std::string> out;
    // With a root path of 26 bytes skip is 27, so "<root>/a/b" becomes "a/b". The root itself must
    // be left out: 27 lies past the end of its path and substr would throw.
    size_t skip = strlen(root->path) + 1;
    for (const explorer_node *n : tree_nodes(root))
        if (n != root)
            out.insert(std::string(n->path).substr(skip));
    return out;
}

// Finds a node by its path below the root, or gives nullptr. It walks the tree through tree_nodes,
// so each lookup also repeats the consistency checks.
const explorer_node *find_node(const explorer_node *root, const std::string &relative)
{
    std::string want = std::string(root->path) + "/" + relative;
    for (const explorer_node *n : tree_nodes(root))
        if (want == n->path)
            return n;
    return nullptr;
}

/* Reads every folder of the tree as a user expanding each in turn would,
 * nearest folders first. */
void read_whole_tree(explorer_node *root)
{
    // The queue grows while it is walked, so the loop goes by index; an iterator would be
    // invalidated by the insert. Files are queued too, and reading one is expected to report
    // success. The loop ends only if a folder reached again through a link adds no children.
    std::vector<explorer_node *> queue{root};
    for (size_t i = 0; i < queue.size(); i++) {
        EXPECT_TRUE(explorer_read_entries(queue[i])) << queue[i]->path;
        // For a node without children this is the empty range from nullptr to nullptr + 0, which
        // adds nothing.
        queue.insert(queue.end(), queue[i]->children, queue[i]->children + queue[i]->child_count);
    }
}

// Gives each test its own directory and a cleared explorer state. The state lives in the global
// `ed`, so it is reset on both sides of a test, and whatever a test leaves in ed.explorer_root and
// ed.explorer_visible is freed by TearDown. A tree kept in a local variable must be freed by the
// test itself.
class ExplorerTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zorva_explorer_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        reset_state();
    }

    void TearDown() override
    {
        // A test may end with an allocation failure still armed, after a failed ASSERT or on
        // purpose, so it is switched off before anything else.
        zalloc_fail_at(0);
        reset_state();
        // rm removes symbolic links without following them, so links to ".." or to each other do
        // no harm here.
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    static void reset_state()
    {
        // The visible list holds pointers to nodes that the tree owns, so freeing it releases just
        // the array. Both pointers must be cleared afterwards, because this runs again for the
        // next test.
        explorer_node_free(ed.explorer_root);
        zfree(ed.explorer_visible);
        ed.explorer_root = nullptr;
        ed.explorer_visible = nullptr;
        ed.explorer_visible_count = 0;
        ed.explorer_selected = 0;
        ed.explorer_scroll = 0;
        ed.explorer_open = false;
    }

    // Creates one level only, so parents must be made first. An ASSERT in a helper like this
    // returns from the helper, not from the test that called it.
    void make_dir(const std::string &rel) { ASSERT_EQ(mkdir((dir + "/" + rel).c_str(), 0755), 0) << rel; }
    void make_file(const std::string &rel)
    {
        int fd = open((dir + "/" + rel).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0) << rel;
        close(fd);
    }
    // The target is stored as given and resolved from the link's own folder: "../other" in
    // "sub/side" means "other" beside "sub". The target need not exist yet, which lets a test
    // build a loop.
    void make_link(const std::string &target, const std::string &rel)
    {
        ASSERT_EQ(symlink(target.c_str(), (dir + "/" + rel).c_str()), 0) << rel;
    }

    /* Builds the tree of `dir` into ed.explorer_root, listed with the root
     * expanded, as the first Ctrl+N does. */
    void show_tree()
    {
        // The new root starts collapsed, so it has to be expanded before the list is rebuilt;
        // otherwise the list would hold the root alone.
        ed.explorer_root = explorer_build_tree(dir.c_str());
        ASSERT_NE(ed.explorer_root, nullptr);
        ed.explorer_root->expanded = true;
        explorer_rebuild_visible();
        ed.explorer_open = true;
    }
};

TEST_F(ExplorerTest, ReadsNestedFoldersEmptyFolderAndLongNamesWithFullPaths)
{
    // 200 bytes fit the usual limit of 255 for one name, while two such folders nested give a path
    // of more than 400 bytes.
    const std::string long_name(200, 'n');
    make_dir("a");
    make_dir("a/b");
    make_file("a/b/deep.txt");
    make_dir("empty");
    make_file("top.txt");
    make_file(long_name);
    /* Paths of well over 260 bytes must come out whole, never cut. */
    make_dir("a/" + long_name);
    make_dir("a/" + long_name + "/" + long_name);
    make_file("a/" + long_name + "/" + long_name + "/x.c");

    explorer_node *root = explorer_build_tree(dir.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->is_dir);
    EXPECT_EQ(std::string(root->path), dir);
    /* Only the root's own entries are read until a folder is expanded. */
    EXPECT_EQ(relative_paths(root), (std::set<std::string>{"a", "empty", "top.txt", long_name}));
    const explorer_node *unread = find_node(root, "a");
    ASSERT_NE(unread, nullptr);
    EXPECT_TRUE(unread->is_dir);
    EXPECT_FALSE(unread->entries_read);

    // Reading fills in the children but leaves `expanded` alone, which the loop over the nodes
    // below checks.
    read_whole_tree(root);
    std::set<std::string> want = {
        "a", "a/b", "a/b/deep.txt", "empty", "top.txt", long_name,
        "a/" + long_name, "a/" + long_name + "/" + long_name, "a/" + long_name + "/" + long_name + "/x.c",
    };
    EXPECT_EQ(relative_paths(root), want);

    for (const explorer_node *n : tree_nodes(root)) {
        struct stat st;
        ASSERT_EQ(stat(n->path, &st), 0) << "path of a listed entry does not exist: " << n->path;
        EXPECT_EQ(n->is_dir, S_ISDIR(st.st_mode)) << n->path;
        EXPECT_FALSE(n->expanded) << "new nodes start collapsed";
    }
    const explorer_node *empty = find_node(root, "empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->is_dir);
    EXPECT_EQ(empty->child_count, 0);
    EXPECT_EQ(empty->children, nullptr);
    // This tree was never put into ed.explorer_root, so TearDown would not free it.
    explorer_node_free(root);
}

// The outcome depends on the reading order: read_whole_tree goes level by level, so "other" is
// read before "sub/side" comes up, and it is the link that stays without children.
TEST_F(ExplorerTest, AFolderReachedAgainThroughALinkIsListedButNotReadAgain)
{
    make_dir("sub");
    make_link("..", "sub/up");       /* back to the root */
    make_link(".", "self");           /* the root itself */
    make_dir("other");
    make_file("other/f");
    make_link("../other", "sub/side"); /* read already as "other" */
    make_link("b", "a");               /* a link loop: cannot be examined */
    make_link("a", "b");

    explorer_node *root = explorer_build_tree(dir.c_str());
    ASSERT_NE(root, nullptr);
    read_whole_tree(root);
    std::set<std::string> want = {"sub", "sub/up", "self", "other", "other/f", "sub/side", "a", "b"};
    EXPECT_EQ(relative_paths(root), want);
    // A repeated folder is marked as read with no children, so it differs from one still waiting
    // to be read, whose entries_read is false.
    for (const char *again : {"sub/up", "self", "sub/side"}) {
        const explorer_node *n = find_node(root, again);
        ASSERT_NE(n, nullptr) << again;
        EXPECT_TRUE(n->is_dir) << again << " is still shown as a directory";
        EXPECT_TRUE(n->entries_read) << again;
        EXPECT_EQ(n->child_count, 0) << again << " must not be read again";
    }
    // Following "a" leads to "b" and back to "a", so stat fails on both and neither can be known
    // to be a directory.
    for (const char *loop : {"a", "b"})
        EXPECT_FALSE(find_node(root, loop)->is_dir) << loop << ": a path that cannot be examined counts as a file";
    explorer_node_free(root);
}

TEST_F(ExplorerTest, FoldersLinkingToEachOtherAreEachReadOnce)
{
    /* Ten folders, each holding links to all ten: read naively, the tree
     * never ends. */
    const int n = 10;
    for (int i = 0; i < n; i++)
        make_dir("w" + std::to_string(i));
    // The targets are relative to the folder holding the link, so "../w3" inside "w0" is the real
    // folder "w3".
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            make_link("../w" + std::to_string(j), "w" + std::to_string(i) + "/l" + std::to_string(j));

    explorer_node *root = explorer_build_tree(dir.c_str());
    ASSERT_NE(root, nullptr);
    read_whole_tree(root);
    std::vector<const explorer_node *> nodes = tree_nodes(root);
    // 1 + 10 + 100 = 111 nodes. All ten folders sit on the level above the links and are read
    // first, so each link finds its target already read.
    EXPECT_EQ(nodes.size(), 1u + n + n * n) << "the root, the folders, and one entry per link";
    for (const explorer_node *node : nodes) {
        EXPECT_TRUE(node->is_dir) << node->path;
        // The real folders are named with a 'w' and the links with an 'l', so the first letter is
        // enough. The root and the real folders have ten children each, the links none.
        bool is_link = node != root && node->name[0] == 'l';
        EXPECT_EQ(node->child_count, is_link ? 0 : n) << node->path;
    }
    explorer_node_free(root);
}

/* Builds, lists and frees a chain of `depth` nested folders on a thread
 * with a small stack: a walk that recursed once per level would overflow. */
struct deep_walk {
    // `path` goes in and the counts come out. The struct belongs to the test, which must join the
    // thread before it reads them.
    const char *path;
    int nodes, visible, deepest;
};

// The thread's return value carries nothing. If the tree cannot be built the counts stay at the
// zeros they started with, and the test's comparisons fail.
void *walk_deep_tree(void *arg)
{
    deep_walk *walk = static_cast<deep_walk *>(arg);
    ed.explorer_root = explorer_build_tree(walk->path);
    if (!ed.explorer_root)
        return nullptr;
    walk->nodes = 0;
    for (explorer_node *n = ed.explorer_root; n; n = n->child_count ? n->children[0] : nullptr) {
        // The loop's step looks at child_count, so the folder must be read first; unread, it would
        // have no children and the walk would stop at the root's first entry.
        explorer_read_entries(n);
        n->expanded = true;
        walk->nodes++;
    }
    explorer_rebuild_visible();
    walk->visible = ed.explorer_visible_count;
    // The list is in pre-order and the tree is a single chain, so the last entry is the deepest
    // folder.
    walk->deepest = explorer_node_depth(ed.explorer_visible[ed.explorer_visible_count - 1]);
    explorer_node_free(ed.explorer_root);
    // Cleared so that TearDown does not free the tree a second time. The visible array is left for
    // TearDown, which frees it without looking at the nodes.
    ed.explorer_root = nullptr;
    return nullptr;
}

TEST_F(ExplorerTest, VeryDeepTreeNeedsNoDeepStack)
{
    // Each level adds the two bytes "/d", so the deepest path is about 1600 bytes long, under
    // Linux's limit of 4096 for a path.
    const int depth = 800;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Each folder is made relative to a descriptor of its parent, so no long path is passed in.
    // The parent is closed at every step, which keeps the number of open descriptors from growing
    // with the depth.
    for (int i = 0; i < depth; i++) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << "level " << i;
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);

    deep_walk walk{dir.c_str(), 0, 0, 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 64 KiB shared by 801 levels is about 81 bytes a level, too little for a stack frame on each.
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, walk_deep_tree, &walk), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // The root adds one to the 800 folders in both counts, while depth is counted from 0 at the
    // root.
    EXPECT_EQ(walk.nodes, depth + 1);
    EXPECT_EQ(walk.visible, depth + 1);
    EXPECT_EQ(walk.deepest, depth);
}

TEST_F(ExplorerTest, VisibleListShowsExpandedDirectoriesInPreOrder)
{
    make_dir("a");
    make_file("a/1");
    make_file("a/2");
    make_dir("a/inner");
    make_file("a/inner/3");
    make_file("z");
    show_tree();
    explorer_node *root = ed.explorer_root;
    read_whole_tree(root);

    // Copies the list at the moment of the call, since a rebuild may replace the array.
    auto listed = [] { return std::vector<explorer_node *>(ed.explorer_visible, ed.explorer_visible + ed.explorer_visible_count); };
    // The expected order is taken from the children array, because the order in which a file
    // system returns entries is not fixed.
    std::vector<explorer_node *> want{root};
    want.insert(want.end(), root->children, root->children + root->child_count);
    EXPECT_EQ(listed(), want) << "root expanded: the root, then its entries in listing order";

    // find_node gives a const view of nodes this test owns and may change. Setting `expanded` does
    // not alter the list until explorer_rebuild_visible runs.
    explorer_node *a = const_cast<explorer_node *>(find_node(root, "a"));
    explorer_node *inner = const_cast<explorer_node *>(find_node(root, "a/inner"));
    a->expanded = true;
    inner->expanded = true;
    explorer_rebuild_visible();
    /* Below every expanded directory come its entries, each followed by
     * its own listed subtree. */
    want = {root};
    for (int i = 0; i < root->child_count; i++) {
        want.push_back(root->children[i]);
        if (root->children[i] != a)
            continue;
        for (int j = 0; j < a->child_count; j++) {
            want.push_back(a->children[j]);
            if (a->children[j] == inner)
                want.push_back(inner->children[0]);
        }
    }
    EXPECT_EQ(listed(), want);

    a->expanded = false; /* a collapsed directory hides its subtree, expanded or not */
    explorer_rebuild_visible();
    // "inner" is still marked expanded, yet neither it nor its file is listed. What remains is the
    // root, "a" and "z", 3 entries.
    EXPECT_EQ(ed.explorer_visible_count, 1 + root->child_count);

    root->expanded = false;
    explorer_rebuild_visible();
    EXPECT_EQ(listed(), std::vector<explorer_node *>{root});
}

// The nodes are made singly and never linked to a parent, so the depth has to come from comparing
// paths. "/w/proj" has 2 slashes and "/w/proj/a/b/c" has 5, giving 3; "up" has none, and 0 - 2 is
// held at 0.
TEST_F(ExplorerTest, DepthCountsSlashesBeyondTheRoot)
{
    struct {
        const char *root, *path;
        int depth;
    } cases[] = {
        {"/w/proj", "/w/proj", 0},
        {"/w/proj", "/w/proj/a", 1},
        {"/w/proj", "/w/proj/a/b/c", 3},
        {"/w/proj", "/w/proj/a/b/c/d/e/f/g/h/i/j/k", 11},
        {".", "./src/x", 2},
        {"C:\\work", "C:\\work/x", 1}, /* only '/' separates */
        {"/w/proj", "up", 0},          /* never below 0 */
    };
    for (const auto &c : cases) {
        // Depth is measured against ed.explorer_root, so each case installs its own root and
        // clears it again before the next.
        ed.explorer_root = explorer_node_new(c.root, true);
        explorer_node *node = explorer_node_new(c.path, false);
        ASSERT_TRUE(ed.explorer_root && node);
        EXPECT_EQ(explorer_node_depth(node), c.depth) << c.root << " | " << c.path;
        explorer_node_free(node);
        explorer_node_free(ed.explorer_root);
        ed.explorer_root = nullptr;
    }
    EXPECT_EQ(explorer_node_depth(nullptr), 0);
    explorer_node *backslash = explorer_node_new("C:\\work", true);
    EXPECT_STREQ(backslash->name, "C:\\work") << "a path without '/' is its own name";
    explorer_node_free(backslash);
}

TEST_F(ExplorerTest, MoveClampsAndScrollsTheHighlightIntoView)
{
    // The entries are null, so explorer_move must work from the index and the count alone; looking
    // into an entry would crash.
    std::vector<explorer_node *> fake(50, nullptr);
    struct {
        int selected, scroll, delta;
        int want_selected, want_scroll;
    } cases[] = {
        {0, 0, -1, 0, 0},     /* stays on the first entry */
        {0, 0, +1, 1, 0},
        {9, 0, +1, 10, 1},    /* one past the bottom row scrolls by one */
        {5, 0, +10, 15, 6},   /* page down */
        {12, 10, -10, 2, 2},  /* page up above the top row */
        {3, 3, -10, 0, 0},    /* page up near the top stops on the first */
        {45, 40, +10, 49, 40}, /* page down near the end stops on the last */
        {20, 15, -3, 17, 15},  /* inside the view: no scrolling */
    };
    for (const auto &c : cases) {
        ed.explorer_open = true;
        ed.explorer_visible = fake.data();
        ed.explorer_visible_count = 50;
        // With 10 rows the view covers scroll to scroll + 9. Moving from 5 by 10 selects 15, so
        // the scroll becomes 15 - 9 = 6. From 45 the target 55 is cut to 49, which is already the
        // bottom row at scroll 40.
        ed.text_rows = 10;
        ed.explorer_selected = c.selected;
        ed.explorer_scroll = c.scroll;
        explorer_move(c.delta);
        EXPECT_EQ(ed.explorer_selected, c.want_selected) << c.selected << " " << c.delta;
        EXPECT_EQ(ed.explorer_scroll, c.want_scroll) << c.selected << " " << c.delta;
    }
    ed.explorer_open = false; /* hidden: nothing moves */
    ed.explorer_selected = 4;
    explorer_move(1);
    EXPECT_EQ(ed.explorer_selected, 4);
    // The list points into a local vector, so it must be detached before TearDown passes
    // ed.explorer_visible to zfree.
    ed.explorer_visible = nullptr;
    ed.explorer_visible_count = 0;
}

TEST_F(ExplorerTest, ToggleExpandKeepsHighlightAndScrollAndIgnoresFiles)
{
    for (const char *d : {"d1", "d2", "d3"}) {
        make_dir(d);
        for (int i = 0; i < 8; i++)
            make_file(std::string(d) + "/f" + std::to_string(i));
    }
    show_tree();
    ed.text_rows = 10;
    /* Each folder's entries are read as it is expanded. */
    ed.explorer_selected = 3;
    // The list starts as the root and three folders, so index 3 is a folder whichever order they
    // were listed in. Expanding it adds its 8 files: 4 + 8 = 12.
    explorer_toggle_expand();
    ASSERT_EQ(ed.explorer_visible_count, 12);
    EXPECT_TRUE(ed.explorer_visible[3]->entries_read);
    for (int i = 0; i < ed.explorer_root->child_count; i++) {
        ASSERT_TRUE(explorer_read_entries(ed.explorer_root->children[i]));
        ed.explorer_root->children[i]->expanded = true;
    }
    explorer_rebuild_visible();
    // The root plus three folders with 8 files each: 1 + 3 * 9 = 28. The last folder comes after
    // the root and two full groups, at 1 + 9 + 9 = 19.
    ASSERT_EQ(ed.explorer_visible_count, 28);

    /* Highlight the last directory while scrolled down, then collapse it. */
    int last_dir = 0;
    for (int i = 0; i < ed.explorer_visible_count; i++)
        if (ed.explorer_visible[i]->is_dir)
            last_dir = i;
    ASSERT_EQ(last_dir, 19);
    explorer_node *node = ed.explorer_visible[last_dir];
    ed.explorer_selected = last_dir;
    ed.explorer_scroll = 12;
    explorer_toggle_expand();
    EXPECT_FALSE(node->expanded);
    // The 8 files of the last folder go, leaving 20 entries. Index 19 is now the end of the list
    // and still in view at scroll 12, so neither value has a reason to change.
    EXPECT_EQ(ed.explorer_visible_count, 20);
    EXPECT_EQ(ed.explorer_selected, last_dir);
    EXPECT_EQ(ed.explorer_visible[ed.explorer_selected], node);
    EXPECT_EQ(ed.explorer_scroll, 12);

    explorer_toggle_expand();
    EXPECT_TRUE(node->expanded);
    EXPECT_EQ(ed.explorer_visible_count, 28);

    ed.explorer_selected = last_dir + 1; /* a file */
    explorer_toggle_expand();
    EXPECT_EQ(ed.explorer_visible_count, 28);
    // The valid indices are 0 to 27, so this is the first one past the end.
    ed.explorer_selected = 28; /* out of range: nothing happens */
    explorer_toggle_expand();
    EXPECT_EQ(ed.explorer_visible_count, 28);
}

TEST_F(ExplorerTest, BuildTreeSurvivesEveryAllocationFailure)
{
    make_dir("a");
    make_dir("a/b");
    make_file("a/b/c");
    make_dir("empty");
    /* Enough entries that the children array doubles while the folder
     * is read, so that a failure can hit that growth half-way. */
    for (int i = 0; i < 20; i++)
        make_file("f" + std::to_string(i));
    make_link("..", "a/up");

    // A run without failures counts the allocations, which sets how many failure points the loop
    // below has to try. Building reads the root's entries alone, so the full set is "a", "empty"
    // and the 20 files.
    zalloc_reset_count();
    explorer_node *full = explorer_build_tree(dir.c_str());
    long allocations = zalloc_call_count();
    ASSERT_NE(full, nullptr);
    std::set<std::string> all = relative_paths(full);
    explorer_node_free(full);

    for (long n = 1; n <= allocations; n++) {
        zalloc_fail_at(n);
        explorer_node *root = explorer_build_tree(dir.c_str());
        zalloc_fail_at(0);
        if (!root)
            continue; /* only when the root itself could not be made */
        std::set<std::string> got = relative_paths(root);
        // A failed allocation must cost at least one entry, and the entries that remain must be
        // real ones. An equal count would mean that the failure went unnoticed or hit nothing that
        // mattered.
        EXPECT_LT(got.size(), all.size()) << "failure " << n << " lost no entry";
        for (const std::string &p : got)
            EXPECT_TRUE(all.count(p)) << "failure " << n << " made up " << p;
        explorer_node_free(root);
    }
    // The first allocation is needed for the root, so there is no tree to return. The setting is
    // left on here and TearDown clears it.
    zalloc_fail_at(1);
    EXPECT_EQ(explorer_build_tree(dir.c_str()), nullptr);
}

TEST_F(ExplorerTest, RebuildVisibleEndsTheListWhereMemoryRunsOut)
{
    for (int i = 0; i < 140; i++)
        make_file("f" + std::to_string(i));
    show_tree();
    // A copy of the pointers, because every rebuild below replaces the list. The nodes stay the
    // same, so the entries can be compared by address.
    std::vector<explorer_node *> full(ed.explorer_visible, ed.explorer_visible + ed.explorer_visible_count);
    ASSERT_EQ(full.size(), 141u);

    /* The list grows 64 -> 128 -> 256: three allocations. */
    for (long n = 1; n <= 3; n++) {
        zalloc_fail_at(n);
        explorer_rebuild_visible();
        zalloc_fail_at(0);
        // The list keeps what fitted before the growth that failed: nothing if the first array is
        // refused, 64 entries if the step to 128 fails, and 128 if the step to 256 fails.
        size_t want = n == 1 ? 0 : n == 2 ? 64 : 128;
        ASSERT_EQ(static_cast<size_t>(ed.explorer_visible_count), want) << "failure " << n;
        EXPECT_EQ(ed.explorer_visible == nullptr, want == 0);
        for (size_t i = 0; i < want; i++)
            EXPECT_EQ(ed.explorer_visible[i], full[i]) << "failure " << n << " entry " << i;
    }

    /* A collapse whose list could not be made leaves a usable state. */
    ed.explorer_selected = 0;
    // Index 0 is the root. Its collapse needs a new list, and refusing the first allocation leaves
    // none at all.
    zalloc_fail_at(1);
    explorer_toggle_expand();
    zalloc_fail_at(0);
    EXPECT_EQ(ed.explorer_visible, nullptr);
    EXPECT_EQ(ed.explorer_selected, 0);
    explorer_move(1); /* no list: nothing to move over */
    // The highlight is still 0 while the list is empty, so even index 0 is out of range and must
    // not be looked up.
    explorer_toggle_expand();
    EXPECT_EQ(ed.explorer_selected, 0);
}

} // namespace
