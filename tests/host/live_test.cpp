// A host that plays on (the browser engine) drives a patch call by call and keeps nothing but the
// current call: Instance::ForgetHistory after every call must not change a sample or a status, wires
// and sleeping instances included. Such a host may keep its patch in a global, destroyed after main.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/patch.h"

using modhost::Patch;
using modhost::StatusMessage;

namespace {

// rbj_coeff feeds multi_filter through five wires; the coefficients hold, stream from 1000 and hold
// again from 2000, so the filter sleeps, is woken by forwarded events and sleeps again.
const char* const kPatch = R"({ "block_size": 256, "call_size": 64, "frames": 4000, "instances": [
    { "name": "rbj", "plugin": "rbj_coeff", "events": [
        { "clock": 1000, "pin": "Cutoff", "signal": { "shape": "sine", "freq": 5, "amp": 1, "offset": 5 } },
        { "clock": 2000, "pin": "Cutoff", "value": 6 } ] },
    { "name": "mf", "plugin": "multi_filter", "pins": { "Filter Type": "Custom", "Input": 1, "Filter Stages": 3 } } ],
    "wires": [ { "from": "rbj.a0", "to": "mf.a0" }, { "from": "rbj.a1", "to": "mf.a1" },
               { "from": "rbj.a2", "to": "mf.a2" }, { "from": "rbj.b1", "to": "mf.b1" },
               { "from": "rbj.b2", "to": "mf.b2" } ] })";

// Destroyed among the statics at exit, possibly after the host core's own tables.
std::unique_ptr<Patch> g_kept_past_main;

}  // namespace

TEST(LiveHost, ForgettingHistoryAfterEveryCallChangesNothing)
{
    auto kept = Patch::FromJsonText(kPatch, "kept", SE_PLUGIN_DIR);
    kept->Render();

    auto live = Patch::FromJsonText(kPatch, "live", SE_PLUGIN_DIR);
    live->Open();
    for (auto& n : live->nodes)
        n.instance->Reserve(live->CallFrames(), 64);
    const size_t n = live->nodes.size();
    std::vector<std::vector<float>> outputs(n);
    std::vector<std::vector<StatusMessage>> statuses(n);
    std::vector<size_t> sleeps(n, 0);
    const int out_pin[] = {2, 9};   // rbj.a0, mf.Output
    for (unsigned done = 0; done < live->frames;) {
        const int count = static_cast<int>(std::min<unsigned>(live->frames - done, live->CallFrames()));
        const uint32_t start = live->nodes[0].instance->clock();
        live->Process(count);
        done += static_cast<unsigned>(count);
        for (size_t i = 0; i < n; ++i) {
            modhost::Instance& inst = *live->nodes[i].instance;
            const auto& samples = inst.Output(out_pin[i]);
            ASSERT_LE(samples.size(), static_cast<size_t>(live->CallFrames()) + 1);   // nothing older kept
            outputs[i].insert(outputs[i].end(), samples.begin() + (start - inst.recorded_start()), samples.end());
            statuses[i].insert(statuses[i].end(), inst.statuses().begin(), inst.statuses().end());
            sleeps[i] += inst.sleeps().size();
        }
        for (auto& node : live->nodes)
            node.instance->ForgetHistory();
    }
    for (size_t i = 0; i < n; ++i) {
        const modhost::Instance& want = *kept->nodes[i].instance;
        EXPECT_EQ(outputs[i], want.Output(out_pin[i])) << kept->nodes[i].name;
        EXPECT_EQ(statuses[i], want.statuses()) << kept->nodes[i].name;
        EXPECT_EQ(sleeps[i], want.sleeps().size()) << kept->nodes[i].name;
    }
    EXPECT_GE(sleeps[1], 2u);   // the filter did sleep and wake
}

