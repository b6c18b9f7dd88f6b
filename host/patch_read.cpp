// Reading a patch file: its top level (rate, sizes, length), then the instances, wires and outputs.
#include <cmath>
#include <fstream>
#include <sstream>

#include "host/limits.h"
#include "host/patch_read.h"

namespace modhost {

using nlohmann::json;

namespace {

// sample_rate, block_size, call_size and the length (frames or seconds), each within its limits.
void ReadTiming(const Fields& top, Patch* patch)
{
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
        return;
    }
    if (top.Has("seconds") && !top["seconds"].is_number())
        throw Error(top.At("seconds") + ": " + Shown(top["seconds"]) + " is not a number of seconds");
    const double seconds = top.Has("seconds") ? number("seconds") : 1.0;
    const double frames = std::round(seconds * patch->sample_rate);
    const std::string error = Limits::FramesError(frames, patch->sample_rate);
    if (!error.empty() || !(seconds > 0))
        throw Error(top.At("seconds") + ": " + Shown(top["seconds"]) + " s at " + std::to_string(patch->sample_rate) +
                    " Hz " + (seconds > 0 ? "is " + Shown(json(frames)) + " samples, which " : "") +
                    (error.empty() ? Limits::FramesError(0, patch->sample_rate) : error));
    patch->frames = static_cast<uint32_t>(frames);
}

}  // namespace

std::unique_ptr<Patch> Patch::FromFile(const std::string& path, const std::string& plugin_dir)
{
    std::ifstream in(path);
    if (!in)
        throw Error(path + ": cannot read the file");
    std::stringstream text;
    text << in.rdbuf();
    return FromJsonText(text.str(), path, plugin_dir);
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
    ReadTiming(top, patch.get());
    if (!top.Has("instances") || !top["instances"].is_array() || top["instances"].empty())
        throw Error(top.At("instances") + ": a patch needs a list of at least one instance");
    int k = 0;
    for (const json& spec : top["instances"])
        patch->nodes.push_back(ReadInstance(spec, k++, *patch, source, plugin_dir));
    ReadWires(top, patch.get());
    ReadOutputs(top, patch.get());
    return patch;
}

}  // namespace modhost
