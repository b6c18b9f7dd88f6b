// Why a library did not load, or must not be handed to the system loader, in words that name the fix:
// what the file is (from its own headers) against what this modhost loads: "a Windows DLL: run it with
// modhost.exe under Wine", "an aarch64 library ...", "truncated library ...".
#pragma once

#include <cstdint>
#include <string>

namespace modhost {

// The message for a library at `path` that the system loader refused with `system_message`; it begins
// "PATH: cannot load the library".
std::string LoadFailure(const std::string& path, const std::string& system_message);

// The reason not to hand `path` to the system loader at all, or "": a library for another machine or
// word size, a file shorter than its own headers say (the loader maps the missing part and the process
// dies of SIGBUS on the first touch), or a library built with the sanitizers (it ends a process without
// them as it loads, before any error could be reported).
std::string RefuseBeforeLoading(const std::string& path);

// What a library file's headers say of it, read from its first bytes (`bytes`, at most the whole file)
// and its size on disk. Exposed for the tests.
struct LibraryHeaders {
    enum Kind { NotALibrary, Elf, Pe } kind = NotALibrary;
    int bits = 0;            // 32 or 64; 0 when the headers do not say
    unsigned machine = 0;    // ELF e_machine or the PE machine field
    uint64_t file_size = 0;
    uint64_t needed = 0;     // the end of the last part the headers place in the file
};
LibraryHeaders ReadLibraryHeaders(const std::string& bytes, uint64_t file_size);

}  // namespace modhost
