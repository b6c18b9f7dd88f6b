// modhost bench PATCH: renders a patch without writing files and says what it costs: per instance its
// time inside process calls, the share of calls it slept through and the events it took; the engine's
// own time (everything outside the process calls); voices (copies of the patch) per core.
#pragma once

#include <string>

#include "host/limits.h"

namespace CLI {
class App;
}

namespace modhost {

struct BenchOptions {
    std::string patch;
    Overrides overrides;   // --block and --call, read as render reads them
    bool json = false;
};

CLI::App* AddBenchCommand(CLI::App& app, BenchOptions* options, std::string* plugin_dir);
int RunBench(const BenchOptions& options, const std::string& plugin_dir);

}  // namespace modhost
