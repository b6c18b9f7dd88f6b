/*
 * Turns JSON rules files into Rules objects and reads the sections that single checks ask for.
 * FindRules takes the paths from RulesFiles, reads them in turn and hands the first one whose id
 * matches to ParseRules. CheckRulesFiles sends every candidate through the same parser beforehand,
 * so a mistake surfaces before a plug-in runs. The section names ParseRules accepts live in one
 * shared set, which AcceptCheckSection must have filled by then. The Section functions resolve pin
 * and entry names later, against a loaded module's model, and report errors under the rules file's
 * name.
 */
#include "host/validate/rules.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "host/modhost.h"
#include "host/wav.h"
#include "host/validate/model.h"
#include "host/validate/stream.h"

namespace modhost::validate {

namespace {

std::set<std::string>& CheckSections()
{
    // Built on first use, so AcceptCheckSection can be called from another file's static
    // initialiser, whatever order those run in.
    static std::set<std::string> names;
    return names;
}

// Being noreturn, it lets EntryValue and ReadRulesFile end in a call to it without a return value.
[[noreturn]] void Bad(const std::string& file, const std::string& what)
{
    throw Error("rules file " + file + ": " + what);
}

// Every key of a section must be one that is read; "why" (the reason, for people) is always allowed.
void OnlyKeys(const nlohmann::json& j, const std::string& file, const std::string& section,
              std::initializer_list<const char*> keys)
{
    // Has to come before the loop: the iterator's key() throws the JSON library's own exception on
    // anything but an object, and that would not name the file.
    if (!j.is_object())
        Bad(file, "\"" + section + "\" is not an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() == "why")
            continue;
        if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }) == keys.end())
            Bad(file, "unknown key \"" + it.key() + "\" in \"" + section + "\"");
    }
}

// An absent key leaves *out as it was, so the default already in Rules stands. A value that does
// not convert to T is reported against the file instead of escaping as a JSON exception.
template <class T>
void Read(const nlohmann::json& j, const char* key, T* out, const std::string& file)
{
    if (!j.contains(key))
        return;
    try {
        *out = j.at(key).get<T>();
    } catch (const nlohmann::json::exception&) {
        Bad(file, std::string("\"") + key + "\" has the wrong type");
    }
}

// Unlike Read, this assigns even when the key is absent, so whatever *out held before is replaced.
void ReadNote(const nlohmann::json& j, const char* key, Note* out, const std::string& file)
{
    std::string s;
    Read(j, key, &s, file);
    *out = Note(s);
}

}  // namespace

// The pointer refers into this Rules object and must not outlive it. Null means the rules have no
// such section; RunResponse takes that as its cue to skip the check.
const nlohmann::json* Rules::Check(const std::string& name) const
{
    auto it = checks.find(name);
    return it == checks.end() ? nullptr : &it->second;
}

// Must run before ParseRules meets the section, which otherwise rejects it as an unknown key.
// Adding a name twice changes nothing.
void AcceptCheckSection(const char* name) { CheckSections().insert(name); }

