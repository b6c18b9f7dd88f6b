// `modhost render`: reads the patch (or makes one of a library and --set / --at), checks that the
// outputs are distinct and fit their folders, renders with a progress line, and commits every output
// or none (a signal included).
#include "host/render_command.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "host/did_you_mean.h"
#include "host/limits.h"
#include "host/patch.h"
#include "host/patch_read.h"
#include "host/terminal.h"
#include "host/wav.h"

namespace modhost {

namespace {

struct Options {
    std::string input, wav, csv, log, plugins;
    std::vector<std::string> sets, ats;
    Overrides overrides;
    bool strict = false;
};
Options g_options;

// --- signals: the first one stops the render at the next call and the outputs are removed ---------

volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnSignal(int signal)
{
    if (g_signal != 0) {   // a second one: at once (a module that never returns), leaving what is there
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    g_signal = signal;
}

void CatchSignals()
{
#if defined(_WIN32)
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;   // a write in progress finishes; the render stops after the call
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
#endif
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#if !defined(_WIN32)
    case SIGHUP: return "SIGHUP";
#endif
    default: return "a signal";
    }
}

struct Interrupted {
    int signal;
};

// --- the outputs -----------------------------------------------------------------------------------

struct Output {
    const char* option;
    std::string path;
};

std::vector<Output> Outputs()
{
    std::vector<Output> all;
    for (const Output& o : {Output{"-o", g_options.wav}, Output{"--csv", g_options.csv}, Output{"--log", g_options.log}})
        if (!o.path.empty())
            all.push_back(o);
    return all;
}

// A path that is written where it is (stdout, a pipe, /dev/null): no temporary file, no space to check.
bool WrittenInPlace(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return path == "-" || path.rfind("/dev/", 0) == 0 ||
           (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status));
}

// Two outputs on one path would write one file twice: refused before anything renders.
void CheckDistinct(const std::vector<Output>& outputs)
{
    namespace fs = std::filesystem;
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            const std::string& a = outputs[i].path;
            const std::string& b = outputs[j].path;
            std::error_code ea, eb, ee;
            const fs::path ca = fs::weakly_canonical(fs::absolute(a), ea), cb = fs::weakly_canonical(fs::absolute(b), eb);
            const bool same = a == b || (!ea && !eb && ca == cb) || fs::equivalent(a, b, ee);
            if (same)
                throw UsageError(std::string("render: ") + outputs[j].option + " " + b + " and " + outputs[i].option +
                                 " " + a + " name the same file; give each output its own");
        }
}

