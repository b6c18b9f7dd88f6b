// The LV2 ports of one plug-in: which pin each port carries, in which role, under which index and
// symbol. Published ports never move: the ports frozen in modules/NAME/lv2.json (compiled into the
// bundle) come first, as they are; a pin they do not cover gets new ports after them, named from the
// pin (a test then asks for the frozen file to be extended).
//
//   an audio input   → an AudioPort (the signal, in samples) and a ControlPort beside it (volts,
//                      added to the signal)
//   an audio output  → an AudioPort
//   a list, a mode   → an integer ControlPort with the list's entries as scale points
#pragma once

#include <string>
#include <vector>

#include "host/bridge/bridge.h"

namespace se_lv2 {

enum class Role { Audio, Control };

// One frozen port as the bundle carries it (generated from modules/NAME/lv2.json).
struct FrozenPort {
    int index;
    const char* symbol;
    int pin;
    const char* role;        // "audio" or "control"
    const char* direction;   // "in" or "out"
};

struct Port {
    int index = 0;
    std::string symbol;
    int pin = 0;
    Role role = Role::Audio;
    bool input = true;
    bool frozen = false;
};

struct Layout {
    std::string uri;
    std::vector<Port> ports;
    std::vector<std::string> problems;   // frozen ports the module no longer has; pins without a frozen port
};

// `name` is the plug-in's name (rbj_coeff); `frozen_uri` may be null (then a URI of our scheme).
Layout MakeLayout(const modhost::ModuleInfo& info, const std::string& name, const char* frozen_uri,
                  const FrozenPort* frozen, int frozen_count);

// The URI every bundle of this tree has unless frozen otherwise: urn:se-modules:lv2:NAME.
std::string DefaultUri(const std::string& name);

// A port symbol from a pin name (the bridge's Symbol: "Hold1 (s)" → "hold1_s").
inline std::string Symbol(const std::string& pin_name) { return modhost::Bridge::Symbol(pin_name); }

// What the bundle hands its TTL generator through extension_data(kSelfUri): the module's entry and
// the frozen ports, so that the TTL is made from the linked module itself.
constexpr const char* kSelfUri = "urn:se-modules:lv2#self";
struct Self {
    MainEntry entry;
    const char* name;
    const char* frozen_uri;
    const FrozenPort* frozen;
    int frozen_count;
};

}  // namespace se_lv2
