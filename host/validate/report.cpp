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
            const bool counted = !((c == CheckHeap || c == CheckLeak) && !g_counts_heap) &&
                                 !(c == CheckLocks && !g_counts_locks) && o.ran[static_cast<size_t>(c)];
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
    InstallProbe();
    std::printf("modhost validate: seed %" PRIu64 " (replay with --seed %" PRIu64 "), %s tier: %d sessions x %d calls, "
                "1-%d instances, %d open/close cycles, %d cutting scenarios, %d runs of 64 instances, %d timing "
                "sessions, %d response scenarios\n",
                seed, seed, soak ? "soak" : "quick", tier.sessions, tier.calls, tier.max_instances, tier.cycles,
                tier.cut_scenarios, tier.instance_runs, tier.timing_sessions, tier.response_scenarios);
    if (!g_counts_heap || !g_counts_locks)
        std::printf("  (the probe does not see %s here: those columns show -)\n",
                    !g_counts_heap && !g_counts_locks ? "heap calls or locks" : !g_counts_heap ? "heap calls" : "locks");
    std::fflush(stdout);
    std::vector<Outcome> outcomes;
    for (const std::string& path : libs)
        outcomes.push_back(RunPlugin(path, tier, seed, fork_child, rules_search));

    size_t width = 8;
    for (const Outcome& o : outcomes)
        width = std::max(width, o.name.size() + 1);
    std::printf("\n%-*s", static_cast<int>(width), "plug-in");
    const std::vector<Check> order = ReportOrder();
    for (Check c : order)
        std::printf(" %9s", CheckName(c));
    std::printf(" %8s\n", "seconds");
    bool failed = false;
    for (const Outcome& o : outcomes) {
        std::printf("%-*s", static_cast<int>(width), o.name.c_str());
        for (Check c : order) {
            const bool counted = !((c == CheckHeap || c == CheckLeak) && !g_counts_heap) &&
                                 !(c == CheckLocks && !g_counts_locks) && o.ran[static_cast<size_t>(c)];
            char cell[32];
            if (!counted)
                std::snprintf(cell, sizeof(cell), "-");
            else if (o.permitted[c])
                std::snprintf(cell, sizeof(cell), "%ld(%ld)", o.count[c], o.permitted[c]);
            else
                std::snprintf(cell, sizeof(cell), "%ld", o.count[c]);
            std::printf(" %9s", cell);
            failed = failed || o.count[c] > 0;
        }
        std::printf(" %8.1f\n", o.seconds);
    }
    std::printf("\n(n) counts cases that a module's rules permit (its rules file says why); - : not counted (the probe\n"
                "cannot see it here, or the check is not one for this module).\n");
    for (const Outcome& o : outcomes) {
        if (!o.died.empty())
            std::printf("%s: %s\n", o.name.c_str(), o.died.c_str());
        for (Check c : order)
            if (!o.ran[static_cast<size_t>(c)])
                std::printf("result %s %s not run\n", o.name.c_str(), CheckName(c));
            else
                std::printf("result %s %s %ld%s\n", o.name.c_str(), CheckName(c), o.count[c],
                        o.permitted[c] ? (" permitted " + std::to_string(o.permitted[c])).c_str() : "");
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
