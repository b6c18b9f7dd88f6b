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
