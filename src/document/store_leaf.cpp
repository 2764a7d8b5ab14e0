/*
 * store_leaf.cpp - leaf blocks: made to size for an edit, or full-size
 * from slabs while a file loads (with the helper thread that makes a new
 * slab's pages present), and lines appended to a leaf with room.
 */
#include "store_internal.h"

#include <ctime>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

/* Linux 6.1 has it; the C library's headers here do not name it yet.
 * A kernel without it refuses the call, and the slabs stay plain. */
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

/* ---- leaves ---------------------------------------------------------- */


/*
 * Slabs. The full-size leaves a load fills after its first are carved out
 * of slabs of SLAB_LEAVES leaves: a load then allocates once per slab, and
 * the pages of a new slab's leaves are made present in one call
 * (MADV_POPULATE_WRITE) instead of one page fault per 4 KiB as the text
 * reaches them, which was most of the time of opening a large file on a
 * machine whose page faults are slow. During a load that call runs on a
 * helper thread (see slab_populate) while the load goes on filling the
 * slab's first leaves.
 *
 * A slab after the first of a load is one 2 MiB huge page where the
 * kernel gives one (MADV_HUGEPAGE), as long as huge pages prove cheap:
 * memory the process or another one freed a moment ago becomes a huge
 * page in 0.2 ms, where plain pages take about 1.1 ms a slab. But where
 * the machine under a virtual one takes freed memory back, as the
 * virtual machines we measure on do in blocks of several MiB, a huge
 * page comes from such a block and costs the host a fault per 4 KiB
 * anyway, 2 to 3 ms a slab (110 to 190 ms for the 118 MiB a 100 MiB file
 * takes), while plain pages come from the small blocks the kernel still
 * has. So the time a huge slab took to be made present is looked at: once
 * one took longer than plain pages would, the rest of the load is plain
 * pages (slab_huge), up to the first 256 MiB of the document. Those slabs
 * are made huge pages a second after the load, by the helper thread in
 * the background (MADV_COLLAPSE, a copy of each, some 2.5 ms a slab where
 * the host takes memory back): held in plain pages, a document of 1 GiB
 * took twice as long to search and 146 ms to give back its memory when
 * the editor ends, against 10 ms. A freed slab leaf goes on its slab's
 * free list and is the next one taken; a slab all of whose leaves are
 * free is given back.
 * A slab is counted in store_bytes whole, for as long as it lives.
 */
enum {
    SLAB_LEAVES = 32,       /* leaves of a slab */
    SLAB_ALIGN = 2 << 20,   /* a slab's leaves start on a huge page */
    SLAB_PAYLOAD = SLAB_LEAVES * LEAF_BLOCK,
};
static_assert(SLAB_PAYLOAD == SLAB_ALIGN, "a slab is one huge page");

/* Whether the next slab is asked to be a huge page: true until a huge
 * slab took longer than this to be made present during the current load.
 * Written by the helper thread too. */
static bool slab_huge = true;
static const long slab_huge_max_ns = 1000000;

struct leaf_slab {
    leaf_slab *prev, *next; /* in the list of slabs with a leaf to give */
    char *first;            /* leaf 0, SLAB_ALIGN aligned */
    uint32_t live;          /* leaves handed out */
    uint32_t fresh;         /* leaves fresh .. SLAB_LEAVES - 1 were never handed out */
    doc_leaf *free;         /* freed leaves, linked through their `slab` field's place */
};

/* Slabs with a leaf to give, the one to take from first. */
static leaf_slab *slabs_open;
/* Slabs alive. */
static uint64_t slabs_live;

static void slab_unlink(leaf_slab *s)
{
    if (s->prev)
        s->prev->next = s->next;
    else
        slabs_open = s->next;
    if (s->next)
        s->next->prev = s->prev;
    s->prev = s->next = nullptr;
}

static void slab_link(leaf_slab *s)
{
    s->prev = nullptr;
    s->next = slabs_open;
    if (slabs_open)
        slabs_open->prev = s;
    slabs_open = s;
}

/*
 * Making a new slab's pages present costs the kernel about as long as a
 * load takes to fill the slab (zeroing 2 MiB and mapping 512 pages), so
 * while a file loads (from the first block of lines doc_append_lines takes
 * to doc_append_done) it is left to a helper thread, and the two run side
 * by side on a machine with a free processor: the thread makes the pages
 * present in one call while the load writes the first leaves, taking page
 * faults only where it gets ahead of the thread. The thread does nothing
 * else, touches no structure of the editor, blocks every signal (the
 * editor's handlers run on the main thread as before) and is ended with
 * the load, or once it has made the load's plain slabs huge pages (the
 * next load stops that first). It takes no lock of the C library, so a
 * process forked meanwhile finds none taken. Making a
 * page present never changes what it holds, so it does no harm even if
 * the slab is freed meanwhile. One slab is handed over at a time: a slab
 * that comes while the thread is busy, outside a load, or when the thread
 * could not be started, has its pages made present at once.
 */
