/*
 * journal.cpp - writing the journal of unsaved changes: the record
 * format, the state folder and the journal's name, recording each change
 * as the editing operations make it, the one write per key, and the
 * helper thread that syncs what was written.
 *
 * Records are gathered in `jr.pending` while a key runs and written with
 * one write() before the screen is drawn and before the next key is read,
 * so a killed process loses nothing the screen showed. The journal file of a document with a file
 * is made at that first write (header only: the changes apply to the file
 * as loaded); that of a document without one is made before its first
 * change, from the whole text as it was. Runs of typing, Backspace and
 * Enter become one growing record (journal_keys.cpp); replaying lives in
 * journal_replay.cpp, the folder's upkeep in journal_folder.cpp.
 */
#include "journal.h"
#include "document.h"
#include "journal_internal.h"
#include "zalloc.h"
#include "zorva.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

journal_state jr = {false, -1, {}, -1, {}, false, false, false, 0, 0, 0, nullptr, 0, 0, 0, 0, 0};

/* A journal grown past twice its text plus this is written again as the
 * whole text. */
static const uint64_t journal_slack = 16ull << 20;

/* ---- the record format -------------------------------------------------- */

/* CRC32C (Castagnoli), by table; the processor's instruction when it has
 * one, so that checksumming a large paste costs little. */
static uint32_t crc_table[256];

static void crc_table_fill()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? (c >> 1) ^ 0x82f63b78u : c >> 1;
        crc_table[i] = c;
    }
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) static uint32_t crc_hw(uint32_t crc, const unsigned char *p, size_t n)
{
    uint64_t c = crc;
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t v;
        memcpy(&v, p, 8);
        c = __builtin_ia32_crc32di(c, v);
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    for (; n > 0; n--, p++)
        c32 = __builtin_ia32_crc32qi(c32, *p);
    return c32;
}
#endif

uint32_t journal_crc(uint32_t crc, const void *bytes, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    crc = ~crc;
#if defined(__x86_64__)
    static const bool hw = __builtin_cpu_supports("sse4.2");
    if (hw)
        return ~crc_hw(crc, p, n);
#endif
    if (crc_table[1] == 0)
        crc_table_fill();
    for (size_t i = 0; i < n; i++)
        crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

int journal_numbers_of(uint32_t type)
{
    switch (type) {
    case J_HEADER:
        return journal_header_numbers;
    case J_SNAPSHOT:
    case J_SPLIT:
    case J_CHECKPOINT:
    case J_KEYS:
        return 2;
    case J_SPLICE:
        return 3;
    case J_MERGE:
        return 4;
    case J_INSERT:
    case J_LINES:
        return 1;
    case J_UNDO:
    case J_TEXT:
        return 0;
    default:
        return -1;
    }
}

/* Writes v as an unsigned LEB128 number; returns its size. */
size_t journal_put_varint(char *out, uint64_t v)
{
    size_t n = 0;
    do {
        unsigned char b = v & 0x7f;
        v >>= 7;
        out[n++] = static_cast<char>(v ? b | 0x80 : b);
    } while (v);
    return n;
}

static size_t varint_size(uint64_t v)
{
    size_t n = 1;
    while (v >>= 7)
        n++;
    return n;
}

/* Reads a LEB128 number of at most 10 bytes from data[*at .. end). */
bool journal_get_varint(const char *data, size_t end, size_t *at, uint64_t *v)
{
    *v = 0;
    for (int shift = 0; *at < end && shift < 64; shift += 7) {
        unsigned char b = static_cast<unsigned char>(data[(*at)++]);
        *v |= static_cast<uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80))
            return shift < 63 || b <= 1;
    }
    return false;
}

/* The record's head: its type and the payload's length. */
static size_t put_head(char *out, uint32_t type, uint64_t payload)
{
    out[0] = static_cast<char>(type);
    return 1 + journal_put_varint(out + 1, payload);
}

size_t journal_record_size(int n, uint64_t len)
{
    return 1 + 10 + 10 * static_cast<size_t>(n) + len + journal_tail_size;
}

/* The type, payload length and numbers of a record whose numbers are
 * followed by `len` bytes; returns their size. */
