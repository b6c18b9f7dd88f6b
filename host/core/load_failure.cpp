// Reading a library's own headers to tell a Windows DLL, an ELF library of another machine or word
// size, a truncated file, a sanitizer build and a file that is no library at all apart.
#include "host/core/load_failure.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace modhost {

namespace {

// What this modhost loads: its own file format and machine (0: a machine it does not know, checked by
// the system loader alone).
#if defined(_WIN32)
constexpr LibraryHeaders::Kind kOwnKind = LibraryHeaders::Pe;
#else
constexpr LibraryHeaders::Kind kOwnKind = LibraryHeaders::Elf;
#endif
#if defined(__x86_64__) || defined(_M_X64)
constexpr unsigned kOwnElfMachine = 62, kOwnPeMachine = 0x8664;
#elif defined(__i386__) || defined(_M_IX86)
constexpr unsigned kOwnElfMachine = 3, kOwnPeMachine = 0x14c;
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr unsigned kOwnElfMachine = 183, kOwnPeMachine = 0xaa64;
#else
// With 0 here, Foreign makes no judgement by machine or word size; a file of the other format is
// still turned away.
constexpr unsigned kOwnElfMachine = 0, kOwnPeMachine = 0;
#endif
constexpr int kOwnBits = sizeof(void*) == 8 ? 64 : 32;
// The same processor has one number in ELF headers and another in PE headers, so both are kept and
// this takes the one that matches kOwnKind.
constexpr unsigned kOwnMachine = kOwnKind == LibraryHeaders::Pe ? kOwnPeMachine : kOwnElfMachine;

constexpr unsigned kElfX86 = 3, kElfX86_64 = 62, kPeX86 = 0x14c, kPeX86_64 = 0x8664;

// A machine number has meaning only together with its file format, so `kind` picks the table
// first. A number in neither row list is shown as it is: 9 becomes "machine 9".
std::string MachineName(LibraryHeaders::Kind kind, unsigned machine)
{
    struct Name {
        unsigned number;
        const char* name;
    };
    static const Name kElf[] = {{kElfX86, "x86"},     {kElfX86_64, "x86-64"}, {183, "aarch64"},      {40, "32-bit ARM"},
                                {243, "RISC-V"},      {8, "MIPS"},            {20, "PowerPC"},       {21, "64-bit PowerPC"},
                                {22, "IBM Z (s390)"}, {2, "SPARC"},           {43, "SPARC V9"},      {258, "LoongArch"},
                                {50, "Itanium"}};
    static const Name kPe[] = {{kPeX86, "x86"}, {kPeX86_64, "x86-64"}, {0xaa64, "ARM64"}, {0x1c4, "32-bit ARM"},
                               {0x200, "Itanium"}};
    const bool pe = kind == LibraryHeaders::Pe;
    for (const Name* n = pe ? kPe : kElf; n != (pe ? std::end(kPe) : std::end(kElf)); ++n)
        if (n->number == machine)
            return n->name;
    return "machine " + std::to_string(machine);
}

// Fields of the file, little- or big-endian; a field past the bytes read reads as 0 and sets `short_read`.
struct Fields {
    // A reference, not a copy: the bytes must outlive the Fields that reads them.
    const std::string& bytes;
    bool big_endian = false;
    // Stays set until the caller clears it, so one test can cover several Get calls in a row.
    bool short_read = false;

