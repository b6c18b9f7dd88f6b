// Reading one instance of a patch: its name, its plug-in, and its inputs' values, signals and events.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "host/did_you_mean.h"
#include "host/limits.h"
#include "host/patch_read.h"

namespace modhost {

using nlohmann::json;

namespace {

// A plug-in name ("rbj_coeff") is looked up in plugin_dir; a name with a slash or an extension is a path.
std::string ResolvePlugin(const std::string& name, const std::string& plugin_dir)
{
    // A dot anywhere counts as an extension, so "my.filter" is also taken as a path. A path is
    // returned without checking that it exists.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find('.') != std::string::npos)
        return name;
    const std::string file = Library::PluginFile(plugin_dir, name);
    // With an error code, a missing or unreadable folder does not throw here: exists returns false
    // and the iterator starts at its end. The search then ends in the message below with an empty
    // list.
    std::error_code error;
    if (std::filesystem::exists(file, error))
        return file;
    // Taking the extension from the file name just built keeps the listing in step with what the
    // lookup would accept.
    const std::string suffix = std::filesystem::path(file).extension().string();
    std::vector<std::string> there;
    for (const auto& entry : std::filesystem::directory_iterator(plugin_dir, error))
        if (entry.path().extension() == suffix)
            there.push_back(entry.path().stem().string());
    // Directory order is unspecified; sorting makes the message the same on each run.
    std::sort(there.begin(), there.end());
    throw Error("no plug-in named \"" + name + "\" in " + plugin_dir + DidYouMean(name, there) +
                (there.empty() ? " (the folder has no " + suffix + " files; --plugins DIR names another)"
                               : " (there: " + JoinNames(there) + ")"));
}

// "dir/rbj_coeff.so" and "rbj_coeff" are rbj_coeff (either slash).
std::string PluginStem(const std::string& plugin)
{
    const size_t slash = plugin.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? plugin : plugin.substr(slash + 1);
    const size_t dot = file.rfind('.');
    // Only the last extension goes: "dir/a.b.so" gives "a.b", which ReadInstance then refuses as a
    // name because of its dot. A leading dot starts no extension, so ".so" stays whole.
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

// The plug-in of "plugin": one linked into this build, or a library file.
std::shared_ptr<Library> LoadPlugin(const Fields& f, const std::string& plugin, const std::string& plugin_dir)
{
    // Linked plug-ins are tried first, by the exact text of "plugin". The file system is searched
    // only when this build has no linked plug-ins at all.
    std::shared_ptr<Library> library = Library::Linked(plugin);
    const std::vector<std::string> linked = Library::LinkedNames();
    if (!library && !linked.empty())   // a static build has its plug-ins and no others
        throw Error(f.At("plugin") + ": no plug-in named \"" + plugin + "\" in this build" +
                    DidYouMean(plugin, linked) + " (" + JoinNames(linked) + ")");
    if (library)
        return library;
    // Errors from the lookup and from loading know nothing of the patch, so they are thrown again
    // with the file and field in front.
    try {
        return Library::Load(ResolvePlugin(plugin, plugin_dir));
    } catch (const Error& e) {
        throw Error(f.At("plugin") + ": " + e.what());
    }
}

// The warnings of one instance: one per pin.
struct Outside {
    // Not owned, and may be null, in which case no warnings are collected.
    std::vector<std::string>* warnings;
    std::set<int> pins;

    void Note(int pin, const std::string& text)
    {
        // The insert comes last on purpose: a pin is marked only when a warning is really added.
        // If it came first, an in-range initial value would use up the pin's one warning and hide
        // a later event that is out of range.
        if (!text.empty() && warnings && pins.insert(pin).second)
            warnings->push_back(text);
    }
};

// A pin's value from the file, with the warning when it lies outside the pin's range.
double Value(const PinInfo& pin, const json& v, const std::string& where, Outside& outside)
{
    std::string text;
    const double value = PinValue(pin, v, where, &text);
    outside.Note(pin.index, text);
    return value;
}

void ReadPins(const Fields& f, const Patch::Node& node, const ModuleInfo& info, Instance& inst, Outside& outside)
{
    // The JSON object iterates in key order, not file order, so with several bad pins the error
    // names the first by key.
    const json& pins = f.Object("pins", "pin values are an object { \"pin name\": value, ... }");
    for (auto it = pins.begin(); it != pins.end(); ++it) {
        const int pin = InputPin(info, node.name, it.key(), f.At("pins"));
        inst.SetInitial(pin, Value(info.pins[pin], it.value(), f.At("pins"), outside));
    }
}

void ReadSignals(const Fields& f, const Patch::Node& node, const ModuleInfo& info, Instance& inst, float rate)
{
    const json& signals = f.Object("signals", "signals are an object { \"pin name\": { \"shape\": ... }, ... }");
    for (auto it = signals.begin(); it != signals.end(); ++it) {
        const int pin = InputPin(info, node.name, it.key(), f.At("signals"));
        if (!info.pins[pin].IsAudio())
            throw Error(f.At("signals") + ": \"" + it.key() + "\" is not an audio pin");
        // The path handed on includes the pin, as in "instances[0].signals.Q", so an error inside
        // the signal points at its own entry.
        inst.SetInitialStream(pin, SignalFrom(it.value(), rate, f.source(), f.Path("signals." + it.key())));
    }
}

// One event: a pin, a clock (samples) or a time (seconds), and a value or a signal from then on.
void ReadEvent(const Fields& ef, const Patch::Node& node, const ModuleInfo& info, Instance& inst, int sample_rate,
               Outside& outside)
{
    const std::string where = ef.Here();
    const int pin = InputPin(info, node.name, ef.String("pin", "an event needs a \"pin\" (its name)"), where);
    // Equal answers mean both keys or neither; either way the event's time would be unclear. The
    // value and signal keys are tested the same way below.
    if (ef.Has("at") == ef.Has("clock"))
        throw Error(where + ": an event needs \"clock\" (samples) or \"at\" (seconds), one of them");
    uint32_t clock = 0;
    if (ef.Has("clock")) {
        clock = static_cast<uint32_t>(ef.Integer("clock", 0, 0, Limits::kMaxFrames,
                                                 "a sample clock from 0 to " + std::to_string(Limits::kMaxFrames)));
    } else {
        // The latest clock an event may name: the sample clock is 32 bits.
        const double max_at = static_cast<double>(Limits::kMaxFrames) / sample_rate;
        const double seconds = ef.Number("at", 0, 0, max_at,
                                         "a time from 0 to " + Shown(json(max_at)) + " s (the sample clock is 32 bits)");
        // Rounds to the nearest sample: at 44100, 0.5 s is clock 22050 and 0.00002 s (0.882
        // samples) is clock 1. Truncating could land one sample early when a product falls just
        // under a whole number. The bound max_at keeps the result within the cast.
        clock = static_cast<uint32_t>(std::llround(seconds * sample_rate));
    }
    if (ef.Has("signal") == ef.Has("value"))
        throw Error(where + ": an event needs a \"value\" or a \"signal\", one of them");
    if (ef.Has("signal")) {
        if (!info.pins[pin].IsAudio())
            throw Error(ef.At("signal") + ": \"" + info.pins[pin].name + "\" is not an audio pin");
        // The signal replaces the pin's input from this clock on, and is built with the same
        // sample rate that turned seconds into clocks.
        inst.ScheduleStream(pin, clock,
                            SignalFrom(ef["signal"], static_cast<float>(sample_rate), ef.source(), ef.Path("signal")));
    } else {
        inst.ScheduleValue(pin, clock, Value(info.pins[pin], ef["value"], ef.At("value"), outside));
    }
}

void ReadEvents(const Fields& f, const Patch::Node& node, const ModuleInfo& info, Instance& inst, int sample_rate,
                Outside& outside)
{
    // Looping over a JSON object would visit its values, so without this test an object of events
    // would be accepted as if it were a list.
    if (!f["events"].is_array())
        throw Error(f.At("events") + ": events are a list [ { \"at\": seconds, \"pin\": ..., \"value\": ... } ]");
    int k = 0;
    // The index counts from 0 in file order, so the second event is reported as
    // "instances[0].events[1]". Events are scheduled as they are read, with no sorting by time
    // here.
    for (const json& e : f["events"])
        ReadEvent(Fields(e, f.source(), f.Path("events[" + std::to_string(k++) + "]"), "an event",
                         {"at", "clock", "pin", "value", "signal"}),
                  node, info, inst, sample_rate, outside);
}

}  // namespace

// Returns an index into info.pins, so callers may index with it directly. Pins, signals and events
// share this lookup, and since all three drive inputs, naming an output is an error.
int InputPin(const ModuleInfo& info, const std::string& who, const std::string& name, const std::string& where)
{
    const int pin = info.FindPin(name);
    if (pin < 0)
        throw Error(where + ": " + who + " has no pin named \"" + name + "\"" + DidYouMean(name, PinNames(info)) +
                    " (modhost describe lists them)");
    if (!info.pins[pin].IsInput())
        throw Error(where + ": \"" + name + "\" is an output");
    return pin;
}

// Reads the patch but does not change it: the new node is returned, not added. The patch's sample
// rate, block size and earlier nodes must already be in place, as the instance is set up from the
// first two and its name is checked against the last. The name is settled before the plug-in is
// loaded, so a bad name fails without opening a library.
Patch::Node ReadInstance(const json& spec, int k, const Patch& patch, const std::string& source,
                         const std::string& plugin_dir, std::vector<std::string>* warnings)
{
    const Fields f(spec, source, "instances[" + std::to_string(k) + "]", "an instance",
                   {"name", "plugin", "pins", "signals", "events"});
    const std::string plugin = f.String("plugin", "an instance needs a \"plugin\" (a name or a library file)");
    Patch::Node node;
    // Without a "name", the plug-in's file name without its folder and extension: "dir/rbj_coeff.so" is rbj_coeff.
    const bool named = f.Has("name");
    node.name = named ? f.String("name", "a name is a string") : PluginStem(plugin);
    if (node.name.empty() || node.name.find('.') != std::string::npos)
        throw Error((named ? f.At("name") + ": \"" + node.name + "\" is not a name"
                           : f.At("plugin") + ": the instance's name would be \"" + node.name + "\" (give it a \"name\")") +
                    ": wires and outputs say \"name.pin\", so a name is not empty and has no dot");
    // Two unnamed instances of one plug-in get the same default name and collide here; at least
    // one needs its own "name".
    for (const Patch::Node& other : patch.nodes)
        if (other.name == node.name)
            throw Error(f.Here() + ": two instances are named \"" + node.name + "\"");
    node.library = LoadPlugin(f, plugin, plugin_dir);
    node.instance.reset(new Instance(node.library));
    Instance& inst = *node.instance;
    const float rate = static_cast<float>(patch.sample_rate);
    inst.SetSampleRate(rate);
    inst.SetBlockSize(patch.block_size);
    const ModuleInfo& info = node.library->info();
    // One record serves both the initial values and the events, so a pin outside its range in both
    // is warned about once, for its initial value.
    Outside outside{warnings, {}};
    // Each section is optional, and these tests are what allows the readers to fetch their key
    // without checking for it.
    if (f.Has("pins"))
        ReadPins(f, node, info, inst, outside);
    if (f.Has("signals"))
        ReadSignals(f, node, info, inst, rate);
    if (f.Has("events"))
        ReadEvents(f, node, info, inst, patch.sample_rate, outside);
    return node;
}

}  // namespace modhost
