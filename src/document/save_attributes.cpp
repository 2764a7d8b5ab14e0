/*
 * save_attributes.cpp - what a new file takes over from the file it
 * replaces: owner and group, extended attributes (access control lists,
 * security labels, user attributes) and the permission bits with their
 * set-id bits. Whatever guards access to the file is kept or the new file
 * is not used: the save then writes the original in place instead.
 */
#include "document.h"
#include "file_io_internal.h"
#include "zalloc.h"
#include "zorva.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

int save_take_owner(int fd, const save_target &t)
{
    if (!t.exists)
        return 0;
    struct stat now;
    if (fstat(fd, &now) != 0)
        return errno;
    if (now.st_uid == t.st.st_uid && now.st_gid == t.st.st_gid)
        return 0;
    /* Only the owner's own group, or a privileged user, may be given:
     * a file we could not hand back to its owner is written in place. */
    return fchown(fd, t.st.st_uid, t.st.st_gid) == 0 ? 0 : SAVE_KEEP_IN_PLACE;
}

int save_set_mode(int fd, const save_target &t)
{
    mode_t mode;
    if (t.exists) {
        mode = t.st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    return fchmod(fd, mode) == 0 ? 0 : errno;
}

/* Whether an attribute decides who may do what with the file (an access
 * control list, a security label): such a one is never dropped. */
static bool xattr_guards_access(const char *name)
{
    return strncmp(name, "system.", 7) == 0 || strncmp(name, "security.", 9) == 0;
}

/* Copies one attribute, `value` being room for the largest one. Returns
 * whether the new file has it now. */
static bool xattr_copy_one(const char *from, int fd, const char *name, char *value, char *now)
{
    ssize_t n = getxattr(from, name, value, XATTR_SIZE_MAX);
    if (n < 0)
        return false;
    /* The same value already there (a label the new file got anyway)
     * needs no permission to set again. */
    ssize_t have = fgetxattr(fd, name, now, XATTR_SIZE_MAX);
    if (have == n && memcmp(value, now, static_cast<size_t>(n)) == 0)
        return true;
    return fsetxattr(fd, name, value, static_cast<size_t>(n), 0) == 0;
}

int save_copy_xattrs(const char *from, int fd)
{
    ssize_t size = listxattr(from, nullptr, 0);
    if (size == 0 || (size < 0 && errno == ENOTSUP))
        return 0;
    if (size < 0)
        return SAVE_KEEP_IN_PLACE; /* what it holds cannot be known */
    char *names = static_cast<char *>(zmalloc(static_cast<size_t>(size)));
    char *value = static_cast<char *>(zmalloc(2 * XATTR_SIZE_MAX));
    if (!names || !value) {
        zfree(names);
        zfree(value);
        return ENOMEM;
    }
    int result = 0;
    size = listxattr(from, names, static_cast<size_t>(size));
    if (size < 0)
        result = SAVE_KEEP_IN_PLACE; /* changed meanwhile */
    for (ssize_t at = 0; !result && at < size; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        const char *name = names + at;
        if (!xattr_copy_one(from, fd, name, value, value + XATTR_SIZE_MAX) && xattr_guards_access(name))
            result = SAVE_KEEP_IN_PLACE;
    }
    zfree(names);
    zfree(value);
    return result;
}
