// Test signals, and reading a signal's description from a patch.
#include "host/signals.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "host/did_you_mean.h"
#include "host/patch_read.h"

namespace modhost {

using nlohmann::json;

// SignalFrom reads a patch's JSON into checked numbers, and MakeSignal turns those into a function
// from sample clock to sample value. This list feeds the error texts and SignalFrom's name check,
// while MakeSignal picks the shape by its own chain of ifs, so a new shape must go into both.
const std::vector<std::string>& SignalShapes()
{
    static const std::vector<std::string> shapes{"sine", "square", "pulse", "gate", "saw", "triangle", "noise", "impulse"};
    return shapes;
}

// Each returned function holds copies of its numbers and no running state, so sample t comes out
// the same whatever was asked for before it.
Signal MakeSignal(const std::string& shape, double freq, double amp_volts, double offset_volts, double duty,
                  unsigned seed, float sample_rate)
{
    const double amp = amp_volts / 10.0;
    const double offset = offset_volts / 10.0;
    const double step = freq / sample_rate;   // cycles per sample
    const double two_pi = 6.283185307179586;
    if (shape == "sine")
        return [=](uint32_t t) { return static_cast<float>(offset + amp * std::sin(two_pi * std::fmod(step * t, 1.0))); };
    // With amp 5 V, offset 0 and duty 0.25, the first quarter of each cycle is 0.5 and the rest
    // -0.5. Both names follow the duty.
    if (shape == "square" || shape == "pulse")
        return [=](uint32_t t) { return static_cast<float>(offset + (std::fmod(step * t, 1.0) < duty ? amp : -amp)); };
    if (shape == "gate")   // 0 or amp: a gate pattern
        return [=](uint32_t t) { return static_cast<float>(offset + (std::fmod(step * t, 1.0) < duty ? amp : 0.0)); };
    if (shape == "saw")
        return [=](uint32_t t) { return static_cast<float>(offset + amp * (2.0 * std::fmod(step * t, 1.0) - 1.0)); };
    if (shape == "triangle")
        return [=](uint32_t t) {
            double p = std::fmod(step * t, 1.0);
            // Rises from -1 at p = 0 through 0 at 0.25 to 1 at 0.5, then falls back through 0 at
            // 0.75.
            return static_cast<float>(offset + amp * (p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p));
        };
    if (shape == "noise")   // white, uniform in ±amp; the same seed gives the same noise
        return [=](uint32_t t) {
            // Hashes the clock in wrapping 32-bit arithmetic. Without the + 1, clock 0 with seed 0
            // would stay 0 through every step and give -amp.
            uint32_t x = (t + 1u) * 2654435761u ^ (seed * 0x9E3779B9u);
            x ^= x >> 16; x *= 0x7feb352du; x ^= x >> 15; x *= 0x846ca68bu; x ^= x >> 16;
            // Maps x = 0 to -1, 2147483648 to 0 and the largest x to just under 1.
            return static_cast<float>(offset + amp * (static_cast<double>(x) / 2147483648.0 - 1.0));
        };
    if (shape == "impulse")
        return [=](uint32_t t) { return static_cast<float>(t == 0 ? offset + amp : offset); };
    throw Error("unknown signal shape \"" + shape + "\" (" + JoinNames(SignalShapes()) + ")");
}

Signal SignalFrom(const json& s, float rate, const std::string& source, const std::string& path)
{
    const Fields f(s, source, path, "a signal", {"shape", "freq", "amp", "offset", "duty", "seed"});
    const std::string volts = "a number of volts that fits a sample (a float)";
    // MakeSignal divides volts by 10, so this limit becomes FLT_MAX in sample units.
    const double max_volts = 10.0 * FLT_MAX;
    const std::string shape = f.String("shape", "a signal needs a \"shape\" (" + JoinNames(SignalShapes()) + ")");
    const double freq = f.Number("freq", 1.0, 0.0, rate,
                                 "a frequency from 0 to the sample rate (" + Shown(json(rate)) + " Hz)");
    const double amp = f.Number("amp", 5.0, -max_volts, max_volts, volts);
    const double offset = f.Number("offset", 0.0, -max_volts, max_volts, volts);
    const double duty = f.Number("duty", 0.5, 0.0, 1.0, "a duty cycle from 0 to 1");
    const auto seed = static_cast<unsigned>(f.Integer("seed", 1, 0, UINT32_MAX, "a seed from 0 to 4294967295"));
    const auto& shapes = SignalShapes();
    // Checked before MakeSignal, whose own error has neither the place in the patch nor a
    // suggested name.
    if (std::find(shapes.begin(), shapes.end(), shape) == shapes.end())
        throw Error(f.At("shape") + ": unknown signal shape \"" + shape + "\"" + DidYouMean(shape, shapes) + " (" +
                    JoinNames(shapes) + ")");
    return MakeSignal(shape, freq, amp, offset, duty, seed, rate);
}

}  // namespace modhost
