// What the mod_oscillator tests share: an instance with pin values by name, and measurements.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/plugin_test.h"

namespace osc_test {

enum Wave {
    Off = 0, Sine, Sinic, Tri, Peak, Dip, Hump, Saw, RipSaw1, RipSaw2, Ramp, RipRamp1, RipRamp2, SharkR, SharkL,
    Pulse, Rnd, Rnd2, PureSine
};

// An instance with initial values by pin name (audio in samples, 1.0 = 10 V; enums by entry value),
// opened and ready to run.
inline std::unique_ptr<modhost::Instance> Osc(const std::map<std::string, double>& initial, float rate = 44100.0f,
                                              int block = 1024,
                                              const std::map<std::string, modhost::Signal>& streams = {})
{
    auto inst = test::MakeInstance("mod_oscillator", rate, block);
    for (const auto& v : initial)
        inst->SetInitial(inst->Pin(v.first), v.second);
    for (const auto& s : streams)
        inst->SetInitialStream(inst->Pin(s.first), s.second);
    inst->Open();
    return inst;
}

inline const std::vector<float>& Out(const modhost::Instance& inst)
{
    return inst.Output(inst.Pin("Mod.Out"));
}

// The frequency from the rising zero crossings (out[i-1] < 0 <= out[i], placed by linear
// interpolation) over the whole output; 0 with fewer than two crossings.
inline double MeasureFrequency(const std::vector<float>& out, double rate)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = 1; i < out.size(); ++i) {
        if (out[i - 1] < 0.0f && out[i] >= 0.0f) {
            const double t = (i - 1) + out[i - 1] / (static_cast<double>(out[i - 1]) - out[i]);
            if (count == 0)
                first = t;
            last = t;
            ++count;
        }
    }
    return count < 2 ? 0.0 : (count - 1) * rate / (last - first);
}

}  // namespace osc_test
