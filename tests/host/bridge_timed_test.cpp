// The bridge's timed controls (a host whose messages carry a time, as Pure Data's scheduler does): a
// change at a sample of a run is the change the host core's own host (modhost) makes at that clock,
// bit for bit; a change past the run's end holds from the next run's start; more changes than the
// bridge keeps for a run still end on the last one sent.
#include <vector>

#include <gtest/gtest.h>

#include "host/bridge/bridge.h"
#include "tests/support/plugin_test.h"

namespace {

using modhost::Bridge;

constexpr int kBlock = 64;
constexpr int kRuns = 8;

// rbj_coeff's a0 over kRuns runs of kBlock, with Cutoff (pin 0) and Filter Type changed at clocks.
struct Change {
    uint32_t clock;
    int pin;
    float value;   // volts for Cutoff, the entry for Filter Type
};

std::vector<float> ByBridge(const std::vector<Change>& changes)
{
    std::unique_ptr<Bridge> b = Bridge::Create(test::Plugin("rbj_coeff"), 44100.0, kBlock);
    const int a0 = b->info().FindPin("a0");
    std::vector<float> out(kBlock * kRuns), ignored(kBlock * 4);
    b->ConnectOutput(a0, nullptr);
    for (int p = 0; p < static_cast<int>(b->info().pins.size()); ++p)
        b->AddControl(p, false);
    b->Activate();
    for (int run = 0; run < kRuns; ++run) {
        b->ConnectOutput(a0, out.data() + run * kBlock);
        for (const Change& c : changes)
            if (c.clock / kBlock == static_cast<uint32_t>(run))
                b->SetControlAt(c.pin, c.value, c.clock % kBlock);
        b->Run(kBlock);
    }
    return out;
}

std::vector<float> ByModhost(const std::vector<Change>& changes)
{
    auto inst = test::MakeInstance("rbj_coeff", 44100.0f, kBlock);
    const int a0 = inst->info().FindPin("a0");
    inst->Open();
    for (const Change& c : changes)
        inst->ScheduleValue(c.pin, c.clock, inst->info().pins[c.pin].IsAudio() ? c.value / 10.0 : c.value);
    for (int run = 0; run < kRuns; ++run)
        inst->Process(kBlock);
    return inst->Output(a0);
}

TEST(BridgeTimed, ChangesAtTheirSamplesAsModhostPlacesThem)
{
    const int type = test::Plugin("rbj_coeff")->info().FindPin("Filter Type");
    const std::vector<std::vector<Change>> cases = {
        {{10, 0, 3.5f}},                                  // inside the first run
        {{64, 0, 7.0f}, {64 + 63, 0, 2.0f}},              // a run's first and last sample
        {{100, 0, 6.0f}, {101, type, 1.0f}, {300, 0, 4.0f}, {300, type, 2.0f}},
        {{5, 0, 6.0f}, {5, 0, 8.0f}},                     // two at one sample: the later one counts
    };
    for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(ByBridge(cases[k]), ByModhost(cases[k])) << "case " << k;
}

TEST(BridgeTimed, PastTheRunHoldsFromTheNextRunAndOverflowEndsOnTheLast)
{
    std::unique_ptr<Bridge> b = Bridge::Create(test::Plugin("rbj_coeff"), 44100.0, kBlock);
    const int a0 = b->info().FindPin("a0");
    std::vector<float> late(kBlock * 2), now(kBlock * 2), many(kBlock * 2);
    auto play = [&](std::vector<float>& out, auto&& before_first) {
        b = Bridge::Create(test::Plugin("rbj_coeff"), 44100.0, kBlock);
        b->Activate();
        b->ConnectOutput(a0, out.data());
        before_first();
        b->Run(kBlock);
        b->ConnectOutput(a0, out.data() + kBlock);
        b->Run(kBlock);
    };
    play(late, [&] { b->SetControlAt(0, 3.0f, 200); });
    play(now, [&] {});
    std::vector<float> second(kBlock * 2);
    {
        b = Bridge::Create(test::Plugin("rbj_coeff"), 44100.0, kBlock);
        b->Activate();
        b->ConnectOutput(a0, second.data());
        b->Run(kBlock);
        b->SetControlAt(0, 3.0f, 0);
        b->ConnectOutput(a0, second.data() + kBlock);
        b->Run(kBlock);
    }
    EXPECT_EQ(late, second);   // the change at 200 of a 64-sample run is the next run's first sample
    EXPECT_NE(late, now);
    play(many, [&] {
        for (uint32_t i = 0; i < Bridge::kMaxTimed + 40; ++i)
            b->SetControlAt(0, i + 1 == Bridge::kMaxTimed + 40 ? 3.0f : 9.0f, 1000 + i);
    });
    EXPECT_EQ(std::vector<float>(many.begin() + kBlock, many.end()), std::vector<float>(second.begin() + kBlock, second.end()));
}

}  // namespace