static size_t encode_head(char *out, uint32_t type, const uint64_t *num, int n, uint64_t len)
{
    uint64_t payload = len;
    for (int k = 0; k < n; k++)
        payload += varint_size(num[k]);
    size_t head_len = put_head(out, type, payload);
    for (int k = 0; k < n; k++)
        head_len += journal_put_varint(out + head_len, num[k]);
    return head_len;
}

size_t journal_encode(char *out, uint32_t type, const uint64_t *num, int n, const char *bytes, uint64_t len)
{
    char *p = out + encode_head(out, type, num, n, len);
    if (len)
        memcpy(p, bytes, len);
    p += len;
    uint32_t crc = journal_crc(0, out, static_cast<size_t>(p - out));
    memcpy(p, &crc, 4);
    return static_cast<size_t>(p - out) + journal_tail_size;
}

bool journal_read_record(const char *data, size_t size, size_t *pos, journal_record *out)
{
    size_t at = *pos;
    if (at >= size)
        return false;
    uint32_t type = static_cast<unsigned char>(data[at++]);
    int n = journal_numbers_of(type);
    uint64_t payload;
    if (n < 0 || !journal_get_varint(data, size, &at, &payload) || size - at < journal_tail_size ||
        payload > size - at - journal_tail_size)
        return false;
    size_t end = at + payload;
    uint32_t crc;
    memcpy(&crc, data + end, 4);
    if (journal_crc(0, data + *pos, end - *pos) != crc)
        return false;
    for (int k = 0; k < n; k++)
        if (!journal_get_varint(data, end, &at, &out->num[k]))
            return false;
    out->type = type;
    out->bytes = data + at;
    out->len = end - at;
    *pos = end + journal_tail_size;
    return true;
}

/* ---- names ---------------------------------------------------------------- */

bool journal_absolute_path(const char *path, char *out, size_t size)
{
    const char *slash = strrchr(path, '/');
    char folder[PATH_MAX];
    const char *base = slash ? slash + 1 : path;
    if (!slash) {
        strcpy(folder, ".");
    } else {
        size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (n >= sizeof folder)
            return false;
        memcpy(folder, path, n);
        folder[n] = '\0';
    }
    char resolved[PATH_MAX];
    if (!realpath(folder, resolved))
        return false;
    int n = snprintf(out, size, "%s%s%s", resolved, strcmp(resolved, "/") == 0 ? "" : "/", base);
    return n > 0 && static_cast<size_t>(n) < size;
}

void journal_name_for(const char *abs, char *out, size_t size)
{
    uint64_t h = 0xcbf29ce484222325ULL; /* FNV-1a */
    for (const char *p = abs; *p; p++) {
        h ^= static_cast<unsigned char>(*p);
        h *= 0x100000001b3ULL;
    }
    snprintf(out, size, "%016llx.journal", static_cast<unsigned long long>(h));
}

void journal_header_numbers_of(uint64_t *num, uint64_t kind)
{
    const file_stamp &s = ed.disk_stamp;
    bool named = kind == J_KIND_NAMED;
    num[0] = journal_magic;
    num[1] = kind;
    num[2] = named ? static_cast<uint64_t>(s.state) : 0;
    num[3] = named ? s.dev : 0;
    num[4] = named ? s.ino : 0;
    num[5] = named ? s.size : 0;
    num[6] = named ? static_cast<uint64_t>(s.mtime_sec) : 0;
    num[7] = named ? static_cast<uint64_t>(s.mtime_nsec) : 0;
}

/* ---- the helper thread that syncs ---------------------------------------- */

/*
 * fdatasync can take long on a busy disk, so the editor never calls it
 * itself: after each write the helper thread is woken, waits a moment
 * for more writes to come, and syncs a duplicate of the journal's
 * descriptor (so that the editor may close or replace the journal
 * meanwhile). A thread rather than a timeout on the key read: a key that
 * arrives during a sync is read at once. The wait is most of the second
 * a change may take to reach the disk: the record of a run of keys grows
 * in place only until a sync starts, so for a person typing ten keys a
 * second a longer wait means fewer, longer records (a thousand keys: 4.7
 * KB of journal with a 200 ms wait, about 2 KB with this one).
 */
