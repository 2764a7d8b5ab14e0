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

/* Remembers how the document's file looks now: from a stat of it, or of
 * the file at `path`. */
void stamp_from_stat(const struct stat &st);
void stamp_path(const char *path);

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
};

/* Writes the document to the file `t`, replacing it whole where it can
 * and in place where it must. */
save_result save_write_target(const save_target &t, save_writer *w);

#endif
