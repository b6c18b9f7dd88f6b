// Reading and rendering patch files.
#include "host/patch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace modhost {

using nlohmann::json;

static std::string JoinNames(const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& n : names)
        list += (list.empty() ? "" : ", ") + n;
    return list;
}

const std::vector<std::string>& SignalShapes()
{
    static const std::vector<std::string> shapes{"sine", "square", "pulse", "gate", "saw", "triangle", "noise", "impulse"};
    return shapes;
}

Signal MakeSignal(const std::string& shape, double freq, double amp_volts, double offset_volts, double duty,
                  unsigned seed, float sample_rate)
{
    const double amp = amp_volts / 10.0;
    const double offset = offset_volts / 10.0;
    const double step = freq / sample_rate;   // cycles per sample
    const double two_pi = 6.283185307179586;
    if (shape == "sine")
        return [=](uint32_t t) { return static_cast<float>(offset + amp * std::sin(two_pi * std::fmod(step * t, 1.0))); };
    if (shape == "square" || shape == "pulse")
        return [=](uint32_t t) { return static_cast<float>(offset + (std::fmod(step * t, 1.0) < duty ? amp : -amp)); };
    if (shape == "gate")   // 0 or amp: a gate pattern
        return [=](uint32_t t) { return static_cast<float>(offset + (std::fmod(step * t, 1.0) < duty ? amp : 0.0)); };
    if (shape == "saw")
        return [=](uint32_t t) { return static_cast<float>(offset + amp * (2.0 * std::fmod(step * t, 1.0) - 1.0)); };
    if (shape == "triangle")
        return [=](uint32_t t) {
            double p = std::fmod(step * t, 1.0);
            return static_cast<float>(offset + amp * (p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p));
        };
    if (shape == "noise")   // white, uniform in ±amp; the same seed gives the same noise
        return [=](uint32_t t) {
            uint32_t x = (t + 1u) * 2654435761u ^ (seed * 0x9E3779B9u);
            x ^= x >> 16; x *= 0x7feb352du; x ^= x >> 15; x *= 0x846ca68bu; x ^= x >> 16;
            return static_cast<float>(offset + amp * (static_cast<double>(x) / 2147483648.0 - 1.0));
        };
    if (shape == "impulse")
        return [=](uint32_t t) { return static_cast<float>(t == 0 ? offset + amp : offset); };
    throw Error("unknown signal shape \"" + shape + "\" (" + JoinNames(SignalShapes()) + ")");
}

static std::string Where(const std::string& source, const std::string& field)
{
    return source + ": " + field;
}

