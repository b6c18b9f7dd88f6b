// Test signals for a patch's inputs: sine, square, pulse, gate, saw, triangle, noise, impulse.
#pragma once

#include <string>
#include <vector>

#include "host/modhost.h"

namespace modhost {

// The shapes MakeSignal knows.
const std::vector<std::string>& SignalShapes();

// A test signal in sample units (1.0 = 10 V) from its description, e.g. shape sine, freq, amp, offset.
Signal MakeSignal(const std::string& shape, double freq, double amp_volts, double offset_volts, double duty,
                  unsigned seed, float sample_rate);

}  // namespace modhost