static struct {
    pthread_mutex_t lock;
    pthread_cond_t wake;
    char *range;  /* the slab's pages to make present, or null */
    bool huge;    /* the range was asked to be a huge page */
    bool stop;    /* the thread is to end once `range` is done */
    bool wanted;  /* a load's block appends are going on */
    bool running;
    bool cancel;  /* the slabs still to collapse are left as they are */
    int collapse; /* slabs of slabs_plain to make huge pages before ending */
    pthread_t thread;
} populator = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, nullptr, false, false, false, false, false, 0, {}};

/* The slabs the current load made in plain pages, to be made huge pages
 * once it is done; beyond the last slot they stay plain. */
static char *slabs_plain[8192];
static int slabs_plain_count;
/* Slabs alive (of every document held) past which new slabs are huge
 * pages even where huge pages are slow: a load that large shows its
 * progress anyway, and its document is then in huge pages at once,
 * rather than only once the helper thread is done with it (seconds for a
 * file of a GiB). */
static const uint64_t slabs_plain_max = 128;
/* Seconds after the load before they are, so as not to share the
 * processor and the memory bus with drawing the first screen. */
static const int collapse_delay_s = 1;

/* Makes a slab's pages present; a huge one that took long turns huge
 * slabs off for the rest of the load. */
static void slab_make_present(char *first, bool huge)
{
    timespec t0, t1;
    if (huge)
        clock_gettime(CLOCK_MONOTONIC, &t0);
    madvise(first, SLAB_PAYLOAD, MADV_POPULATE_WRITE);
    if (!huge)
        return;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    long ns = (t1.tv_sec - t0.tv_sec) * 1000000000L + (t1.tv_nsec - t0.tv_nsec);
    if (ns > slab_huge_max_ns)
        __atomic_store_n(&slab_huge, false, __ATOMIC_RELAXED);
}

static void *populator_main(void *)
{
    pthread_mutex_lock(&populator.lock);
    for (;;) {
        while (!populator.range && !populator.stop)
            pthread_cond_wait(&populator.wake, &populator.lock);
        char *range = populator.range;
        bool huge = populator.huge;
        if (!range) {
            /* The load is done: its plain slabs become huge pages, once
             * the first screen had its moment. */
            if (populator.collapse > 0) {
                timespec until;
                clock_gettime(CLOCK_REALTIME, &until);
                until.tv_sec += collapse_delay_s;
                while (!populator.cancel && pthread_cond_timedwait(&populator.wake, &populator.lock, &until) == 0) {
                }
            }
            for (int k = 0; k < populator.collapse && !populator.cancel; k++) {
                char *first = slabs_plain[k];
                pthread_mutex_unlock(&populator.lock);
                madvise(first, SLAB_PAYLOAD, MADV_HUGEPAGE);
                madvise(first, SLAB_PAYLOAD, MADV_COLLAPSE);
                pthread_mutex_lock(&populator.lock);
            }
            break;
        }
        pthread_mutex_unlock(&populator.lock);
        slab_make_present(range, huge);
        pthread_mutex_lock(&populator.lock);
        populator.range = nullptr;
    }
    pthread_mutex_unlock(&populator.lock);
    return nullptr;
}

/* Ends the helper thread left making the last load's plain slabs huge
 * pages, leaving the rest as they are. */
static void populator_finish()
{
    if (!populator.running)
        return;
    pthread_mutex_lock(&populator.lock);
    populator.cancel = true;
    pthread_cond_signal(&populator.wake);
    pthread_mutex_unlock(&populator.lock);
    pthread_join(populator.thread, nullptr);
    populator.running = false;
    populator.cancel = false;
    populator.collapse = 0;
}