Rules ParseRules(const nlohmann::json& j, const std::string& file)
{
    Rules r;
    r.file = file;
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string())
        Bad(file, "no \"id\" (the module id the rules are for)");
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        const nlohmann::json& v = it.value();
        if (key == "id") {
            r.id = v.get<std::string>();
        } else if (key == "why") {
        } else if (key == "cutting") {
            // In each branch OnlyKeys goes first: Read ignores absent keys, so a misspelt one
            // would otherwise leave the default in force without a word.
            OnlyKeys(v, file, key, {"tolerance", "varying", "in_range"});
            Read(v, "tolerance", &r.cut_tolerance, file);
            Read(v, "varying", &r.cut_varying, file);
            Read(v, "in_range", &r.cut_in_range, file);
        } else if (key == "sleep") {
            OnlyKeys(v, file, key, {"deadline", "min_countdown", "while_streaming", "holds_settled", "known_unsettled"});
            Read(v, "deadline", &r.sleep_deadline, file);
            Read(v, "min_countdown", &r.min_countdown, file);
            Read(v, "while_streaming", &r.sleep_while_streaming, file);
            Read(v, "holds_settled", &r.sleep_holds_settled, file);
            ReadNote(v, "known_unsettled", &r.known_unsettled, file);
        } else if (key == "recovery") {
            OnlyKeys(v, file, key, {"window", "retrigger_pin"});
            Read(v, "window", &r.recovery_window, file);
            ReadNote(v, "retrigger_pin", &r.retrigger_pin, file);
        } else if (key == "outputs") {
            OnlyKeys(v, file, key, {"may_skip", "static_permitted", "overflow_permitted", "connection_sets"});
            Read(v, "may_skip", &r.outputs_may_skip, file);
            Read(v, "static_permitted", &r.static_permitted, file);
            Read(v, "overflow_permitted", &r.overflow_permitted, file);
            Read(v, "connection_sets", &r.connection_sets, file);
        } else if (key == "ranges") {
            OnlyKeys(v, file, key, {"volts"});
            if (v.contains("volts")) {
                if (!v["volts"].is_object())
                    Bad(file, "\"ranges\".\"volts\" is not an object of pin names");
                for (auto p = v["volts"].begin(); p != v["volts"].end(); ++p) {
                    const nlohmann::json& pair = p.value();
                    // The size is tested before indexing, since indexing a const JSON array past
                    // its end is undefined.
                    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
                        Bad(file, "the range of \"" + p.key() + "\" is not [low, high] in volts");
                    const double lo = pair[0].get<double>(), hi = pair[1].get<double>();
                    // The two ends may come in either order, and volts become sample values at a
                    // tenth: [5, -5] is stored as -0.5 to 0.5.
                    r.ranges.push_back({p.key(), static_cast<float>(std::min(lo, hi) / 10.0),
                                        static_cast<float>(std::max(lo, hi) / 10.0)});
                }
            }
        } else if (CheckSections().count(key)) {
            // Only the outer shape is checked here. The content is kept as JSON, because its pin
            // and entry names can be resolved only against a module's model.
            if (!v.is_object())
                Bad(file, "\"" + key + "\" is not an object");
            r.checks[key] = v;
        } else {
            Bad(file, "unknown key \"" + key + "\"");
        }
    }
    return r;
}

// The rules files a library's rules are looked up in, in order: the search entries (a file, or a
// folder's NAME.validate.json files, sorted), then the library's own folder.
static std::vector<std::filesystem::path> RulesFiles(const std::string& library_path,
                                                     const std::vector<std::string>& search)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    // Errors go into ec rather than being thrown, so a folder that cannot be read simply adds no
    // files.
    auto add_folder = [&](const fs::path& dir) {
        std::error_code ec;
        std::vector<fs::path> here;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string suffix = ".validate.json";
            // The length test keeps the subtraction from wrapping round and demands something
            // before the suffix: "a.validate.json" has 15 characters against 14 and matches,
            // ".validate.json" alone does not.
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                here.push_back(it->path());
        }
        // Directory order is unspecified; sorting makes it repeatable which file wins when two
        // carry the same id.
        std::sort(here.begin(), here.end());
        files.insert(files.end(), here.begin(), here.end());
    };
    for (const std::string& entry : search) {
        std::error_code ec;
        // A file named outright is taken whatever its name; the suffix matters only inside
        // folders.
        if (fs::is_directory(entry, ec))
            add_folder(entry);
        else if (fs::exists(entry, ec))
            files.push_back(entry);
        else
            throw Error("--rules " + entry + ": there is no such file or folder");
    }
    // A bare library name has an empty parent path, which stands for the current folder.
    fs::path dir = fs::path(library_path).parent_path();
    add_folder(dir.empty() ? fs::path(".") : dir);
    return files;
}

// A rules file as JSON; its errors name the file and the reason.
static nlohmann::json ReadRulesFile(const std::filesystem::path& path)
{
    std::string text;
    try {
        text = ReadTextFile(path.string());
    } catch (const Error& e) {
        throw Error(std::string("rules file ") + e.what());
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        Bad(path.string(), std::string("not valid JSON (") + e.what() + ")");
    }
}

// A file without a usable id is just no match here; CheckRulesFiles is what reports it.
static bool RulesFor(const nlohmann::json& j, const std::string& id)
{
    return j.is_object() && j.contains("id") && j["id"].is_string() && j["id"].get<std::string>() == id;
}

