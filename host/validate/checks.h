// The list of checks, and the tally a run keeps of them.
//
// The core checks are counted by the guarded host and the suites every module runs. A check of one kind
// of module (the envelope's stage timing, a filter's response) lives in its own file and registers its
// column there; it applies to the modules whose rules file has a section of the check's name.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace modhost::validate {

using Check = int;

// The checks every module gets; their names and descriptions are the rows of kCoreChecks (checks.cpp),
// in this order.
enum CoreCheck : int {
    CheckLoad, CheckCrash, CheckHang, CheckBuffers, CheckHeap, CheckLocks, CheckFinite, CheckRecover,
    CheckCutting, CheckSleep, CheckStatus, CheckInstances, CheckLeak,
    kCoreCheckCount
};

// Adds a check's column (after the core ones, in the order of registration) and lets rules files carry
// a section of that name. Call it from a static initialiser of the check's file.
Check RegisterCheck(const char* name, const char* description = "");
int CheckCount();
const char* CheckName(Check c);
const char* CheckDescription(Check c);   // one line, for validate --list
// Every check in the order of the report: the core ones, then the others by name (the order in which
// their files register them is the linker's).
std::vector<Check> ReportOrder();
// A check that counts on every module (the core ones) or only where the module's rules ask for it.
bool CheckIsCore(Check c);

// What the run exercised, so that a clean table can be told from a run that never got there.
struct Coverage {
    long calls = 0, skipped = 0, events = 0, sleeps = 0, resumes = 0, reopens = 0, finite_samples = 0;
};

struct Tally {
    Coverage seen;
    std::string where;   // the session or scenario that is running, for the notes
    std::vector<long> count = std::vector<long>(static_cast<size_t>(CheckCount()));
    std::vector<long> permitted = std::vector<long>(static_cast<size_t>(CheckCount()));
    std::vector<int> notes = std::vector<int>(static_cast<size_t>(CheckCount()));
    std::vector<char> ran = std::vector<char>(static_cast<size_t>(CheckCount()));   // for the report's "-"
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
        std::printf("  %s: %s: %s: %s\n", name.c_str(), CheckName(c), where.c_str(), text);
        std::fflush(stdout);
    }
};

}  // namespace modhost::validate
