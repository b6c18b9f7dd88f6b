// The list of checks, and the tally a run keeps of them.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace modhost::validate {

enum Check {
    CheckCrash,      // crash, sanitizer report, or a session that never ends
    CheckHang,       // a call slower than 100 × the median per sample
    CheckBuffers,    // guard zones, unwritten samples, inputs changed
    CheckHeap,       // heap calls inside a process call (beyond freeing the applied events)
    CheckLocks,      // locks and sleeps inside a process call
    CheckFinite,     // NaN or inf out of finite, in-range inputs
    CheckRecover,    // outputs not finite again within a block of the inputs turning finite
    CheckCutting,    // calls of 1, of 4096 and of random sizes disagree
    CheckSleep,      // HostSleep while an event is queued, while an output streams, or late
    CheckStatus,     // StatusStatic on an output, a status for an input, or a status at a wrong clock
    CheckInstances,  // the last of 64 interleaved instances differs from a lone one
    CheckLeak,       // heap blocks left behind by open/close cycles
    CheckCount
};

extern const char* const kCheckNames[CheckCount];

// What the run exercised, so that a clean table can be told from a run that never got there.
struct Coverage {
    long calls = 0, skipped = 0, events = 0, sleeps = 0, resumes = 0, reopens = 0, finite_samples = 0;
};

struct Tally {
    Coverage seen;
    std::string where;   // the session or scenario that is running, for the notes
    long count[CheckCount] = {};
    long permitted[CheckCount] = {};
    int notes[CheckCount] = {};
    std::string name;

    void Fail(Check c, const char* fmt, ...)
    {
        ++count[c];
        if (notes[c]++ >= 3)
            return;
        char text[512];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof(text), fmt, args);
        va_end(args);
        std::printf("  %s: %s: %s: %s\n", name.c_str(), kCheckNames[c], where.c_str(), text);
        std::fflush(stdout);
    }
};

}  // namespace modhost::validate
