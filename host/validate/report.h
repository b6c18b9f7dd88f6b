// The run of `modhost validate` over its plug-ins, and what it prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/validate/tier.h"

namespace modhost::validate {

// Every check with its one-line description, then the suites that run them.
void ListChecks();

// Runs every suite of the tier on each library (in a child process each, unless !fork_child), prints
// the table, and writes the results as JSON to `json_out` when it is not empty. 0 when every check held.
int Validate(const std::vector<std::string>& libs, Tier tier, uint64_t seed, bool soak, bool fork_child,
             const std::vector<std::string>& rules_search, const std::string& json_out);

}  // namespace modhost::validate