static const long sync_gather_ms = 800;

static struct {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    pthread_t thread;
    bool started, due, stop;
    int fd = -1; /* a duplicate of the journal's descriptor; -1: none */
    /* fdatasync calls started, counted under the lock before each: what
     * was written before a count changed may be on its way to the disk,
     * and is not written over (journal_keys.cpp). */
    uint64_t generation;
} syncer;

static void *syncer_main(void *)
{
    pthread_mutex_lock(&syncer.lock);
    for (;;) {
        while (!syncer.due && !syncer.stop)
            pthread_cond_wait(&syncer.wake, &syncer.lock);
        if (syncer.stop)
            break;
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += sync_gather_ms * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        while (!syncer.stop && pthread_cond_timedwait(&syncer.wake, &syncer.lock, &until) == 0) {
        }
        syncer.due = false;
        int fd = syncer.fd >= 0 ? fcntl(syncer.fd, F_DUPFD_CLOEXEC, 0) : -1;
        __atomic_add_fetch(&syncer.generation, 1, __ATOMIC_SEQ_CST);
        pthread_mutex_unlock(&syncer.lock);
        if (fd >= 0) {
            fdatasync(fd);
            close(fd);
        }
        pthread_mutex_lock(&syncer.lock);
    }
    pthread_mutex_unlock(&syncer.lock);
    return nullptr;
}

void journal_sync_use(int fd)
{
    pthread_mutex_lock(&syncer.lock);
    if (syncer.fd >= 0)
        close(syncer.fd);
    syncer.fd = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (syncer.fd >= 0 && !syncer.started) {
        /* The thread takes no signal: they are the main thread's. */
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        syncer.started = pthread_create(&syncer.thread, nullptr, syncer_main, nullptr) == 0;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    pthread_mutex_unlock(&syncer.lock);
}

void journal_sync_lock()
{
    pthread_mutex_lock(&syncer.lock);
}

void journal_sync_unlock()
{
    pthread_mutex_unlock(&syncer.lock);
}

uint64_t journal_sync_generation()
{
    return __atomic_load_n(&syncer.generation, __ATOMIC_SEQ_CST);
}

/* Asks for a sync. While one is already due the thread is gathering
 * writes until its time comes and needs no wake: a paste's hundreds of
 * writes then cost no switch to the thread each. */
static void syncer_wake()
{
    pthread_mutex_lock(&syncer.lock);
    if (!syncer.due) {
        syncer.due = true;
        pthread_cond_signal(&syncer.wake);
    }
    pthread_mutex_unlock(&syncer.lock);
}

static void syncer_stop()
{
    pthread_mutex_lock(&syncer.lock);
    bool started = syncer.started;
    syncer.stop = true;
    pthread_cond_signal(&syncer.wake);
    pthread_mutex_unlock(&syncer.lock);
    if (started)
        pthread_join(syncer.thread, nullptr);
    journal_sync_use(-1);
    syncer.started = syncer.stop = syncer.due = false;
}

/* ---- the journal file ----------------------------------------------------- */

/* Writes the whole text as a J_TEXT record at the descriptor's offset;
 * returns its size, or 0 on failure. */
static uint64_t write_text_record(int fd)
{
    static const size_t chunk = 1 << 20;
    char *buf = static_cast<char *>(zmalloc(chunk));
    if (!buf)
        return 0;
    /* The length goes first, so the text is read twice: once to count. */
    uint64_t len = 0;
    doc_read_pos pos{0, 0};
    for (size_t n; (n = doc_read_text(&pos, buf, chunk)) > 0;)
        len += n;
    char head[16];
    size_t head_len = put_head(head, J_TEXT, len);
    uint32_t crc = journal_crc(0, head, head_len);
    int err = write_all(fd, head, head_len);
    pos = doc_read_pos{0, 0};
    uint64_t written = 0;
    for (size_t n; !err && (n = doc_read_text(&pos, buf, chunk)) > 0; written += n) {
        crc = journal_crc(crc, buf, n);
        err = write_all(fd, buf, n);
    }
    zfree(buf);
    if (!err && written == len)
        err = write_all(fd, reinterpret_cast<const char *>(&crc), 4);
    if (err || written != len)
        return 0;
    jr.base_size = len;
    return head_len + len + journal_tail_size;
}

int journal_open_locked(const char *name)
{
    int fd = openat(jr.dir_fd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        int err = errno;
        close(fd);
        errno = err == ENOENT ? EACCES : err;
        return -1;
    }
    return fd;
}

const char *journal_map(int fd, size_t *size)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0)
        return nullptr;
    void *p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    *size = static_cast<size_t>(st.st_size);
    return static_cast<const char *>(p);
}