static std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Edits (insert, delete, replace, swap two neighbours) from one word to the other, ignoring case.
static size_t EditDistance(const std::string& a_text, const std::string& b_text)
{
    const std::string a = Lower(a_text), b = Lower(b_text);
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string Nearest(const std::string& word, const std::vector<std::string>& candidates)
{
    const size_t allowed = std::max<size_t>(2, word.size() / 3);
    std::string best;
    size_t best_distance = allowed + 1;
    for (const std::string& c : candidates) {
        const size_t d = EditDistance(word, c);
        if (d < best_distance && d < std::max(word.size(), c.size())) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

static std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates)
{
    const std::string near = Nearest(word, candidates);
    return near.empty() ? "" : "; did you mean \"" + near + "\"?";
}

// A number as the file wrote it: 1e9 stays 1e9, 44100 stays 44100.
static std::string Shown(const json& v)
{
    if (v.is_number_float()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", v.get<double>());
        return text;
    }
    return v.dump();
}

// One JSON object of a patch: every key must be a known one, and its fields are read with their
// types and bounds. Every message names the file and the field's path in it.
class Fields {
public:
    Fields(const json& object, const std::string& source, const std::string& path, const std::string& what,
           std::vector<std::string> known)
        : object_(object), source_(source), path_(path), known_(std::move(known))
    {
        if (!object.is_object())
            throw Error(Here() + ": " + what + " is a JSON object { ... }, not " +
                        (object.is_structured() ? std::string("an array") : Shown(object)));
        for (auto it = object.begin(); it != object.end(); ++it)
            if (std::find(known_.begin(), known_.end(), it.key()) == known_.end())
                throw Error(At(it.key()) + ": unknown key" + DidYouMean(it.key(), known_) + " (" + what +
                            " takes " + JoinNames(known_) + ")");
    }

    std::string Path(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    std::string At(const std::string& key) const { return Where(source_, Path(key)); }
    std::string Here() const { return path_.empty() ? source_ : Where(source_, path_); }
    bool Has(const char* key) const { return object_.contains(key); }
    const json& operator[](const char* key) const { return object_.at(key); }

    // A number in [lo, hi]; `what` names the quantity and its bounds for the message.
    double Number(const char* key, double fallback, double lo, double hi, const std::string& what) const
    {
        if (!Has(key))
            return fallback;
        const json& v = object_.at(key);
        if (!v.is_number() || !(v.get<double>() >= lo && v.get<double>() <= hi))
            throw Error(At(key) + ": " + Shown(v) + " is not " + what);
        return v.get<double>();
    }
    // A whole number in [lo, hi].
    int64_t Integer(const char* key, int64_t fallback, int64_t lo, int64_t hi, const std::string& what) const
    {
        if (!Has(key))
            return fallback;
        const json& v = object_.at(key);
        bool ok = false;
        if (v.is_number_unsigned())
            ok = v.get<uint64_t>() <= static_cast<uint64_t>(hi) && static_cast<int64_t>(v.get<uint64_t>()) >= lo;
        else if (v.is_number_integer())
            ok = v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
        else if (v.is_number_float())   // 100.0 is the whole number 100, as JSON Schema counts it
            ok = v.get<double>() == std::floor(v.get<double>()) && v.get<double>() >= static_cast<double>(lo) &&
                 v.get<double>() <= static_cast<double>(hi);
        if (!ok)
            throw Error(At(key) + ": " + Shown(v) + " is not " + what);
        return v.is_number_float() ? static_cast<int64_t>(v.get<double>()) : v.get<int64_t>();
    }
    std::string String(const char* key, const std::string& what) const
    {
        if (!Has(key) || !object_.at(key).is_string())
            throw Error(At(key) + ": " + (Has(key) ? Shown(object_.at(key)) + " is not a string" : "missing") + "; " + what);
        return object_.at(key).get<std::string>();
    }

private:
    const json& object_;
    std::string source_, path_;
    std::vector<std::string> known_;
};

// A pin value from the file: volts for audio pins, an entry label or value for enumerations.
static double PinValue(const PinInfo& pin, const json& v, const std::string& where)
{
    if (pin.datatype == TypeAudio) {
        if (!v.is_number())
            throw Error(where + ": \"" + pin.name + "\" takes a number of volts, not " + v.dump());
        if (!(std::fabs(v.get<double>() / 10.0) <= FLT_MAX))
            throw Error(where + ": \"" + pin.name + "\": " + Shown(v) + " V does not fit a sample (a float)");
        return v.get<double>() / 10.0;
    }
    const auto entries = pin.EnumEntries();
    if (v.is_string()) {
        const std::string label = v.get<std::string>();
        std::vector<std::string> labels;
        for (const auto& e : entries) {
            if (e.first == label)
                return e.second;
            labels.push_back(e.first);
        }
        throw Error(where + ": \"" + pin.name + "\" has no entry \"" + label + "\"" + DidYouMean(label, labels) +
                    " (" + JoinNames(labels) + ")");
    }
    if (v.is_number_integer() && v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX)
        return static_cast<double>(v.get<long long>());
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    throw Error(where + ": \"" + pin.name + "\" takes an entry label or a 32-bit integer, not " + v.dump());
}

static Signal SignalFrom(const json& s, float rate, const std::string& source, const std::string& path)
{
    const Fields f(s, source, path, "a signal", {"shape", "freq", "amp", "offset", "duty", "seed"});
    const std::string volts = "a number of volts that fits a sample (a float)";
    const double max_volts = 10.0 * FLT_MAX;
    const std::string shape = f.String("shape", "a signal needs a \"shape\" (" + JoinNames(SignalShapes()) + ")");
    const double freq = f.Number("freq", 1.0, 0.0, rate,
                                 "a frequency from 0 to the sample rate (" + Shown(json(rate)) + " Hz)");
    const double amp = f.Number("amp", 5.0, -max_volts, max_volts, volts);
    const double offset = f.Number("offset", 0.0, -max_volts, max_volts, volts);
    const double duty = f.Number("duty", 0.5, 0.0, 1.0, "a duty cycle from 0 to 1");
    const auto seed = static_cast<unsigned>(f.Integer("seed", 1, 0, UINT32_MAX, "a seed from 0 to 4294967295"));
    const auto& shapes = SignalShapes();
    if (std::find(shapes.begin(), shapes.end(), shape) == shapes.end())
        throw Error(f.At("shape") + ": unknown signal shape \"" + shape + "\"" + DidYouMean(shape, shapes) + " (" +
                    JoinNames(shapes) + ")");
    return MakeSignal(shape, freq, amp, offset, duty, seed, rate);
}

std::unique_ptr<Patch> Patch::FromFile(const std::string& path, const std::string& plugin_dir)
{
    std::ifstream in(path);
    if (!in)
        throw Error(path + ": cannot read the file");
    std::stringstream text;
    text << in.rdbuf();
    return FromJsonText(text.str(), path, plugin_dir);
}

// A plug-in name ("rbj_coeff") is looked up in plugin_dir; a name with a slash or an extension is a path.
static std::string ResolvePlugin(const std::string& name, const std::string& plugin_dir)
{
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find('.') != std::string::npos)
        return name;
    const std::string file = Library::PluginFile(plugin_dir, name);
    std::error_code error;
    if (std::filesystem::exists(file, error))
        return file;
    const std::string suffix = std::filesystem::path(file).extension().string();
    std::vector<std::string> there;
    for (const auto& entry : std::filesystem::directory_iterator(plugin_dir, error))
        if (entry.path().extension() == suffix)
            there.push_back(entry.path().stem().string());
    std::sort(there.begin(), there.end());
    throw Error("no plug-in named \"" + name + "\" in " + plugin_dir + DidYouMean(name, there) +
                (there.empty() ? " (the folder has no " + suffix + " files; --plugins DIR names another)"
                               : " (there: " + JoinNames(there) + ")"));
}

std::string Limits::RateError(double rate)
{
    if (rate >= kMinSampleRate && rate <= kMaxSampleRate && rate == std::floor(rate))
        return "";
    return "is not a sample rate from " + std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
           " Hz (a whole number)";
}

std::string Limits::FramesError(double frames, double sample_rate)
{
    if (frames >= 1 && frames <= static_cast<double>(kMaxFrames) && frames == std::floor(frames))
        return "";
    char hours[32];
    std::snprintf(hours, sizeof hours, "%.1f", static_cast<double>(kMaxFrames) / sample_rate / 3600.0);
    return "is not a count of samples from 1 to " + std::to_string(kMaxFrames) + " (the sample clock is 32 bits: " +
           hours + " hours at " + std::to_string(static_cast<long long>(sample_rate)) + " Hz)";
}

std::string Limits::BlockError(double block)
{
    if (block >= 1 && block <= kMaxBlockSize && block == std::floor(block))
        return "";
    return "is not a block size from 1 to " + std::to_string(kMaxBlockSize) + " samples";
}

std::string Limits::CallError(double call, int block)
{
    if (call >= 0 && call <= block && call == std::floor(call))
        return "";
    return "is not 0 (whole blocks) or a call size from 1 to the block size (" + std::to_string(block) + ")";
}

static std::vector<std::string> InstanceNames(const std::vector<Patch::Node>& nodes)
{
    std::vector<std::string> names;
    for (const Patch::Node& n : nodes)
        names.push_back(n.name);
    return names;
}

static std::vector<std::string> PinNames(const ModuleInfo& info)
{
    std::vector<std::string> names;
    for (const PinInfo& p : info.pins)
        names.push_back(p.name);
    return names;
}

std::unique_ptr<Patch> Patch::FromJsonText(const std::string& text, const std::string& source,
                                           const std::string& plugin_dir)
{
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        throw Error(source + ": not valid JSON (" + e.what() + ")");
    }
    std::unique_ptr<Patch> patch(new Patch());
    const Fields top(doc, source, "", "a patch",
                     {"$schema", "description", "sample_rate", "block_size", "call_size", "seconds", "frames",
                      "instances", "wires", "outputs"});
    for (const char* key : {"$schema", "description"})
        if (top.Has(key))
            top.String(key, std::string(key) + " is text");
    auto bounded = [&](const char* key, double fallback, const std::string& error) -> double {
        if (!error.empty())
            throw Error(top.At(key) + ": " + Shown(top[key]) + " " + error);
        return fallback;
    };
    auto number = [&](const char* key) { return top.Has(key) && top[key].is_number() ? top[key].get<double>() : NAN; };
    if (top.Has("sample_rate"))
        patch->sample_rate = static_cast<int>(bounded("sample_rate", number("sample_rate"),
                                                      Limits::RateError(number("sample_rate"))));
    if (top.Has("block_size"))
        patch->block_size = static_cast<int>(bounded("block_size", number("block_size"),
                                                     Limits::BlockError(number("block_size"))));
    if (top.Has("call_size"))
        patch->call_size = static_cast<int>(bounded("call_size", number("call_size"),
                                                    Limits::CallError(number("call_size"), patch->block_size)));
    if (top.Has("frames") && top.Has("seconds"))
        throw Error(top.At("seconds") + ": give \"frames\" (samples) or \"seconds\", not both");
    if (top.Has("frames")) {
        patch->frames = static_cast<uint32_t>(bounded("frames", number("frames"),
                                                      Limits::FramesError(number("frames"), patch->sample_rate)));
    } else {
        if (top.Has("seconds") && !top["seconds"].is_number())
            throw Error(top.At("seconds") + ": " + Shown(top["seconds"]) + " is not a number of seconds");
        const double seconds = top.Has("seconds") ? number("seconds") : 1.0;
        const double frames = std::round(seconds * patch->sample_rate);
        const std::string error = Limits::FramesError(frames, patch->sample_rate);
        if (!error.empty() || !(seconds > 0))
            throw Error(top.At("seconds") + ": " + Shown(top["seconds"]) + " s at " +
                        std::to_string(patch->sample_rate) + " Hz " +
                        (seconds > 0 ? "is " + Shown(json(frames)) + " samples, which " : "") +
                        (error.empty() ? Limits::FramesError(0, patch->sample_rate) : error));
        patch->frames = static_cast<uint32_t>(frames);
    }
    if (!top.Has("instances") || !top["instances"].is_array() || top["instances"].empty())
        throw Error(top.At("instances") + ": a patch needs a list of at least one instance");

    const float rate = static_cast<float>(patch->sample_rate);
    // The latest clock an event may name: the sample clock is 32 bits.
    const double max_at = static_cast<double>(Limits::kMaxFrames) / patch->sample_rate;
    int n = 0;
    for (const json& spec : top["instances"]) {
        const std::string path = "instances[" + std::to_string(n++) + "]";
        const Fields f(spec, source, path, "an instance", {"name", "plugin", "pins", "signals", "events"});
        const std::string at = f.Here();
        const std::string plugin = f.String("plugin", "an instance needs a \"plugin\" (a name or a library file)");
        Node node;
        node.name = f.Has("name") ? f.String("name", "a name is a string") : plugin;
        if (node.name.empty() || node.name.find('.') != std::string::npos)
            throw Error(f.At("name") + ": \"" + node.name + "\" is not a name: wires and outputs say \"name.pin\", "
                        "so a name is not empty and has no dot");
        for (const Node& other : patch->nodes)
            if (other.name == node.name)
                throw Error(at + ": two instances are named \"" + node.name + "\"");
        node.library = Library::Linked(plugin);
        const std::vector<std::string> linked = Library::LinkedNames();
        if (!node.library && !linked.empty())   // a static build has its plug-ins and no others
            throw Error(f.At("plugin") + ": no plug-in named \"" + plugin + "\" in this build" +
                        DidYouMean(plugin, linked) + " (" + JoinNames(linked) + ")");
        if (!node.library) {
            try {
                node.library = Library::Load(ResolvePlugin(plugin, plugin_dir));
            } catch (const Error& e) {
                throw Error(f.At("plugin") + ": " + e.what());
            }
        }
        node.instance.reset(new Instance(node.library));
        Instance& inst = *node.instance;
        inst.SetSampleRate(rate);
        inst.SetBlockSize(patch->block_size);
        const ModuleInfo& info = node.library->info();
        auto pin_of = [&](const std::string& name, const std::string& where) {
            int pin = info.FindPin(name);
            if (pin < 0)
                throw Error(where + ": " + info.name + " has no pin named \"" + name + "\"" +
                            DidYouMean(name, PinNames(info)) + " (modhost describe lists them)");
            if (!info.pins[pin].IsInput())
                throw Error(where + ": \"" + name + "\" is an output");
            return pin;
        };
        auto object_of = [&](const char* key, const char* what) -> const json& {
            if (!f[key].is_object())
                throw Error(f.At(key) + ": " + what + ", not " + Shown(f[key]));
            return f[key];
        };
        if (f.Has("pins")) {
            const json& pins = object_of("pins", "pin values are an object { \"pin name\": value, ... }");
            for (auto it = pins.begin(); it != pins.end(); ++it) {
                int pin = pin_of(it.key(), f.At("pins"));
                inst.SetInitial(pin, PinValue(info.pins[pin], it.value(), f.At("pins")));
            }
        }
        if (f.Has("signals")) {
            const json& signals = object_of("signals", "signals are an object { \"pin name\": { \"shape\": ... }, ... }");
            for (auto it = signals.begin(); it != signals.end(); ++it) {
                int pin = pin_of(it.key(), f.At("signals"));
                if (!info.pins[pin].IsAudio())
                    throw Error(f.At("signals") + ": \"" + it.key() + "\" is not an audio pin");
                inst.SetInitialStream(pin, SignalFrom(it.value(), rate, source, f.Path("signals." + it.key())));
            }
        }
        if (f.Has("events")) {
            if (!f["events"].is_array())
                throw Error(f.At("events") + ": events are a list [ { \"at\": seconds, \"pin\": ..., \"value\": ... } ]");
            int k = 0;
            for (const json& e : f["events"]) {
                const Fields ef(e, source, f.Path("events[" + std::to_string(k++) + "]"), "an event",
                                {"at", "clock", "pin", "value", "signal"});
                const std::string where = ef.Here();
                const int pin = pin_of(ef.String("pin", "an event needs a \"pin\" (its name)"), where);
                if (ef.Has("at") == ef.Has("clock"))
                    throw Error(where + ": an event needs \"clock\" (samples) or \"at\" (seconds), one of them");
                uint32_t clock = 0;
                if (ef.Has("clock")) {
                    clock = static_cast<uint32_t>(ef.Integer("clock", 0, 0, Limits::kMaxFrames,
                                                             "a sample clock from 0 to " +
                                                                 std::to_string(Limits::kMaxFrames)));
                } else {
                    const double seconds = ef.Number("at", 0, 0, max_at,
                                                     "a time from 0 to " + Shown(json(max_at)) +
                                                         " s (the sample clock is 32 bits)");
                    clock = static_cast<uint32_t>(std::llround(seconds * patch->sample_rate));
                }
                if (ef.Has("signal") == ef.Has("value"))
                    throw Error(where + ": an event needs a \"value\" or a \"signal\", one of them");
                if (ef.Has("signal")) {
                    if (!info.pins[pin].IsAudio())
                        throw Error(ef.At("signal") + ": \"" + info.pins[pin].name + "\" is not an audio pin");
                    inst.ScheduleStream(pin, clock, SignalFrom(ef["signal"], rate, source, ef.Path("signal")));
                } else {
                    inst.ScheduleValue(pin, clock, PinValue(info.pins[pin], ef["value"], ef.At("value")));
                }
            }
        }
        patch->nodes.push_back(std::move(node));
    }

    if (top.Has("wires")) {
        if (!top["wires"].is_array())
            throw Error(top.At("wires") + ": a list of { \"from\": \"instance.pin\", \"to\": \"instance.pin\" }");
        int k = 0;
        for (const json& w : top["wires"]) {
            const Fields wf(w, source, "wires[" + std::to_string(k++) + "]", "a wire", {"from", "to"});
            const std::string from = wf.String("from", "a wire needs \"from\": \"instance.pin\" (an output)");
            const std::string to = wf.String("to", "a wire needs \"to\": \"instance.pin\" (an input)");
            Wire wire;
            patch->ResolveWireEnd(from, false, wf.At("from"), &wire.from_node, &wire.from_pin);
            patch->ResolveWireEnd(to, true, wf.At("to"), &wire.to_node, &wire.to_pin);
            Instance& destination = *patch->nodes[wire.to_node].instance;
            try {
                destination.ConnectInput(wire.to_pin, patch->nodes[wire.from_node].instance.get(), wire.from_pin);
            } catch (const Error& e) {
                throw Error(wf.At("to") + ": " + to + ": " + e.what());
            }
            patch->wires.push_back(wire);
        }
    }
    patch->order = patch->RunOrder(source);

    if (top.Has("outputs")) {
        if (!top["outputs"].is_array() || top["outputs"].empty())
            throw Error(top.At("outputs") + ": a list of at least one \"instance.pin\" (leave it out for every output)");
        int k = 0;
        for (const json& o : top["outputs"]) {
            const std::string where = top.At("outputs[" + std::to_string(k++) + "]");
            if (!o.is_string())
                throw Error(where + ": an output is \"instance.pin\", not " + Shown(o));
            int node = -1, pin = -1;
            patch->ResolveEnd(o.get<std::string>(), where, &node, &pin);
            if (patch->nodes[node].library->info().pins[pin].IsInput())
                throw Error(where + ": \"" + o.get<std::string>() + "\" is an input; outputs name output pins");
            patch->outputs.push_back(OutputRef{node, pin});
        }
    } else {
        for (size_t i = 0; i < patch->nodes.size(); ++i)
            for (const PinInfo& p : patch->nodes[i].library->info().pins)
                if (!p.IsInput() && p.IsAudio())
                    patch->outputs.push_back(OutputRef{static_cast<int>(i), p.index});
    }
    return patch;
}

// "instance.pin": the instance and the pin it names, or an Error naming what is not there.
void Patch::ResolveEnd(const std::string& ref, const std::string& where, int* node, int* pin) const
{
    const size_t dot = ref.find('.');
    if (dot == std::string::npos)
        throw Error(where + ": \"" + ref + "\" is not \"instance.pin\"");
    const std::string name = ref.substr(0, dot);
    *node = -1;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].name == name)
            *node = static_cast<int>(i);
    if (*node < 0)
        throw Error(where + ": no instance named \"" + name + "\"" + DidYouMean(name, InstanceNames(nodes)) +
                    " (the instances: " + JoinNames(InstanceNames(nodes)) + ")");
    const ModuleInfo& info = nodes[*node].library->info();
    *pin = info.FindPin(ref.substr(dot + 1));
    if (*pin < 0)
        throw Error(where + ": " + info.name + " has no pin named \"" + ref.substr(dot + 1) + "\"" +
                    DidYouMean(ref.substr(dot + 1), PinNames(info)) + " (modhost describe lists them)");
}