// The program ends with the patch still open in a global: its instances close while the statics are
// destroyed. A table of the core freed before them is a double free (glibc aborts with a message) or a
// sanitizer's report; either way the child does not exit 0 in silence.
TEST(LiveHost, APatchInAGlobalOutlivesMain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");   // the child runs the program again, to its own exit
    EXPECT_EXIT(
        {
            g_kept_past_main = Patch::FromJsonText(kPatch, "global", SE_PLUGIN_DIR);
            g_kept_past_main->Open();
            g_kept_past_main->Process(64);
            std::fflush(stdout);
            std::exit(0);   // runs the destructors of the statics, the global's among them
        },
        ::testing::ExitedWithCode(0), "^$");
}

// In a patch an instance asleep with nothing due rests, left out of the calls, and catches up when a
// change, a forwarded status or a change scheduled while it rests wakes it. Keeping every output
// keeps every instance in the calls: the same patch driven that way is the reference, call by call.
TEST(LiveHost, ARestingInstanceSeesWhatEveryCallWouldShowIt)
{
    const char* const kChain = R"({ "block_size": 256, "call_size": 64, "frames": 9000, "instances": [
        { "name": "a", "plugin": "rbj_coeff", "events": [ { "clock": 3000, "pin": "Cutoff", "value": 6 } ] },
        { "name": "b", "plugin": "rbj_coeff" },
        { "name": "c", "plugin": "rbj_coeff", "pins": { "Q": 3 } } ],
        "wires": [ { "from": "a.a0", "to": "b.Cutoff" } ], "outputs": [ "b.a0" ] })";
    auto kept = Patch::FromJsonText(kChain, "kept", SE_PLUGIN_DIR);
    auto live = Patch::FromJsonText(kChain, "live", SE_PLUGIN_DIR);
    for (auto& n : live->nodes)
        for (const auto& p : n.instance->info().pins)
            if (!p.IsInput() && p.IsAudio())
                n.instance->SetRecorded(p.index, n.name == "b" && p.name == "a0");
    kept->Open();
    live->Open();
    bool rested[3] = {false, false, false};
    for (unsigned done = 0; done < kept->frames; done += static_cast<unsigned>(kept->CallFrames())) {
        if (done == 4992)   // while a and c rest: a change for later, as a live host's control makes
            for (Patch* p : {kept.get(), live.get()}) {
                p->nodes[0].instance->ScheduleValue(0, 6100, 0.7);
                p->nodes[2].instance->ScheduleValue(1, 7000, 0.1);
            }
        kept->Process(kept->CallFrames());
        live->Process(live->CallFrames());
        for (size_t i = 0; i < 3; ++i)
            rested[i] |= live->nodes[i].instance->resting();
    }
    EXPECT_TRUE(rested[0] && rested[2]);   // b's output is kept: it runs every call
    for (size_t i = 0; i < 3; ++i) {
        const modhost::Instance& want = *kept->nodes[i].instance;
        const modhost::Instance& got = *live->nodes[i].instance;
        const std::string name = kept->nodes[i].name;
        EXPECT_FALSE(want.resting()) << name;
        EXPECT_EQ(got.statuses(), want.statuses()) << name;
        ASSERT_EQ(got.sleeps().size(), want.sleeps().size()) << name;
        for (size_t k = 0; k < want.sleeps().size(); ++k) {
            EXPECT_EQ(got.sleeps()[k].call_start, want.sleeps()[k].call_start) << name;
            EXPECT_EQ(got.sleeps()[k].call_frames, want.sleeps()[k].call_frames) << name;
        }
        EXPECT_EQ(got.process_calls(), want.process_calls()) << name;
        EXPECT_EQ(got.calls(), want.calls()) << name;
        EXPECT_EQ(got.events(), want.events()) << name;
        EXPECT_EQ(got.clock(), want.clock()) << name;
    }
    EXPECT_EQ(live->nodes[1].instance->Output(2), kept->nodes[1].instance->Output(2));   // b.a0
    EXPECT_GT(kept->nodes[0].instance->sleeps().size(), 2u);   // a slept, woke at 3000 and at 6100, slept again
}
