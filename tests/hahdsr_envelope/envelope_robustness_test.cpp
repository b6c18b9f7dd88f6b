// Inputs outside their ranges: NaN, infinities, huge and tiny values, levels outside 0 to 1. The
// plug-in must not crash or trap, must return to Idle once the note ends, and the next note after
// the input is good again must be the same as on a fresh instance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "envelope_test_support.h"

using namespace envtest;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

EnvSetup NoteSetup(int contour, int retrigger)
{
    EnvSetup s;
    s.hold1 = 3;
    s.attack = 4;
    s.decay = 4;
    s.release = 4;
    s.sustain = 0.5f;
    s.contour = contour;
    s.retrigger = retrigger;
    return s;
}

// A bad value on one pin from the start, a note on [10, 40), the good value back at 100 and a
// second note on [200, 240).
std::unique_ptr<modhost::Instance> Play(int contour, int retrigger, int pin, double bad, double good)
{
    auto inst = MakeEnvelope(NoteSetup(contour, retrigger));
    if (pin >= 0)
        inst->SetInitial(pin, bad);
    inst->Open();
    inst->ScheduleValue(PinGate, 10, 1.0);
    inst->ScheduleValue(PinGate, 40, 0.0);
    if (pin >= 0)
        inst->ScheduleValue(pin, 100, good);
    inst->ScheduleValue(PinGate, 200, 1.0);
    inst->ScheduleValue(PinGate, 240, 0.0);
    inst->Run(300, 7);
    return inst;
}

}  // namespace

TEST(EnvelopeRobustness, BadInputsClearAfterTheNote)
{
    const float rate = 44100.0f;
    // endless: a release that rises (negative time) or takes ~1e35 samples; only the gate ends it,
    // and a PickUp start takes over whatever level it reached (infinity for the tiny time).
    struct Case { const char* name; int pin; double bad; double good; bool endless; };
    const Case cases[] = {
        {"NaN sustain", PinSustain, kNaN, 0.5, false},
        {"infinite sustain", PinSustain, kInf, 0.5, false},
        {"sustain 100 V", PinSustain, 10.0, 0.5, false},
        {"sustain -10 V", PinSustain, -1.0, 0.5, false},
        {"NaN hold", PinHold1, kNaN, TimeFor(3, rate), false},
        {"NaN attack", PinAttack, kNaN, TimeFor(4, rate), false},
        {"infinite attack", PinAttack, kInf, TimeFor(4, rate), false},
        {"tiny negative attack", PinAttack, -1e-44, TimeFor(4, rate), false},
        {"NaN decay", PinDecay, kNaN, TimeFor(4, rate), false},
        {"NaN release", PinRelease, kNaN, TimeFor(4, rate), false},
        {"infinite release", PinRelease, kInf, TimeFor(4, rate), false},
        {"tiny negative release", PinRelease, -1e-44, TimeFor(4, rate), true},
        {"huge release", PinRelease, 1e30, TimeFor(4, rate), true},
        {"NaN ratio", PinTimeScaler, kNaN, 0.1, false},
        {"infinite ratio", PinTimeScaler, kInf, 0.1, false},
        {"NaN volume", PinVolume, kNaN, 1.0, false},
    };
    for (int contour = 0; contour < 13; ++contour) {
        for (int retrigger : {0, 1}) {
            auto clean = Play(contour, retrigger, -1, 0, 0);
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", contour " << contour << ", mode " << retrigger);
                auto inst = Play(contour, retrigger, c.pin, c.bad, c.good);
                const std::vector<float>& out = inst->Output(PinOut);
                if (!c.endless) {
                    for (size_t t = 60; t < 200; ++t)
                        ASSERT_EQ(out[t], 0.0f) << "clock " << t;
                }
                for (size_t t = 60; t < 300; ++t)
                    ASSERT_FALSE(std::isnan(out[t]) && !c.endless) << "clock " << t;
                if (c.endless && retrigger == 1)
                    continue;
                for (size_t t = 200; t < 300; ++t)
                    ASSERT_EQ(out[t], clean->Output(PinOut)[t]) << "clock " << t;
            }
        }
    }
}

// The choices where a formula has no value: a NaN stage time ends its stage at once (like a time of
// 0); the square-root contours continue with the signed square root outside 0 to 1.
TEST(EnvelopeRobustness, ChosenResults)
{
    struct Case { const char* name; int contour; int pin; double value; uint32_t clock; float expect; };
    const Case cases[] = {
        // Sustain outside 0 to 10 V, read in Sustain (the note reaches it at 10 + 3 + 4 + 4).
        {"Root, sustain 20 V", Root, PinSustain, 2.0, 30, 2.0f},          // 1 + √(s − 1)
        {"Exp.Root, sustain 20 V", ExpRoot, PinSustain, 2.0, 30, 4.0f},   // (1 + √(s − 1))²
        {"Inv.Root, sustain -2.5 V", InvRoot, PinSustain, -0.25, 30, -0.5f},   // −√(−s)
        {"Linear, sustain 20 V", Linear, PinSustain, 2.0, 30, 2.0f},
        // NaN times: the stage takes no samples. Hold1 of NaN: the attack starts on the first sample.
        {"NaN hold", Linear, PinHold1, kNaN, 10, 0.25f},
        // Attack of NaN: the peak on the first attack sample, then the decay (1 − 0.125).
        {"NaN attack", Linear, PinAttack, kNaN, 13, 0.875f},
        // Release of NaN: the gate-off sample is already Idle.
        {"NaN release", Linear, PinRelease, kNaN, 40, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto inst = Play(c.contour, 0, c.pin, c.value, c.value);
        EXPECT_EQ(inst->Output(PinOut)[c.clock], c.expect);
    }
}

// A gate sample is judged by its bits: a NaN with the sign clear is high, with the sign set low.
TEST(EnvelopeRobustness, NaNGate)
{
    for (float sign : {1.0f, -1.0f}) {
        auto inst = MakeEnvelope(EnvSetup());
        const float gate = std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);
        inst->SetInitialStream(PinGate, [=](uint32_t t) { return t >= 10 && t < 20 ? gate : 0.0f; });
        inst->Open();
        inst->Run(30, 30);
        EXPECT_EQ(inst->Output(PinOut)[15], sign > 0 ? 1.0f : 0.0f);
        EXPECT_EQ(inst->Output(PinOut)[25], 0.0f);
    }
}
