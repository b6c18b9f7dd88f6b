// One entry of the oscillator plug-ins' lookup tables: a value and the step to the next entry, read
// with linear interpolation as value + f × slope for f in [0, 1): one multiply-add per lookup.
#pragma once

namespace osc {

struct TableEntry {
    float slope;
    float value;
};

}  // namespace osc
