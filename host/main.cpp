// modhost: describe and render plug-ins through their binary interface.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "host/modhost.h"
#include "host/limits.h"
#include "host/render_command.h"
#include "host/validate/command.h"
#include "host/wav.h"

using namespace modhost;

// $MODHOST_PLUGINS, else beside this program: the build tree keeps the plug-ins in plugins/ beside
// host/, an installed SDK in lib/se_plugins/ beside bin/.
static std::string DefaultPluginDir(const char* argv0)
{
    // The variable wins whenever it is set; the folder it names is not tested here.
    if (const char* env = std::getenv("MODHOST_PLUGINS"))
        return env;
    // The error_code form does not throw, so a system without /proc falls through to argv0.
    std::error_code error;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();   // argv0 may be a bare name
    if (error || self.empty())
        self = argv0;
    // Accepts both separators, for Windows paths; a name with neither is taken to be in the
    // current folder.
    size_t slash = self.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    for (const char* place : {"/../plugins", "/../lib/se_plugins"})
        if (std::filesystem::is_directory(dir + place, error))
            return dir + place;
    // Neither folder exists: the build tree's place is returned all the same, so the result is
    // never empty and may name a folder that is not there.
    return dir + "/../plugins";
}

// A number from a pin's texts as a user reads it: "5.000" is 5, "0.0" is 0.
static std::string Number(double v)
{
    char text[32];
    // %g drops trailing zeros and keeps six significant digits.
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

static bool ParseNumber(const std::string& text, double* v)
{
    char* end = nullptr;
    *v = std::strtod(text.c_str(), &end);
    // The empty text needs its own test: strtod would stop at once on the closing zero, which
    // looks like a number read to its end.
    return !text.empty() && end && *end == '\0';
}

// What the default and the range or list of a pin say, in the words of a control panel: "5 V",
// "0 to 20", the label of the default entry, the list's labels.
struct PinText {
    std::string default_shown = "-";
    std::string extra_shown;
};

// Starts from the plug-in's raw text and replaces it where a better reading exists, so a default
// that is no number, or matches no list entry, is still shown as given.
static PinText ShowPin(const PinInfo& p)
{
    PinText t;
    const auto entries = p.EnumEntries();
    double v = 0.0;
    if (p.has_default) {
        t.default_shown = p.default_text;
        if (p.IsAudio() && ParseNumber(p.default_text, &v)) {
            t.default_shown = Number(v);
        } else if (p.datatype == TypeEnum && ParseNumber(p.default_text, &v)) {
            // The default of a list pin is a value, not a position, so it is looked up among the
            // entries' values.
            for (const auto& e : entries)
                if (e.second == v)
                    t.default_shown = e.first;
        }
    }
    if (!p.has_extra)
        return t;
    // A range is tried first, then a list; extra text that yields neither is shown raw.
    if (const auto range = p.Range()) {
        t.extra_shown = Number(range->lo) + " to " + Number(range->hi);
    } else if (!entries.empty()) {
        for (size_t i = 0; i < entries.size(); ++i) {
            // A value is added when it differs from the entry's position and the label does not
            // already say it: "Low" = 0 and "High" = 5 give "Low | High (=5)".
            const bool own_value = entries[i].second != static_cast<int>(i) && entries[i].first != std::to_string(entries[i].second);
            t.extra_shown += (i ? " | " : "") + entries[i].first + (own_value ? " (=" + std::to_string(entries[i].second) + ")" : "");
        }
    } else {
        t.extra_shown = p.extra_text;
    }
    return t;
}

static void PrintDescription(const ModuleInfo& info, const std::string& file)
{
    std::printf("name:  %s\nid:    %s\nfile:  %s\nabout:\n", info.name.c_str(), info.id.c_str(), file.c_str());
    std::string about = info.about;
    size_t start = 0;
    // With <= an empty text still prints one blank line, and a text that ends in a newline prints
    // a last empty one.
    while (start <= about.size()) {
        size_t nl = about.find('\n', start);
        std::printf("  %s\n", about.substr(start, nl == std::string::npos ? std::string::npos : nl - start).c_str());
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    // The widths start at the lengths of the headings "name" and "default". All pins are measured
    // before the first row is printed, as the columns depend on the longest entry.
    size_t name_width = 4, default_width = 7;
    std::vector<PinText> shown;
    for (const PinInfo& p : info.pins) {
        shown.push_back(ShowPin(p));
        // The 2 is for the quotes that the rows put round the name, which make leading and
        // trailing blanks visible.
        name_width = std::max(name_width, p.name.size() + 2);
        default_width = std::max(default_width, shown.back().default_shown.size());
    }
    std::printf("pins (audio defaults and ranges in volts, as the host's controls show them):\n  %-5s %-*s %-4s %-6s %-*s %s\n", "#", static_cast<int>(name_width), "name", "dir", "type",
                static_cast<int>(default_width), "default", "range / list");
    for (const PinInfo& p : info.pins) {
        std::string quoted = "\"" + p.name + "\"";
        // Relies on p.index being the pin's position in info.pins, since `shown` was filled in
        // that order.
        const PinText& t = shown[static_cast<size_t>(p.index)];
        std::printf("  %-5d %-*s %-4s %-6s %-*s %s\n", p.index, static_cast<int>(name_width), quoted.c_str(),
                    DirectionName(p.direction), DatatypeName(p.datatype), static_cast<int>(default_width),
                    t.default_shown.c_str(), t.extra_shown.c_str());
    }
}

// The texts as the plug-in gave them ("default", "extra"), and what they mean: the default's value
// (volts, or the entry's value and label), the range in volts, the list as an array of entries.
static nlohmann::json DescriptionJson(const ModuleInfo& info, const std::string& file)
{
    nlohmann::json pins = nlohmann::json::array();
    for (const PinInfo& p : info.pins) {
        nlohmann::json j = {{"index", p.index}, {"name", p.name}, {"direction", DirectionName(p.direction)},
                            {"datatype", DatatypeName(p.datatype)}, {"flags", p.flags}};
        // null tells a pin without a default from one whose default is an empty text; "extra"
        // works the same way.
        j["default"] = p.has_default ? nlohmann::json(p.default_text) : nlohmann::json(nullptr);
        j["extra"] = p.has_extra ? nlohmann::json(p.extra_text) : nlohmann::json(nullptr);
        const auto entries = p.EnumEntries();
        double v = 0.0;
        // default_value, default_label, range and list are left out when they do not apply, so a
        // reader of the JSON must test for them.
        if (p.has_default && ParseNumber(p.default_text, &v)) {
            j["default_value"] = v;
            for (const auto& e : entries)
                if (e.second == v)
                    j["default_label"] = e.first;
        }
        if (const auto range = p.Range())
            j["range"] = {{"min", range->lo}, {"max", range->hi}, {"unit", "V"}};
        if (!entries.empty()) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& e : entries)
                list.push_back({{"label", e.first}, {"value", e.second}});
            j["list"] = list;
        }
        pins.push_back(j);
    }
    return {{"name", info.name}, {"id", info.id}, {"about", info.about}, {"file", file}, {"pins", pins}};
}

