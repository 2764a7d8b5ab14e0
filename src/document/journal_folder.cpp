/*
 * journal_folder.cpp - the folder the journals live in, and its upkeep:
 * finding and checking it at start-up, moving a journal that no longer
 * fits its file aside, writing out the text of ended sessions without a
 * file into "recovered", and removing old journals.
 *
 * The folder is $XDG_STATE_HOME/zorva (an absolute XDG_STATE_HOME only),
 * else $HOME/.local/state/zorva. It is created with mode 0700 when
 * missing and used only when it is a real folder (not a link) owned by
 * the user; every file in it is reached relative to its descriptor,
 * without following links.
 */
#include "document.h"
#include "journal.h"
#include "journal_internal.h"
#include "zorva.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* Journals of files that are gone, journals kept aside, and journals
 * whose making was cut short are removed after this long. */
static const time_t journal_keep_seconds = 30 * 24 * 3600;

/* Creates every missing folder of an absolute path, mode 0700. */
static void make_folders(char *path)
{
    for (char *p = path + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = '\0';
        mkdir(path, 0700);
        *p = '/';
    }
    mkdir(path, 0700);
}

/* Opens `name` under the folder `at` (or the absolute path when `at` is
 * AT_FDCWD) as a folder of ours, without following a link; -1 if it is
 * not one. */
static int open_own_folder(int at, const char *name)
{
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())) {
        close(fd);
        return -1;
    }
    return fd;
}

static bool find_folder()
{
    const char *state = getenv("XDG_STATE_HOME");
    const char *home = getenv("HOME");
    char path[PATH_MAX];
    int n;
    if (state && state[0] == '/')
        n = snprintf(path, sizeof path, "%s/zorva", state);
    else if (home && home[0])
        n = snprintf(path, sizeof path, "%s/.local/state/zorva", home);
    else
        return false;
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path || path[0] != '/')
        return false;
    make_folders(path);
    jr.dir_fd = open_own_folder(AT_FDCWD, path);
    if (jr.dir_fd < 0)
        return false;
    memcpy(jr.dir, path, static_cast<size_t>(n) + 1);
    return true;
}

void journal_start(bool unnamed_start)
{
    if (jr.enabled)
        journal_end();
    jr.fd = -1;
    if (!find_folder())
        return;
    jr.enabled = true;
    jr.depth = 0;
    journal_cleanup();
    if (unnamed_start)
        journal_recover_unnamed();
}

bool journal_set_aside(const char *name, char *out, size_t size)
{
    char stale[sizeof jr.name + 48];
    size_t stem = strlen(name);
    if (stem > 8 && strcmp(name + stem - 8, ".journal") == 0)
        stem -= 8;
    snprintf(stale, sizeof stale, "%.*s.%lld.stale", static_cast<int>(stem), name,
             static_cast<long long>(time(nullptr)));
    if (renameat(jr.dir_fd, name, jr.dir_fd, stale) != 0)
        return false;
    if (out)
        snprintf(out, size, "%s/%s", jr.dir, stale);
    return true;
}

static bool ends_with(const char *s, const char *end)
{
    size_t n = strlen(s), k = strlen(end);
    return n >= k && strcmp(s + n - k, end) == 0;
}

/* Whether the journal `name` is of a file that no longer exists, and no
 * editor holds it. */
static bool journal_of_gone_file(const char *name)
{
    int fd = journal_open_locked(name);
    if (fd < 0)
        return false;
    size_t size = 0;
    const char *data = journal_map(fd, &size);
    size_t pos = 0;
    journal_record hdr;
    bool gone = false;
    if (data && journal_read_record(data, size, &pos, &hdr) && hdr.type == J_HEADER && hdr.num[1] == J_KIND_NAMED &&
        hdr.len < PATH_MAX) {
        char path[PATH_MAX];
        memcpy(path, hdr.bytes, hdr.len);
        path[hdr.len] = '\0';
        struct stat st;
        gone = stat(path, &st) != 0 && errno == ENOENT;
    }
    journal_unmap(data, size);
    close(fd);
    return gone;
}

/* The state folder opened for listing, from its start (a duplicate of
 * its descriptor shares the position of earlier listings); null when it
 * cannot be listed. */
static DIR *list_folder()
{
    int fd = fcntl(jr.dir_fd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir && fd >= 0)
        close(fd);
    if (dir)
        rewinddir(dir);
    return dir;
}

void journal_cleanup()
{
    DIR *dir = list_folder();
    if (!dir)
        return;
    time_t now = time(nullptr);
    while (struct dirent *e = readdir(dir)) {
        struct stat st;
        if (fstatat(jr.dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            now - st.st_mtime < journal_keep_seconds)
            continue;
        if (ends_with(e->d_name, ".stale") || ends_with(e->d_name, ".tmp") ||
            (ends_with(e->d_name, ".journal") && strncmp(e->d_name, "unnamed-", 8) != 0 &&
             journal_of_gone_file(e->d_name)))
            unlinkat(jr.dir_fd, e->d_name, 0);
    }
    closedir(dir);
}

/* ---- sessions without a file ----------------------------------------- */

/* Writes the document into a new file in "recovered", named by the date
 * and time `when`. */
static bool write_recovered(time_t when)
{
    mkdirat(jr.dir_fd, "recovered", 0700);
    int dir = open_own_folder(jr.dir_fd, "recovered");
    if (dir < 0)
        return false;
    char stamp[32];
    struct tm tm;
    strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", localtime_r(&when, &tm));
    bool ok = false;
    for (int k = 0; k < 100 && !ok; k++) {
        char name[64];
        if (k == 0)
            snprintf(name, sizeof name, "%s.txt", stamp);
        else
            snprintf(name, sizeof name, "%s-%d.txt", stamp, k);
        int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        ok = doc_write_fd(fd) == 0 && fsync(fd) == 0;
        close(fd);
        if (!ok)
            unlinkat(dir, name, 0);
        break;
    }
    close(dir);
    return ok;
}

/* Replays one ended unnamed session's journal and writes its text out;
 * the journal goes when that worked (or it held nothing). */
static void recover_one(const char *name)
{
    int fd = journal_open_locked(name);
    if (fd < 0)
        return;
    struct stat st;
    size_t size = 0;
    const char *data = fstat(fd, &st) == 0 ? journal_map(fd, &size) : nullptr;
    size_t pos = 0;
    journal_record hdr;
    if (data && journal_read_record(data, size, &pos, &hdr) && hdr.type == J_HEADER && hdr.num[0] == journal_magic &&
        hdr.num[1] == J_KIND_UNNAMED) {
        int applied = 0;
        journal_replay(data, size, pos, false, &applied);
        if (applied == 0 || write_recovered(st.st_mtime))
            unlinkat(jr.dir_fd, name, 0);
    }
    journal_unmap(data, size);
    close(fd);
    /* Back to the start: no document, no history. */
    doc_free_all();
    undo_clear();
    ed.cursor_line = ed.cursor_col = 0;
    ed.dirty = 0;
    ed.version = ed.saved_version = 0;
}

void journal_recover_unnamed()
{
    DIR *dir = list_folder();
    if (!dir)
        return;
    while (struct dirent *e = readdir(dir))
        if (strncmp(e->d_name, "unnamed-", 8) == 0 && ends_with(e->d_name, ".journal"))
            recover_one(e->d_name);
    closedir(dir);
}
