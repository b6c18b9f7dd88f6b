#include "host/validate/driver.h"

#include <chrono>

#if !defined(_WIN32)
#include <time.h>
#endif

namespace modhost::validate {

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

}  // namespace modhost::validate
