// modhost: describe and render plug-ins through their binary interface.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "host/bench_command.h"
#include "host/modhost.h"
#include "host/patch.h"
#include "host/validate/command.h"
#include "host/wav.h"

using namespace modhost;

// A command line that cannot be run as given: exit code 2, as for CLI11's own errors.
struct UsageError : Error {
    using Error::Error;
};

static std::string DefaultPluginDir(const char* argv0)
{
    if (const char* env = std::getenv("MODHOST_PLUGINS"))
        return env;
    std::string self = argv0;
    size_t slash = self.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return dir + "/../plugins";   // the build tree keeps plug-ins beside host/
}

// A number from a pin's texts as a user reads it: "5.000" is 5, "0.0" is 0.
static std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

static bool ParseNumber(const std::string& text, double* v)
{
    char* end = nullptr;
    *v = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0';
}

// What the default and the range or list of a pin say, in the words of a control panel: "5 V",
// "0 to 20", the label of the default entry, the list's labels.
struct PinText {
    std::string default_shown = "-";
    std::string extra_shown;
};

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
            for (const auto& e : entries)
                if (e.second == v)
                    t.default_shown = e.first;
        }
    }
    if (!p.has_extra)
        return t;
    if (const auto range = p.Range()) {
        t.extra_shown = Number(range->lo) + " to " + Number(range->hi);
    } else if (!entries.empty()) {
        for (size_t i = 0; i < entries.size(); ++i) {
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
    while (start <= about.size()) {
        size_t nl = about.find('\n', start);
        std::printf("  %s\n", about.substr(start, nl == std::string::npos ? std::string::npos : nl - start).c_str());
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    size_t name_width = 4, default_width = 7;
    std::vector<PinText> shown;
    for (const PinInfo& p : info.pins) {
        shown.push_back(ShowPin(p));
        name_width = std::max(name_width, p.name.size() + 2);
        default_width = std::max(default_width, shown.back().default_shown.size());
    }
    std::printf("pins (audio defaults and ranges in volts, as the host's controls show them):\n  %-5s %-*s %-4s %-6s %-*s %s\n", "#", static_cast<int>(name_width), "name", "dir", "type",
                static_cast<int>(default_width), "default", "range / list");
    for (const PinInfo& p : info.pins) {
        std::string quoted = "\"" + p.name + "\"";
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
        j["default"] = p.has_default ? nlohmann::json(p.default_text) : nlohmann::json(nullptr);
        j["extra"] = p.has_extra ? nlohmann::json(p.extra_text) : nlohmann::json(nullptr);
        const auto entries = p.EnumEntries();
        double v = 0.0;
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
        if (entry.is_regular_file() && name.size() > std::strlen(suffix) &&
            name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    struct Row { std::string name, id, pins, file; };
    std::vector<Row> rows{{"name", "id", "pins", "file"}};
    std::vector<std::string> failures;
    for (const std::string& f : files) {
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
        std::fprintf(stderr, "%s%zu of %zu %s files in %s did not load:\n", rows.size() > 1 ? "\n" : "", failures.size(),
                     files.size(), suffix, dir.c_str());
        for (const std::string& f : failures)
            std::fprintf(stderr, "  %s\n", f.c_str());
    }
    return failures.empty();
}

// "--set Cutoff=5" and "--at 1000:Cutoff=2.5": values in volts for audio pins, labels or numbers for lists.
static nlohmann::json ParseValue(const std::string& text)
{
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end && *end == '\0' && !text.empty()) {
        if (text.find_first_of(".eE") == std::string::npos)
            return nlohmann::json(static_cast<long long>(v));
        return nlohmann::json(v);
    }
    return nlohmann::json(text);
}

int main(int argc, char** argv)
{
    CLI::App app{"modhost: loads plug-in libraries through their binary interface to describe and render them"};
    app.require_subcommand(1);
    app.allow_windows_style_options(false);   // "/path/to/file" is a path, not an option
    app.option_defaults()->always_capture_default();
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "modhost: " + std::string(e.what()) + "\nRun with --help for more information.\n";
    });
    std::string plugin_dir = DefaultPluginDir(argv[0]);

    bool as_json = false;
    std::vector<std::string> describe_libs;
    CLI::App* describe = app.add_subcommand("describe", "Show a plug-in as a host sees it: name, id, about text, pins");
    describe->add_option("LIB", describe_libs, "plug-in library files (.so / .dll)")->required();
    describe->add_flag("--json", as_json, "print JSON instead of a table");
    describe->footer("Example: modhost describe dist/rbj_coeff.dll\n");

    std::string list_dir;
    CLI::App* list = app.add_subcommand("list", "List the plug-ins found in a folder: name, id, pin count, file; then the files that did not load, and why (exit 1)");
    list->add_option("DIR", list_dir, "folder to look in")->required()->check(CLI::ExistingDirectory);
    list->footer("Example: modhost list dist/\n");

    std::string input, wav_out, csv_out, log_out;
    std::vector<std::string> sets, ats;
    // Read as numbers of any size and sign, so that an out-of-range value gets the patch's own message.
    double frames = 0, rate = 44100, block = 1024, call = 0;
    BenchOptions bench_options;
    CLI::App* bench = AddBenchCommand(app, &bench_options, &plugin_dir);
    CLI::App* render = app.add_subcommand("render", "Render a patch file, or one plug-in with pin values from the command line");
    render->add_option("INPUT", input, "a patch file (.json) or a plug-in library")->required();
    render->add_option("-o,--output", wav_out, "WAV file to write (one channel per output)");
    render->add_option("--csv", csv_out, "CSV file to write (clock, then one column per output)");
    render->add_option("--log", log_out, "JSON file for the status messages and sleep requests");
    render->add_option("--plugins", plugin_dir, "folder in which plug-in names in a patch are looked up");
    render->add_option("--set", sets, "PIN=VALUE: initial value (volts, or a list entry) for a library render");
    render->add_option("--at", ats, "CLOCK:PIN=VALUE: a change at a sample clock, for a library render");
    render->add_option("--frames", frames, "samples to render for a library render (default: one second)");
    render->add_option("--rate", rate, "sample rate for a library render (1000 to 768000 Hz)");
    render->add_option("--block", block, "block size for a library render (1 to 65536)");
    render->add_option("--call", call, "samples per process call (default: whole blocks)");
    render->footer("Examples:\n  modhost render examples/patches/rbj_coeff_sweep.json -o out/rbj_coeff_sweep.wav\n"
                   "  modhost render build/dev/plugins/rbj_coeff.so --set Cutoff=5 --at 1000:\"Filter Type\"=Highpass --csv out.csv\n");

    // validate: its own options; it runs while the command line is parsed.
    AddValidateCommand(app);

    // Exit codes: 0 done, 1 a failure (a file, a library, a check), 2 a usage error (the command line).
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {   // validate ran and reported its failures
        return e.get_exit_code();
    } catch (const CLI::ParseError& e) {
        const int shown = app.exit(e);        // --help prints and gives 0; every other error gives 2
        return shown == 0 ? 0 : 2;
    }

    try {
        if (describe->parsed()) {
            nlohmann::json all = nlohmann::json::array();
            for (size_t i = 0; i < describe_libs.size(); ++i) {
                auto lib = Library::Load(describe_libs[i]);
                if (as_json) {
                    all.push_back(DescriptionJson(lib->info(), describe_libs[i]));
                } else {
                    if (i) std::printf("\n");
                    PrintDescription(lib->info(), describe_libs[i]);
                }
            }
            if (as_json)
                std::printf("%s\n", (all.size() == 1 ? all[0] : all).dump(2).c_str());
            return 0;
        }
        if (list->parsed())
            return ListPlugins(list_dir) ? 0 : 1;
        if (bench->parsed())
            return RunBench(bench_options, plugin_dir);
        if (render->parsed()) {
            if (wav_out.empty() && csv_out.empty())
                throw UsageError("render: say where to write, with -o FILE.wav or --csv FILE.csv");
            std::unique_ptr<Patch> patch;
            const bool is_patch = input.size() > 5 && input.compare(input.size() - 5, 5, ".json") == 0;
            if (is_patch) {
                if (!sets.empty() || !ats.empty())
                    throw UsageError("render: --set and --at go with a library; a patch file carries its own values");
                patch = Patch::FromFile(input, plugin_dir);
            } else {
                for (const auto& [option, error] :
                     {std::pair<const char*, std::string>{"--rate", Limits::RateError(rate)},
                      {"--block", Limits::BlockError(block)},
                      {"--call", Limits::CallError(call, static_cast<int>(block))},
                      {"--frames", frames == 0 ? "" : Limits::FramesError(frames, rate)}})
                    if (!error.empty())
                        throw UsageError(std::string(option) + " " + render->get_option(option)->results().back() +
                                         " " + error);
                nlohmann::json doc = {{"sample_rate", static_cast<int>(rate)}, {"block_size", static_cast<int>(block)},
                                      {"call_size", static_cast<int>(call)},
                                      {"frames", static_cast<uint32_t>(frames ? frames : rate)}};
                nlohmann::json inst = {{"name", "m"}, {"plugin", input}};
                for (const std::string& s : sets) {
                    size_t eq = s.find('=');
                    if (eq == std::string::npos)
                        throw UsageError("--set " + s + ": expected PIN=VALUE");
                    inst["pins"][s.substr(0, eq)] = ParseValue(s.substr(eq + 1));
                }
                for (const std::string& a : ats) {
                    size_t colon = a.find(':'), eq = a.find('=');
                    if (colon == std::string::npos || eq == std::string::npos || eq < colon)
                        throw UsageError("--at " + a + ": expected CLOCK:PIN=VALUE");
                    const std::string clock_text = a.substr(0, colon);   // end points into it below
                    char* end = nullptr;
                    unsigned long clock = std::strtoul(clock_text.c_str(), &end, 10);
                    if (!end || *end != '\0' || colon == 0)
                        throw UsageError("--at " + a + ": the clock is a number of samples");
                    inst["events"].push_back({{"clock", clock}, {"pin", a.substr(colon + 1, eq - colon - 1)},
                                              {"value", ParseValue(a.substr(eq + 1))}});
                }
                doc["instances"] = nlohmann::json::array({inst});
                patch = Patch::FromJsonText(doc.dump(), input, plugin_dir);
            }
            // Every file is opened before the render starts: a path that cannot be written fails at once.
            RenderFiles files({wav_out, csv_out, log_out}, patch->OutputNames(), patch->sample_rate, patch->frames);
            // Progress on a terminal, for renders that take longer than a second; nothing otherwise.
            const bool tty = isatty(fileno(stderr)) != 0;
            const auto started = std::chrono::steady_clock::now();
            int shown = -1;
            patch->Render([&](unsigned done, unsigned total) {
                if (!tty || std::chrono::steady_clock::now() - started < std::chrono::seconds(1))
                    return;
                const int percent = static_cast<int>(100.0 * done / total);
                if (percent != shown) {
                    std::fprintf(stderr, "\rrendering %s: %3d%%", input.c_str(), percent);
                    shown = percent;
                }
            }, [&](const std::vector<const float*>& block, size_t n) { files.WriteBlock(block, n); });
            if (shown >= 0)
                std::fprintf(stderr, "\n");
            const size_t channels = patch->outputs.size();
            files.Commit(log_out.empty() ? "" : patch->LogJson());
            if (!wav_out.empty())
                std::printf("wrote %s (%s, %zu channels, %u samples at %d Hz)\n", wav_out.c_str(),
                            files.rf64() ? "RF64" : "WAV", channels, patch->frames, patch->sample_rate);
            if (!csv_out.empty())
                std::printf("wrote %s\n", csv_out.c_str());
            if (!log_out.empty())
                std::printf("wrote %s\n", log_out.c_str());
            return 0;
        }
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
    return 0;
}