std::string Size(double bytes)
{
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB"};
    int u = 0;
    while (bytes >= 1000.0 && u < 4) {
        bytes /= 1000.0;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return text;
}

// The least a CSV of `frames` lines takes: the clock's digits, and a comma and one digit per value.
double CsvBytesAtLeast(uint64_t frames, size_t channels, size_t header)
{
    double bytes = static_cast<double>(header);
    uint64_t from = 0;
    for (uint64_t digits = 1, below = 10; from < frames; ++digits, below *= 10) {
        const uint64_t to = std::min<uint64_t>(frames, below);
        bytes += static_cast<double>(to - from) * static_cast<double>(digits + 1 + 2 * channels);
        from = to;
    }
    return bytes;
}

// Refuses a render whose WAV and CSV cannot fit in the free space of their folders (a log is small).
void CheckSpace(const Patch& patch)
{
    namespace fs = std::filesystem;
    const size_t channels = patch.outputs.size();
    struct Need {
        std::string folder;
        double bytes = 0.0;
        std::string parts;
    };
    std::map<unsigned long long, Need> by_device;   // files on one device share its free space
    auto add = [&](const std::string& path, double bytes, const char* how) {
        if (path.empty() || WrittenInPlace(path))
            return;
        fs::path folder = fs::path(path).parent_path();
        if (folder.empty())
            folder = ".";
        unsigned long long device = 0;
#if !defined(_WIN32)
        struct stat st {};
        if (::stat(folder.string().c_str(), &st) != 0)
            return;   // the folder's own error comes when the file is opened
        device = static_cast<unsigned long long>(st.st_dev);
#else
        device = std::hash<std::string>()(fs::weakly_canonical(fs::absolute(folder)).root_name().string());
#endif
        Need& need = by_device[device];
        need.folder = folder.string();
        need.bytes += bytes;
        need.parts += std::string(need.parts.empty() ? "" : ", ") + path + " " + how + Size(bytes);
    };
    size_t header = 5;
    for (const std::string& name : patch.OutputNames())
        header += name.size() + 1;
    add(g_options.wav, 80.0 + static_cast<double>(patch.frames) * static_cast<double>(channels) * sizeof(float), "");
    add(g_options.csv, CsvBytesAtLeast(patch.frames, channels, header), "at least ");
    for (const auto& entry : by_device) {
        const Need& need = entry.second;
        std::error_code error;
        const fs::space_info space = fs::space(need.folder, error);
        if (!error && static_cast<double>(space.available) < need.bytes)
            throw Error("render: the outputs do not fit: " + need.parts + ", and " + need.folder + " has " +
                        Size(static_cast<double>(space.available)) + " free");
    }
}

// --- a library rendered from the command line ---------------------------------------------------------

// "5" is a whole number, "5.0" and "1e3" numbers, anything else a list entry's label. A number that
// is not finite (nan, inf, 1e400) is a usage error.
nlohmann::json ValueOf(const std::string& text, const std::string& option)
{
    double v = 0.0;
    if (ReadFiniteNumber(text, &v)) {
        if (text.find_first_of(".eE") == std::string::npos && v >= -9.2e18 && v <= 9.2e18)
            return nlohmann::json(static_cast<long long>(v));
        return nlohmann::json(v);
    }
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    if (!text.empty() && end && *end == '\0')
        throw UsageError(option + ": " + text + " is not a finite number");
    return nlohmann::json(text);
}

// The pin and its value of "--set PIN=VALUE" or "--at CLOCK:PIN=VALUE", checked against the plug-in as
// a patch's are, each error a usage error naming what the user typed.
// A value outside the pin's range goes to `warnings`, once per pin.
nlohmann::json PinSetting(const Library& library, const std::string& pin_name, const std::string& value_text,
                          const std::string& option, std::map<int, std::string>* warnings)
{
    const nlohmann::json value = ValueOf(value_text, option);
    try {
        const ModuleInfo& info = library.info();
        const int pin = InputPin(info, g_options.input, pin_name, option);
        std::string outside;
        PinValue(info.pins[static_cast<size_t>(pin)], value, option, &outside);
        if (!outside.empty())
            warnings->emplace(pin, outside);
    } catch (const UsageError&) {
        throw;
    } catch (const Error& e) {
        throw UsageError(e.what());
    }
    return value;
}

// The patch of one instance named "m"; its warnings name the options that gave the values.
std::unique_ptr<Patch> LibraryPatch(const std::string& plugin_dir)
{
    const std::shared_ptr<Library> library = Library::Load(g_options.input);
    std::map<int, std::string> warnings;
    nlohmann::json inst = {{"name", "m"}, {"plugin", g_options.input}};
    for (const std::string& s : g_options.sets) {
        const size_t eq = s.find('=');
        if (eq == std::string::npos)
            throw UsageError("--set " + s + ": expected PIN=VALUE");
        inst["pins"][s.substr(0, eq)] = PinSetting(*library, s.substr(0, eq), s.substr(eq + 1), "--set " + s, &warnings);
    }
    for (const std::string& a : g_options.ats) {
        const size_t colon = a.find(':'), eq = a.find('=');
        if (colon == std::string::npos || eq == std::string::npos || eq < colon)
            throw UsageError("--at " + a + ": expected CLOCK:PIN=VALUE");
        const std::string clock_text = a.substr(0, colon);
        double clock = 0.0;
        if (clock_text.find_first_not_of("0123456789") != std::string::npos || !ReadFiniteNumber(clock_text, &clock) ||
            clock > Limits::kMaxFrames)
            throw UsageError("--at " + a + ": " + clock_text + " is not a sample clock from 0 to " +
                             std::to_string(Limits::kMaxFrames));
        const std::string pin = a.substr(colon + 1, eq - colon - 1);
        inst["events"].push_back({{"clock", static_cast<uint32_t>(clock)}, {"pin", pin},
                                  {"value", PinSetting(*library, pin, a.substr(eq + 1), "--at " + a, &warnings)}});
    }
    const nlohmann::json doc = {{"instances", nlohmann::json::array({inst})}};
    std::unique_ptr<Patch> patch = Patch::FromJsonText(doc.dump(), g_options.input, plugin_dir, g_options.overrides);
    patch->warnings.clear();
    for (const auto& w : warnings)
        patch->warnings.push_back(w.second);
    return patch;
}

// --- the render --------------------------------------------------------------------------------------

// "1:05" or "1:02:03".
std::string Clock(double seconds)
{
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

void Render(Patch& patch, RenderFiles& files)
{
    // Progress on a terminal, for renders that take longer than a second; nothing otherwise.
    const bool tty = StderrIsTerminal();
    const auto started = std::chrono::steady_clock::now();
    int shown = -1;
    patch.Render(
        [&](unsigned done, unsigned total) {
            if (g_signal != 0)
                throw Interrupted{g_signal};
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (!tty || seconds < 1.0)
                return;
            const int percent = static_cast<int>(100.0 * done / total);
            if (percent != shown) {
                const double left = done > 0 ? seconds * (total - done) / done : 0.0;
                std::fprintf(stderr, "\rrendering %s: %3d%%, %s left ", g_options.input.c_str(), percent,
                             Clock(left).c_str());
                shown = percent;
            }
        },
        [&](const std::vector<const float*>& block, size_t n) { files.WriteBlock(block, n); });
    if (shown >= 0)
        std::fprintf(stderr, "\n");
}

}  // namespace

CLI::App* AddRenderCommand(CLI::App& app, std::string* plugin_dir)
{
    Options& o = g_options;
    CLI::App* render = app.add_subcommand("render", "Render a patch file, or one plug-in with pin values from the command line");
    render->add_option("INPUT", o.input, "a patch file (.json) or a plug-in library")->required();
    render->add_option("-o,--output", o.wav, "WAV file to write (one channel per output)");
    render->add_option("--csv", o.csv, "CSV file to write (clock, then one column per output); - : standard output");
    render->add_option("--log", o.log, "JSON file for the status messages and sleep requests; - : standard output");
    render->add_option("--plugins", *plugin_dir, "folder in which plug-in names in a patch are looked up");
    render->add_option("--set", o.sets, "PIN=VALUE: initial value (volts, or a list entry) for a library render");
    render->add_option("--at", o.ats, "CLOCK:PIN=VALUE: a change at a sample clock, for a library render");
    render->add_flag("--strict", o.strict, "a pin value outside its range is an error (by default a warning: the "
                                           "plug-in takes it as it is)");
    // Read as text, so that a value out of range, or not a number, gets a message with the text typed.
    render->add_option("--frames", o.overrides.frames, "samples to render (default: the patch's, or one second)")
        ->type_name("INT");
    render->add_option("--rate", o.overrides.rate, "sample rate, 1000 to 768000 Hz (default: the patch's, or 44100)")
        ->type_name("INT");
    render->add_option("--block", o.overrides.block, "block size, 1 to 65536 (default: the patch's, or 1024)")
        ->type_name("INT");
    render->add_option("--call", o.overrides.call, "samples per process call; 0: whole blocks (default: the patch's, or 0)")
        ->type_name("INT");
    render->footer("Examples:\n  modhost render examples/patches/rbj_coeff_sweep.json -o out/rbj_coeff_sweep.wav\n"
                   "  modhost render build/dev/plugins/rbj_coeff.so --set Cutoff=5 --at 1000:\"Filter Type\"=Highpass --csv out.csv\n"
                   "--frames, --rate, --block and --call take the place of a patch's frames (or seconds), sample_rate,\n"
                   "block_size and call_size.\n");
    return render;
}

int RunRender(const std::string& plugin_dir)
{
    const Options& o = g_options;
    const std::vector<Output> outputs = Outputs();
    if (o.wav.empty() && o.csv.empty())
        throw UsageError("render: say where to write, with -o FILE.wav or --csv FILE.csv");
    CheckDistinct(outputs);
    std::unique_ptr<Patch> patch;
    const bool is_patch = o.input.size() > 5 && o.input.compare(o.input.size() - 5, 5, ".json") == 0;
    if (is_patch) {
        if (!o.sets.empty() || !o.ats.empty())
            throw UsageError("render: --set and --at go with a library; a patch file carries its own values");
        patch = Patch::FromFile(o.input, plugin_dir, o.overrides);
    } else {
        patch = LibraryPatch(plugin_dir);
    }
    // Values outside their ranges render as they are, with a word; --strict refuses them.
    if (o.strict && !patch->warnings.empty()) {
        std::string all;
        for (const std::string& w : patch->warnings)
            all += (all.empty() ? "" : "\n") + w;
        if (is_patch)
            throw Error(all + "\n(--strict: a pin value outside its range is an error)");
        throw UsageError(all + "\n(--strict: a pin value outside its range is an error)");
    }
    for (const std::string& w : patch->warnings)
        std::fprintf(stderr, "modhost: warning: %s\n", w.c_str());
    CheckSpace(*patch);
    CatchSignals();
    try {
        // Every file is opened before the render starts: a path that cannot be written fails at once.
        RenderFiles files({o.wav, o.csv, o.log}, patch->OutputNames(), patch->sample_rate, patch->frames);
        Render(*patch, files);
        files.Commit(o.log.empty() ? "" : patch->LogJson());
        if (!o.wav.empty() && o.wav != "-")
            std::fprintf(stderr, "wrote %s (%s, %zu channels, %u samples at %d Hz)\n", o.wav.c_str(),
                         files.rf64() ? "RF64" : "WAV", patch->outputs.size(), patch->frames, patch->sample_rate);
        for (const std::string& path : {o.csv, o.log})
            if (!path.empty() && path != "-")
                std::fprintf(stderr, "wrote %s\n", path.c_str());
    } catch (const Interrupted& stop) {   // the files are gone with `files`
        std::string names;
        for (const Output& out : outputs)
            if (!WrittenInPlace(out.path))
                names += (names.empty() ? "" : ", ") + out.path;
        std::fprintf(stderr, "\nmodhost: render stopped by %s; nothing written%s\n", SignalName(stop.signal),
                     names.empty() ? "" : (" (removed the unfinished " + names + ")").c_str());
        return 128 + stop.signal;
    }
    return 0;
}

}  // namespace modhost
