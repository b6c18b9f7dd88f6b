// Reading a file's first bytes to tell a Windows DLL, an ELF library of the other word size, a
// sanitizer build and a file that is no library at all apart.
#include "host/core/load_failure.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace modhost {

#if defined(_WIN32)
static uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
static unsigned Le16(const unsigned char* p) { return p[0] | p[1] << 8; }
#endif

std::string LoadFailure(const std::string& path, const std::string& system_message)
{
    const std::string head_text = path + ": cannot load the library";
    const std::string why = " (" + system_message + ")";
    unsigned char head[1024] = {};
    size_t got = 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return head_text + ": there is no such file, or it cannot be read" + why;
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const bool elf = got >= 20 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
    const bool pe = got >= 64 && head[0] == 'M' && head[1] == 'Z';
    const bool self64 = sizeof(void*) == 8;
#if defined(_WIN32)
    if (elf)
        return head_text + ": a Linux library (ELF); run it with the native modhost, not modhost.exe";
    if (pe) {
        const uint32_t at = Le32(head + 0x3c);
        if (at + 6 <= got && std::memcmp(head + at, "PE\0\0", 4) == 0) {
            const unsigned machine = Le16(head + at + 4);
            if (machine == 0x8664 && !self64)
                return head_text + ": a 64-bit DLL; this modhost.exe and the host load 32-bit DLLs (build it with "
                                   "the win32 preset or the SDK's mingw toolchain file)" + why;
        }
        return head_text + why;
    }
    return head_text + ": not a library (neither a DLL nor an ELF file)" + why;
#else
    if (pe)
        return head_text + ": a Windows DLL; run it with modhost.exe under Wine (wine modhost.exe describe " + path +
               "), or build the native library (.so) of it";
    if (!elf)
        return head_text + ": not a library (neither an ELF file nor a DLL)" + why;
    const bool elf64 = head[4] == 2;
    if (elf64 != self64)
        return head_text + ": a " + (elf64 ? "64" : "32") + "-bit library and this modhost is " + (self64 ? "64" : "32") +
               "-bit; run it with the " + (elf64 ? "native 64-bit modhost (build/dev or build/release)" : "linux32 build's modhost (build/linux32/host/modhost)") + why;
    return head_text + why;
#endif
}

#if defined(__SANITIZE_ADDRESS__)
#define MODHOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MODHOST_SANITIZED 1
#endif
#endif

std::string RefuseBeforeLoading(const std::string& path)
{
#if defined(MODHOST_SANITIZED) || defined(_WIN32)
    (void)path;
    return "";
#else
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return "";
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::string bytes(static_cast<size_t>(std::min(std::max(size, 0L), 64L << 20)), '\0');   // the names sit in its dynamic section
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), f));
    std::fclose(f);
    if (bytes.compare(0, 4, "\x7f" "ELF") != 0)
        return "";
    if (bytes.find("libasan.so") == std::string::npos && bytes.find("libubsan.so") == std::string::npos)
        return "";
    return path + ": cannot load the library: it was built with the sanitizers (it needs libasan or libubsan); load "
                  "it with a sanitizer modhost (build/dev/host/modhost), or build it against the SDK installed from "
                  "the release preset";
#endif
}

}  // namespace modhost