// Every plug-in in DIR (its .so files; .dll on Windows) in name order, then every file there that did
// not load, with the reason. False when any did not.
static bool ListPlugins(const std::string& dir)
{
#if defined(_WIN32)
    const char* suffix = ".dll";
#else
    const char* suffix = ".so";
#endif
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The strict > passes over a file named just ".so"; it also keeps the subtraction below
        // from going under zero.
        if (entry.is_regular_file() && name.size() > std::strlen(suffix) &&
            name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
            files.push_back(entry.path().string());
    }
    // directory_iterator gives no promised order, so the sort is what makes the output repeatable.
    std::sort(files.begin(), files.end());
    struct Row { std::string name, id, pins, file; };
    // The headings are an ordinary first row, so they count towards the column widths; rows.size()
    // > 1 therefore means that at least one plug-in loaded.
    std::vector<Row> rows{{"name", "id", "pins", "file"}};
    std::vector<std::string> failures;
    for (const std::string& f : files) {
        // Caught inside the loop, so one bad library does not end the listing. `lib` goes out of
        // scope at the end of each pass, and the row keeps its own strings.
        try {
            auto lib = Library::Load(f);
            rows.push_back({lib->info().name, lib->info().id, std::to_string(lib->info().pins.size()), f});
        } catch (const Error& e) {
            failures.push_back(e.what());
        }
    }
    size_t w[3] = {0, 0, 0};
    for (const Row& r : rows) {
        w[0] = std::max(w[0], r.name.size());
        w[1] = std::max(w[1], r.id.size());
        w[2] = std::max(w[2], r.pins.size());
    }
    if (rows.size() > 1)
        for (const Row& r : rows)
            std::printf("%-*s  %-*s  %*s  %s\n", static_cast<int>(w[0]), r.name.c_str(), static_cast<int>(w[1]),
                        r.id.c_str(), static_cast<int>(w[2]), r.pins.c_str(), r.file.c_str());
    else if (failures.empty())
        std::printf("(no %s files in %s)\n", suffix, dir.c_str());
    if (!failures.empty()) {
        // Failures go to stderr, which leaves the table on stdout clean for a pipe. The blank line
        // before them is added only if a table was printed.
        std::fprintf(stderr, "%s%zu of %zu %s files in %s did not load:\n", rows.size() > 1 ? "\n" : "", failures.size(),
                     files.size(), suffix, dir.c_str());
        for (const std::string& f : failures)
            std::fprintf(stderr, "  %s\n", f.c_str());
    }
    return failures.empty();
}

