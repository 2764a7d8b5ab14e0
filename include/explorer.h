/*
 * explorer.h - the file explorer's own operations.
 *
 * The sidebar's key and drawing entry points are declared in zorva.h; the
 * operations here build and list the directory tree and are used inside
 * the explorer (and by its tests and benchmark).
 */
#pragma once

#include "zorva.h"

/* A new node for `path` with a heap copy of the path and of its name (the
 * text after the last '/', or the whole path). Null when out of memory.
 * The caller owns the node (explorer_node_free). */
explorer_node *explorer_node_new(const char *path, bool is_dir);

/* Reads the tree below `path` from disk, every subdirectory at any depth.
 * A directory already on its own path from the root (a link cycle) is
 * listed but not read again. Null only when the root node cannot be
 * allocated. The caller owns the tree (explorer_node_free). */
explorer_node *explorer_build_tree(const char *path);

/* Lists the tree below ed.explorer_root into ed.explorer_visible: the
 * root, and below every expanded directory its children, in pre-order. */
void explorer_rebuild_visible();

/* Number of '/' in the node's path beyond those of the root's path. */
int explorer_node_depth(const explorer_node *node);