void journal_unmap(const char *data, size_t size)
{
    if (data)
        munmap(const_cast<char *>(data), size);
}

/* What was written stays as far as its last whole record, and nothing
 * more is recorded for this document. */
void journal_fail()
{
    if (jr.fd >= 0 && ftruncate(jr.fd, static_cast<off_t>(jr.size)) != 0) {
        /* A journal that cannot be cut back might end in half a record,
         * which replaying leaves out anyway. */
    }
    jr.failed = true;
    jr.pending_len = 0;
    journal_keys_reset(0, 0);
}

int journal_pwritev(struct iovec *parts, int count, uint64_t at)
{
    size_limit_hold();
    int err = 0;
    size_t done = 0; /* bytes of parts[0] already written */
    for (;;) {
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            parts++;
            count--;
        }
        if (count <= 0)
            break;
        parts->iov_base = static_cast<char *>(parts->iov_base) + done;
        parts->iov_len -= done;
        done = 0;
        ssize_t w = pwritev(jr.fd, parts, count, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            break;
        }
        at += static_cast<uint64_t>(w);
        done = static_cast<size_t>(w);
    }
    size_limit_release();
    return err;
}

int journal_pwrite(const char *bytes, size_t n, uint64_t at)
{
    struct iovec one = {const_cast<char *>(bytes), n};
    return journal_pwritev(&one, 1, at);
}

