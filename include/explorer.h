/*
 * explorer.h - the file explorer's own operations.
 *
 * The sidebar's key and drawing entry points are declared in zorva.h; the
 * operations here build and list the directory tree and are used inside
 * the explorer (and by its tests and benchmark).
 */
#pragma once

#include "zorva.h"

/* A new node for `path` with a heap copy of the path; its name is the
 * copy's text after the last '/', or the whole path. Null when out of memory.
 * The caller owns the node (explorer_node_free). */
explorer_node *explorer_node_new(const char *path, bool is_dir);

/* A new tree for `path`: the root node with its entries read (when it is
 * a directory); the entries' own directories are not read yet. Null only
 * when the root node cannot be allocated. A read cancelled with Ctrl+C
 * leaves the root without entries and not read. The caller owns the tree
 * (explorer_node_free). */
explorer_node *explorer_build_tree(const char *path);

/* Reads the entries of directory `dir` unless they are read already. A directory with the same device
 * and inode as one already read in the tree is only marked read, with no
 * entries. Returns false when the read was cancelled (Ctrl+C, an end
 * signal): `dir` is then as before. Files are left alone. */
bool explorer_read_entries(explorer_node *dir);

/* Lists the tree below ed.explorer_root into ed.explorer_visible: the
 * root, and below every expanded directory its children, in pre-order. */
void explorer_rebuild_visible();

/* Number of '/' in the node's path beyond those of the root's path. */
int explorer_node_depth(const explorer_node *node);