/* Starts the helper thread, with every signal blocked in it. */
static void populator_start()
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    populator.stop = false;
    populator.running = pthread_create(&populator.thread, nullptr, populator_main, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void doc_append_done()
{
    const bool loading = populator.wanted;
    populator.wanted = false;
    __atomic_store_n(&slab_huge, true, __ATOMIC_RELAXED);
    const int plain = slabs_plain_count;
    slabs_plain_count = 0;
    /* Outside a load, a thread left making slabs huge pages goes on. */
    if (!populator.running || !loading)
        return;
    pthread_mutex_lock(&populator.lock);
    populator.stop = true;
    populator.collapse = plain;
    pthread_cond_signal(&populator.wake);
    pthread_mutex_unlock(&populator.lock);
    if (plain > 0)
        return; /* the thread ends by itself, or at the next load */
    pthread_join(populator.thread, nullptr);
    populator.running = false;
}

void populator_want()
{
    /* A new load: the thread left from the last one ends first. */
    if (!populator.wanted)
        populator_finish();
    populator.wanted = true;
}

/* Makes the pages of a new slab present: by the helper thread during a
 * load when it is free, else at once. Only a way to fault the pages in
 * early: where the kernel does not know the call, they fault in one by
 * one as before. */
static void slab_populate(leaf_slab *s, bool huge)
{
    if (populator.wanted && !populator.running)
        populator_start();
    bool handed = false;
    if (populator.running && populator.wanted) {
        pthread_mutex_lock(&populator.lock);
        if (!populator.range) {
            populator.range = s->first;
            populator.huge = huge;
            handed = true;
            pthread_cond_signal(&populator.wake);
        }
        pthread_mutex_unlock(&populator.lock);
    }
    if (!handed)
        slab_make_present(s->first, huge);
}

/* A full-size leaf block from a slab, a new slab when none has one free;
 * null when a new slab cannot be allocated. */
static doc_leaf *slab_take()
{
    leaf_slab *s = slabs_open;
    if (!s) {
        /* The block holds the header, then room to align leaf 0 to a
         * huge page; the room left unused is never touched, so it takes
         * no memory. */
        char *block = static_cast<char *>(zmalloc(sizeof(leaf_slab) + SLAB_ALIGN + SLAB_PAYLOAD));
        if (!block)
            return nullptr;
        s = reinterpret_cast<leaf_slab *>(block);
        uintptr_t at = reinterpret_cast<uintptr_t>(block + sizeof(leaf_slab));
        s->first = reinterpret_cast<char *>((at + SLAB_ALIGN - 1) & ~uintptr_t(SLAB_ALIGN - 1));
        /* The first slab, enough for a file of a few MiB, stays plain
         * pages, so that a small file takes no more memory than it fills. */
        const bool huge = slabs_live > 0 && (slabs_live >= slabs_plain_max || __atomic_load_n(&slab_huge, __ATOMIC_RELAXED));
        if (huge)
            madvise(s->first, SLAB_PAYLOAD, MADV_HUGEPAGE);
        else if (slabs_live > 0 && populator.wanted && slabs_plain_count < int(sizeof slabs_plain / sizeof *slabs_plain))
            slabs_plain[slabs_plain_count++] = s->first;
        slabs_live++;
        slab_populate(s, huge);
        s->live = s->fresh = 0;
        s->free = nullptr;
        slab_link(s);
        store_bytes += SLAB_PAYLOAD;
    }
    doc_leaf *l;
    if (s->free) {
        l = s->free;
        s->free = reinterpret_cast<doc_leaf *>(l->slab);
    } else {
        l = reinterpret_cast<doc_leaf *>(s->first + uint64_t(s->fresh++) * LEAF_BLOCK);
    }
    if (++s->live == SLAB_LEAVES)
        slab_unlink(s);
    l->slab = s;
    return l;
}

/* Gives a slab leaf back to its slab, and the slab back when it is all
 * free. */
void slab_put(doc_leaf *l)
{
    leaf_slab *s = l->slab;
    if (s->live-- == SLAB_LEAVES)
        slab_link(s);
    if (s->live == 0) {
        slab_unlink(s);
        slabs_live--;
        store_bytes -= SLAB_PAYLOAD;
        zfree(s);
        return;
    }
    l->slab = reinterpret_cast<leaf_slab *>(s->free);
    s->free = l;
}

/* A leaf block of `block` bytes; `from_slab` takes a full-size one from a
 * slab. */
doc_leaf *leaf_new(uint64_t block, bool from_slab)
{
    block = round8(block);
    doc_leaf *l;
    if (from_slab && block == LEAF_BLOCK) {
        l = slab_take();
        if (!l)
            return nullptr;
    } else {
        l = static_cast<doc_leaf *>(zmalloc(block));
        if (!l)
            return nullptr;
        store_bytes += block;
        l->slab = nullptr;
    }
    l->h = doc_store{1, 0, 0, 0, 0};
    l->used = 0;
    l->block = block;
    l->longs = 0;
    return l;
}

/* Appends a line, made of up to three pieces, to a leaf with room for it. */
void leaf_push(doc_leaf *l, const char *const p[3], const uint64_t n[3], int flag)
{
    char *at = leaf_text(l) + l->used;
    uint64_t size = 0;
    for (int k = 0; k < 3; k++) {
        if (n[k])
            copy_bytes(at + size, p[k], n[k]);
        size += n[k];
    }
    at[size] = '\0';
    *leaf_ent(l, l->h.lines) = static_cast<leaf_entry>(l->used) | (flag ? ENTRY_FLAG : 0);
    l->used += size + 1;
    l->h.lines++;
    l->h.bytes += size;
}

/* Appends a long line to a leaf with room for it: its pointer and a NUL,
 * and one more reference to it. */
void leaf_push_long(doc_leaf *l, long_line *ll, int flag)
{
    char *at = leaf_text(l) + l->used;
    memcpy(at, &ll, sizeof ll);
    at[sizeof ll] = '\0';
    *leaf_ent(l, l->h.lines) = static_cast<leaf_entry>(l->used) | ENTRY_LONG | (flag ? ENTRY_FLAG : 0);
    l->used += sizeof ll + 1;
    l->h.lines++;
    l->h.bytes += ll->bytes;
    l->longs++;
    ll->refs++;
}
