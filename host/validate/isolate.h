// Runs one plug-in's checks, in a child process where there is fork, so that a crash or a hang is
// counted and the run goes on with the next plug-in.
#pragma once

#include <string>
#include <vector>

#include "host/validate/checks.h"
#include "host/validate/tier.h"

namespace modhost::validate {

struct Outcome {
    std::string name;
    std::vector<long> count = std::vector<long>(static_cast<size_t>(CheckCount()));
    std::vector<long> permitted = std::vector<long>(static_cast<size_t>(CheckCount()));
    std::vector<char> ran = std::vector<char>(static_cast<size_t>(CheckCount()));
    double seconds = 0.0;
    std::string died;   // where a crash or hang ended the run
};

// `rules_search`: where to look for rules files before the plug-in's own folder (see FindRules).
Outcome RunPlugin(const std::string& path, const Tier& tier, uint64_t seed, bool fork_child,
                  const std::vector<std::string>& rules_search);

}  // namespace modhost::validate
