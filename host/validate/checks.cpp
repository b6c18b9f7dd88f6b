// The table of checks: the core ones, then those registered by the files of one kind of module.
#include "host/validate/checks.h"

#include <algorithm>
#include <iterator>

#include "host/validate/rules.h"

namespace modhost::validate {

namespace {

// Keeps the single list of checks that the validator indexes by number: a Check is simply a row's
// position. The core rows are copied in first and RegisterCheck appends to the same vector, so a
// number handed out earlier keeps its row. Growth may move the rows, but they hold bare pointers,
// so the strings passed in have to outlive the table.
struct CheckRow {
    const char* name;          // the table's column, the rules file's section
    const char* description;   // one line, for validate --list
};

const CheckRow kCoreChecks[kCoreCheckCount] = {
    {"load", "the library loads, exports main, and its record is a plug-in's (otherwise nothing else runs)"},
    {"crash", "no crash, sanitizer report or session that never ends (each plug-in runs in a child process)"},
    {"hang", "no process call slower than 100 times the median per sample"},
    {"buffers", "the output buffers' guard zones stay intact, every output sample is written, inputs are not changed"},
    {"heap", "no heap calls inside a process call"},
    {"locks", "no locks, waits, sleeps or memory mappings inside a process call"},
    {"finite", "finite outputs from finite, in-range inputs"},
    {"recover", "outputs finite again within a block of the inputs turning finite"},
    {"cutting", "calls of 1, of 4096 and of random sizes give the same outputs"},
    {"sleep", "HostSleep only with no event queued, no output streaming, and on time"},
    {"status", "no StatusStatic on an output, no status for an input, no status at a wrong clock"},
    {"instances", "the last of 64 interleaved instances gives what a lone one gives"},
    {"leak", "no heap blocks left behind by open/close cycles"},
};

// The core rows, then the checks registered by their own files.
std::vector<CheckRow>& Rows()
{
    // Built on the first call, so another file's static initialiser can register a check whichever
    // file is initialised first.
    static std::vector<CheckRow> rows(std::begin(kCoreChecks), std::end(kCoreChecks));
    return rows;
}

}  // namespace

Check RegisterCheck(const char* name, const char* description)
{
    Rows().push_back({name, description});
    AcceptCheckSection(name);
    // With 13 core rows the first registered check gets 13. A Tally sizes its vectors from
    // CheckCount when it is constructed, so registration has to come before that.
    return static_cast<Check>(Rows().size() - 1);
}

int CheckCount() { return static_cast<int>(Rows().size()); }
const char* CheckName(Check c) { return Rows()[static_cast<size_t>(c)].name; }
const char* CheckDescription(Check c) { return Rows()[static_cast<size_t>(c)].description; }
bool CheckIsCore(Check c) { return c < kCoreCheckCount; }

std::vector<Check> ReportOrder()
{
    std::vector<Check> order;
    for (Check c = 0; c < CheckCount(); ++c)
        order.push_back(c);
    // Only the tail past the core rows is sorted, an empty range when nothing was registered. The
    // std::string makes < compare text instead of pointer addresses.
    std::sort(order.begin() + kCoreCheckCount, order.end(),
              [](Check a, Check b) { return std::string(CheckName(a)) < CheckName(b); });
    return order;
}

}  // namespace modhost::validate
