// Reading and rendering patch files.
#include "host/patch.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace modhost {

using nlohmann::json;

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
    throw Error("unknown signal shape \"" + shape + "\" (sine, square, pulse, gate, saw, triangle, noise, impulse)");
}

static std::string Where(const std::string& source, const std::string& field)
{
    return source + ": " + field;
}

// A pin value from the file: volts for audio pins, an entry label or value for enumerations.
static double PinValue(const PinInfo& pin, const json& v, const std::string& where)
{
    if (pin.datatype == TypeAudio) {
        if (!v.is_number())
            throw Error(where + ": \"" + pin.name + "\" takes a number of volts, not " + v.dump());
        return v.get<double>() / 10.0;
    }
    const auto entries = pin.EnumEntries();
    if (v.is_string()) {
        const std::string label = v.get<std::string>();
        for (const auto& e : entries)
            if (e.first == label)
                return e.second;
        std::string list;
        for (const auto& e : entries)
            list += (list.empty() ? "" : ", ") + e.first;
        throw Error(where + ": \"" + pin.name + "\" has no entry \"" + label + "\" (" + list + ")");
    }
    if (v.is_number_integer())
        return static_cast<double>(v.get<long long>());
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    throw Error(where + ": \"" + pin.name + "\" takes an entry label or an integer, not " + v.dump());
}

static Signal SignalFrom(const json& s, float rate, const std::string& where)
{
    if (!s.is_object() || !s.contains("shape"))
        throw Error(where + ": a signal is an object with a \"shape\"");
    try {
        return MakeSignal(s.at("shape").get<std::string>(), s.value("freq", 1.0), s.value("amp", 5.0),
                          s.value("offset", 0.0), s.value("duty", 0.5), s.value("seed", 1u), rate);
    } catch (const Error& e) {
        throw Error(where + ": " + e.what());
    } catch (const json::exception& e) {
        throw Error(where + ": " + e.what());
    }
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

static std::string ResolvePlugin(const std::string& name, const std::string& plugin_dir)
{
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find('.') != std::string::npos)
        return name;
    return Library::PluginFile(plugin_dir, name);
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
    if (!doc.is_object())
        throw Error(source + ": a patch is a JSON object");
    std::unique_ptr<Patch> patch(new Patch());
    try {
        patch->sample_rate = doc.value("sample_rate", 44100);
        patch->block_size = doc.value("block_size", 1024);
        patch->call_size = doc.value("call_size", 0);
        if (doc.contains("frames"))
            patch->frames = doc.at("frames").get<unsigned>();
        else
            patch->frames = static_cast<unsigned>(std::llround(doc.value("seconds", 1.0) * patch->sample_rate));
    } catch (const json::exception& e) {
        throw Error(source + ": " + e.what());
    }
    if (patch->sample_rate <= 0)
        throw Error(Where(source, "sample_rate") + " must be positive");
    if (patch->block_size < 1)
        throw Error(Where(source, "block_size") + " must be at least 1");
    if (patch->call_size < 0 || patch->call_size > patch->block_size)
        throw Error(Where(source, "call_size") + " must be 0 (whole blocks) or 1 to block_size");
    if (!doc.contains("instances") || !doc["instances"].is_array() || doc["instances"].empty())
        throw Error(Where(source, "instances") + ": a patch needs at least one instance");

    const float rate = static_cast<float>(patch->sample_rate);
    int n = 0;
    for (const json& spec : doc["instances"]) {
        const std::string at = Where(source, "instances[" + std::to_string(n++) + "]");
        if (!spec.is_object() || !spec.contains("plugin") || !spec["plugin"].is_string())
            throw Error(at + ": an instance needs a \"plugin\"");
        Node node;
        node.name = spec.value("name", spec["plugin"].get<std::string>());
        for (const Node& other : patch->nodes)
            if (other.name == node.name)
                throw Error(at + ": two instances are named \"" + node.name + "\"");
        const std::string plugin = spec["plugin"].get<std::string>();
        node.library = Library::Linked(plugin);
        const std::vector<std::string> linked = Library::LinkedNames();
        if (!node.library && !linked.empty()) {   // a static build has its plug-ins and no others
            std::string list;
            for (const std::string& name : linked)
                list += (list.empty() ? "" : ", ") + name;
            throw Error(at + ".plugin: no plug-in named \"" + plugin + "\" in this build (" + list + ")");
        }
        if (!node.library)
            node.library = Library::Load(ResolvePlugin(plugin, plugin_dir));
        node.instance.reset(new Instance(node.library));
        Instance& inst = *node.instance;
        inst.SetSampleRate(rate);
        inst.SetBlockSize(patch->block_size);
        const ModuleInfo& info = node.library->info();
        auto pin_of = [&](const std::string& name, const std::string& where) {
            int pin = info.FindPin(name);
            if (pin < 0)
                throw Error(where + ": " + info.name + " has no pin named \"" + name + "\"");
            if (!info.pins[pin].IsInput())
                throw Error(where + ": \"" + name + "\" is an output");
            return pin;
        };
        if (spec.contains("pins")) {
            for (auto it = spec["pins"].begin(); it != spec["pins"].end(); ++it) {
                int pin = pin_of(it.key(), at + ".pins");
                inst.SetInitial(pin, PinValue(info.pins[pin], it.value(), at + ".pins"));
            }
        }
        if (spec.contains("signals")) {
            for (auto it = spec["signals"].begin(); it != spec["signals"].end(); ++it) {
                int pin = pin_of(it.key(), at + ".signals");
                if (!info.pins[pin].IsAudio())
                    throw Error(at + ".signals: \"" + it.key() + "\" is not an audio pin");
                inst.SetInitialStream(pin, SignalFrom(it.value(), rate, at + ".signals." + it.key()));
            }
        }
        if (spec.contains("events")) {
            int k = 0;
            for (const json& e : spec["events"]) {
                const std::string where = at + ".events[" + std::to_string(k++) + "]";
                if (!e.is_object() || !e.contains("pin") || !e["pin"].is_string())
                    throw Error(where + ": an event needs a \"pin\"");
                int pin = pin_of(e["pin"].get<std::string>(), where);
                uint32_t clock = 0;
                if (e.contains("clock") && e["clock"].is_number_unsigned())
                    clock = e["clock"].get<uint32_t>();
                else if (e.contains("at") && e["at"].is_number() && e["at"].get<double>() >= 0)
                    clock = static_cast<uint32_t>(std::llround(e["at"].get<double>() * patch->sample_rate));
                else
                    throw Error(where + ": an event needs \"clock\" (samples) or \"at\" (seconds, not negative)");
                if (e.contains("signal")) {
                    inst.ScheduleStream(pin, clock, SignalFrom(e["signal"], rate, where + ".signal"));
                } else if (e.contains("value")) {
                    inst.ScheduleValue(pin, clock, PinValue(info.pins[pin], e["value"], where));
                } else {
                    throw Error(where + ": an event needs a \"value\" or a \"signal\"");
                }
            }
        }
        patch->nodes.push_back(std::move(node));
    }

    if (doc.contains("wires")) {
        if (!doc["wires"].is_array())
            throw Error(Where(source, "wires") + ": a list of { \"from\": \"instance.pin\", \"to\": \"instance.pin\" }");
        int k = 0;
        for (const json& w : doc["wires"]) {
            const std::string at = Where(source, "wires[" + std::to_string(k++) + "]");
            if (!w.is_object() || !w.contains("from") || !w["from"].is_string() || !w.contains("to") ||
                !w["to"].is_string())
                throw Error(at + ": a wire is { \"from\": \"instance.pin\", \"to\": \"instance.pin\" }");
            Wire wire;
            patch->ResolveWireEnd(w["from"].get<std::string>(), false, at + ".from", &wire.from_node, &wire.from_pin);
            patch->ResolveWireEnd(w["to"].get<std::string>(), true, at + ".to", &wire.to_node, &wire.to_pin);
            Instance& destination = *patch->nodes[wire.to_node].instance;
            try {
                destination.ConnectInput(wire.to_pin, patch->nodes[wire.from_node].instance.get(), wire.from_pin);
            } catch (const Error& e) {
                throw Error(at + ".to: " + w["to"].get<std::string>() + ": " + e.what());
            }
            patch->wires.push_back(wire);
        }
    }
    patch->order = patch->RunOrder(source);

    if (doc.contains("outputs")) {
        for (const json& o : doc["outputs"]) {
            if (!o.is_string())
                throw Error(Where(source, "outputs") + ": each output is \"instance.pin\"");
            const std::string ref = o.get<std::string>();
            size_t dot = ref.find('.');
            if (dot == std::string::npos)
                throw Error(Where(source, "outputs") + ": \"" + ref + "\" is not \"instance.pin\"");
            Node& node = patch->Find(ref.substr(0, dot));
            int pin = node.library->info().FindPin(ref.substr(dot + 1));
            if (pin < 0 || node.library->info().pins[pin].IsInput())
                throw Error(Where(source, "outputs") + ": \"" + ref + "\" is not an output pin");
            patch->outputs.push_back(OutputRef{static_cast<int>(&node - patch->nodes.data()), pin});
        }
    } else {
        for (size_t i = 0; i < patch->nodes.size(); ++i)
            for (const PinInfo& p : patch->nodes[i].library->info().pins)
                if (!p.IsInput() && p.IsAudio())
                    patch->outputs.push_back(OutputRef{static_cast<int>(i), p.index});
    }
    return patch;
}

