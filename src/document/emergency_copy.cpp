/*
 * emergency_copy.cpp - the copy of unsaved changes made when the editor
 * must end without the user.
 *
 * When the editor must end without the user (its terminal is gone, it was
 * told to stop, or it crashed), unsaved changes go to a new file beside the
 * document instead, or to the working, home or temporary folder when that
 * folder cannot take it: save_emergency_copy never overwrites anything,
 * and it uses neither the heap nor stdio, so a crash handler may call it.
 */
#include "document.h"
#include "zorva.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

/* ---- building a copy's name without the heap or stdio ----------------- */

/* The name of a copy being built in a caller's buffer. A crash handler
 * builds names too, so this uses neither the heap nor snprintf. */
struct copy_name {
    char *text;
    size_t size;
    size_t len;
    bool fits;
};

static void copy_name_add(copy_name *name, const char *part)
{
    size_t n = strlen(part);
    if (!name->fits || n >= name->size - name->len) {
        name->fits = false;
        return;
    }
    memcpy(name->text + name->len, part, n + 1);
    name->len += n;
}

static void copy_name_add_number(copy_name *name, int number)
{
    char digits[16];
    size_t i = sizeof digits;
    digits[--i] = '\0';
    do {
        digits[--i] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0 && i > 0);
    copy_name_add(name, digits + i);
}

/* Creates the first free name of the series "<base>", "<base>.1",
 * "<base>.2", ... (base = folder + "/" + file, or the file alone when
 * `folder` is null) and writes the document into it. The file is created
 * with O_EXCL and mode 0600, so no existing file (or link) is ever
 * overwritten and nobody else can read it. Returns 0 with the name in
 * `where`, or the errno of the failure. */
static int save_copy_in_series(const char *folder, const char *file, char *where, size_t where_size)
{
    static const int max_number = 999;
    for (int number = 0; number <= max_number; number++) {
        copy_name name{where, where_size, 0, where_size > 0};
        if (name.fits)
            where[0] = '\0';
        if (folder) {
            copy_name_add(&name, folder);
            if (name.len == 0 || where[name.len - 1] != '/')
                copy_name_add(&name, "/");
        }
        copy_name_add(&name, file);
        if (number > 0) {
            copy_name_add(&name, ".");
            copy_name_add_number(&name, number);
        }
        if (!name.fits)
            return ENAMETOOLONG;
        int fd = open(where, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        int err = doc_write_fd(fd);
        if (!err && fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
            err = errno;
        if (close(fd) != 0 && !err && errno != EINTR)
            err = errno;
        if (err)
            unlink(where); /* a partial copy would only mislead */
        return err;
    }
    return EEXIST;
}

/* A folder named by an environment variable, or null when it is unset or
 * empty. */
static const char *folder_from_env(const char *variable)
{
    const char *value = getenv(variable);
    return value && value[0] ? value : nullptr;
}

int save_emergency_copy(char *where, size_t where_size)
{
    static const char unnamed[] = "zorva.save";
    int first_err = 0;
    if (ed.filename) {
        /* Beside the file: "<filename>.save". */
        char base[PATH_MAX];
        copy_name name{base, sizeof base, 0, true};
        base[0] = '\0';
        copy_name_add(&name, ed.filename);
        copy_name_add(&name, ".save");
        first_err = name.fits ? save_copy_in_series(nullptr, base, where, where_size) : ENAMETOOLONG;
        if (!first_err)
            return 0;
    }
    /* Unnamed, or the file's folder cannot take the copy: the working
     * folder, then the home folder, then the temporary folder. */
    const char *tmp = folder_from_env("TMPDIR");
    const char *const folders[] = {nullptr, folder_from_env("HOME"), tmp ? tmp : "/tmp"};
    for (size_t i = 0; i < sizeof folders / sizeof folders[0]; i++) {
        if (i > 0 && !folders[i])
            continue;
        int err = save_copy_in_series(folders[i], unnamed, where, where_size);
        if (!err)
            return 0;
        if (!first_err)
            first_err = err;
    }
    return first_err;
}
