// modhost validate's command line: its options, the tier they make, and the run.
#include "host/validate/command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/validate/report.h"

namespace modhost {

using validate::Tier;
using validate::Validate;
using validate::ListChecks;

// The report's file is never one of the inputs, nor a library: `--json a.so b.so` would name a.so as
// the report and write over it.
static void RefuseReportOverInput(const std::string& json, const std::vector<std::string>& libs)
{
    if (json.empty())
        return;
    // This compares the paths as typed, so "./a.so" does not match "a.so" here; the suffix test
    // below catches that one.
    bool library = std::find(libs.begin(), libs.end(), json) != libs.end();
    for (const char* suffix : {".so", ".dll", ".dylib"}) {
        const std::string s = suffix;
        // The size test has to come first: for a name shorter than the suffix the unsigned
        // subtraction would wrap and compare would throw. For "a.so" it compares from position 1.
        library = library || (json.size() >= s.size() && json.compare(json.size() - s.size(), s.size(), s) == 0);
    }
    char head[4] = {};
    if (FILE* f = std::fopen(json.c_str(), "rb")) {   // an ELF or a Windows DLL under another name
        // Two bytes are enough for "MZ"; in a shorter file the zeroed rest of head cannot match
        // ELF. The literal is split because E is a hex digit and would be read as part of \x7f. A
        // file that cannot be opened, such as a report not yet written, skips this test.
        library = library || (std::fread(head, 1, 4, f) >= 2 &&
                              (std::memcmp(head, "\x7f" "ELF", 4) == 0 || std::memcmp(head, "MZ", 2) == 0));
        std::fclose(f);
    }
    if (library)
        throw CLI::ValidationError("--json", json + " is a plug-in library; --json names the file for the "
                                              "results (--json results.json)");
}

// Only declares the subcommand and its options. The work is in the callback, which CLI11 runs once
// the arguments are parsed: it settles the tier, then the seed, then calls Validate and turns its
// result into the exit code.
void AddValidateCommand(CLI::App& app)
{
    struct Options {
        std::vector<std::string> libs;
        uint64_t seed = 0;
        bool soak = false;
        // -1 means the option was not given, so the tier's own figure stands.
        int sessions = -1, calls = -1, cycles = -1;
        double scale = 1.0;
        bool no_fork = false;
        int timeout = -1;
        double hang_floor = -1.0;
        int session = -1;
        std::vector<std::string> suites, rules;
        bool list = false, results = false;
        std::string json;
    };
    // CLI11 keeps references to these fields and fills them after this function has returned. The
    // callback's copy of the pointer keeps them alive until then.
    auto opt = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("validate", "Stress plug-ins through their binary interface and print a table "
                                                   "of failed checks");
    cmd->add_option("LIB", opt->libs, "plug-in library files (.so / .dll)");
    cmd->add_flag("--list", opt->list, "name every check with a one-line description, and the suites");
    cmd->add_option("--json", opt->json, "also write the results to this JSON file (never a library: a .so or .dll)");
    cmd->add_option("--seed", opt->seed, "seed of every random draw (default: from the clock; printed)");
    cmd->add_flag("--soak", opt->soak, "the long tier: 5,000 sessions x 500 calls, 64 instances, 10,000 cycles");
    cmd->add_option("--sessions", opt->sessions, "random sessions per plug-in");
    cmd->add_option("--calls", opt->calls, "process calls per session");
    cmd->add_option("--cycles", opt->cycles, "open/close cycles per plug-in");
    cmd->add_option("--scale", opt->scale, "multiply every count of the tier (e.g. 0.1 under valgrind)");
    cmd->add_option("--timeout", opt->timeout, "seconds one session may take before it counts as a hang");
    cmd->add_option("--hang-floor-ms", opt->hang_floor, "a slow call counts as a hang only above this (ms)");
    cmd->add_option("--session", opt->session, "replay only this session (as the notes name it) with the same seed and tier");
    cmd->add_option("--suite", opt->suites, "run only these suites of checks: sessions, cutting, instances, cycles, "
                                            "hangs, timing, response (default: all)");
    cmd->add_option("--rules", opt->rules, "a rules file, or a folder of NAME.validate.json files, searched before the "
                                           "plug-in's own folder (may be repeated)");
    cmd->add_flag("--results", opt->results, "after the table, one line per plug-in and check for scripts: "
                                             "\"result NAME CHECK COUNT [permitted N]\" or \"... not run\"");
    cmd->add_flag("--no-fork", opt->no_fork, "run in this process (for a debugger); a crash ends the run");
    cmd->footer("Examples:\n  modhost validate build/dev/plugins/rbj_coeff.so\n"
                "  modhost validate build/dev/plugins/*.so --seed 42 --soak");
    cmd->callback([opt]() {
        // Comes before the test for LIB, which is why that option is not declared as required:
        // --list works without a library.
        if (opt->list) {
            ListChecks();
            return;
        }
        if (opt->libs.empty())
            throw CLI::RequiredError("LIB");
        RefuseReportOverInput(opt->json, opt->libs);
        Tier tier;
        // The long tier replaces the defaults before scaling, so --soak --scale 0.1 gives 500
        // sessions.
        if (opt->soak) {
            tier.sessions = 5000;
            tier.calls = 500;
            tier.max_instances = 4;
            tier.max_events = 32;
            tier.cycles = 10000;
            tier.cut_scenarios = 200;
            tier.instance_runs = 20;
            tier.instance_calls = 200;
            tier.timing_sessions = 100;
            tier.response_scenarios = 200;
        }
        // Rounds to the nearest whole number but never below 1, so a small scale cannot turn a
        // part of the run off: 4 at 0.1 rounds to 0 and becomes 1.
        auto scaled = [&](int n) { return std::max(1, static_cast<int>(std::lround(n * opt->scale))); };
        tier.sessions = scaled(tier.sessions);
        tier.cycles = scaled(tier.cycles);
        tier.cut_scenarios = scaled(tier.cut_scenarios);
        tier.cut_frames = scaled(tier.cut_frames);
        // The floor here is 2: 200 calls at a scale of 0.001 round to 0, are raised to 1, then to
        // 2.
        tier.instance_calls = std::max(2, scaled(tier.instance_calls));
        tier.timing_sessions = scaled(tier.timing_sessions);
        tier.response_scenarios = scaled(tier.response_scenarios);
        // Explicit counts are applied after scaling and so are taken exactly: --soak --scale 0.1
        // --sessions 30 runs with 30. Zero is accepted for sessions and cycles, while zero calls
        // leaves the tier's figure.
        if (opt->sessions >= 0) tier.sessions = opt->sessions;
        if (opt->calls > 0) tier.calls = opt->calls;
        if (opt->cycles >= 0) tier.cycles = opt->cycles;
        if (opt->timeout > 0) tier.session_timeout_s = opt->timeout;
        if (opt->hang_floor >= 0) tier.hang_floor_ms = opt->hang_floor;
        tier.only_session = opt->session;
        tier.suites = opt->suites;
        tier.result_lines = opt->results;
        uint64_t seed = opt->seed;
        // Zero stands for no seed, so --seed 0 also draws from the clock. The remainder keeps the
        // number to ten digits at most, short enough to type again for a replay.
        if (seed == 0)
            seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007ull;
        int rc = 1;
        try {
            rc = Validate(opt->libs, tier, seed, opt->soak, !opt->no_fork, opt->rules, opt->json);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "modhost: %s\n", e.what());
            rc = 1;
        }
        // Thrown outside the try, because CLI::RuntimeError is itself a std::exception and the
        // catch above would swallow it. It carries rc out through CLI11's parse; a zero result
        // just returns.
        if (rc != 0)
            throw CLI::RuntimeError(rc);
    });
}

}  // namespace modhost
