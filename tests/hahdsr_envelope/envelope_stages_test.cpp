// The stage engine as a host sees it: exact sample sequences at stage edges, zero-time stages,
// both re-trigger modes, negative times, and stage lengths in samples at two sample rates.
#include <gtest/gtest.h>

#include "envelope_test_support.h"

using namespace envtest;

namespace {

// A gate high on [on, off), low elsewhere, as events at those clocks.
void Note(modhost::Instance& inst, uint32_t on, uint32_t off)
{
    inst.ScheduleValue(PinGate, on, 1.0);
    inst.ScheduleValue(PinGate, off, 0.0);
}

}  // namespace

struct SequenceCase {
    const char* name;
    EnvSetup setup;
    uint32_t on, off;            // gate edges
    std::vector<float> expect;   // output from clock `on` on
};

static std::vector<SequenceCase> SequenceCases()
{
    std::vector<SequenceCase> cases;
    {
        SequenceCase c{"all times zero", EnvSetup(), 10, 13, {0.5f, 0.5f, 0.5f, 0.0f, 0.0f}};
        c.setup.sustain = 0.5f;
        cases.push_back(c);
    }
    {
        // The first sample of a stage carries its first step; the fourth ends the Attack and is
        // output by Sustain.
        SequenceCase c{"attack of 4 samples", EnvSetup(), 10, 30, {0.25f, 0.5f, 0.75f, 1.0f, 1.0f}};
        c.setup.attack = 4;
        cases.push_back(c);
    }
    {
        // The gate-off sample is the first of the Release; the last is output by Idle.
        SequenceCase c{"release of 4 samples", EnvSetup(), 10, 12, {1.0f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f}};
        c.setup.release = 4;
        cases.push_back(c);
    }
    {
        // Hold1 of 2.5 samples outputs 2 samples; so does a Hold2 of 2.
        SequenceCase c{"holds count whole samples", EnvSetup(), 10, 30, {0, 0, 0.5f, 1, 1, 0.75f, 0.5f, 0.5f}};
        c.setup.hold1 = 2.5;
        c.setup.attack = 2;
        c.setup.hold2 = 2;
        c.setup.decay = 2;
        c.setup.sustain = 0.5f;
        cases.push_back(c);
    }
    {
        // A stage length below one sample ends on its first sample.
        SequenceCase c{"hold below one sample", EnvSetup(), 10, 30, {0.5f, 1.0f}};
        c.setup.hold1 = 0.75;
        c.setup.attack = 2;
        cases.push_back(c);
    }
    {
        // Gate low in mid-attack: the release falls from the level reached, over its own length.
        SequenceCase c{"release during attack", EnvSetup(), 10, 12, {0.25f, 0.5f, 0.25f, 0.0f, 0.0f}};
        c.setup.attack = 4;
        c.setup.release = 2;
        cases.push_back(c);
    }
    {
        // A negative hold lasts no samples.
        SequenceCase c{"negative hold", EnvSetup(), 10, 30, {0.5f, 1.0f, 1.0f}};
        c.setup.hold1 = -3;
        c.setup.attack = 2;
        cases.push_back(c);
    }
    {
        // A negative attack falls below 0 and ends only through the gate; a Release from a level
        // below 0 is at or below 0 after its first step, so it ends at once.
        SequenceCase c{"negative attack", EnvSetup(), 10, 14, {-0.25f, -0.5f, -0.75f, -1.0f, 0.0f, 0.0f}};
        c.setup.attack = -4;
        c.setup.release = 4;
        cases.push_back(c);
    }
    {
        // A negative release rises from the sustain level and ends only through the gate.
        SequenceCase c{"negative release", EnvSetup(), 10, 11, {0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 1.125f}};
        c.setup.sustain = 0.5f;
        c.setup.release = -4;
        cases.push_back(c);
    }
    return cases;
}

TEST(EnvelopeStages, SampleSequences)
{
    for (const SequenceCase& c : SequenceCases()) {
        SCOPED_TRACE(c.name);
        auto inst = MakeEnvelope(c.setup);
        inst->Open();
        Note(*inst, c.on, c.off);
        inst->Run(c.on + 64, 16);
        EXPECT_EQ(Slice(*inst, c.on, c.expect.size()), c.expect);
        EXPECT_EQ(inst->Output(PinOut)[c.on - 1], 0.0f);
    }
}