// "instance.pin" at one end of a wire: an audio output for "from", an audio input for "to".
void Patch::ResolveWireEnd(const std::string& ref, bool input, const std::string& where, int* node, int* pin)
{
    ResolveEnd(ref, where, node, pin);
    const PinInfo& p = nodes[*node].library->info().pins[*pin];
    if (p.IsInput() != input)
        throw Error(where + ": \"" + ref + "\" is an " + (p.IsInput() ? "input" : "output") + "; a wire runs from an output to an input");
    if (!p.IsAudio())
        throw Error(where + ": \"" + ref + "\" is not an audio pin; wires carry audio");
}

// Sources before the instances they feed, otherwise file order; a cycle is named and refused.
std::vector<int> Patch::RunOrder(const std::string& source) const
{
    const int n = static_cast<int>(nodes.size());
    std::vector<int> waiting(n, 0);   // wires into each node from nodes not yet placed
    for (const Wire& w : wires)
        ++waiting[w.to_node];
    std::vector<int> order;
    std::vector<bool> placed(n, false);
    while (static_cast<int>(order.size()) < n) {
        int next = -1;
        for (int i = 0; i < n && next < 0; ++i)
            if (!placed[i] && waiting[i] == 0)
                next = i;
        if (next < 0)
            break;
        placed[next] = true;
        order.push_back(next);
        for (const Wire& w : wires)
            if (w.from_node == next)
                --waiting[w.to_node];
    }
    if (static_cast<int>(order.size()) == n)
        return order;
    // Every node left has a wire from another node left: walk those wires backwards until a node
    // repeats; the walk between the repeats is a cycle.
    int at = 0;
    while (placed[at])
        ++at;
    std::vector<int> walk;
    std::vector<int> seen(n, -1);
    while (seen[at] < 0) {
        seen[at] = static_cast<int>(walk.size());
        walk.push_back(at);
        for (const Wire& w : wires)
            if (w.to_node == at && !placed[w.from_node]) {
                at = w.from_node;
                break;
            }
    }
    std::string cycle = nodes[at].name;
    for (int k = static_cast<int>(walk.size()) - 1; k >= seen[at]; --k)
        cycle += " -> " + nodes[walk[k]].name;
    throw Error(Where(source, "wires") + ": the wires form a cycle (" + cycle +
                "); every source must run before the instances it feeds");
}

