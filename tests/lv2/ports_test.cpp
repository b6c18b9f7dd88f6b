// The LV2 port layout: published ports keep their index and symbol whatever happens to the pins, and
// every change the frozen ports no longer describe is named.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lv2/ports.h"

namespace {

using modhost::ModuleInfo;
using modhost::PinInfo;

// An empty `extra` also clears has_extra, so a pin made without it counts as having no extra text.
// Every pin gets the default "0".
PinInfo Pin(int index, const std::string& name, int direction, int datatype, const std::string& extra = "")
{
    PinInfo p;
    p.index = index;
    p.name = name;
    p.direction = direction;
    p.datatype = datatype;
    p.has_default = true;
    p.default_text = "0";
    p.has_extra = !extra.empty();
    p.extra_text = extra;
    return p;
}

// Cutoff (audio in), Out (audio out), Type (a list).
ModuleInfo Module(const std::string& cutoff_name = "Cutoff")
{
    ModuleInfo m;
    m.name = "Test";
    // Each index equals the pin's place in the list, and kFrozen refers to pins by it. Three pins
    // make four ports, because an audio input gets a control port with the suffix _volts beside
    // its audio port.
    m.pins = {Pin(0, cutoff_name, DirIn, TypeAudio, "10,0,10,0"), Pin(1, "Out", DirOut, TypeAudio),
              Pin(2, "Type", DirIn, TypeEnum, "LP,HP")};
    return m;
}

// Pin 0 stands twice, once for each of Cutoff's ports. The symbols match what the unchanged
// Module() gives by itself, so only a changed module shows whether the frozen table was followed.
const se_lv2::FrozenPort kFrozen[] = {{0, "cutoff", 0, "audio", "in"},
                                      {1, "cutoff_volts", 0, "control", "in"},
                                      {2, "out", 1, "audio", "out"},
                                      {3, "type", 2, "control", "in"}};

std::vector<std::string> Symbols(const se_lv2::Layout& l)
{
    std::vector<std::string> s;
    for (const auto& p : l.ports)
        s.push_back(p.symbol);
    return s;
}

TEST(Lv2Ports, SymbolsFromPinNames)
{
    // Letters become lower case and each run of other characters becomes one underscore, dropped
    // at either end: "Volume +/-10" gives volume_10. A leading digit gets the prefix p_, and "***"
    // leaves the prefix alone.
    const std::pair<const char*, const char*> rows[] = {
        {"Hold1 (s)", "hold1_s"}, {"  Output", "output"}, {"Volume +/-10", "volume_10"},
        {"Phase1: +/-10*", "phase1_10"}, {"1 Volt/kHz", "p_1_volt_khz"}, {"***", "p_"}, {"Gate/Trigger", "gate_trigger"}};
    for (const auto& r : rows)
        EXPECT_EQ(se_lv2::Symbol(r.first), r.second) << r.first;
}

TEST(Lv2Ports, WithoutFrozenPortsTheLayoutComesFromThePins)
{
    // The count of 0 rules out the table even though kFrozen is passed, and with a null URI the
    // URI is built from "test".
    const se_lv2::Layout l = se_lv2::MakeLayout(Module(), "test", nullptr, kFrozen, 0);
    EXPECT_EQ(l.uri, "urn:se-modules:lv2:test");
    EXPECT_EQ(Symbols(l), (std::vector<std::string>{"cutoff", "cutoff_volts", "out", "type"}));
    EXPECT_TRUE(l.problems.empty());
}

TEST(Lv2Ports, FrozenPortsSurviveRenamesAndAdditions)
{
    struct Row {
        const char* what;
        ModuleInfo info;
        std::vector<std::string> symbols;
        size_t problems;
    };
    ModuleInfo added = Module();
    added.pins.push_back(Pin(3, "Drive", DirIn, TypeAudio));
    ModuleInfo removed = Module();
    removed.pins.pop_back();
    ModuleInfo turned = Module();
    // The frozen out port keeps index 2 and its symbol. As an audio input the pin also needs a
    // control port, so out_volts is appended at index 4.
    turned.pins[1].direction = DirIn;   // the output became an input
    const Row rows[] = {
        {"as frozen", Module(), {"cutoff", "cutoff_volts", "out", "type"}, 0},
        {"a pin renamed keeps its symbols", Module("Frequency"), {"cutoff", "cutoff_volts", "out", "type"}, 0},
        {"a pin added gets new ports after the frozen ones",
         added, {"cutoff", "cutoff_volts", "out", "type", "drive", "drive_volts"}, 2},
        {"a pin removed is named", removed, {"cutoff", "cutoff_volts", "out", "type"}, 1},
        {"a pin turned round is named", turned, {"cutoff", "cutoff_volts", "out", "type", "out_volts"}, 2},
    };
    for (const Row& r : rows) {
        const se_lv2::Layout l = se_lv2::MakeLayout(r.info, "test", "urn:x:frozen", kFrozen, 4);
        EXPECT_EQ(l.uri, "urn:x:frozen") << r.what;
        EXPECT_EQ(Symbols(l), r.symbols) << r.what;
        EXPECT_EQ(l.problems.size(), r.problems) << r.what;
        // LV2 hosts address ports by index, so indices must run from 0 without gaps, appended
        // ports included.
        for (size_t i = 0; i < l.ports.size(); ++i)
            EXPECT_EQ(l.ports[i].index, static_cast<int>(i)) << r.what;
    }
}

}  // namespace
