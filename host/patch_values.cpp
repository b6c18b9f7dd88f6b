// A pin value from a patch: volts for audio pins, an entry label or value for enumerations.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>

#include "host/did_you_mean.h"
#include "host/patch_read.h"

namespace modhost {

using nlohmann::json;

namespace {

// Turns one JSON value into the double that a pin is set to, or throws an Error naming the field.
// Audio pins take volts and scale them to samples; other pins match a string against their entries
// or take an integer or boolean. Being outside the range or the list is no error: the value is
// returned all the same, and described in *outside when the caller passed one.
std::string Number(double v)
{
    return Shown(json(v));
}

}  // namespace

double PinValue(const PinInfo& pin, const json& v, const std::string& where, std::string* outside)
{
    if (pin.datatype == TypeAudio) {
        if (!v.is_number())
            throw Error(where + ": \"" + pin.name + "\" takes a number of volts, not " + Shown(v));
        const double volts = v.get<double>();
        // The limit applies to the scaled sample, not to the volts. The negated comparison would
        // refuse NaN too.
        if (!(std::fabs(volts / 10.0) <= FLT_MAX))
            throw Error(where + ": \"" + pin.name + "\": " + Shown(v) + " V does not fit a sample (a float)");
        const std::optional<Span> range = pin.Range();
        // Both ends of the range are inside it. With a range of 0 to 10, 12 V fills *outside and
        // still returns 1.2.
        if (outside && range && !(volts >= range->lo && volts <= range->hi))
            *outside = where + ": \"" + pin.name + "\" is " + Shown(v) + " V, outside its range " + Number(range->lo) +
                       " to " + Number(range->hi) + " V (the plug-in takes it as it is)";
        return volts / 10.0;
    }
    const auto entries = pin.EnumEntries();
    // Strings are left out because the lookup below either finds their entry or throws.
    if (outside && !v.is_string() && !entries.empty()) {
        const double value = v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.is_number() ? v.get<double>() : 0.0;
        bool listed = false;
        std::string list;
        for (const auto& e : entries) {
            listed = listed || e.second == value;
            list += (list.empty() ? "" : ", ") + e.first + "=" + std::to_string(e.second);
        }
        // Only integers and booleans are reported. A number such as 1.5 or 1.0 is not an integer
        // in JSON terms here and ends in the error at the bottom.
        if (!listed && (v.is_number_integer() || v.is_boolean()))
            *outside = where + ": \"" + pin.name + "\" is " + Shown(v) + ", which no entry of its list has (" + list +
                       "; the plug-in takes it as it is)";
    }
    if (v.is_string()) {
        const std::string label = v.get<std::string>();
        std::vector<std::string> labels;
        for (const auto& e : entries) {
            // The match is exact, case included, and the first of two equal labels wins.
            if (e.first == label)
                return e.second;
            labels.push_back(e.first);
        }
        throw Error(where + ": \"" + pin.name + "\" has no entry \"" + label + "\"" + DidYouMean(label, labels) +
                    " (" + JoinNames(labels) + ")");
    }
    if (v.is_number_integer() && v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX)
        return static_cast<double>(v.get<long long>());
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    throw Error(where + ": \"" + pin.name + "\" takes an entry label or a 32-bit integer, not " + Shown(v));
}

}  // namespace modhost
