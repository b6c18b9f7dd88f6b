// Runs one plug-in's checks, in a child process where there is fork, so that a crash or a hang is
// counted and the run goes on with the next plug-in.
#pragma once

#include <string>

#include "host/validate/checks.h"
#include "host/validate/tier.h"

namespace modhost::validate {

struct Outcome {
    std::string name;
    long count[CheckCount] = {};
    long permitted[CheckCount] = {};
    double seconds = 0.0;
    std::string died;   // where a crash or hang ended the run
};

Outcome RunPlugin(const std::string& path, const Tier& tier, uint64_t seed, bool fork_child);

}  // namespace modhost::validate
