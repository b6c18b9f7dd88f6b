// A pin value from a patch: volts for audio pins, an entry label or value for enumerations.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "host/did_you_mean.h"
#include "host/patch_read.h"

namespace modhost {

using nlohmann::json;

double PinValue(const PinInfo& pin, const json& v, const std::string& where)
{
    if (pin.datatype == TypeAudio) {
        if (!v.is_number())
            throw Error(where + ": \"" + pin.name + "\" takes a number of volts, not " + v.dump());
        if (!(std::fabs(v.get<double>() / 10.0) <= FLT_MAX))
            throw Error(where + ": \"" + pin.name + "\": " + Shown(v) + " V does not fit a sample (a float)");
        return v.get<double>() / 10.0;
    }
    const auto entries = pin.EnumEntries();
    if (v.is_string()) {
        const std::string label = v.get<std::string>();
        std::vector<std::string> labels;
        for (const auto& e : entries) {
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
    throw Error(where + ": \"" + pin.name + "\" takes an entry label or a 32-bit integer, not " + v.dump());
}

}  // namespace modhost
