// A patch: instances of any plug-ins, wires between their pins, pin values, scheduled changes and test
// signals, rendered block by block with sample-accurate events. Read from a small JSON file:
//
//   { "$schema": "../../docs/patch.schema.json",                       optional; editors check the file
//     "sample_rate": 44100, "block_size": 1024, "seconds": 1.0,          (or "frames": 44100)
//     "call_size": 0,                                                    samples per call; 0: whole blocks
//     "instances": [ { "name": "rbj", "plugin": "rbj_coeff",
//                      "pins":   { "Cutoff": 5.0, "Filter Type": "Highpass" },   volts / entry
//                      "signals": { "Q": { "shape": "sine", "freq": 2, "amp": 5, "offset": 5 } },
//                      "events": [ { "at": 0.5, "pin": "Cutoff", "value": 7.5 },  seconds
//                                  { "clock": 30000, "pin": "Filter Type", "value": 2 } ] },
//                    { "name": "mf", "plugin": "multi_filter", "pins": { "Filter Type": "Custom" } } ],
//     "wires": [ { "from": "rbj.a0", "to": "mf.a0" } ],                  output pin -> input pin
//     "outputs": [ "rbj.a0", "rbj.b1" ] }                                default: every output
//
// A wire runs from an audio output to an audio input. The wired input takes the source's samples,
// clock for clock, and every status the source sends for that output arrives at the input as a pin
// event at its clock, as a host forwards it: the input streams while its source streams. A wired input
// takes no "pins" value, "signals" or "events" of its own, and has one wire at most; an output may feed
// any number of inputs. Each block the instances run in an order in which every source runs before
// the instances it feeds (file order among the rest); wires that form a cycle are refused.
//
// The instances run in lockstep (Instance::Lockstep): a wired input reads its source's buffer, and an
// instance asleep with nothing due for it rests, left out of the calls until a status on a wire, a
// change or an event is due for it. What every instance, module and output sees is the same as if
// each had been called every time.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/limits.h"
#include "host/modhost.h"
#include "host/signals.h"
#include "host/wav.h"

namespace modhost {

class Patch {
public:
    struct Node {
        std::string name;
        std::shared_ptr<Library> library;
        std::unique_ptr<Instance> instance;
    };
    struct OutputRef {
        int node;
        int pin;
    };
    struct Wire {
        int from_node, from_pin;
        int to_node, to_pin;
    };

    // The reader (patch_read.cpp and its parts) makes a patch from a file; the engine (patch.cpp) runs it.
    // plugin_dir resolves plug-in names ("rbj_coeff" → DIR/rbj_coeff.so or .dll); a name with a
    // slash or an extension is taken as a path. Errors name the file and the field at fault.
    // `overrides` (the command line's --rate, --block, --call, --frames) take the place of the patch's keys.
    static std::unique_ptr<Patch> FromFile(const std::string& path, const std::string& plugin_dir,
                                           const Overrides& overrides = {});
    static std::unique_ptr<Patch> FromJsonText(const std::string& text, const std::string& source,
                                               const std::string& plugin_dir, const Overrides& overrides = {});

    // Renders every frame; `progress`, when set, is called after each call with the samples done so far.
    // Render is Open, then Process calls of CallFrames() samples (the last one shorter).
    // With a `sink`, the outputs go to it in blocks of up to kSinkBlock samples as they are made (the
    // samples of every output, in the order of `outputs`), and the instances forget them: a render of
    // any length runs in constant memory, and Channels and OutputSamples hold only the last samples.
    Patch() = default;
    ~Patch();   // the instances leave the lockstep before any of them closes
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    void Open();
    void Process(int count);   // one process call of every instance, sources first (resting ones skip it)
    // Instance::ForgetHistory for every instance that ran since the last time (the others have
    // nothing to forget).
    void ForgetHistory(bool keep_logs = false);
    int CallFrames() const { return call_size > 0 ? call_size : block_size; }
    using Sink = std::function<void(const std::vector<const float*>& outputs, size_t frames)>;
    static constexpr unsigned kSinkBlock = 65536;
    void Render(const std::function<void(unsigned done, unsigned total)>& progress = nullptr,
                const Sink& sink = nullptr);
    std::vector<Channel> Channels() const;
    std::vector<std::string> OutputNames() const;             // "instance.pin" of every output, in order
    const std::vector<float>& OutputSamples(size_t k) const;  // every sample of output k so far
    std::string LogJson() const;   // every instance's status messages and sleep requests

    Node& Find(const std::string& name);
    // The nodes in an order in which every wire's source comes before its destination; throws Error
    // naming a cycle. `source` names the patch in the message.
    std::vector<int> RunOrder(const std::string& source) const;

    int sample_rate = 44100;
    int block_size = 1024;
    int call_size = 0;   // 0: whole blocks
    unsigned frames = 0;
    std::vector<Node> nodes;
    std::vector<OutputRef> outputs;
    std::vector<Wire> wires;
    std::vector<int> order;   // the nodes in the order they run each block: sources first
    // Pin values outside their pins' ranges, one line per pin ("file: field: ..."): rendered as they are.
    std::vector<std::string> warnings;

    // "instance.pin": the instance and the pin it names, or an Error at `where` naming what is not there.
    void ResolveEnd(const std::string& ref, const std::string& where, int* node, int* pin) const;
    // ... at one end of a wire: an audio output for "from" (input false), an audio input for "to".
    void ResolveWireEnd(const std::string& ref, bool input, const std::string& where, int* node, int* pin) const;

private:
    void WakeDue(uint32_t end);

    Instance::Lockstep lockstep_;
    std::vector<Instance*> run_;     // the instances in run order
    std::vector<Instance::VisitWord> visit_;    // a bit per position in `order`: the instances the next call runs
    std::vector<Instance::VisitWord> forget_;   // ... the instances that ran since ForgetHistory
    uint32_t wake_clock_ = std::numeric_limits<uint32_t>::max();   // the first next_due() of a resting one
};

}  // namespace modhost
