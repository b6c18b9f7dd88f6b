// What the host feeds an input: a stream of samples that is a function of the clock alone, and the
// changes of an input at their clocks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/modhost.h"
#include "host/validate/tier.h"

namespace modhost::validate {

// A streaming input's samples, a function of the clock alone, so that every cutting of the calls sees
// the same signal.
struct Stream {
    int kind = 0;   // 0 constant a; 1 ramp from a to b; 2 draws from a palette; 3 uniform in [a, b];
                    // 4 a sine of amplitude a, `radians` per sample
    float a = 0.0f, b = 0.0f;
    double radians = 0.0;
    uint32_t period = 64;
    uint64_t seed = 0;
    const std::vector<float>* palette = nullptr;

    float At(uint32_t t) const
    {
        switch (kind) {
        case 1: return a + (b - a) * static_cast<float>(t % period) / static_cast<float>(period);
        case 2: return (*palette)[Mix(seed, t) % palette->size()];
        case 3: return a + (b - a) * static_cast<float>(static_cast<double>(Mix(seed, t) >> 11) * 0x1.0p-53);
        case 4: return static_cast<float>(static_cast<double>(a) * std::sin(radians * static_cast<double>(t)));
        default: return a;
        }
    }
};

// One change of an input, at a clock.
struct Change {
    uint32_t clock = 0;
    int pin = 0;
    int status = StatusChanged;
    float value = 0.0f;   // audio: the held value; enum: the entry value
    bool streaming = false;
    Stream stream;
};

}  // namespace modhost::validate
