// Why a library did not load, in words that name the fix: what the file is (from its first bytes)
// against what this modhost loads: "a Windows DLL: run it with modhost.exe under Wine".
#pragma once

#include <string>

namespace modhost {

// The message for a library at `path` that the system loader refused with `system_message`; it begins
// "PATH: cannot load the library".
std::string LoadFailure(const std::string& path, const std::string& system_message);

// The reason not to hand `path` to the system loader at all, or "": a library built with the
// sanitizers ends a process without them as it loads, before any error could be reported.
std::string RefuseBeforeLoading(const std::string& path);

}  // namespace modhost