bool journal_create(bool with_text, bool replace)
{
    bool named = ed.filename != nullptr;
    if (!replace) {
        char abs[PATH_MAX];
        if (!named)
            snprintf(jr.name, sizeof jr.name, "unnamed-%d-%lld.journal", static_cast<int>(getpid()),
                     static_cast<long long>(time(nullptr)));
        else if (journal_absolute_path(ed.filename, abs, sizeof abs))
            journal_name_for(abs, jr.name, sizeof jr.name);
        else
            return journal_fail(), false;
    }
    char tmp[sizeof jr.name + 32];
    snprintf(tmp, sizeof tmp, "%s.%d.tmp", jr.name, static_cast<int>(getpid()));
    unlinkat(jr.dir_fd, tmp, 0); /* left by an earlier editor of this process id */
    int fd = openat(jr.dir_fd, tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return journal_fail(), false;

    /* The header: the file's identity and its absolute path. */
    uint64_t num[journal_header_numbers];
    journal_header_numbers_of(num, named ? J_KIND_NAMED : J_KIND_UNNAMED);
    char abs[PATH_MAX] = "";
    if (named && !journal_absolute_path(ed.filename, abs, sizeof abs))
        abs[0] = '\0';
    size_t abs_len = strlen(abs);
    char header[1 + 10 + 10 * journal_header_numbers + PATH_MAX + journal_tail_size];
    size_t n = journal_encode(header, J_HEADER, num, journal_header_numbers, abs, abs_len);
    size_limit_hold();
    bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && write_all(fd, header, n) == 0;
    uint64_t size = n;
    jr.base_size = named && ed.disk_stamp.state == FILE_STAMP_PRESENT ? ed.disk_stamp.size : 0;
    if (ok && with_text) {
        uint64_t text = write_text_record(fd);
        ok = text > 0;
        size += text;
    }
    size_limit_release();
    if (ok)
        ok = replace ? renameat(jr.dir_fd, tmp, jr.dir_fd, jr.name) == 0
                     : linkat(jr.dir_fd, tmp, jr.dir_fd, jr.name, 0) == 0;
    int err = errno;
    if (!ok || !replace)
        unlinkat(jr.dir_fd, tmp, 0);
    if (!ok) {
        close(fd);
        /* The name is taken: another editor journals this file. */
        if (!replace && err == EEXIST)
            jr.refused = true;
        return journal_fail(), false;
    }
    if (jr.fd >= 0)
        close(jr.fd);
    jr.fd = fd;
    jr.size = size;
    if (with_text)
        journal_keys_reset(0, 0);
    /* Replaying a whole text leaves the undo history holding it alone,
     * already restored. */
    if (with_text)
        jr.depth = 0;
    journal_sync_use(fd);
    return true;
}

void journal_close(bool remove)
{
    if (jr.fd < 0)
        return;
    if (remove)
        unlinkat(jr.dir_fd, jr.name, 0);
    journal_sync_use(-1);
    close(jr.fd);
    jr.fd = -1;
    jr.size = 0;
    journal_keys_reset(0, 0);
}

/* ---- recording ------------------------------------------------------------ */

static bool recording()
{
    return jr.enabled && !jr.failed && !jr.refused && !jr.replaying;
}

/* A document without a file is journalled from its whole text, which is
 * written before its first change. */
static void prepare()
{
    if (recording() && jr.fd < 0 && !ed.filename)
        journal_create(true, false);
}

bool journal_pending_reserve(size_t need)
{
    if (jr.pending_cap - jr.pending_len < need) {
        size_t cap = jr.pending_cap ? jr.pending_cap : 4096;
        while (cap - jr.pending_len < need)
            cap *= 2;
        char *bigger = static_cast<char *>(zrealloc(jr.pending, cap));
        if (!bigger) {
            journal_fail();
            return false;
        }
        jr.pending = bigger;
        jr.pending_cap = cap;
    }
    return true;
}

void journal_record_add(uint32_t type, const uint64_t *num, int n, const char *bytes, uint64_t len)
{
    if (!recording())
        return;
    journal_keys_close();
    if (jr.failed || !journal_pending_reserve(journal_record_size(n, len)))
        return;
    jr.pending_len += journal_encode(jr.pending + jr.pending_len, type, num, n, bytes, len);
}

static uint64_t u(int64_t v)
{
    return static_cast<uint64_t>(v);
}

int journal_splice(int i, uint64_t at, uint64_t remove, const char *bytes, uint64_t add)
{
    prepare();
    int r = doc_splice(i, at, remove, bytes, add);
    if (r == DOC_OK && !(recording() && journal_keys_splice(u(i), at, remove, bytes, add))) {
        uint64_t num[] = {u(i), at, remove};
        journal_record_add(J_SPLICE, num, 3, bytes, add);
    }
    return r;
}

int journal_split_line(int i, uint64_t at)
{
    prepare();
    int r = doc_split_line(i, at);
    if (r == DOC_OK && !(recording() && journal_keys_split(u(i), at))) {
        uint64_t num[] = {u(i), at};
        journal_record_add(J_SPLIT, num, 2, nullptr, 0);
    }
    return r;
}

int journal_merge_lines(int first, uint64_t head_len, int last, uint64_t tail_from)
{
    prepare();
    int r = doc_merge_lines(first, head_len, last, tail_from);
    if (r == DOC_OK) {
        uint64_t num[] = {u(first), head_len, u(last), tail_from};
        journal_record_add(J_MERGE, num, 4, nullptr, 0);
    }
    return r;
}

int journal_insert_line(int at, const char *bytes, uint64_t len)
{
    prepare();
    int r = doc_insert_line(at, bytes, len);
    if (r == DOC_OK && !(recording() && journal_keys_insert(u(at), len))) {
        uint64_t num[] = {u(at)};
        journal_record_add(J_INSERT, num, 1, bytes, len);
    }
    return r;
}

/* The lines of a paste's text with each break made a line feed, in a
 * heap block the caller frees; null when there is no memory. */
static char *lines_with_line_feeds(const char *bytes, size_t n)
{
    char *out = static_cast<char *>(zmalloc(n ? n : 1));
    if (!out)
        return nullptr;
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n')
            continue;
        out[k++] = bytes[i] == '\r' ? '\n' : bytes[i];
    }
    return out;
}

