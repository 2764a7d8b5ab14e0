/*
 * file_save.cpp - saving the document: which file a name means, whether
 * it changed on disk since it was read, the questions before overwriting,
 * and the messages after a save.
 */
#include "document.h"
#include "file_io_internal.h"
#include "journal.h"
#include "progress.h"
#include "zalloc.h"
#include "zorva.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <sys/stat.h>
#include <unistd.h>

/* ---- saving ------------------------------------------------------------ */

/*
 * A save never leaves a half-written file where the document's file was:
 * the text goes into a new file in the same folder (unique name, created
 * exclusively, with the original's owner and group, extended attributes
 * and permission bits), is synced, and is renamed over the original,
 * after which the folder is synced. A symbolic link stays a link and its
 * target is replaced. A file we may not write is refused before anything
 * is made. A file with several hard links, one whose owner, access list
 * or label the new file could not keep, one in a folder that takes no new
 * file, a dangling link, and special files (devices, pipes) are written
 * in place, behind a copy of the old text that is put back on failure.
 *
 * Before writing, a save compares the file with what was read or last
 * written and asks before overwriting a file that changed meanwhile, or an
 * existing file named at the "Save as" prompt. A save running longer than
 * about 0.3 s shows its progress and can be cancelled with
 * Ctrl+C (except while writing in place over a file, which would leave it
 * cut); SIGHUP and SIGTERM during it take the hang-up path.
 */

void stamp_from_stat(const struct stat &st)
{
    if (!S_ISREG(st.st_mode)) {
        ed.disk_stamp = file_stamp{};
        return;
    }
    ed.disk_stamp = file_stamp{FILE_STAMP_PRESENT,
                               static_cast<uint64_t>(st.st_dev),
                               static_cast<uint64_t>(st.st_ino),
                               static_cast<uint64_t>(st.st_size),
                               static_cast<int64_t>(st.st_mtim.tv_sec),
                               static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

static int copy_path(char *to, const char *from)
{
    size_t n = strlen(from);
    if (n >= PATH_MAX)
        return ENAMETOOLONG;
    memcpy(to, from, n + 1);
    return 0;
}

/* Returns 0 or the errno of the failure. */
static int save_find_target(const char *name, save_target *t)
{
    *t = save_target{};
    struct stat lst;
    if (lstat(name, &lst) != 0)
        return errno == ENOENT ? copy_path(t->path, name) : errno;
    if (!S_ISLNK(lst.st_mode)) {
        t->exists = true;
        t->st = lst;
        return copy_path(t->path, name);
    }
    if (!realpath(name, t->path)) {
        if (errno != ENOENT)
            return errno;
        t->dangling_link = true;
        return copy_path(t->path, name);
    }
    if (stat(t->path, &t->st) != 0)
        return errno == ENOENT ? 0 : errno;
    t->exists = true;
    return 0;
}

/* Whether the document's file is not what it was when read or last
 * written. A file deleted meanwhile is simply written anew. */
static bool save_changed_on_disk(const save_target &t)
{
    const file_stamp &s = ed.disk_stamp;
    if (!t.exists || s.state == FILE_STAMP_UNKNOWN)
        return false;
    if (s.state == FILE_STAMP_ABSENT)
        return true; /* it has been created since */
    return s.dev != static_cast<uint64_t>(t.st.st_dev) || s.ino != static_cast<uint64_t>(t.st.st_ino) ||
           s.size != static_cast<uint64_t>(t.st.st_size) || s.mtime_sec != t.st.st_mtim.tv_sec ||
           s.mtime_nsec != t.st.st_mtim.tv_nsec;
}

/* Shows the question already set on the message bar and reads the next
 * key: Ctrl+S goes ahead; any other key abandons the save and is then
 * handled as usual. */
static bool save_confirmed()
{
    refresh_screen();
    int key = read_key();
    if (key == CTRL_KEY('s'))
        return true;
    if (key != ERR)
        input_unget_key(key);
    set_status_message("Save cancelled.");
    return false;
}

/* Lets go of the file a save replaced, after the screen has shown how the
 * save went: closing it frees its cached pages, which can take a while. */
static void save_release_replaced(const save_result &r)
{
    if (r.replaced < 0)
        return;
    refresh_screen();
    close(r.replaced);
}

void save_file()
{
    /* A name typed at the prompt, not yet the document's. */
    char *fresh = nullptr;
    if (!ed.filename || ed.save_failed) {
        fresh = prompt_line("Save as: %s (ESC to cancel)", ed.filename);
        if (!fresh) {
            set_status_message("Save cancelled.");
            return;
        }
        if (ed.filename && strcmp(fresh, ed.filename) == 0) {
            zfree(fresh); /* Enter on the same name: try it again */
            fresh = nullptr;
        }
    }

    const char *name = fresh ? fresh : ed.filename;
    save_target target;
    int err = save_find_target(name, &target);
    if (!err && fresh && target.exists && !S_ISDIR(target.st.st_mode)) {
        set_status_message("File \"%s\" exists. Press Ctrl+S again to overwrite it.", name);
        if (!save_confirmed()) {
            zfree(fresh);
            return;
        }
        err = save_find_target(name, &target);
    } else if (!err && !fresh && save_changed_on_disk(target)) {
        set_status_message("File changed on disk since it was opened. Press Ctrl+S again to overwrite it.");
        if (!save_confirmed())
            return;
        err = save_find_target(name, &target);
    }
    if (fresh) {
        zfree(ed.filename);
        ed.filename = fresh;
        select_syntax_for_file();
    }
    if (err) {
        ed.save_failed = true;
        set_status_message("Error saving file: %s", strerror(err));
        return;
    }

    save_writer w{};
    w.fd = -1;
    progress_begin(&w.watch);
    save_result r = save_write_target(target, &w);
    progress_end(&w.watch);

    if (r.outcome == SAVE_DONE) {
        stamp_from_stat(r.written);
        ed.dirty = 0;
        ed.saved_version = ed.version;
        ed.save_failed = false;
        if (r.backup_error)
            set_status_message("File saved: %s (without a backup copy: %s)", ed.filename,
                               strerror(r.backup_error));
        else
            set_status_message("File saved: %s", ed.filename);
        take_snapshot();
        journal_saved();
        save_release_replaced(r);
        return;
    }
    /* The old text was put back: the file is again what the document was
     * compared with before the save. */
    if (r.restored)
        stamp_from_stat(r.written);
    if (r.error == SAVE_ENDING)
        editor_hangup();
    if (r.error == SAVE_CANCELLED) {
        set_status_message("Save cancelled.");
        return;
    }
    ed.save_failed = true;
    if (r.outcome == SAVE_FAILED_CUT)
        set_status_message("Error saving file: %s (file left incomplete)", strerror(r.error));
    else
        set_status_message("Error saving file: %s", strerror(r.error));
}