// Sets up the subcommands, parses, then runs the one chosen. The variables bound to options are
// filled during the parse and must stay alive until the command has used them.
int main(int argc, char** argv)
{
    CLI::App app{"modhost: loads plug-in libraries through their binary interface to describe and render them"};
    app.require_subcommand(1);
    app.allow_windows_style_options(false);   // "/path/to/file" is a path, not an option
    // Options copy these defaults when they are added, so this has to come before the add_option
    // calls; it makes --help show default values.
    app.option_defaults()->always_capture_default();
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "modhost: " + std::string(e.what()) + "\nRun with --help for more information.\n";
    });
    // Worked out before the render options are added, as they receive a pointer to it; RunRender
    // reads it after the parse.
    std::string plugin_dir = DefaultPluginDir(argv[0]);

    bool as_json = false;
    std::vector<std::string> describe_libs;
    CLI::App* describe = app.add_subcommand("describe", "Show a plug-in as a host sees it: name, id, about text, pins");
    describe->add_option("LIB", describe_libs, "plug-in library files (.so / .dll)")->required();
    describe->add_flag("--json", as_json, "print JSON instead of a table");
    describe->footer("Example: modhost describe dist/rbj_coeff.dll\n");

    std::string list_dir;
    CLI::App* list = app.add_subcommand("list", "List the plug-ins found in a folder: name, id, pin count, file; then the files that did not load, and why (exit 1)");
    // A folder that does not exist fails in the parser, and so gives exit code 2 rather than 1.
    list->add_option("DIR", list_dir, "folder to look in")->required()->check(CLI::ExistingDirectory);
    list->footer("Example: modhost list dist/\n");

    CLI::App* render = AddRenderCommand(app, &plugin_dir);

    // validate: its own options; it runs while the command line is parsed.
    AddValidateCommand(app);

    // Exit codes: 0 done, 1 a failure (a file, a library, a check), 2 a usage error (the command line).
    try {
        // RuntimeError derives from ParseError, so it must be caught first; otherwise the failures
        // of validate would come out as usage errors.
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {   // validate ran and reported its failures
        return e.get_exit_code();
    } catch (const CLI::ParseError& e) {
        // CLI11 has its own code for each kind of error; they are all folded into 2 here.
        const int shown = app.exit(e);        // --help prints and gives 0; every other error gives 2
        return shown == 0 ? 0 : 2;
    }

    try {
        if (describe->parsed()) {
            nlohmann::json all = nlohmann::json::array();
            for (size_t i = 0; i < describe_libs.size(); ++i) {
                // A library that does not load ends the command through the catch below. In table
                // form the earlier ones have been printed by then; in JSON form nothing has, as
                // the array is printed at the end.
                auto lib = Library::Load(describe_libs[i]);
                if (as_json) {
                    all.push_back(DescriptionJson(lib->info(), describe_libs[i]));
                } else {
                    if (i) std::printf("\n");
                    PrintDescription(lib->info(), describe_libs[i]);
                }
            }
            // One library prints as a bare object, several as an array, so the shape of the output
            // follows the number of files named.
            if (as_json)
                std::printf("%s\n", (all.size() == 1 ? all[0] : all).dump(2).c_str());
            return 0;
        }
        if (list->parsed())
            return ListPlugins(list_dir) ? 0 : 1;
        if (render->parsed())
            return RunRender(plugin_dir);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "modhost: %s\nRun with --help for more information.\n", e.what());
        return 2;
    } catch (const Error& e) {
        std::fprintf(stderr, "modhost: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "modhost: %s\n", e.what());
        return 1;
    }
    // Reached when neither describe, list nor render was given, as after a validate run that
    // passed during the parse.
    return 0;
}
