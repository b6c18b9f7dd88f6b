// The probe's counters and what feeds them (see probe.h).
#include "host/validate/probe.h"

#include <cstddef>
#include <cstdlib>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer brings its own allocator, so here the counts come from its hooks and malloc itself
// is not replaced.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace modhost::validate {
Probe g_probe;
// This and g_counts_locks stay false until InstallProbe has seen a test call counted. They tell a
// module that made no such calls from a build that cannot count them.
bool g_counts_heap = false;
bool g_counts_locks = false;
}  // namespace modhost::validate

using modhost::validate::g_probe;
using modhost::validate::g_counts_heap;
using modhost::validate::g_counts_locks;

#if defined(__SANITIZE_ADDRESS__)
// Runs inside the allocation it counts, so it must not allocate: that would call the hook again.
static void ProbeMallocHook(const volatile void*, size_t)
{
    if (g_probe.active) g_probe.mallocs = g_probe.mallocs + 1;
}
static void ProbeFreeHook(const volatile void*)
{
    if (g_probe.active) g_probe.frees = g_probe.frees + 1;
}
static void InstallHooks() { __sanitizer_install_malloc_and_free_hooks(ProbeMallocHook, ProbeFreeHook); }
#elif defined(__linux__)
extern "C" {
// The C library's own entry points to its allocator. The definitions below take over the public
// names, so they must pass calls on through these; calling malloc from malloc would recurse
// without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    if (g_probe.active) g_probe.mallocs = g_probe.mallocs + 1;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    if (g_probe.active) g_probe.mallocs = g_probe.mallocs + 1;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    // Counted as one allocation, whether the block grows in place or moves.
    if (g_probe.active) g_probe.mallocs = g_probe.mallocs + 1;
    return __libc_realloc(p, n);
}
void free(void* p)
{
    // Freeing null is legal and releases nothing. Counting it would put a free into the balance
    // that no allocation matches.
    if (p && g_probe.active) g_probe.frees = g_probe.frees + 1;
    __libc_free(p);
}
}
// Nothing to install: the definitions above take effect when the program is linked.
static void InstallHooks() {}
#else
// Nothing feeds the heap counters here, so the test in InstallProbe leaves g_counts_heap false.
static void InstallHooks() {}
#endif

#if defined(__linux__)
// Locks and sleeps: counted, then passed on to the next definition (the C library's).
#define SE_PROBE_COUNTED(counter, ret, name, params, args)                                \
    extern "C" ret name params                                                            \
    {                                                                                     \
        typedef ret(*Fn) params;                                                          \
        static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name));                   \
        if (g_probe.active) g_probe.counter = g_probe.counter + 1;                        \
        return next args;                                                                 \
    }
// Each use defines a function under the library's own name. On its first call it looks up the next
// definition of that name with RTLD_NEXT, which skips this one and so avoids calling itself, and
// keeps the pointer. The count is taken before the call is passed on, and only while the probe is
// active. The argument list must repeat the parameters in the same order.
#define SE_PROBE_FORWARD(...) SE_PROBE_COUNTED(locks, __VA_ARGS__)
// The same wrapper with another counter: the usleep line below defines a usleep that adds to
// `sleeps` and then calls the library's.
#define SE_PROBE_SLEEP(...) SE_PROBE_COUNTED(sleeps, __VA_ARGS__)
#define SE_PROBE_SYSCALL(...) SE_PROBE_COUNTED(syscalls, __VA_ARGS__)
// Locks: POSIX, C11 and semaphores, timed or not.
SE_PROBE_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
SE_PROBE_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
SE_PROBE_FORWARD(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
SE_PROBE_FORWARD(int, pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const struct timespec* t), (m, c, t))
SE_PROBE_FORWARD(int, pthread_spin_lock, (pthread_spinlock_t * s), (s))
SE_PROBE_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
SE_PROBE_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
SE_PROBE_FORWARD(int, pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const struct timespec* t), (l, t))
SE_PROBE_FORWARD(int, pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const struct timespec* t), (l, t))
SE_PROBE_FORWARD(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
SE_PROBE_FORWARD(int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t),
                 (c, m, t))
