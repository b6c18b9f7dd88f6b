// modhost validate: drives plug-ins through their binary interface with its own small host, which owns
// guarded buffers, and checks what a module must never do whatever the host throws at it.
//
// Everything the validator knows about a module comes from its description (pin directions and types,
// default texts, range texts "max,min,max,min", enumeration lists); what a description cannot tell comes
// from the module's rules (rules.h). This file: the run of every plug-in and its report (a table of
// failed checks per plug-in); command.cpp is the command line that starts it.
#include "host/validate/report.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/validate/isolate.h"
#include "host/validate/probe.h"
#include "host/validate/rules.h"
#include "host/validate/runner.h"
#include "host/wav.h"

namespace modhost::validate {

// Every check with its one-line description, then the suites that run them.
void ListChecks()
{
    size_t width = 0;
    for (Check c = 0; c < CheckCount(); ++c)
        width = std::max(width, std::string(CheckName(c)).size());
    std::printf("checks (the columns of the table):\n");
    for (Check c = 0; c < CheckCount(); ++c)
        std::printf("  %-*s  %s%s\n", static_cast<int>(width), CheckName(c), CheckDescription(c),
                    CheckIsCore(c) ? "" : " (for modules whose rules file asks for it)");
    std::printf("suites (--suite NAME runs only those):");
    for (const Suite& s : Suites())
        std::printf(" %s", s.name);
    std::printf("\n");
}

namespace {

// A check counted for this plug-in: run, and seen by the probe here.
bool Counted(const Outcome& o, Check c)
{
    return !((c == CheckHeap || c == CheckLeak) && !g_counts_heap) && !(c == CheckLocks && !g_counts_locks) &&
           o.ran[static_cast<size_t>(c)];
}

// The results as JSON: the run, and per plug-in every check's count, what its rules permit, and
// whether it was counted.
std::string ResultsJson(const std::vector<std::string>& libs, const std::vector<Outcome>& outcomes, uint64_t seed,
                        bool soak, bool failed)
{
    nlohmann::json plugins = nlohmann::json::array();
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        nlohmann::json checks = nlohmann::json::array();   // in the order of the table's columns
        for (Check c = 0; c < CheckCount(); ++c) {
            const bool counted = Counted(o, c);
            checks.push_back({{"check", CheckName(c)}, {"failures", o.count[c]}, {"permitted", o.permitted[c]},
                              {"counted", counted}});
        }
        plugins.push_back({{"name", o.name}, {"file", libs[i]}, {"seconds", o.seconds},
                           {"died", o.died.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.died)},
                           {"checks", checks}});
    }
    return nlohmann::json{{"seed", seed}, {"tier", soak ? "soak" : "quick"}, {"passed", !failed}, {"plugins", plugins}}
               .dump(1) + "\n";
}

constexpr size_t kColumns = 100;   // the report fits a terminal of this width

