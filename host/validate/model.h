// What the description tells about each pin: ranges, defaults, lists, and the values drawn for them.
#pragma once

#include <string>
#include <vector>

#include "host/modhost.h"
#include "host/validate/rules.h"

namespace modhost::validate {

struct PinModel {
    int index = 0;
    std::string name;
    bool input = false;
    bool audio = false;
    float lo = -1.0f, hi = 1.0f;   // documented range, sample values
    float def = 0.0f;
    std::vector<int> list;         // enumeration values
    std::vector<float> finite, hostile;
    std::vector<int> enum_hostile;
};

struct ModuleModel {
    ModuleInfo info;
    Rules rules;
    std::vector<PinModel> pins;
    std::vector<int> inputs, outputs, audio_inputs;

    int Find(const std::string& name) const { return info.FindPin(name); }
};

ModuleModel MakeModel(const ModuleInfo& info, const Rules& rules);

}  // namespace modhost::validate