    uint64_t Get(uint64_t at, int size)
    {
        // Compares by subtraction because `at` comes from the file and at + size could wrap round
        // to a small number.
        if (at > bytes.size() || bytes.size() - at < static_cast<uint64_t>(size)) {
            short_read = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < size; ++i) {
            // Takes the most significant byte first in either order. The little-endian bytes 3e 00
            // are visited as 00, then 3e, and give 0x003e, which is 62.
            const uint64_t byte = static_cast<unsigned char>(bytes[static_cast<size_t>(at) + (big_endian ? i : size - 1 - i)]);
            v = v << 8 | byte;
        }
        return v;
    }
};

// at + count * each, without wrapping: a place past any file is as good as infinite here.
uint64_t End(uint64_t at, uint64_t count, uint64_t each = 1)
{
    constexpr uint64_t kFar = uint64_t(1) << 62;
    // The division asks whether the product would pass kFar before it is computed; `each` is
    // tested first so that a zero entry size does not divide by zero. End(64, 9, 56) is 64 + 504 =
    // 568.
    if (at >= kFar || count >= kFar || each >= kFar || (each && count > (kFar - at) / each))
        return kFar;
    return at + count * each;
}

// Fills in bits, machine and `needed`, the furthest byte that the ELF header, the two header
// tables, the segments or the sections reach. `needed` only ever grows through max, so the order
// of the parts in the file does not matter.
void ReadElf(const std::string& bytes, LibraryHeaders& h)
{
    Fields f{bytes};
    // Must be set before the first Get, since the byte order applies to all the fields that
    // follow, the machine number included.
    f.big_endian = bytes.size() > 5 && bytes[5] == 2;
    const bool wide = bytes.size() > 4 && bytes[4] == 2;
    h.bits = bytes.size() > 4 && (bytes[4] == 1 || bytes[4] == 2) ? (wide ? 64 : 32) : 0;
    h.machine = static_cast<unsigned>(f.Get(18, 2));
    const int word = wide ? 8 : 4;
    // From here on the 32-bit and 64-bit layouts differ in both the offsets and the width of
    // address fields, hence the pairs chosen by `wide`.
    const uint64_t phoff = f.Get(wide ? 32 : 28, word), shoff = f.Get(wide ? 40 : 32, word);
    const uint64_t phentsize = f.Get(wide ? 54 : 42, 2), phnum = f.Get(wide ? 56 : 44, 2);
    const uint64_t shentsize = f.Get(wide ? 58 : 46, 2), shnum = f.Get(wide ? 60 : 48, 2);
    // The ELF header itself takes 64 or 52 bytes, so a file cut inside it is already too short
    // even when its table fields read as 0.
    h.needed = std::max<uint64_t>(wide ? 64 : 52, End(phoff, phnum, phentsize));
    // An offset of 0 means that the file has no section table, which is allowed in a library that
    // can be loaded.
    if (shoff)
        h.needed = std::max(h.needed, End(shoff, shnum, shentsize));
    for (uint64_t i = 0; i < phnum; ++i) {   // every segment's bytes in the file
        const uint64_t at = End(phoff, i, phentsize);
        const uint64_t offset = f.Get(at + (wide ? 8 : 4), word), filesz = f.Get(at + (wide ? 32 : 16), word);
        // short_read is not cleared in this loop: after a header past the bytes read, later
        // segments add nothing. A zero from a failed read is thus never taken for a real offset or
        // size.
        if (!f.short_read)
            h.needed = std::max(h.needed, End(offset, filesz));
    }
    for (uint64_t i = 0; shoff && i < shnum; ++i) {   // every section's bytes, when its header was read
        // Cleared for each section, because the section table often lies near the end of the file,
        // past the bytes read. A header that cannot be read is passed over; the table's own end
        // was counted above.
        f.short_read = false;
        const uint64_t at = End(shoff, i, shentsize);
        const uint64_t type = f.Get(at + 4, 4);
        const uint64_t offset = f.Get(at + (wide ? 24 : 16), word), size = f.Get(at + (wide ? 32 : 20), word);
        if (!f.short_read && type != 0 && type != 8)   // SHT_NULL and SHT_NOBITS take no bytes
            h.needed = std::max(h.needed, End(offset, size));
    }
}

// Does for a DLL what ReadElf does for an ELF file. PE fields are little-endian, which is the
// default of Fields.
void ReadPe(const std::string& bytes, LibraryHeaders& h)
{
    Fields f{bytes};
    const uint64_t at = f.Get(0x3c, 4);
    // The offset at 0x3c leads to the signature. Without one the function leaves machine, bits and
    // needed at 0, so Truncated finds nothing to report, though the kind remains Pe.
    if (f.short_read || f.Get(at, 4) != 0x00004550 || f.short_read)   // "PE\0\0"
        return;
    h.machine = static_cast<unsigned>(f.Get(at + 4, 2));
    const uint64_t sections = f.Get(at + 6, 2), symbols_at = f.Get(at + 12, 4), symbols = f.Get(at + 16, 4);
    const uint64_t optional_size = f.Get(at + 20, 2), magic = f.Get(at + 24, 2);
    h.bits = magic == 0x20b ? 64 : magic == 0x10b ? 32 : 0;
    // The section table follows the 4-byte signature, the 20-byte file header and an optional
    // header whose size varies. With a signature at 128 and an optional header of 224 bytes, it
    // begins at 376.
    const uint64_t table = at + 24 + optional_size;
    h.needed = End(table, sections, 40);
    for (uint64_t i = 0; i < sections; ++i) {
        f.short_read = false;
        const uint64_t raw_size = f.Get(table + i * 40 + 16, 4), raw_at = f.Get(table + i * 40 + 20, 4);
        // A section with no raw data, such as one of zeroed variables, takes no room in the file,
        // so its offset is ignored.
        if (!f.short_read && raw_size)
            h.needed = std::max(h.needed, End(raw_at, raw_size));
    }
    if (symbols_at) {   // the COFF symbol table, then its string table, which begins with its own length
        const uint64_t strings_at = End(symbols_at, symbols, 18);
        f.short_read = false;
        const uint64_t strings = f.Get(strings_at, 4);
        // The length counts its own 4 bytes, so 4 is the least it can be. That figure also stands
        // in when the length lies past the bytes read, which keeps the estimate from being too
        // high.
        h.needed = std::max(h.needed, End(strings_at, f.short_read ? 4 : std::max<uint64_t>(strings, 4)));
    }
}

// What would load a library of another kind, machine or word size than this modhost; "" for one of its own.
std::string Foreign(const LibraryHeaders& h, const std::string& path)
{
    // True when both the library and this modhost are x86 of either word size; the two then differ
    // by word size, and the advice can name another build instead of another machine.
    const bool x86_family = [&] {
        auto x86 = [&](unsigned m) { return h.kind == LibraryHeaders::Pe ? m == kPeX86 || m == kPeX86_64 : m == kElfX86 || m == kElfX86_64; };
        return x86(h.machine) && x86(kOwnMachine);
    }();
#if defined(_WIN32)
    (void)path;
    if (h.kind == LibraryHeaders::Elf)
        return "a Linux library (ELF); run it with the native modhost, not modhost.exe";
    if (h.kind != LibraryHeaders::Pe || h.machine == 0 || kOwnMachine == 0 || (h.machine == kOwnMachine && h.bits == kOwnBits))
        return "";
    const std::string own = "this modhost.exe and the host load 32-bit x86 DLLs (build it with the win32 preset or the "
                            "SDK's mingw toolchain file)";
    if (x86_family && h.bits == 64)
        return "a 64-bit DLL; " + own;
    return "a DLL for " + MachineName(h.kind, h.machine) + "; " + own;
#else
    if (h.kind == LibraryHeaders::Pe)
        return "a Windows DLL; run it with modhost.exe under Wine (wine modhost.exe describe " + path +
               "), or build the native library (.so) of it";
    // Machine and word size must both match, as one does not settle the other.
    if (h.kind != LibraryHeaders::Elf || kOwnMachine == 0 || (h.machine == kOwnMachine && h.bits == kOwnBits))
        return "";
    // A library of machine 3 and 32 bits, met by a 64-bit x86 modhost, gives "a 32-bit library and
    // this modhost is 64-bit".
    if (x86_family && h.bits != kOwnBits) {
        const bool lib64 = h.bits == 64;
        return std::string("a ") + (lib64 ? "64" : "32") + "-bit library and this modhost is " + (lib64 ? "32" : "64") +
               "-bit; run it with the " +
               (lib64 ? "native 64-bit modhost (build/dev or build/release)" : "linux32 build's modhost (build/linux32/host/modhost)");
    }
    const std::string theirs = MachineName(h.kind, h.machine), ours = MachineName(h.kind, kOwnMachine);
    return "a library for " + theirs + " (" + std::to_string(h.bits) + "-bit ELF) and this modhost loads " + ours +
           " libraries; load it with a modhost built for " + theirs + ", on such a machine, or build the plug-in for " +
           ours + " (the dev or release preset; linux32 for 32-bit x86)";
#endif
}

std::string Truncated(const LibraryHeaders& h)
{
    // Equal sizes are fine, since `needed` is an end, one past the last byte. Extra bytes after it
    // are accepted too.
    if (h.kind == LibraryHeaders::NotALibrary || h.needed <= h.file_size)
        return "";
    return "truncated library: the file has " + std::to_string(h.file_size) + " bytes and its headers place data up to byte " +
           std::to_string(h.needed) + "; copy or build it again";
}

// The file's first `limit` bytes and its size; false when it cannot be opened.
bool ReadStart(const std::string& path, size_t limit, std::string& bytes, uint64_t& size)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // ftell gives -1 on failure; that counts as an empty file.
    size = end > 0 ? static_cast<uint64_t>(end) : 0;
    bytes.assign(static_cast<size_t>(std::min<uint64_t>(size, limit)), '\0');
    // Cuts the buffer to what fread delivered, so a failed or short read leaves no zero padding
    // for the header readers to take as data.
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), f));
    std::fclose(f);
    return true;
}

