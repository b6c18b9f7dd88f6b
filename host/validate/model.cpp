/*
 * Turns a module's description and its rules into the values the suites draw from. Each audio
 * input gets a range first, then ordinary and hostile samples derived from it; each other input
 * gets its list values and a set that adds values off the list. Outputs get no values. Along the
 * way the pins are sorted into index lists by kind.
 */
#include "host/validate/model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>

namespace modhost::validate {

ModuleModel MakeModel(const ModuleInfo& info, const Rules& rules)
{
    ModuleModel m;
    m.info = info;
    m.rules = rules;
    for (const PinInfo& p : info.pins) {
        PinModel pm;
        pm.index = p.index;
        pm.name = p.name;
        pm.input = p.IsInput();
        pm.audio = p.IsAudio();
        pm.def = static_cast<float>(p.DefaultValue());
        if (pm.audio && pm.input) {
            if (const auto range = p.Range()) {
                // Volts become sample values, with 10 V as 1.0: a range of -5 to 5 V gives -0.5 to
                // 0.5.
                pm.lo = static_cast<float>(range->lo / 10.0);
                pm.hi = static_cast<float>(range->hi / 10.0);
            } else {
                pm.lo = -1.0f;   // a signal without a documented range: ±10 V
                pm.hi = 1.0f;
            }
            // The rules come after the description and so override it; of two rules for one pin
            // the later wins. This must stay ahead of the values computed from lo and hi.
            for (const PinRange& r : m.rules.ranges)
                if (info.FindPin(r.pin) == p.index) {
                    pm.lo = r.lo;
                    pm.hi = r.hi;
                }
            // Nine even steps with both ends included: -1 to 1 gives -1, -0.75 and so on up to 1.
            for (int k = 0; k <= 8; ++k)
                pm.finite.push_back(pm.lo + (pm.hi - pm.lo) * static_cast<float>(k) / 8.0f);
            // A default outside the range is left out, so that `finite` holds only values within
            // it.
            if (pm.def >= pm.lo && pm.def <= pm.hi)
                pm.finite.push_back(pm.def);
            if (pm.lo <= 0.0f && pm.hi >= 0.0f) {
                pm.finite.push_back(0.0f);
                pm.finite.push_back(-0.0f);
            }
            // The minimum keeps the first two values outside even a range of a single point: 0.5
            // to 0.5 gives 0.5001 and 0.4999. For -1 to 1 the span is 2, and they are 1.02 and
            // -1.02.
            const float span = std::max(pm.hi - pm.lo, 0.01f);
            pm.hostile = {pm.hi + 0.01f * span,
                          pm.lo - 0.01f * span,
                          std::nextafter(pm.hi, std::numeric_limits<float>::infinity()),
                          std::nextafter(pm.lo, -std::numeric_limits<float>::infinity()),
                          1e30f, -1e30f, FLT_MAX, -FLT_MAX, 0.0f, -0.0f,
                          std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                          1e-40f, -3e-39f,
                          std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        }
        if (!pm.audio && pm.input) {
            for (const auto& e : p.EnumEntries())
                pm.list.push_back(e.second);
            // An input without entries gets its default as the only value; max_element below needs
            // at least one to point at.
            if (pm.list.empty())
                pm.list.push_back(static_cast<int>(pm.def));
            pm.enum_hostile = pm.list;
            // For a list of 0 and 5 these add -1, 2 (in the gap), the two 16-bit limits and 6 (one
            // past the largest).
            const int extra[] = {-1, static_cast<int>(pm.list.size()), 32767, -32768,
                                 *std::max_element(pm.list.begin(), pm.list.end()) + 1};
            pm.enum_hostile.insert(pm.enum_hostile.end(), std::begin(extra), std::end(extra));
        }
        // Every pin is kept, in the order of the description, because the suites index `pins` by
        // pin number.
        m.pins.push_back(pm);
        if (pm.input) {
            m.inputs.push_back(p.index);
            if (pm.audio) m.audio_inputs.push_back(p.index);
        } else if (pm.audio) {
            m.outputs.push_back(p.index);
        }
    }
    return m;
}

}  // namespace modhost::validate
