// "Did you mean": the nearest of the names a field may take, for the messages of the patch reader.
#pragma once

#include <string>
#include <vector>

#include "host/core/library.h"

namespace modhost {

// The candidate nearest to `word` when it is near enough to be a slip of the keyboard (ignoring
// case); "" when none is.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates);

// "; did you mean \"Cutoff\"?" for the nearest candidate, or "" when none is near.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

// "a, b, c": the names for a message.
std::string JoinNames(const std::vector<std::string>& names);

// The names of a module's pins as a user types them, in index order: without the blanks some names
// begin or end with ("  Output" is "Output"), which a pin reference may leave out.
std::vector<std::string> PinNames(const ModuleInfo& info);

}  // namespace modhost
