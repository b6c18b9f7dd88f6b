// What a module's description cannot tell the validator (which outputs a mode may leave unwritten, how
// exactly two cuttings of a call must agree, which checks of its own kind apply, ...). The rules live
// with each module as data (modules/NAME/validate.json), copied next to the built plug-in as
// NAME.validate.json, and are found by module id; a module without a rules file gets the strictest rules.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace modhost::validate {

// A text that is absent when empty, so that it reads as a flag too.
struct Note : std::string {
    using std::string::string;
    Note(std::string s) : std::string(std::move(s)) {}
    explicit operator bool() const { return !empty(); }
};

struct PinRange {
    std::string pin;
    float lo, hi;   // sample values (1.0 = 10 V); the rules file gives volts
};

struct Rules {
    std::string id;
    std::string file;                         // where they came from; empty: the strict defaults
    double cut_tolerance = 0.0;               // 0: calls of any size agree bit for bit
    std::vector<std::string> cut_varying;     // inputs that may change from sample to sample in that check
    std::vector<std::string> cut_in_range;    // inputs that get no hostile values in that check
    bool static_permitted = false;            // the module sends StatusStatic on its outputs by design
    bool sleep_deadline = true;               // it must sleep within BlockSize + one call once outputs hold
    int min_countdown = 0;                    // ... or within this many samples + one call, if longer
    bool overflow_permitted = false;          // in-range settings may overflow a float (and make NaN in that call)
    bool sleep_while_streaming = false;       // it may sleep while an output's last status is streaming
    bool sleep_holds_settled = true;          // what it holds asleep is what it would output awake
    Note known_unsettled;                     // a reported fault of the module: it may sleep unsettled
    bool outputs_may_skip = false;            // a mode may leave an output unwritten for a whole piece
    int recovery_window = 0;                  // samples beyond one block a recovery may take
    Note retrigger_pin;                       // recovery waits for a new note on this pin (0 then 10 V)
    std::vector<PinRange> ranges;             // documented ranges of inputs whose description has none
    std::vector<std::vector<std::string>> connection_sets;   // outputs connected, drawn half the time
    std::map<std::string, nlohmann::json> checks;            // sections for checks of one kind of module,
                                                             // by the check's name (timing, response, ...)

    // The section of the check `name`, or null when the check does not apply to this module.
    const nlohmann::json* Check(const std::string& name) const;
};

// Parses one rules file; throws Error naming the file and the key that is wrong.
Rules ParseRules(const nlohmann::json& j, const std::string& file);

// The rules for a module id from the first file in the search path that names it: each entry of
// `search` is a rules file or a folder whose *.validate.json files are read, then the folder of the
// plug-in library itself. No file names the id: the strict defaults.
Rules FindRules(const std::string& id, const std::string& library_path, const std::vector<std::string>& search);
// Reads every rules file the libraries' rules are looked up in, before any run: a missing --rules entry,
// a file that cannot be read, is not JSON or holds a broken rule throws Error naming it, so that it is
// reported as what it is and not as the plug-in's failure.
void CheckRulesFiles(const std::vector<std::string>& libraries, const std::vector<std::string>& search);

// The names a rules file may use for check sections (registered by the checks that read them).
void AcceptCheckSection(const char* name);

struct ModuleModel;   // model.h
struct Change;        // stream.h

// Reading a check's section of the rules (the section names the module's pins; a name the module does not
// have is an error of the rules file, thrown as Error).
int SectionPin(const ModuleModel& m, const nlohmann::json& section, const char* key);
// The value of an enumeration pin's entry, by the entry's name.
int EntryValue(const ModuleModel& m, int pin, const std::string& entry);
// A [low, high] pair of numbers under `key`, or the defaults.
void SectionRange(const ModuleModel& m, const nlohmann::json& section, const char* key, double* lo, double* hi);
double SectionNumber(const ModuleModel& m, const nlohmann::json& section, const char* key, double fallback);
// {pin: entry} under `key` (none if absent): enumeration pins held at an entry, as initial values.
std::vector<Change> SectionHeld(const ModuleModel& m, const nlohmann::json& section, const char* key);

}  // namespace modhost::validate
