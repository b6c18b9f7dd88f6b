// Loading, checking and describing plug-in libraries.
#include "host/core/library.h"

#include "host/core/load_failure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <map>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace modhost {

// --- names ----------------------------------------------------------------------------------------

const char* DirectionName(int direction)
{
    switch (direction) {
    case DirIn: return "in";
    case DirOut: return "out";
    case DirMode: return "mode";
    // The number comes from the module's own description, unchecked by DescribeRecord, so an
    // unlisted one still needs a printable name.
    default: return "?";
    }
}

const char* DatatypeName(int datatype)
{
    switch (datatype) {
    case TypeEnum: return "enum";
    case TypeHostValue: return "hostvalue";
    case TypeBool: return "bool";
    case TypeAudio: return "audio";
    case TypeWord32: return "word32";
    default: return "?";
    }
}

const char* StatusName(int status)
{
    switch (status) {
    case StatusStatic: return "static";
    case StatusChanged: return "changed";
    case StatusStreaming: return "streaming";
    default: return "?";
    }
}

static std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    // With nothing but blanks, b is npos and substr(b) would throw, so this case leaves early.
    // Otherwise "  Gain " has b = 2 and e = 5, and substr(2, 4) gives "Gain".
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

static std::string Lower(std::string s)
{
    // The cast to unsigned char matters: tolower on a negative char, such as a byte of a UTF-8
    // name, is undefined.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A plain decimal number, whole: an optional sign, digits with at most one point (at least one digit),
// an optional exponent; read in the classic locale, whatever locale the process that loaded us runs in.
static bool ReadDecimal(const std::string& text, double* value)
{
    // The index i walks the grammar first and the conversion comes after it, so forms a stream or
    // strtod might take or half read (blanks, hex, trailing text) are refused here. For "-1.5e3",
    // digits counts 1 + 1, the exponent run finds one more, and i ends at 6, the length of the
    // text.
    size_t i = 0, digits = 0;
    auto run = [&] {
        size_t n = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            ++n;
        return n;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    digits = run();
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits += run();
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." and a lone
    // sign do not.
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (run() == 0)
            return false;
    }
    if (i != text.size())
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> *value;
    // A number that fits the grammar can still be too large for a double: "1e999" makes the
    // extraction fail, and the text is refused.
    return !in.fail() && std::isfinite(*value);
}

std::optional<Span> ReadRange(const std::string& text)
{
    double v[4];
    size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        const size_t comma = text.find(',', start);
        // A comma must follow each of the first three fields and none may follow the fourth.
        // "20,0,20" fails at k = 2, where the comma is missing; "20,0,20,0,5" fails at k = 3,
        // where one is left.
        if ((comma == std::string::npos) != (k == 3))
            return std::nullopt;   // fewer or more than four fields
        if (!ReadDecimal(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &v[k]))
            return std::nullopt;
        // After the last field comma is npos and the sum wraps to 0, which is harmless because the
        // loop ends there.
        start = comma + 1;
    }
    if (v[0] == v[1])
        return std::nullopt;
    // From "20,0,20,0" this gives lo = 0 and hi = 20. The second pair had to parse but its values
    // are not compared with the first.
    return Span{std::min(v[0], v[1]), std::max(v[0], v[1])};
}

std::optional<Span> PinInfo::Range() const
{
    // The type is checked first because an enumeration keeps its entries in the same extra_text: a
    // list "1,2,3,4" would otherwise read as the span 1 to 2.
    if (datatype != TypeAudio || !has_extra)
        return std::nullopt;
    return ReadRange(extra_text);
}