/* Bytes of the first `n` bytes of a text once each CR LF is one byte. */
static size_t length_with_line_feeds(const char *bytes, size_t n)
{
    size_t len = n;
    for (size_t i = 0; i + 1 < n; i++)
        len -= bytes[i] == '\r' && bytes[i + 1] == '\n';
    return len;
}

static void journal_restart_from_text();

/*
 * A paste's records gather in the pending buffer up to this many bytes
 * and go out together: a terminal hands a paste over a few KiB at a
 * time, and a write per piece (two records each: the lines and the
 * partial line before them) cost a 10 MB paste some 5,600 writes, more
 * than all the rest of the journal's work. A record larger than this
 * goes out on its own, straight from its bytes. The buffer never holds
 * more than this and one piece's partial line.
 */
static const size_t journal_gather = 32 * 1024;

static void journal_write_pages();

/* Adds the record of a pasted block's lines: gathered with the records
 * pending before it, or, when it would not fit, written after them. */
static void journal_record_gather(uint32_t type, const uint64_t *num, int n, const char *bytes, uint64_t len)
{
    if (!recording())
        return;
    char head[1 + 10 + 10 * 2];
    size_t head_len = encode_head(head, type, num, n, len);
    uint64_t total = head_len + len + journal_tail_size;
    if (jr.size + jr.pending_len + total > 2 * jr.base_size + journal_slack) {
        /* The text now shown holds this record's lines already. */
        journal_restart_from_text();
        return;
    }
    if (jr.pending_len + total > journal_gather) {
        if (total <= journal_gather)
            journal_write_pages();
        else
            journal_write_pending();
    }
    if (!recording())
        return;
    if (total <= journal_gather) {
        journal_record_add(type, num, n, bytes, len);
        return;
    }
    if (jr.fd < 0 && !journal_create(false, false))
        return;
    uint32_t crc = journal_crc(journal_crc(0, head, head_len), bytes, len);
    char tail[journal_tail_size];
    memcpy(tail, &crc, sizeof crc);
    struct iovec parts[3] = {{head, head_len}, {const_cast<char *>(bytes), len}, {tail, sizeof tail}};
    if (journal_pwritev(parts, 3, jr.size) != 0) {
        journal_fail();
        return;
    }
    jr.size += total;
    syncer_wake();
}

/*
 * Writes the records gathered during a paste as far as the last page
 * boundary of the file they reach, keeping the rest for the next write:
 * the kernel copies whole pages of a file faster than parts of pages
 * (10 MB in 64 KiB writes: 4.5 ms on page boundaries, 5.5 to 7 ms at
 * record ends). A record that the boundary cuts is
 * whole in the file with the next write, made before the next key is
 * read; until then replaying leaves it out, as a record cut by a crash.
 */
static void journal_write_pages()
{
    journal_keys_close();
    if (!recording() || (jr.fd < 0 && !journal_create(false, false)))
        return;
    const uint64_t page = 4096;
    size_t keep = static_cast<size_t>((jr.size + jr.pending_len) % page);
    if (keep >= jr.pending_len)
        return;
    size_t n = jr.pending_len - keep;
    if (journal_pwrite(jr.pending, n, jr.size) != 0) {
        journal_fail();
        return;
    }
    memmove(jr.pending, jr.pending + n, keep);
    jr.pending_len = keep;
    jr.size += n;
    syncer_wake();
}

void journal_write_gathered()
{
    if (jr.pending_len >= journal_gather)
        journal_write_pages();
}

size_t journal_insert_lines(int at, const char *bytes, size_t n, int *result)
{
    prepare();
    /* The record holds every line followed by a line feed: text with
     * other breaks is copied that way before the document changes, so
     * that a failure to copy changes nothing. The lines taken are a
     * start of the text ending after a break, so their copy is a start
     * of the copy. */
    char *copy = nullptr;
    if (recording() && memchr(bytes, '\r', n)) {
        copy = lines_with_line_feeds(bytes, n);
        if (!copy) {
            *result = DOC_NOMEM_TEXT;
            return 0;
        }
    }
    size_t taken = doc_insert_lines(at, bytes, n, false, result);
    if (taken > 0) {
        uint64_t num[] = {u(at)};
        if (copy)
            journal_record_gather(J_LINES, num, 1, copy, length_with_line_feeds(bytes, taken));
        else
            journal_record_gather(J_LINES, num, 1, bytes, taken);
    }
    zfree(copy);
    return taken;
}

