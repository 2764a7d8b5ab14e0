/*
 * file_io_internal.h - what the parts of loading and saving share: the
 * stamp of the document's file, the file a save writes, and one save in
 * progress with its outcome. Private to src/document.
 */
#ifndef ZORVA_FILE_IO_INTERNAL_H
#define ZORVA_FILE_IO_INTERNAL_H

#include "progress.h"

#include <climits>
#include <cstdint>
#include <sys/stat.h>

/* Remembers how the document's file looks now, from a stat of the
 * descriptor that read or wrote it. */
void stamp_from_stat(const struct stat &st);

/* The file a save of a name writes: the name itself, or the final target
 * of a symbolic link. */
struct save_target {
    char path[PATH_MAX];
    bool exists;
    bool dangling_link; /* a link to nothing: writing through it creates the target */
    struct stat st;     /* of the target, when it exists */
};

enum save_stop {
    SAVE_CANCELLED = -1, /* Ctrl+C */
    SAVE_ENDING = -2,    /* SIGHUP or SIGTERM */
    /* Not a failure: the new file could not keep the owner, an access
     * list or a security label, or take the original's place; the
     * original is written in place instead. */
    SAVE_KEEP_IN_PLACE = -3,
};

/* One save in progress. Ctrl+C is looked for except while writing in
 * place over a file (watch.cancellable), which would leave it cut. */
struct save_writer {
    int fd;
    uint64_t written;
    uint64_t fd_from; /* `written` when the descriptor was taken */
    uint64_t started; /* `written` when the kernel was last asked to write to the disk */
    progress watch;
};

enum save_outcome {
    SAVE_DONE,
    SAVE_FAILED,      /* `error` says why; the original is untouched */
    SAVE_FAILED_CUT,  /* failed part-way while writing in place over a file */
    SAVE_USE_IN_PLACE /* the folder cannot take a new file: write in place */
};

struct save_result {
    save_outcome outcome;
    int error; /* an errno or a save_stop */
    struct stat written; /* the file as written, on success */
    int replaced = -1; /* the file the save replaced, still open (or -1) */
    /* Written in place: why no copy of the old text could be made first
     * (0 when one was, or none was needed). */
    int backup_error = 0;
    /* The write failed and the old text is back; `written` is the file as
     * it is again. */
    bool restored = false;
};

/* Writes the document to the file `t`, replacing it whole where it can
 * and in place where it must. A file we may not write is refused. */
save_result save_write_target(const save_target &t, save_writer *w);

/* ---- the steps of a save, shared by its ways of writing ---- */

/* Makes `fd` the descriptor the save writes to. */
void save_writer_use(save_writer *w, int fd);
/* Writes every line whole, each followed by "\n". Returns 0, an errno or
 * a save_stop. */
int save_write_lines(save_writer *w);
/* Syncs the descriptor; special files that cannot be synced are not a
 * failure. Returns 0 or an errno. */
int save_sync(int fd);
/* Syncs `fd`, notes what it is now in `written` and closes it. Returns 0
 * or an errno. */
int save_finish(int fd, struct stat *written);
/* Makes a hidden name beside `path` for mkostemp: "<folder>/.<name>.XXXXXX",
 * or "<folder>/.zorva.XXXXXX" when the name is too long for that. */
int save_temp_name(const char *path, char *out);
/* Whether an errno says the system lacks room or descriptors, as opposed
 * to a place that cannot take a file of ours at all. */
bool save_lacks_resources(int err);
/* Writes the document into the target itself, keeping a copy of its old
 * text beside it until the write is over (save_in_place.cpp). */
save_result save_in_place(const save_target &t, save_writer *w);

/* Gives the new file `fd` the owner and group of the file it replaces.
 * Returns 0, an errno or SAVE_KEEP_IN_PLACE when we may not. */
int save_take_owner(int fd, const save_target &t);
/* Copies the extended attributes of the file at `from` onto `fd`. Returns
 * 0, ENOMEM, or SAVE_KEEP_IN_PLACE when an access list or a security
 * label cannot be copied. */
int save_copy_xattrs(const char *from, int fd);
/* Gives the new file the original's permission bits, set-id bits
 * included, or for a new file the usual ones for the user's umask. Comes
 * after the last write, which would clear the set-id bits. */
int save_set_mode(int fd, const save_target &t);

#endif