SE_PROBE_FORWARD(int, mtx_lock, (mtx_t * m), (m))
SE_PROBE_FORWARD(int, mtx_trylock, (mtx_t * m), (m))
SE_PROBE_FORWARD(int, mtx_timedlock, (mtx_t * m, const struct timespec* t), (m, t))
SE_PROBE_FORWARD(int, cnd_wait, (cnd_t * c, mtx_t* m), (c, m))
SE_PROBE_FORWARD(int, cnd_timedwait, (cnd_t * c, mtx_t* m, const struct timespec* t), (c, m, t))
SE_PROBE_FORWARD(int, sem_wait, (sem_t * s), (s))
SE_PROBE_FORWARD(int, sem_trywait, (sem_t * s), (s))
SE_PROBE_FORWARD(int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
SE_PROBE_FORWARD(int, sem_clockwait, (sem_t * s, clockid_t c, const struct timespec* t), (s, c, t))
// Sleeps, and waits that sleep until a timeout.
SE_PROBE_SLEEP(int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
SE_PROBE_SLEEP(int, clock_nanosleep, (clockid_t c, int f, const struct timespec* a, struct timespec* b), (c, f, a, b))
SE_PROBE_SLEEP(int, thrd_sleep, (const struct timespec* a, struct timespec* b), (a, b))
SE_PROBE_SLEEP(int, usleep, (useconds_t u), (u))
SE_PROBE_SLEEP(unsigned, sleep, (unsigned s), (s))
SE_PROBE_SLEEP(int, sched_yield, (void), ())
SE_PROBE_SLEEP(void, thrd_yield, (void), ())
SE_PROBE_SLEEP(int, poll, (struct pollfd * f, nfds_t n, int t), (f, n, t))
SE_PROBE_SLEEP(int, ppoll, (struct pollfd * f, nfds_t n, const struct timespec* t, const sigset_t* m), (f, n, t, m))
SE_PROBE_SLEEP(int, select, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
SE_PROBE_SLEEP(int, pselect, (int n, fd_set* r, fd_set* w, fd_set* e, const struct timespec* t, const sigset_t* m),
               (n, r, w, e, t, m))
// Memory from the kernel rather than the heap: a system call, and page faults after it.
SE_PROBE_SYSCALL(void*, mmap, (void* a, size_t n, int p, int f, int fd, off_t o), (a, n, p, f, fd, o))
#if defined(__USE_LARGEFILE64)
SE_PROBE_SYSCALL(void*, mmap64, (void* a, size_t n, int p, int f, int fd, off64_t o), (a, n, p, f, fd, o))
#endif
SE_PROBE_SYSCALL(int, munmap, (void* a, size_t n), (a, n))
SE_PROBE_SYSCALL(int, mprotect, (void* a, size_t n, int p), (a, n, p))
#endif

void modhost::validate::InstallProbe()
{
    // The hooks must be in place before the test below, or its pair would go uncounted.
    InstallHooks();
    void* (*volatile allocate)(size_t) = &std::malloc;   // through a pointer: the pair must really run
    void (*volatile release)(void*) = &std::free;
    // Cleared first, because the test compares with exactly 1.
    g_probe.mallocs = g_probe.frees = g_probe.locks = g_probe.sleeps = g_probe.syscalls = 0;
    // The probe is raised for this one pair only, so that nothing else this thread does here is
    // counted with it.
    g_probe.active = 1;
    release(allocate(24));
    g_probe.active = 0;
    // Exactly one of each is required. Zero means that the calls do not reach the counters, and
    // more means that something else is counted along with them.
    g_counts_heap = g_probe.mallocs == 1 && g_probe.frees == 1;
#if defined(__linux__)
    // The lock test comes after the heap result is settled: the wrapper's first call also runs
    // dlsym with the probe raised, and whatever that allocates must not enter the heap test.
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    int (*volatile lock)(pthread_mutex_t*) = &pthread_mutex_lock;
    g_probe.active = 1;
    lock(&m);
    g_probe.active = 0;
    // Unlocking has no wrapper and is done with the probe lowered, so the count stays at the one
    // lock.
    pthread_mutex_unlock(&m);
    // Set only on Linux, where the wrappers exist; elsewhere it remains false.
    g_counts_locks = g_probe.locks == 1;
#endif
    // The test's own calls are wiped, so the first real use starts from zero.
    g_probe.mallocs = g_probe.frees = g_probe.locks = g_probe.sleeps = g_probe.syscalls = 0;
}