#if defined(__SANITIZE_ADDRESS__)
#define MODHOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Asked in a nested #if because a compiler without __has_feature could not parse the call on the
// same line as the defined() test.
#define MODHOST_SANITIZED 1
#endif
#endif

// A library that needs the sanitizer runtimes (their names sit in its dynamic section), read by a modhost
// without them.
#if defined(MODHOST_SANITIZED) || defined(_WIN32)
constexpr bool kCheckSanitized = false;
#else
// False in a sanitizer build, which has the runtimes such a library needs, and on Windows.
constexpr bool kCheckSanitized = true;
#endif

}  // namespace

LibraryHeaders ReadLibraryHeaders(const std::string& bytes, uint64_t file_size)
{
    LibraryHeaders h;
    h.file_size = file_size;
    // 20 bytes reach just past the machine field at 18, and 64 bytes just past the PE offset at
    // 0x3c. The literal is split because E is a hex digit and would otherwise join the \x7f
    // escape.
    if (bytes.size() >= 20 && bytes.compare(0, 4, "\x7f" "ELF") == 0) {
        h.kind = LibraryHeaders::Elf;
        ReadElf(bytes, h);
    } else if (bytes.size() >= 64 && bytes[0] == 'M' && bytes[1] == 'Z') {
        h.kind = LibraryHeaders::Pe;
        ReadPe(bytes, h);
    }
    return h;
}

