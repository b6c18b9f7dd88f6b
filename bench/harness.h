// The benchmark harness: test signals, a host that drives one plug-in instance through its binary
// interface, and the table of rows (plug-in cases, peers and floors) that main.cpp registers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/modhost.h"

namespace bench {

const float kSampleRate = 44100.0f;
// Every streamed signal repeats with this period; 1024 and 64 divide it, so each block of a run
// reads a window of the same arrays, the way a host hands a module its buffers.
const int kPeriod = 16384;

using Wave = std::vector<float>;   // kPeriod samples

Wave Constant(float value);
Wave GatePattern(int cycle, int high, int start = 0);          // 1.0 for `high` samples of every cycle
Wave SineBetween(float low, float high, int cycle);            // a slow modulation between two values
Wave TriangleBetween(float low, float high, int cycle);        // a sweep up and down
Wave WhiteNoise(float amplitude, uint32_t seed);                // uniform in [-amplitude, amplitude)
Wave Square(float amplitude, int cycle);                        // +a for half a cycle, -a for the other

// Seconds as the envelope's time pins read them (0.1 = 1 s) for a length in samples at 44.1 kHz.
float SamplesToTimeValue(double samples);

// One input of a plug-in case: a held value (one initial event), a streamed signal (StatusStreaming
// at the start), or a held value that changes by StatusChanged events wherever the wave changes.
struct Input {
    enum Mode { Held, Streamed, Stepped };
    std::string pin;
    Mode mode = Held;
    double value = 0.0;   // Held: audio sample value or enum entry value
    Wave wave;            // Streamed, Stepped
};
Input Value(const std::string& pin, double value);
Input Stream(const std::string& pin, Wave wave);
Input Steps(const std::string& pin, Wave wave);

// What main.cpp times: one call per block.
class Runner {
public:
    virtual ~Runner() = default;
    virtual void Block() = 0;
    virtual long HostSleeps() const { return 0; }   // sleep requests the host received (and ignored)
    // Tail rows only: LeadIn() brings the instance into active processing (not timed), Tail() runs
    // the timed stretch after it and returns its length in samples.
    virtual void LeadIn() {}
    virtual long Tail() { return 0; }
};

struct Row {
    std::string group;      // plug-in name, or "floor", "naive", "faust"
    std::string function;   // the process function a plug-in case exercises, or the peer's name
    std::string variant;    // what drives it
    int outputs = 1;        // output samples written per sample
    bool tail = false;      // one iteration is Tail() after an untimed LeadIn(), not one Block()
    std::function<std::unique_ptr<Runner>(int block)> make;   // empty when the row is unavailable
    std::string missing;    // why it is unavailable

    std::string Name() const { return group + "/" + function + "/" + variant; }
};

// A plug-in case: loads the plug-in from the plug-in folder when it is built, otherwise the row is
// kept with `missing` set and skipped.
struct PluginCase {
    std::string plugin;
    std::string function;
    std::string variant;
    std::vector<Input> inputs;                  // pins not named here take their default text
    std::vector<std::string> unconnected;       // outputs the host reports as not connected
};

// A tail case: the inputs of `active` for a lead-in of kLeadIn to kLeadIn + kPeriod samples (it ends
// at period position kTailStart), then the inputs named in `tail` switch to their tail signals for
// `seconds`. Only that stretch is timed. A streamed input stays streamed (its buffer switches, no
// status event), so the module keeps processing every sample; a held input gets a StatusChanged
// event at the switch and its active value back at the next lead-in. Variants "active" (an empty
// `tail`: the active inputs go on), "tail_zero" and "tail_1e-30" sit next to each other.
const int kLeadIn = kPeriod;
const int kTailStart = 1024;
struct TailCase {
    PluginCase active;
    std::vector<Input> tail;
    double seconds = 10.0;
};

void SetPluginDir(const std::string& dir);
// The options of the benchmark binaries beside Google Benchmark's: --plugins DIR (SetPluginDir),
// --instructions and --filter REGEX; `rest` keeps every other argument, argv[0] first.
struct Options {
    bool instructions = false;
    std::string filter;
    std::vector<char*> rest;
};
Options ReadOptions(int argc, char** argv);
// The built plug-in NAME from the plug-in folder, loaded once; null with `why` set if it cannot be.
std::shared_ptr<modhost::Library> LoadPlugin(const std::string& name, std::string* why);
Row MakePluginRow(const PluginCase& c);
Row MakeTailRow(const TailCase& c);

std::vector<Row> PluginRows();   // cases.cpp
std::vector<Row> PeerRows();     // peers.cpp

}  // namespace bench