std::vector<std::pair<std::string, int>> PinInfo::EnumEntries() const
{
    std::vector<std::pair<std::string, int>> entries;
    if (datatype != TypeEnum || !has_extra)
        return entries;
    size_t start = 0;
    int position = 0;
    // The comparison is <= so that a trailing comma yields a last, empty entry: for "A," start
    // reaches 2, the size, and substr there is still valid. An empty text likewise gives one empty
    // entry with value 0.
    while (start <= extra_text.size()) {
        size_t comma = extra_text.find(',', start);
        std::string entry = extra_text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The last '=' splits the entry, so "a=b=3" is named "a=b" with value 3. Without one, the
        // value is the entry's position: "Off,2P,4P" gives 0, 1 and 2.
        size_t eq = entry.rfind('=');
        if (eq != std::string::npos)
            entries.emplace_back(entry.substr(0, eq), std::atoi(entry.c_str() + eq + 1));
        else
            entries.emplace_back(entry, position);
        ++position;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return entries;
}

double PinInfo::DefaultValue() const
{
    if (!has_default)
        return 0.0;
    double v = std::strtod(default_text.c_str(), nullptr);
    // An audio default of "5" is 5 volts and comes back as 0.5; for another type "5" stays 5. Text
    // that does not begin with a number gives 0.
    return datatype == TypeAudio ? v / 10.0 : v;
}

int ModuleInfo::FindPin(const std::string& wanted) const
{
    // The exact pass covers all pins before the loose one starts, so of two pins "gain" and "Gain"
    // each is found by its own spelling. Among equal matches the lowest index wins.
    for (const PinInfo& p : pins)
        if (p.name == wanted)
            return p.index;
    std::string w = Lower(Trim(wanted));
    for (const PinInfo& p : pins)
        if (Lower(Trim(p.name)) == w)
            return p.index;
    return -1;
}

// --- describing -------------------------------------------------------------------------------------

ModuleInfo DescribeRecord(ModuleRecord* record)
{
    ModuleInfo info;
    ModuleProperties mp;
    // Zeroed so that a member the module leaves unset reads as null or 0 instead of stack
    // contents; the null checks below rely on it.
    std::memset(&mp, 0, sizeof(mp));
    if (record->dispatch_entry(record, OpDescribeModule, 0, 0, &mp, 0.0f)) {
        info.name = mp.name ? mp.name : "";
        info.id = mp.id ? mp.id : "";
        info.about = mp.about ? mp.about : "";
    }
    // The first index the dispatcher answers with 0 ends the list, so a pin's index equals its
    // place in info.pins. The limit also stops the loop for a dispatcher that never answers 0.
    for (int i = 0; i < 4096; ++i) {   // a module with more pins than this is not one of ours
        PinProperties pp;
        std::memset(&pp, 0, sizeof(pp));
        if (!record->dispatch_entry(record, OpDescribePin, i, 0, &pp, 0.0f))
            break;
        PinInfo pin;
        pin.index = i;
        pin.name = pp.name ? pp.name : "";
        pin.direction = pp.direction;
        pin.datatype = pp.datatype;
        // Kept apart from the text, since a null default and an empty one would both end up as an
        // empty string.
        pin.has_default = pp.default_text != nullptr;
        if (pp.default_text) pin.default_text = pp.default_text;
        pin.has_extra = pp.extra_text != nullptr;
        if (pp.extra_text) pin.extra_text = pp.extra_text;
        pin.flags = pp.flags;
        info.pins.push_back(pin);
    }
    return info;
}

// --- libraries --------------------------------------------------------------------------------------

static intptr_t SE_CDECL ProbeCallback(ModuleRecord*, int32_t, int32_t, int32_t, void*, float) { return 0; }

std::string Library::PluginFile(const std::string& dir, const std::string& name)
{
#if defined(_WIN32)
    return dir + "/" + name + ".dll";
#else
    return dir + "/" + name + ".so";
#endif
}

std::shared_ptr<Library> Library::Load(const std::string& path)
{
    // The constructor is private, so make_shared cannot be used. From here on a throw destroys
    // lib, whose destructor unloads the library if handle_ was already set.
    std::shared_ptr<Library> lib(new Library());
    lib->path_ = path;
    // Must come before the system loader, because loading a library already runs its initialisers.
    // A non-empty answer is the whole error message.
    if (const std::string refused = RefuseBeforeLoading(path); !refused.empty())
        throw LoadError(refused);
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h)
        throw LoadError(LoadFailure(path, "error " + std::to_string(GetLastError())));
    lib->handle_ = reinterpret_cast<void*>(h);
    lib->entry_ = reinterpret_cast<MainEntry>(reinterpret_cast<void*>(GetProcAddress(h, "main")));
#else
    // A bare file name would make dlopen search the system's library paths, so "./" ties it to the
    // current directory. RTLD_NOW reports unresolved symbols here rather than in a later call;
    // RTLD_LOCAL keeps one plug-in's symbols from resolving another's.
    void* h = dlopen(path.find('/') == std::string::npos ? ("./" + path).c_str() : path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // dlerror clears its message when read, so it is called once and the pointer kept.
        const char* why = dlerror();
        throw LoadError(LoadFailure(path, why ? why : "unknown error"));
    }
    lib->handle_ = h;
    lib->entry_ = reinterpret_cast<MainEntry>(dlsym(h, "main"));
#endif
    if (!lib->entry_)
        throw LoadError(path + ": not a plug-in (no export named main)");
    lib->Probe();
    return lib;
}