// For use after the loader has failed, so it opens the file again to separate two plain cases,
// unreadable and not a library. The loader's own words are kept in brackets in all the answers.
std::string LoadFailure(const std::string& path, const std::string& system_message)
{
    const std::string head_text = path + ": cannot load the library";
    const std::string why = " (" + system_message + ")";
    std::string bytes;
    uint64_t size = 0;
    if (!ReadStart(path, 1 << 16, bytes, size))
        return head_text + ": there is no such file, or it cannot be read" + why;
    if (ReadLibraryHeaders(bytes, size).kind == LibraryHeaders::NotALibrary)
        return head_text + ": not a library (neither an ELF file nor a DLL)" + why;
    return head_text + why;   // what RefuseBeforeLoading can tell was told before the loader ran
}

std::string RefuseBeforeLoading(const std::string& path)
{
    std::string bytes;
    uint64_t size = 0;
    // The sanitizer names may lie far into the file, so that search reads up to 64 MiB; the
    // headers alone make do with 64 KiB.
    if (!ReadStart(path, kCheckSanitized ? 64u << 20 : 1u << 16, bytes, size))
        return "";   // the loader says why
    const LibraryHeaders h = ReadLibraryHeaders(bytes, size);
    const std::string head_text = path + ": cannot load the library: ";
    // The first reason found wins, so a library that is both foreign and cut short is reported as
    // foreign: a full copy of it would not load here either.
    for (const std::string& reason : {Foreign(h, path), Truncated(h)})
        if (!reason.empty())
            return head_text + reason;
    // A plain text search of the bytes read, with no parsing of the dynamic section.
    if (kCheckSanitized && h.kind == LibraryHeaders::Elf &&
        (bytes.find("libasan.so") != std::string::npos || bytes.find("libubsan.so") != std::string::npos))
        return head_text + "it was built with the sanitizers (it needs libasan or libubsan); load it with a sanitizer "
                           "modhost (build/dev/host/modhost), or build it against the SDK installed from the release preset";
    return "";
}

}  // namespace modhost
