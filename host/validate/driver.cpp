#include "host/validate/driver.h"

#include <chrono>

#if !defined(_WIN32)
#include <time.h>
#endif

namespace modhost::validate {

Driver* g_current = nullptr;

double CallClockNs()
{
#if defined(__linux__)
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
#else
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

intptr_t SE_CDECL DriverCallback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float)
{
    const int was = g_probe.active;
    g_probe.active = 0;
    intptr_t result = 0;
    Driver* d = g_current;
    if (d && (d->record() == record || d->record() == nullptr))
        result = d->OnHostCall(opcode, index, value, ptr);
    g_probe.active = was;
    return result;
}

}  // namespace modhost::validate