void journal_snapshot()
{
    if (!recording())
        return;
    prepare();
    /* take_snapshot moves the undo position up by one, up to the top. */
    if (jr.depth < UNDO_SLOTS)
        jr.depth++;
    journal_keys_snapshot(u(ed.cursor_line), u(ed.cursor_col));
}

/* The state shown becomes the journal's start, as a whole text: for an
 * undo back past what replaying can restore. */
static void journal_restart_from_text()
{
    jr.pending_len = 0;
    journal_keys_reset(0, 0);
    journal_create(true, jr.fd >= 0);
}

void journal_undo()
{
    if (!recording())
        return;
    /* Replaying restores only the snapshots it took itself (and, for a
     * file, the file as loaded): an undo to an older state starts the
     * journal again from the text now shown. */
    if (jr.depth >= 1 && (jr.fd >= 0 || ed.filename)) {
        jr.depth--;
        journal_record_add(J_UNDO, nullptr, 0, nullptr, 0);
        return;
    }
    journal_restart_from_text();
}

/* ---- writing -------------------------------------------------------------- */

void journal_write_pending()
{
    if (!jr.pending_len && !journal_keys_pending())
        return;
    if (!recording()) {
        jr.pending_len = 0;
        journal_keys_reset(0, 0);
        return;
    }
    if (jr.fd < 0 && !journal_create(false, false))
        return;
    if (jr.size + jr.pending_len > 2 * jr.base_size + journal_slack) {
        journal_restart_from_text();
        return;
    }
    jr.written_gen = journal_sync_generation();
    if (!journal_keys_write()) {
        journal_fail();
        return;
    }
    /* A large paste's buffer is not kept for typing. */
    if (jr.pending_cap > (1u << 20)) {
        zfree(jr.pending);
        jr.pending = nullptr;
        jr.pending_cap = 0;
    }
    syncer_wake();
}

/* ---- the document's journal comes and goes --------------------------------- */

/* Forgets the document's journal state (not the file). */
static void journal_reset(int depth)
{
    jr.pending_len = 0;
    journal_keys_reset(0, 0);
    jr.failed = jr.refused = jr.replaying = false;
    jr.depth = depth;
}

void journal_saved()
{
    if (!jr.enabled)
        return;
    journal_close(true);
    journal_reset(1);
}

void journal_quit()
{
    if (!jr.enabled)
        return;
    journal_close(true);
    journal_reset(0);
}

void journal_remove_now()
{
    if (jr.enabled && jr.fd >= 0)
        unlinkat(jr.dir_fd, jr.name, 0);
}

void journal_end()
{
    journal_close(false);
    syncer_stop();
    journal_reset(0);
    zfree(jr.pending);
    jr.pending = nullptr;
    jr.pending_cap = 0;
    if (jr.dir_fd >= 0)
        close(jr.dir_fd);
    jr.dir_fd = -1;
    jr.enabled = false;
}

const char *journal_path()
{
    static char path[PATH_MAX + sizeof jr.name + 2];
    path[0] = '\0';
    if (jr.enabled && jr.fd >= 0)
        snprintf(path, sizeof path, "%s/%s", jr.dir, jr.name);
    return path;
}

uint64_t journal_size()
{
    return jr.fd >= 0 ? jr.size : 0;
}

bool journal_wait_synced()
{
    for (int waited = 0; waited < 500; waited++) {
        if (journal_sync_generation() != jr.written_gen)
            return true;
        struct timespec t = {0, 10 * 1000000L};
        nanosleep(&t, nullptr);
    }
    return false;
}

uint32_t journal_checksum(const void *bytes, size_t n)
{
    return journal_crc(0, bytes, n);
}
