// The probe: counts the heap calls, locks, sleeps and other system calls a module makes while it runs.
//
// The flag is raised only around calls into the module; the host callback lowers it while the host
// answers. Under AddressSanitizer the allocator's hooks count; elsewhere on Linux this executable
// interposes the C allocator and the locking, waiting, sleeping and mapping calls (POSIX threads, C11
// threads, semaphores, poll and select, mmap; the plug-ins' references bind to these definitions).
#pragma once

namespace modhost::validate {

struct Probe {
    volatile int active = 0;
    volatile long mallocs = 0;
    volatile long frees = 0;
    volatile long locks = 0;
    volatile long sleeps = 0;
    volatile long syscalls = 0;   // mmap and its kin
};
extern Probe g_probe;

// Whether the probe sees the module's calls in this build and under this runner (valgrind, for one,
// replaces the allocator itself); found out by InstallProbe's self-test before the first check.
extern bool g_counts_heap;
extern bool g_counts_locks;

void InstallProbe();

}  // namespace modhost::validate