// Gate high again during a Release that has fallen from 1 to 0.625: ReStart drops to C_d(0) = 0 and
// Hold1 holds it; PickUp holds 0.625 through Hold1 and attacks from there.
TEST(EnvelopeStages, RetriggerDuringRelease)
{
    struct Case { const char* name; int mode; std::vector<float> expect; };
    const Case cases[] = {
        {"ReStart", 0, {1, 0.875f, 0.75f, 0.625f, 0, 0, 0, 0.25f, 0.5f, 0.75f, 1, 1}},
        {"PickUp", 1, {1, 0.875f, 0.75f, 0.625f, 0.625f, 0.625f, 0.625f, 0.875f, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvSetup s;
        s.hold1 = 3;
        s.attack = 4;
        s.release = 8;
        s.retrigger = c.mode;
        auto inst = MakeEnvelope(s);
        inst->Open();
        Note(*inst, 10, 20);                    // reaches the peak at 10 + 3 + 3
        inst->ScheduleValue(PinGate, 23, 1.0);   // three release samples later
        inst->Run(64, 7);
        EXPECT_EQ(Slice(*inst, 19, c.expect.size()), c.expect);
    }
}

// A gate that stays high never restarts the envelope; only Idle and Release react to a high gate.
TEST(EnvelopeStages, HeldGateNeverRestarts)
{
    EnvSetup s;
    s.attack = 4;
    s.sustain = 0.5f;
    s.decay = 2;
    auto inst = MakeEnvelope(s);
    inst->Open();
    inst->ScheduleValue(PinGate, 10, 1.0);
    inst->ScheduleValue(PinGate, 20, 0.7);   // another high value: no new note
    inst->Run(40, 5);
    // The sample at which the Attack reaches 1 is output by the Decay, the first stage after it
    // that takes time.
    EXPECT_EQ(Slice(*inst, 10, 12), std::vector<float>({0.25f, 0.5f, 0.75f, 0.75f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                                                        0.5f, 0.5f, 0.5f}));
}

// Stage lengths are seconds × ratio × sample rate, from 1 V = 1 s and a ratio input of 1 V = ×1.
TEST(EnvelopeStages, StageLengthsFollowRateAndRatio)
{
    struct Case { float rate; float seconds; float ratio; uint32_t expect; };
    const Case cases[] = {
        {44100.0f, 1.00f, 1.0f, 44100},
        {48000.0f, 0.50f, 1.0f, 24000},
        {44100.0f, 0.20f, 0.5f, 4410},   // ratio 0.5 halves
        {48000.0f, 0.10f, 2.0f, 9600},   // ratio 2 doubles
        {44100.0f, 1.00f, 0.0f, 0},      // ratio 0: no time at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.seconds << " s, ratio " << c.ratio);
        auto inst = test::MakeInstance("hahdsr_envelope", c.rate, 1024);
        inst->SetInitial(PinHold1, c.seconds / 10.0);     // volts: 1 V is one second
        inst->SetInitial(PinTimeScaler, c.ratio / 10.0);  // volts: 1 V is ×1
        inst->Open();
        const uint32_t on = 100;
        inst->ScheduleValue(PinGate, on, 1.0);
        inst->Run(on + c.expect + 200, 1000);
        // Hold1 holds level 0, then the zero-time stages reach Sustain (1.0) on one sample.
        const std::vector<float>& out = inst->Output(PinOut);
        size_t first = on;
        while (first < out.size() && out[first] == 0.0f)
            ++first;
        EXPECT_EQ(first - on, c.expect);
    }
}

// Sustain and volume are followed sample by sample; time inputs are read at the first sample of
// each process call.
TEST(EnvelopeStages, SustainFollowedPerSampleTimesPerCall)
{
    EnvSetup s;
    auto inst = MakeEnvelope(s);
    inst->SetInitialStream(PinSustain, [](uint32_t t) { return 0.25f + 0.125f * static_cast<float>(t % 4); });
    inst->Open();
    inst->ScheduleValue(PinGate, 8, 1.0);
    inst->Run(16, 4);
    EXPECT_EQ(Slice(*inst, 8, 8), std::vector<float>({0.25f, 0.375f, 0.5f, 0.625f, 0.25f, 0.375f, 0.5f, 0.625f}));

    // The release time streams from 2 samples to 4 at clock 8; the gate streams too, so nothing cuts
    // the call [0, 16). The Release that starts at 12 uses the value at the call's first sample.
    EnvSetup r;
    auto inst2 = MakeEnvelope(r);
    const float two = TimeFor(2, r.rate), four = TimeFor(4, r.rate);
    inst2->SetInitialStream(PinRelease, [=](uint32_t t) { return t < 8 ? two : four; });
    inst2->SetInitialStream(PinGate, [](uint32_t t) { return t >= 4 && t < 12 ? 1.0f : 0.0f; });
    inst2->Open();
    inst2->Run(32, 16);
    EXPECT_EQ(Slice(*inst2, 11, 4), std::vector<float>({1.0f, 0.5f, 0.0f, 0.0f}));
}