std::shared_ptr<Library> Library::FromEntry(MainEntry entry, const std::string& name)
{
    std::shared_ptr<Library> lib(new Library());
    // No file stands behind this library: path_ holds the name for error messages, and handle_
    // stays null so the destructor unloads nothing.
    lib->path_ = name;
    lib->entry_ = entry;
    lib->Probe();
    return lib;
}

// Never destroyed, like the core's record table: a patch in a global may still hold a linked library
// while the program exits.
static std::map<std::string, std::pair<MainEntry, std::shared_ptr<Library>>>& LinkedEntries()
{
    static auto* entries = new std::map<std::string, std::pair<MainEntry, std::shared_ptr<Library>>>;
    return *entries;
}

void Library::AddLinked(const std::string& name, MainEntry entry)
{
    // Adding a name again replaces its entry and drops the probed library, so the next Linked
    // probes anew; holders of the old one keep it through their shared_ptr.
    LinkedEntries()[name] = {entry, nullptr};
}

std::shared_ptr<Library> Library::Linked(const std::string& name)
{
    auto it = LinkedEntries().find(name);
    if (it == LinkedEntries().end())
        return nullptr;
    // If the probe throws, nothing is stored and the next call tries again.
    if (!it->second.second)   // probed once, on first use
        it->second.second = FromEntry(it->second.first, name);
    return it->second.second;
}

std::vector<std::string> Library::LinkedNames()
{
    std::vector<std::string> names;
    for (const auto& e : LinkedEntries())
        names.push_back(e.first);
    return names;
}

void Library::Probe()
{
    // While probing, each callback the module makes is answered 0, and no HostCore is involved.
    ModuleRecord* record = entry_(&ProbeCallback);
    if (!record)
        throw LoadError(path_ + ": main returned no module record");
    // The checks run from the outside in: magic, then format, then the entry pointers, and only
    // then is the dispatcher called.
    if (record->magic != kModuleMagic) {
        char text[64];
        std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(record->magic));
        throw LoadError(path_ + ": not a plug-in (record magic " + text + ", expected 0x5345507b)");
    }
    if (record->record_format != kRecordFormat)
        throw LoadError(path_ + ": unsupported record_format " + std::to_string(record->record_format) + " (expected 1)");
    if (!record->dispatch_entry || !record->process_entry)
        throw LoadError(path_ + ": module record without dispatcher or process entry");
    info_ = DescribeRecord(record);
    // The description holds its own copies of the texts, so it outlives this instance. The record
    // must not be touched after OpClose.
    record->dispatch_entry(record, OpClose, 0, 0, nullptr, 0.0f);
}

Library::~Library()
{
#if defined(_WIN32)
    if (handle_) FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    // Unloading invalidates entry() and the code behind any record still open, so whoever runs an
    // instance must hold the Library for as long, as HostCore does with library_.
    if (handle_) dlclose(handle_);
#endif
}


}  // namespace modhost
