#include "host/validate/checks.h"

#include <algorithm>

#include "host/validate/rules.h"

namespace modhost::validate {

namespace {

std::vector<const char*>& Names()
{
    static std::vector<const char*> names = {"load",    "crash",   "hang",  "buffers", "heap",      "locks", "finite",
                                             "recover", "cutting", "sleep", "status",  "instances", "leak"};
    return names;
}

std::vector<const char*>& Descriptions()
{
    static std::vector<const char*> descriptions = {
        "the library loads, exports main, and its record is a plug-in's (otherwise nothing else runs)",
        "no crash, sanitizer report or session that never ends (each plug-in runs in a child process)",
        "no process call slower than 100 times the median per sample",
        "the output buffers' guard zones stay intact, every output sample is written, inputs are not changed",
        "no heap calls inside a process call (beyond freeing the events it applied)",
        "no locks or sleeps inside a process call",
        "finite outputs from finite, in-range inputs",
        "outputs finite again within a block of the inputs turning finite",
        "calls of 1, of 4096 and of random sizes give the same outputs",
        "HostSleep only with no event queued, no output streaming, and on time",
        "no StatusStatic on an output, no status for an input, no status at a wrong clock",
        "the last of 64 interleaved instances gives what a lone one gives",
        "no heap blocks left behind by open/close cycles"};
    return descriptions;
}

}  // namespace

Check RegisterCheck(const char* name, const char* description)
{
    Names().push_back(name);
    Descriptions().push_back(description);
    AcceptCheckSection(name);
    return static_cast<Check>(Names().size() - 1);
}

int CheckCount() { return static_cast<int>(Names().size()); }
const char* CheckName(Check c) { return Names()[static_cast<size_t>(c)]; }
const char* CheckDescription(Check c) { return Descriptions()[static_cast<size_t>(c)]; }
bool CheckIsCore(Check c) { return c < kCoreCheckCount; }

std::vector<Check> ReportOrder()
{
    std::vector<Check> order;
    for (Check c = 0; c < CheckCount(); ++c)
        order.push_back(c);
    std::sort(order.begin() + kCoreCheckCount, order.end(),
              [](Check a, Check b) { return std::string(CheckName(a)) < CheckName(b); });
    return order;
}

}  // namespace modhost::validate
