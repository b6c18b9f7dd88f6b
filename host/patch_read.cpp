// Reading a patch file: its top level (rate, sizes, length), then the instances, wires and outputs.
#include <cmath>
#include <functional>

#include "host/limits.h"
#include "host/patch_read.h"
#include "host/wav.h"

namespace modhost {

using nlohmann::json;

namespace {

// An option of the command line as a number, or a UsageError naming it.
bool Given(const std::string& text, const char* option, double* value)
{
    // Empty text stands for an option that was not given: *value stays untouched and the caller
    // falls back to the patch.
    if (text.empty())
        return false;
    if (!ReadFiniteNumber(text, value))
        throw UsageError(std::string(option) + " " + text + " is not a number");
    return true;
}

// sample_rate, block_size, call_size and the length (frames or seconds), each within its limits; an
// option given on the command line takes the place of the patch's key.
void ReadTiming(const Fields& top, const Overrides& options, Patch* patch)
{
    // A key that is absent or not a number reads as NAN. A wrong type is thus refused by the same
    // limit check as a bad number, which holds only while the checks in Limits report NAN as an
    // error.
    auto number = [&](const char* key) { return top.Has(key) && top[key].is_number() ? top[key].get<double>() : NAN; };
    // The value of one setting: the option's, else the patch's key, else the default.
    auto setting = [&](const char* key, const std::string& text, const char* option, double fallback,
                       const std::function<std::string(double)>& error) -> double {
        // The option is tried first, and when it is given the patch's key is not even looked at,
        // so a bad key in the file goes unreported then. A bad option is a UsageError, a bad key
        // an Error at its place in the file.
        double v = 0.0;
        if (Given(text, option, &v)) {
            if (!error(v).empty())
                throw UsageError(std::string(option) + " " + text + " " + error(v));
            return v;
        }
        // The fallback is returned without a check, so it has to be within the limits already.
        if (!top.Has(key))
            return fallback;
        if (!error(number(key)).empty())
            throw Error(top.At(key) + ": " + Shown(top[key]) + " " + error(number(key)));
        return number(key);
    };
    // The fallback is the value the new Patch already holds. The cast to int comes after the limit
    // check, so it sees only values that passed.
    patch->sample_rate = static_cast<int>(setting("sample_rate", options.rate, "--rate", patch->sample_rate,
                                                  [](double v) { return Limits::RateError(v); }));
    patch->block_size = static_cast<int>(setting("block_size", options.block, "--block", patch->block_size,
                                                 [](double v) { return Limits::BlockError(v); }));
    // The limit of the call size depends on the block size, so block_size must be settled before
    // call_size is judged.
    const int block = patch->block_size;
    // With --block given but not --call, the file's call_size may no longer suit the new block.
    // Caught here, the message names the option that was typed; the setting call below would put
    // the blame on the file.
    if (options.call.empty() && !options.block.empty() && top.Has("call_size") &&
        !Limits::CallError(number("call_size"), block).empty())
        throw UsageError("--block " + options.block + ": the patch's call_size " + Shown(top["call_size"]) + " " +
                         Limits::CallError(number("call_size"), block) + "; give --call too");
    patch->call_size = static_cast<int>(setting("call_size", options.call, "--call", patch->call_size,
                                                [block](double v) { return Limits::CallError(v, block); }));
    const double rate = patch->sample_rate;
    double frames = 0.0;
    // --frames wins over both length keys and returns before they are read, so even a patch that
    // gives both is accepted with it.
    if (Given(options.frames, "--frames", &frames)) {
        if (!Limits::FramesError(frames, rate).empty())
            throw UsageError("--frames " + options.frames + " " + Limits::FramesError(frames, rate));
        patch->frames = static_cast<uint32_t>(frames);
        return;
    }
    if (top.Has("frames") && top.Has("seconds"))
        throw Error(top.At("seconds") + ": give \"frames\" (samples) or \"seconds\", not both");
    if (top.Has("frames")) {
        // The option text is empty because --frames was dealt with above. The key is known to
        // exist, so the 0.0 fallback is not reached.
        patch->frames = static_cast<uint32_t>(setting("frames", "", "--frames", 0.0,
                                                      [rate](double v) { return Limits::FramesError(v, rate); }));
        return;
    }
    if (top.Has("seconds") && !top["seconds"].is_number())
        throw Error(top.At("seconds") + ": " + Shown(top["seconds"]) + " is not a number of seconds");
    // With neither key the length is one second, which at 44100 Hz is 44100 frames.
    const double seconds = top.Has("seconds") ? number("seconds") : 1.0;
    frames = std::round(seconds * rate);
    const std::string error = Limits::FramesError(frames, rate);
    // The test on seconds catches what rounding hides: -0.00001 s at 44100 Hz is -0.441 samples,
    // which rounds to zero. If the limit check itself had no complaint, the message borrows the
    // one for 0 frames. Writing !(seconds > 0) refuses zero as well as negative lengths.
    if (!error.empty() || !(seconds > 0))
        throw Error(top.At("seconds") + ": " + Shown(top["seconds"]) + " s at " + std::to_string(patch->sample_rate) +
                    " Hz " + (seconds > 0 ? "is " + Shown(json(frames)) + " samples, which " : "") +
                    (error.empty() ? Limits::FramesError(0, rate) : error));
    patch->frames = static_cast<uint32_t>(frames);
}

}  // namespace

std::unique_ptr<Patch> Patch::FromFile(const std::string& path, const std::string& plugin_dir,
                                       const Overrides& overrides)
{
    // The path doubles as the source name, so errors in the text name the file.
    return FromJsonText(ReadTextFile(path), path, plugin_dir, overrides);
}

// The steps build on each other: ReadInstance takes the rate, the sizes and the earlier instances
// from the patch, wires need every node in place, and outputs index the same nodes. An Error from
// any step frees the half-read patch through its unique_ptr.
std::unique_ptr<Patch> Patch::FromJsonText(const std::string& text, const std::string& source,
                                           const std::string& plugin_dir, const Overrides& overrides)
{
    const json doc = ParseJson(text, source);
    std::unique_ptr<Patch> patch(new Patch());
    const Fields top(doc, source, "", "a patch",
                     {"$schema", "description", "sample_rate", "block_size", "call_size", "seconds", "frames",
                      "instances", "wires", "outputs"});
    // These two are only checked to be text; their values are not kept.
    for (const char* key : {"$schema", "description"})
        if (top.Has(key))
            top.String(key, std::string(key) + " is text");
    ReadTiming(top, overrides, patch.get());
    if (!top.Has("instances") || !top["instances"].is_array() || top["instances"].empty())
        throw Error(top.At("instances") + ": a patch needs a list of at least one instance");
    int k = 0;
    // The patch is passed while it grows, so instance k sees exactly the nodes 0 to k-1.
    for (const json& spec : top["instances"])
        patch->nodes.push_back(ReadInstance(spec, k++, *patch, source, plugin_dir, &patch->warnings));
    ReadWires(top, patch.get());
    ReadOutputs(top, patch.get());
    return patch;
}

}  // namespace modhost
