// A plug-in library as a host knows it: loaded through its exported `main`, checked (the record's magic
// and format) and described (name, id, about text, pins). Part of the host core; it includes the binary
// contract (se_sdk/host_interface.h) and nothing else of the frame.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "se_sdk/host_interface.h"

namespace modhost {

// Every failure the host reports names what is at fault; the command line prints what() and exits 1.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A library that did not load or is not a plug-in: the message names the cause and the fix.
struct LoadError : Error {
    using Error::Error;
};

// The span of a pin's range text, in the units of its default text (volts for an audio pin); lo < hi.
struct Span {
    double lo = 0.0;
    double hi = 0.0;
};

// A range text is four decimal numbers separated by commas, the upper and the lower bound and then the
// same pair again ("20,0,20,0"); the host takes the span from the first pair, in either order
// ("0,20,0,20" is the same span). Anything else gives no range: another count of numbers, a field that
// is not a plain decimal number (empty, blanks, "inf", "0x10"), or a first pair whose ends are equal.
// The one reader of range texts: describe, the validator, the playground and the LV2 bundles use it.
std::optional<Span> ReadRange(const std::string& text);

struct PinInfo {
    int index = 0;
    std::string name;
    int direction = 0;
    int datatype = 0;
    bool has_default = false;
    std::string default_text;
    bool has_extra = false;
    std::string extra_text;
    int flags = 0;

    bool IsInput() const { return direction != DirOut; }
    bool IsAudio() const { return datatype == TypeAudio; }
    // The entries of an enumeration list with their values ("Off,2P,4P", "2=2,3=3"); empty otherwise.
    std::vector<std::pair<std::string, int>> EnumEntries() const;
    // The span of an audio pin's range text (ReadRange); none for other pins, or without a valid text.
    std::optional<Span> Range() const;
    // The value of the default text: volts / 10 for audio pins, the entry value for enumerations.
    double DefaultValue() const;
};

struct ModuleInfo {
    std::string name;
    std::string id;
    std::string about;
    std::vector<PinInfo> pins;

    // Index of the pin with this display name (exact, then ignoring case and surrounding spaces); -1 if none.
    int FindPin(const std::string& name) const;
};

const char* DirectionName(int direction);
const char* DatatypeName(int datatype);
const char* StatusName(int status);

// A loaded plug-in library (or an entry point linked into the caller, for white-box tests).
class Library {
public:
    // Loads the library, finds `main`, creates one probe instance to check the record (magic,
    // record_format) and to read the description, and closes it. Throws Error naming the file.
    static std::shared_ptr<Library> Load(const std::string& path);
    static std::shared_ptr<Library> FromEntry(MainEntry entry, const std::string& name);
    // Entries linked into the program itself (a static build, the browser engine): a patch that names
    // one of them takes it instead of a library file. Linked answers nullptr for other names.
    static void AddLinked(const std::string& name, MainEntry entry);
    static std::shared_ptr<Library> Linked(const std::string& name);
    static std::vector<std::string> LinkedNames();
    ~Library();

    MainEntry entry() const { return entry_; }
    const ModuleInfo& info() const { return info_; }
    const std::string& path() const { return path_; }

    // The file name of a plug-in in a folder: DIR/NAME.so, or DIR/NAME.dll on Windows.
    static std::string PluginFile(const std::string& dir, const std::string& name);

private:
    Library() = default;
    void Probe();

    void* handle_ = nullptr;
    MainEntry entry_ = nullptr;
    std::string path_;
    ModuleInfo info_;
};

// Describes an instance's record through its dispatcher (used by Library::Probe and by tests).
ModuleInfo DescribeRecord(ModuleRecord* record);

}  // namespace modhost
