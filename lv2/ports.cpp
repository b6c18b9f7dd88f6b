// The LV2 ports of one plug-in, frozen ones first.
#include "lv2/ports.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace se_lv2 {

using modhost::Bridge;

// Builds a plug-in's port list in two passes: the frozen table is copied first, in its own order,
// noting the symbols and the pin and role pairs it takes; then the module's pins are walked and
// each pair not yet taken gets a port at the end. Mismatches do not stop the build: they are
// collected as text in the layout, so the caller has to look at its problems.
std::string DefaultUri(const std::string& name) { return "urn:se-modules:lv2:" + name; }

namespace {

// The roles a pin's kind has, in port order.
std::vector<Role> RolesOf(Bridge::Kind kind)
{
    // The order matters: a new audio input gets its signal port at index n and its control at n +
    // 1. An empty result means the pin gets no port.
    switch (kind) {
    case Bridge::Kind::AudioIn:
        return {Role::Audio, Role::Control};
    case Bridge::Kind::AudioOut:
        return {Role::Audio};
    case Bridge::Kind::List:
    case Bridge::Kind::Mode:
        return {Role::Control};
    default:
        return {};
    }
}

const char* RoleName(Role r) { return r == Role::Audio ? "audio" : "control"; }

}  // namespace

// With a frozen_count of 0 the frozen table is never read, so it may be null.
Layout MakeLayout(const modhost::ModuleInfo& info, const std::string& name, const char* frozen_uri,
                  const FrozenPort* frozen, int frozen_count)
{
    Layout layout;
    layout.uri = frozen_uri && *frozen_uri ? frozen_uri : DefaultUri(name);
    std::set<std::pair<int, Role>> covered;
    std::set<std::string> symbols;
    for (int i = 0; i < frozen_count; ++i) {
        const FrozenPort& f = frozen[i];
        // Any role text other than "audio" counts as control.
        const Role role = std::strcmp(f.role, "audio") == 0 ? Role::Audio : Role::Control;
        const bool have_pin = f.pin >= 0 && f.pin < static_cast<int>(info.pins.size());
        const std::vector<Role> roles = have_pin ? RolesOf(Bridge::KindOf(info.pins[static_cast<size_t>(f.pin)])) : std::vector<Role>{};
        if (f.index != i) {
            layout.problems.push_back("frozen port " + std::to_string(i) + " (" + f.symbol + ") has index " +
                                      std::to_string(f.index) + ": frozen ports are listed in index order");
        }
        const bool output = std::strcmp(f.direction, "out") == 0;
        // have_pin is tested first because the last test indexes info.pins; that one is true when
        // the directions differ.
        if (!have_pin || std::find(roles.begin(), roles.end(), role) == roles.end() ||
            info.pins[static_cast<size_t>(f.pin)].IsInput() == output) {
            layout.problems.push_back("frozen port " + std::to_string(f.index) + " (" + f.symbol + ") is the " +
                                      RoleName(role) + " of " + (output ? "output" : "input") + " pin " +
                                      std::to_string(f.pin) + ", which the module no longer has");
        }
        Port p;
        // The position decides, not f.index: an entry third in the table gets index 2 whatever it
        // states. A port reported above is still added, so those after it keep their places.
        p.index = static_cast<int>(layout.ports.size());
        p.symbol = f.symbol;
        p.pin = f.pin;
        p.role = role;
        p.input = !output;
        p.frozen = true;
        layout.ports.push_back(p);
        covered.insert({f.pin, role});
        symbols.insert(f.symbol);
    }
    for (const modhost::PinInfo& pin : info.pins) {
        for (Role role : RolesOf(Bridge::KindOf(pin))) {
            if (covered.count({pin.index, role}))
                continue;
            // The suffix keeps an audio input's two ports apart: "hold1_s" and "hold1_s_volts".
            std::string base = Symbol(pin.name) + (role == Role::Control && pin.IsAudio() ? "_volts" : "");
            std::string symbol = base;
            // Symbols must be unique within a plug-in; if "in" is taken, "in_2" is tried, then
            // "in_3".
            for (int n = 2; symbols.count(symbol); ++n)
                symbol = base + "_" + std::to_string(n);
            symbols.insert(symbol);
            Port p;
            p.index = static_cast<int>(layout.ports.size());
            p.symbol = symbol;
            p.pin = pin.index;
            p.role = role;
            p.input = pin.IsInput();
            layout.ports.push_back(p);
            // Without a frozen table every port is new, so there is nothing to report.
            if (frozen_count > 0)
                layout.problems.push_back("pin " + std::to_string(pin.index) + " \"" + pin.name + "\" has no frozen " +
                                          RoleName(role) + " port: port " + std::to_string(p.index) + " \"" + symbol +
                                          "\" is new; add it to the frozen ports");
        }
    }
    return layout;
}

}  // namespace se_lv2