Patch::Node& Patch::Find(const std::string& name)
{
    for (Node& n : nodes)
        if (n.name == name)
            return n;
    throw Error("no instance named \"" + name + "\"");
}

void Patch::Open()
{
    for (Node& n : nodes)
        n.instance->Open();
    if (order.size() != nodes.size())
        order = RunOrder("patch");
}

void Patch::Process(int count)
{
    for (int i : order)
        nodes[i].instance->Process(count);
}

void Patch::Render(const std::function<void(unsigned done, unsigned total)>& progress, const Sink& sink)
{
    for (Node& n : nodes)
        n.instance->SetLogHostCalls(!sink);
    Open();
    const int step = CallFrames();
    unsigned left = frames;
    unsigned sent = 0;   // samples handed to the sink
    std::vector<const float*> block(outputs.size());
    auto flush = [&](unsigned done) {
        for (size_t k = 0; k < outputs.size(); ++k) {
            const Instance& inst = *nodes[outputs[k].node].instance;
            block[k] = inst.Output(outputs[k].pin).data() + (sent - inst.recorded_start());
        }
        sink(block, done - sent);
        sent = done;
        for (Node& n : nodes)
            n.instance->ForgetHistory(true);
    };
    while (left > 0) {
        int count = static_cast<int>(std::min<unsigned>(left, static_cast<unsigned>(step)));
        Process(count);
        left -= static_cast<unsigned>(count);
        if (sink && (frames - left - sent >= kSinkBlock || left == 0))
            flush(frames - left);
        if (progress)
            progress(frames - left, frames);
    }
}

