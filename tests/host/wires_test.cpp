// Patches with wires: samples and statuses travel from an output to an input, sources run before the
// instances they feed, and malformed wires and cycles are refused with the field at fault.
#include <gtest/gtest.h>

#include <string>

#include "host/patch.h"

using modhost::Patch;
using modhost::StatusMessage;

namespace {

std::unique_ptr<Patch> Load(const std::string& text)
{
    return Patch::FromJsonText(text, "test.json", SE_PLUGIN_DIR);
}

const char* const kCoefficientWires =
    R"([ { "from": "rbj.a0", "to": "mf.a0" }, { "from": "rbj.a1", "to": "mf.a1" }, { "from": "rbj.a2", "to": "mf.a2" },
         { "from": "rbj.b1", "to": "mf.b1" }, { "from": "rbj.b2", "to": "mf.b2" } ])";

}  // namespace

// multi_filter in Custom with a0 at 1 V passes its input through: fed from rbj_coeff's a0 output, its
// output is that output, sample for sample, whichever order the file lists them in.
TEST(PatchWires, WiredInputTakesTheSourceSamples)
{
    const std::string rbj = R"({ "name": "rbj", "plugin": "rbj_coeff",
        "signals": { "Cutoff": { "shape": "saw", "freq": 40, "amp": 3, "offset": 5 } } })";
    const std::string mf = R"({ "name": "mf", "plugin": "multi_filter",
        "pins": { "Filter Type": "Custom", "a0": 1.0, "Filter Stages": 3 } })";
    for (const std::string& instances : { rbj + "," + mf, mf + "," + rbj }) {
        auto patch = Load(R"({ "block_size": 128, "call_size": 29, "frames": 2000, "instances": [)" + instances +
                          R"(], "wires": [ { "from": "rbj.a0", "to": "mf.Input" } ] })");
        patch->Render();
        const auto& source = patch->Find("rbj").instance->Output(2);
        const auto& filtered = patch->Find("mf").instance->Output(9);
        ASSERT_EQ(filtered.size(), 2000u);
        EXPECT_EQ(filtered, source);
        EXPECT_NE(source.front(), source[1000]);   // the saw moves the coefficient
        EXPECT_EQ(patch->nodes[patch->order[0]].name, "rbj");
    }
}

//   rbj Cutoff:  static ......... 1000 streams ......... 2000 static ........
//   mf output:   changed, sleeps  1000 streaming (wakes) 2000 changed, sleeps
TEST(PatchWires, WiredInputStreamsWhenItsSourceStreams)
{
    auto patch = Load(std::string(R"({ "block_size": 256, "call_size": 64, "frames": 4000, "instances": [
        { "name": "rbj", "plugin": "rbj_coeff", "events": [
            { "clock": 1000, "pin": "Cutoff", "signal": { "shape": "sine", "freq": 5, "amp": 1, "offset": 5 } },
            { "clock": 2000, "pin": "Cutoff", "value": 6 } ] },
        { "name": "mf", "plugin": "multi_filter", "pins": { "Filter Type": "Custom", "Input": 1 } } ],
        "wires": )") + kCoefficientWires + " }");
    patch->Render();
    const auto& mf = *patch->Find("mf").instance;
    std::vector<StatusMessage> later;
    for (const StatusMessage& m : mf.statuses())
        if (m.clock > 0)
            later.push_back(m);
    // Five wired inputs, each told at the source's clock: one output status per forwarded event. At
    // 2000 the output holds only once the last of the five has stopped streaming.
    ASSERT_EQ(later.size(), 10u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(later[k], (StatusMessage{ 9, StatusStreaming, 1000 }));
        EXPECT_EQ(later[5 + k], (StatusMessage{ 9, k < 4 ? StatusStreaming : StatusChanged, 2000 }));
    }
    // Asleep before the source starts streaming, woken by the forwarded event, asleep again after.
    ASSERT_GE(mf.sleeps().size(), 2u);
    EXPECT_LT(mf.sleeps().front().call_start, 1000u);
    EXPECT_GE(mf.sleeps().back().call_start, 2000u);
    bool slept_while_streaming = false;
    for (const auto& s : mf.sleeps())
        slept_while_streaming |= s.call_start >= 1000u && s.call_start < 2000u;
    EXPECT_FALSE(slept_while_streaming);
    // The filter followed the coefficients it was sent: its output moved while they streamed.
    const auto& out = mf.Output(9);
    EXPECT_NE(out[1100], out[1900]);
}

TEST(PatchWires, MalformedWiresAndCyclesAreRefused)
{
    struct Case { const char* wires; const char* message; };
    static const Case kCases[] = {
        { R"([ { "from": "mf.Output", "to": "rbj.Q" }, { "from": "rbj.a0", "to": "mf.a0" } ])",
          "wires: the wires form a cycle (rbj -> mf -> rbj)" },
        { R"([ { "from": "mf.Output", "to": "mf.a1" } ])", "the wires form a cycle (mf -> mf)" },
        { R"([ { "from": "rbj.Q", "to": "mf.a0" } ])", "wires[0].from: \"rbj.Q\" is an input" },
        { R"([ { "from": "rbj.a0", "to": "rbj.b1" } ])", "wires[0].to: \"rbj.b1\" is an output" },
        { R"([ { "from": "rbj.a0", "to": "mf.Filter Type" } ])", "wires[0].to: \"mf.Filter Type\" is not an audio pin" },
        { R"([ { "from": "rbj.a0", "to": "mf.a0" }, { "from": "rbj.a1", "to": "mf.a0" } ])",
          "wires[1].to: mf.a0: \"a0\" already has a wire" },
        { R"([ { "from": "rbj.a0", "to": "mf.Input" } ])", "wires[0].to: mf.Input: \"Input\" has a value" },
        { R"([ { "from": "osc.a0", "to": "mf.a0" } ])", "wires[0].from: no instance named \"osc\"" },
        { R"([ { "from": "rbj.a9", "to": "mf.a0" } ])", "wires[0].from: rbj has no pin named \"a9\"" },
        { R"([ { "from": "rbj", "to": "mf.a0" } ])", "wires[0].from: \"rbj\" is not \"instance.pin\"" },
        { R"([ { "to": "mf.a0" } ])", "wires[0].from: missing; a wire needs \"from\"" },
        { R"({ "from": "rbj.a0" })", "wires: a list of" },
    };
    for (const Case& c : kCases) {
        const std::string text = std::string(R"({ "frames": 100, "instances": [
            { "name": "rbj", "plugin": "rbj_coeff" },
            { "name": "mf", "plugin": "multi_filter", "pins": { "Input": 1 } } ], "wires": )") + c.wires + " }";
        try {
            Load(text);
            ADD_FAILURE() << "accepted: " << c.wires;
        } catch (const modhost::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("test.json: ", 0), 0u) << e.what();
        }
    }
}