// The first match wins and nothing is merged, so a search entry overrides a file beside the
// library. Files ahead of the match are parsed as JSON too, and a broken one throws.
Rules FindRules(const std::string& id, const std::string& library_path, const std::vector<std::string>& search)
{
    for (const std::filesystem::path& path : RulesFiles(library_path, search)) {
        const nlohmann::json j = ReadRulesFile(path);
        if (RulesFor(j, id))
            return ParseRules(j, path.string());
    }
    // With no match the module gets the defaults of Rules, with only the id filled in.
    Rules strict;
    strict.id = id;
    return strict;
}

void CheckRulesFiles(const std::vector<std::string>& libraries, const std::vector<std::string>& search)
{
    // Libraries often share a folder or search entries; each path, as spelled, is read once.
    std::set<std::filesystem::path> seen;
    for (const std::string& library : libraries)
        for (const std::filesystem::path& path : RulesFiles(library, search))
            if (seen.insert(path).second) {
                const nlohmann::json j = ReadRulesFile(path);
                // ParseRules is called only for the errors it throws; its result is dropped.
                if (j.is_object() && j.contains("id") && j["id"].is_string())
                    ParseRules(j, path.string());
                else
                    Bad(path.string(), "no \"id\": the module id the rules are for");
            }
}

// A check's section of the rules: its errors are the rules file's.

int SectionPin(const ModuleModel& m, const nlohmann::json& section, const char* key)
{
    // The contains test must come first, because indexing a const JSON object by a missing key is
    // undefined.
    if (!section.contains(key) || !section[key].is_string())
        Bad(m.rules.file, std::string("no pin name under \"") + key + "\"");
    const std::string name = section[key].get<std::string>();
    const int pin = m.Find(name);
    if (pin < 0)
        Bad(m.rules.file, "the module has no pin \"" + name + "\" (\"" + key + "\")");
    return pin;
}

// The pin must be a valid index, such as SectionPin returns, since it is cast and used unchecked.
// The name must match exactly, and the first match is taken.
int EntryValue(const ModuleModel& m, int pin, const std::string& entry)
{
    for (const auto& e : m.info.pins[static_cast<size_t>(pin)].EnumEntries())
        if (e.first == entry)
            return e.second;
    Bad(m.rules.file, "pin \"" + m.pins[static_cast<size_t>(pin)].name + "\" has no entry \"" + entry + "\"");
}

void SectionRange(const ModuleModel& m, const nlohmann::json& section, const char* key, double* lo, double* hi)
{
    // The caller presets *lo and *hi to its defaults, which stay when the key is absent. A pair
    // given as [0.4, 0.1] comes back as 0.1 and 0.4.
    if (!section.contains(key))
        return;
    const nlohmann::json& v = section[key];
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
        Bad(m.rules.file, std::string("\"") + key + "\" is not [low, high]");
    *lo = std::min(v[0].get<double>(), v[1].get<double>());
    *hi = std::max(v[0].get<double>(), v[1].get<double>());
}

double SectionNumber(const ModuleModel& m, const nlohmann::json& section, const char* key, double fallback)
{
    if (!section.contains(key))
        return fallback;
    if (!section[key].is_number())
        Bad(m.rules.file, std::string("\"") + key + "\" is not a number");
    return section[key].get<double>();
}

std::vector<Change> SectionHeld(const ModuleModel& m, const nlohmann::json& section, const char* key)
{
    std::vector<Change> held;
    if (!section.contains(key))
        return held;
    if (!section[key].is_object())
        Bad(m.rules.file, std::string("\"") + key + "\" is not {pin: entry}");
    for (auto it = section[key].begin(); it != section[key].end(); ++it) {
        if (!it.value().is_string())
            Bad(m.rules.file, std::string("\"") + key + "\": the entry of \"" + it.key() + "\" is not a name");
        // Wrapping the pin's name in a small object lets SectionPin do the lookup and its error
        // reporting.
        nlohmann::json one = {{"pin", it.key()}};
        Change c;
        c.pin = SectionPin(m, one, "pin");
        c.value = static_cast<float>(EntryValue(m, c.pin, it.value().get<std::string>()));
        held.push_back(c);
    }
    return held;
}

}  // namespace modhost::validate