std::vector<Channel> Patch::Channels() const
{
    std::vector<Channel> channels;
    for (const OutputRef& o : outputs) {
        const Node& n = nodes[o.node];
        channels.push_back(Channel{n.name + "." + n.library->info().pins[o.pin].name, n.instance->Output(o.pin)});
    }
    return channels;
}

std::vector<std::string> Patch::OutputNames() const
{
    std::vector<std::string> names;
    for (const OutputRef& o : outputs)
        names.push_back(nodes[o.node].name + "." + nodes[o.node].library->info().pins[o.pin].name);
    return names;
}

const std::vector<float>& Patch::OutputSamples(size_t k) const
{
    return nodes[outputs.at(k).node].instance->Output(outputs.at(k).pin);
}

std::string Patch::LogJson() const
{
    json log = json::object();
    for (const Node& n : nodes) {
        json statuses = json::array();
        for (const StatusMessage& s : n.instance->statuses())
            statuses.push_back({{"pin", s.pin},
                                {"pin_name", s.pin >= 0 && s.pin < static_cast<int>(n.library->info().pins.size())
                                                 ? nlohmann::json(n.library->info().pins[s.pin].name)
                                                 : nlohmann::json(nullptr)},
                                {"status", std::string(StatusName(s.status)) == "?" ? nlohmann::json(s.status)
                                                                                    : nlohmann::json(StatusName(s.status))},
                                {"clock", s.clock}});
        json sleeps = json::array();
        for (const SleepRequest& s : n.instance->sleeps())
            sleeps.push_back({{"call_start", s.call_start}, {"call_frames", s.call_frames}});
        log[n.name] = {{"statuses", statuses}, {"sleeps", sleeps}, {"process_calls", n.instance->process_calls()}};
    }
    return log.dump(1) + "\n";
}

}  // namespace modhost