// "1 session", "20 sessions".
std::string Count(int n, const char* thing)
{
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// What the run does, in phrases wrapped at kColumns.
void PrintHeader(const Tier& tier, uint64_t seed, bool soak)
{
    const std::vector<std::string> phrases = {
        Count(tier.sessions, "session") + " x " + Count(tier.calls, "call"),
        "1-" + std::to_string(tier.max_instances) + " instances",
        Count(tier.cycles, "open/close cycle"),
        Count(tier.cut_scenarios, "cutting scenario"),
        Count(tier.instance_runs, "run") + " of 64 instances",
        Count(tier.timing_sessions, "timing session"),
        Count(tier.response_scenarios, "response scenario")};
    std::printf("modhost validate: seed %" PRIu64 " (replay with --seed %" PRIu64 "), %s tier:\n", seed, seed,
                soak ? "soak" : "quick");
    std::string line = " ";
    for (size_t i = 0; i < phrases.size(); ++i) {
        const std::string phrase = " " + phrases[i] + (i + 1 < phrases.size() ? "," : "");
        if (line.size() + phrase.size() > kColumns) {
            std::printf("%s\n", line.c_str());
            line = " ";
        }
        line += phrase;
    }
    std::printf("%s\n", line.c_str());
}

std::string Cell(const Outcome& o, Check c)
{
    if (!Counted(o, c))
        return "-";
    if (o.permitted[c])
        return std::to_string(o.count[c]) + "(" + std::to_string(o.permitted[c]) + ")";
    return std::to_string(o.count[c]);
}

// One row per plug-in, one column per check; the columns that do not fit kColumns go on in another
// block below, which repeats the plug-ins' names; the last column is the seconds each took.
void PrintTable(const std::vector<Outcome>& outcomes)
{
    size_t name_width = std::string("plug-in").size();
    for (const Outcome& o : outcomes)
        name_width = std::max(name_width, o.name.size());
    struct Column {
        std::string title;
        std::vector<std::string> cells;
        size_t width;
    };
    std::vector<Column> columns;
    for (Check c : ReportOrder()) {
        Column col{CheckName(c), {}, 0};
        for (const Outcome& o : outcomes)
            col.cells.push_back(Cell(o, c));
        columns.push_back(col);
    }
    Column seconds{"seconds", {}, 0};
    for (const Outcome& o : outcomes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", o.seconds);
        seconds.cells.push_back(text);
    }
    columns.push_back(seconds);
    for (Column& col : columns) {
        col.width = col.title.size();
        for (const std::string& cell : col.cells)
            col.width = std::max(col.width, cell.size());
    }
    for (size_t first = 0; first < columns.size();) {
        size_t end = first, used = name_width;
        while (end < columns.size() && (end == first || used + 2 + columns[end].width <= kColumns))
            used += 2 + columns[end++].width;
        std::printf("\n%-*s", static_cast<int>(name_width), "plug-in");
        for (size_t k = first; k < end; ++k)
            std::printf("  %*s", static_cast<int>(columns[k].width), columns[k].title.c_str());
        std::printf("\n");
        for (size_t row = 0; row < outcomes.size(); ++row) {
            std::printf("%-*s", static_cast<int>(name_width), outcomes[row].name.c_str());
            for (size_t k = first; k < end; ++k)
                std::printf("  %*s", static_cast<int>(columns[k].width), columns[k].cells[row].c_str());
            std::printf("\n");
        }
        first = end;
    }
}

}  // namespace

int Validate(const std::vector<std::string>& libs, Tier tier, uint64_t seed, bool soak, bool fork_child,
             const std::vector<std::string>& rules_search, const std::string& json_out)
{
    for (const std::string& name : tier.suites) {
        bool known = false;
        for (const Suite& s : Suites())
            known = known || name == s.name;
        if (!known)
            throw Error("validate: no suite of checks is called \"" + name + "\"");
    }
    CheckRulesFiles(libs, rules_search);
    InstallProbe();
    PrintHeader(tier, seed, soak);
    if (!g_counts_heap || !g_counts_locks)
        std::printf("  (the probe does not see %s here: those columns show -)\n",
                    !g_counts_heap && !g_counts_locks ? "heap calls or locks" : !g_counts_heap ? "heap calls" : "locks");
    std::fflush(stdout);
    std::vector<Outcome> outcomes;
    for (const std::string& path : libs)
        outcomes.push_back(RunPlugin(path, tier, seed, fork_child, rules_search));

    bool failed = false;
    for (const Outcome& o : outcomes)
        for (Check c = 0; c < CheckCount(); ++c)
            failed = failed || o.count[c] > 0;
    PrintTable(outcomes);
    std::printf("\n(n) counts cases that a module's rules permit (its rules file says why); - : not counted (the probe\n"
                "cannot see it here, or the check is not one for this module).\n");
    for (const Outcome& o : outcomes)
        if (!o.died.empty())
            std::printf("%s: %s\n", o.name.c_str(), o.died.c_str());
    for (const Outcome& o : outcomes) {
        for (Check c : ReportOrder()) {
            if (!tier.result_lines)
                break;
            if (!o.ran[static_cast<size_t>(c)])
                std::printf("result %s %s not run\n", o.name.c_str(), CheckName(c));
            else
                std::printf("result %s %s %ld%s\n", o.name.c_str(), CheckName(c), o.count[c],
                            o.permitted[c] ? (" permitted " + std::to_string(o.permitted[c])).c_str() : "");
        }
    }
    if (!json_out.empty()) {
        WriteTextFile(json_out, ResultsJson(libs, outcomes, seed, soak, failed));
        std::printf("wrote %s\n", json_out.c_str());
    }
    std::printf("%s\n", failed ? "FAILED" : "all checks held");
    std::fflush(stdout);
    return failed ? 1 : 0;
}

}  // namespace modhost::validate
