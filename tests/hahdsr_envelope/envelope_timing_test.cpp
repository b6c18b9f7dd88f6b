// Sample accuracy: gate edges at any offset inside a block, given as events or as a streamed gate,
// land on their sample; cutting the same input into different call sizes gives the same output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "envelope_test_support.h"

using namespace envtest;

namespace {

// Edges at block offsets 0, 1, 62 and 63 (block 64), several edges in one block, one-sample notes.
const uint32_t kEdges[] = {64, 65, 126, 127, 130, 131, 200, 255, 256, 300, 301, 302, 303, 447, 448, 460, 520, 530};

bool GateAt(uint32_t t)
{
    bool high = false;
    for (uint32_t e : kEdges)
        if (t >= e)
            high = !high;
    return high;
}

}  // namespace

// With every time 0 the output is C_d(s) × v exactly where the gate is high and 0 where it is low.
TEST(EnvelopeTiming, GateEdgesLandOnTheirSample)
{
    EnvSetup s;
    s.block = 64;
    s.sustain = 0.5f;
    for (int call : {1, 3, 64}) {
        SCOPED_TRACE(call);
        auto events = MakeEnvelope(s);
        events->Open();
        // Two events on one clock: the later one wins, so the gate stays low at 500 and goes high
        // at 520 (the edge list adds the high after this low).
        events->ScheduleValue(PinGate, 500, 1.0);
        events->ScheduleValue(PinGate, 500, 0.0);
        events->ScheduleValue(PinGate, 520, 0.0);
        bool high = false;
        for (uint32_t e : kEdges) {
            high = !high;
            events->ScheduleValue(PinGate, e, high ? 1.0 : 0.0);
        }
        events->Run(600, call);

        auto streamed = MakeEnvelope(s);
        streamed->SetInitialStream(PinGate, [](uint32_t t) { return GateAt(t) ? 1.0f : 0.0f; });
        streamed->Open();
        streamed->Run(600, call);

        for (uint32_t t = 0; t < 600; ++t) {
            const float want = GateAt(t) ? 0.5f : 0.0f;
            ASSERT_EQ(events->Output(PinOut)[t], want) << "events, clock " << t;
            ASSERT_EQ(streamed->Output(PinOut)[t], want) << "streamed, clock " << t;
        }
    }
}

// A full envelope with stage lengths that are not whole samples, a streaming volume and notes that
// end in every stage, in both re-trigger modes: the same status messages and the same output, bit for
// bit, for calls of 1, 3, 64 and 1024 samples.
TEST(EnvelopeTiming, CallSizeDoesNotChangeTheOutput)
{
    unsigned seed = 20260101u;
    if (const char* env = std::getenv("ENVELOPE_SEED"))
        seed = static_cast<unsigned>(std::strtoul(env, nullptr, 10));
    std::printf("ENVELOPE_SEED=%u\n", seed);
    std::mt19937 random(seed);

    EnvSetup s;
    s.hold1 = 37.3;
    s.attack = 301.7;
    s.hold2 = 55.5;
    s.decay = 411.2;
    s.release = 523.9;
    s.sustain = 0.4f;
    s.contour = InvExpExp;
    // Gate edges 20 to 900 samples apart: notes end in every stage.
    std::vector<uint32_t> edges;
    uint32_t t = 50;
    for (int k = 0; k < 40; ++k) {
        t += 20 + random() % 880;
        edges.push_back(t);
    }
    const uint32_t frames = t + 2000;

    auto render = [&](int call, int retrigger, int fast_gate) {
        EnvSetup setup = s;
        setup.retrigger = retrigger;
        setup.fast_gate = fast_gate;
        auto inst = MakeEnvelope(setup);
        inst->SetInitialStream(PinVolume, [](uint32_t c) { return 0.8f + 0.2f * std::sin(0.01f * static_cast<float>(c)); });
        inst->Open();
        bool high = false;
        for (uint32_t e : edges) {
            high = !high;
            inst->ScheduleValue(PinGate, e, high ? 1.0 : 0.0);
        }
        inst->Run(static_cast<int>(frames), call);
        return inst;
    };
    for (int retrigger : {0, 1})
        for (int fast_gate : {0, 1}) {
            SCOPED_TRACE(retrigger ? "PickUp" : "ReStart");
            SCOPED_TRACE(fast_gate ? "fast gate" : "normal");
            auto reference = render(1024, retrigger, fast_gate);
            for (int call : {1, 3, 64}) {
                SCOPED_TRACE(call);
                auto inst = render(call, retrigger, fast_gate);
                const std::vector<float>& a = reference->Output(PinOut);
                const std::vector<float>& b = inst->Output(PinOut);
                ASSERT_EQ(a.size(), b.size());
                for (size_t k = 0; k < a.size(); ++k)
                    ASSERT_EQ(a[k], b[k]) << "clock " << k;
                EXPECT_EQ(reference->statuses(), inst->statuses());
            }
        }
}
