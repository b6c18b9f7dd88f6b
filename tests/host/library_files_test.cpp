// A library is checked against its own headers before the system loader sees it: the headers are read
// for ELF (32 and 64 bits, either byte order) and PE files, a file shorter than they say is refused as
// truncated (the loader would map the missing part and the process would die of SIGBUS), and a library
// for another machine is refused with the machine's name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "host/core/library.h"
#include "host/core/load_failure.h"

using modhost::LibraryHeaders;

namespace {

// Writes `value` as a `size`-byte field at `at`, growing the buffer.
void Put(std::string& bytes, uint64_t at, uint64_t value, int size, bool big_endian = false)
{
    if (bytes.size() < at + size)
        bytes.resize(at + size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[at + (big_endian ? size - 1 - i : i)] = static_cast<char>(value >> (8 * i) & 0xff);
}

struct Segment {
    uint32_t type;
    uint64_t offset, size;
};

// An ELF header with program headers right after it and `sections` (type, offset, size) in a table at
// `shoff`; the buffer ends at `length` (what was read of the file).
std::string Elf(bool wide, bool big, unsigned machine, std::initializer_list<Segment> segments, uint64_t shoff,
                std::initializer_list<Segment> sections, size_t length)
{
    std::string b = "\x7f" "ELF";
    b.resize(length, '\0');
    b[4] = wide ? 2 : 1;
    b[5] = big ? 2 : 1;
    const int word = wide ? 8 : 4;
    const uint64_t phoff = wide ? 64 : 52, phentsize = wide ? 56 : 32, shentsize = wide ? 64 : 40;
    Put(b, 18, machine, 2, big);
    Put(b, wide ? 32 : 28, phoff, word, big);
    Put(b, wide ? 40 : 32, shoff, word, big);
    Put(b, wide ? 54 : 42, phentsize, 2, big);
    Put(b, wide ? 56 : 44, segments.size(), 2, big);
    Put(b, wide ? 58 : 46, shentsize, 2, big);
    Put(b, wide ? 60 : 48, sections.size(), 2, big);
    uint64_t at = phoff;
    for (const Segment& s : segments) {
        Put(b, at, s.type, 4, big);
        Put(b, at + (wide ? 8 : 4), s.offset, word, big);
        Put(b, at + (wide ? 32 : 16), s.size, word, big);
        at += phentsize;
    }
    at = shoff;
    for (const Segment& s : sections) {
        if (at + shentsize <= length) {
            Put(b, at + 4, s.type, 4, big);
            Put(b, at + (wide ? 24 : 16), s.offset, word, big);
            Put(b, at + (wide ? 32 : 20), s.size, word, big);
        }
        at += shentsize;
    }
    b.resize(length, '\0');
    return b;
}

// A DLL's headers: the PE header at 0x80, an optional header of `optional` bytes with `magic`, then
// the section table; `symbols` COFF symbols at `symbols_at` with a string table of `strings` bytes.
std::string Pe(unsigned machine, unsigned magic, std::initializer_list<Segment> sections, uint64_t symbols_at = 0,
               uint32_t symbols = 0, uint32_t strings = 0)
{
    std::string b = "MZ";
    b.resize(0x400, '\0');
    const uint64_t pe = 0x80, optional = magic == 0x20b ? 240 : 224;
    Put(b, 0x3c, pe, 4);
    b.replace(pe, 4, std::string("PE\0\0", 4));
    Put(b, pe + 4, machine, 2);
    Put(b, pe + 6, sections.size(), 2);
    Put(b, pe + 12, symbols_at, 4);
    Put(b, pe + 16, symbols, 4);
    Put(b, pe + 20, optional, 2);
    Put(b, pe + 24, magic, 2);
    uint64_t at = pe + 24 + optional;
    for (const Segment& s : sections) {
        Put(b, at + 16, s.size, 4);
        Put(b, at + 20, s.offset, 4);
        at += 40;
    }
    if (symbols_at)
        Put(b, symbols_at + symbols * 18ull, strings, 4);
    return b;
}

constexpr uint64_t kFar = uint64_t(1) << 62;

}  // namespace

TEST(LibraryHeaders, TellKindWordSizeMachineAndTheBytesTheyPlaceInTheFile)
{
    struct Case {
        const char* what;
        std::string bytes;
        LibraryHeaders::Kind kind;
        int bits;
        unsigned machine;
        uint64_t needed;
    };
    const Case cases[] = {
        {"x86-64 ELF: a segment, the section table at the end", Elf(true, false, 62, {{1, 0, 4096}}, 8000, {{1, 64, 100}, {1, 200, 50}, {3, 300, 10}}, 8192),
         LibraryHeaders::Elf, 64, 62, 8000 + 3 * 64},
        {"a section past the segments counts", Elf(true, false, 62, {{1, 0, 4096}}, 5000, {{1, 6000, 3000}}, 8192),
         LibraryHeaders::Elf, 64, 62, 9000},
        {"NOBITS sections take no bytes", Elf(true, false, 62, {{1, 0, 4096}}, 5000, {{8, 6000, 30000}}, 8192),
         LibraryHeaders::Elf, 64, 62, 5064},
        {"a segment past the rest", Elf(true, false, 62, {{1, 0, 4096}, {1, 4096, 20000}}, 5000, {}, 8192),
         LibraryHeaders::Elf, 64, 62, 24096},
        {"the section table beyond what was read: its place alone", Elf(true, false, 183, {{1, 0, 100}}, 1 << 20, {{1, 0, 1 << 30}}, 4096),
         LibraryHeaders::Elf, 64, 183, (1 << 20) + 64},
        {"i386 ELF", Elf(false, false, 3, {{1, 0, 3000}}, 3000, {{1, 100, 2000}, {1, 2100, 900}}, 4096),
         LibraryHeaders::Elf, 32, 3, 3080},
        {"big-endian ELF (IBM Z)", Elf(true, true, 22, {{1, 0, 7000}}, 7000, {{1, 64, 6000}}, 8192),
         LibraryHeaders::Elf, 64, 22, 7064},
        {"a section table far past any file does not wrap", Elf(true, false, 62, {}, uint64_t(1) << 63, {}, 4096),
         LibraryHeaders::Elf, 64, 62, kFar},
        {"32-bit x86 DLL: the sections' raw data", Pe(0x14c, 0x10b, {{0, 0x400, 0x200}, {0, 0x600, 0x1000}}),
         LibraryHeaders::Pe, 32, 0x14c, 0x1600},
        {"x86-64 DLL with a COFF symbol table and its strings", Pe(0x8664, 0x20b, {{0, 0x400, 0x200}}, 0x800, 10, 64),
         LibraryHeaders::Pe, 64, 0x8664, 0x800 + 180 + 64},
        {"ARM64 DLL", Pe(0xaa64, 0x20b, {{0, 0x400, 0x400}}), LibraryHeaders::Pe, 64, 0xaa64, 0x800},
        {"MZ without a PE header", "MZ" + std::string(126, '\0'), LibraryHeaders::Pe, 0, 0, 0},
        {"a text file", "not a library\n" + std::string(100, ' '), LibraryHeaders::NotALibrary, 0, 0, 0},
        {"the first bytes of an ELF file only", std::string("\x7f" "ELF\2\1", 6), LibraryHeaders::NotALibrary, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const LibraryHeaders h = modhost::ReadLibraryHeaders(c.bytes, 1 << 20);
        EXPECT_EQ(h.kind, c.kind) << c.what;
        EXPECT_EQ(h.bits, c.bits) << c.what;
        EXPECT_EQ(h.machine, c.machine) << c.what;
        EXPECT_EQ(h.needed, c.needed) << c.what;
    }
}

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string LoadMessage(const std::string& path)
{
    try {
        modhost::Library::Load(path);
    } catch (const modhost::LoadError& e) {
        return e.what();
    }
    return "(loaded)";
}

}  // namespace

// Every plug-in of the build: its headers account for the whole file; a copy short of a byte, of
// most of its bytes or of all but its first page is refused as truncated; a copy whose header names
// another machine is refused with that machine's name.
TEST(LibraryHeaders, PluginsOfTheBuildLoadAndTheirDamagedCopiesAreRefused)
{
    namespace fs = std::filesystem;
    const fs::path work = fs::temp_directory_path() / ("library-files-" + std::to_string(::getpid()));
    fs::create_directories(work);
    int plugins = 0;
    for (const auto& entry : fs::directory_iterator(SE_PLUGIN_DIR)) {
        if (entry.path().extension() != ".so")
            continue;
        ++plugins;
        const std::string name = entry.path().filename().string();
        const std::string bytes = ReadFile(entry.path().string());
        const LibraryHeaders h = modhost::ReadLibraryHeaders(bytes, bytes.size());
        EXPECT_EQ(h.kind, LibraryHeaders::Elf) << name;
        EXPECT_EQ(h.bits, sizeof(void*) == 8 ? 64 : 32) << name;
        EXPECT_EQ(h.needed, bytes.size()) << name << ": the section table ends the file";

        for (size_t keep : {bytes.size() - 1, bytes.size() * 3 / 4, size_t(4096)}) {
            const std::string copy = (work / ("short_" + name)).string();
            std::ofstream(copy, std::ios::binary) << bytes.substr(0, keep);
            EXPECT_NE(LoadMessage(copy).find(copy + ": cannot load the library: truncated library: the file has " +
                                             std::to_string(keep) + " bytes and its headers place data up to byte "),
                      std::string::npos)
                << LoadMessage(copy);
        }
        std::string other = bytes;
        Put(other, 18, 183, 2);   // aarch64
        const std::string copy = (work / ("aarch64_" + name)).string();
        std::ofstream(copy, std::ios::binary) << other;
        EXPECT_NE(LoadMessage(copy).find(": cannot load the library: a library for aarch64 (" +
                                         std::to_string(h.bits) + "-bit ELF) and this modhost loads x86"),
                  std::string::npos)
            << LoadMessage(copy);
        EXPECT_NE(LoadMessage(copy).find("load it with a modhost built for aarch64"), std::string::npos);
    }
    EXPECT_GE(plugins, 6);
    fs::remove_all(work);
}