// "instance.pin" at one end of a wire: an audio output for "from", an audio input for "to".
void Patch::ResolveWireEnd(const std::string& ref, bool input, const std::string& where, int* node, int* pin)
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
        throw Error(where + ": no instance named \"" + name + "\"");
    const ModuleInfo& info = nodes[*node].library->info();
    *pin = info.FindPin(ref.substr(dot + 1));
    if (*pin < 0)
        throw Error(where + ": " + info.name + " has no pin named \"" + ref.substr(dot + 1) + "\"");
    const PinInfo& p = info.pins[*pin];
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

void Patch::Render(const std::function<void(unsigned done, unsigned total)>& progress)
{
    Open();
    const int step = CallFrames();
    unsigned left = frames;
    while (left > 0) {
        int count = static_cast<int>(std::min<unsigned>(left, static_cast<unsigned>(step)));
        Process(count);
        left -= static_cast<unsigned>(count);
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

std::string Patch::LogJson() const
{
    json log = json::object();
    for (const Node& n : nodes) {
        json statuses = json::array();
        for (const StatusMessage& s : n.instance->statuses())
            statuses.push_back({{"pin", s.pin}, {"status", s.status}, {"clock", s.clock}});
        json sleeps = json::array();
        for (const SleepRequest& s : n.instance->sleeps())
            sleeps.push_back({{"call_start", s.call_start}, {"call_frames", s.call_frames}});
        log[n.name] = {{"statuses", statuses}, {"sleeps", sleeps}, {"process_calls", n.instance->process_calls()}};
    }
    return log.dump(1) + "\n";
}

}  // namespace modhost
