// analog_lp_coeff as a host sees it: the coefficients at 44.1 kHz in both scales with the clamps and
// the gain compensation, the 17-sample update cycle, negative Q, status and sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/plugin_test.h"

using modhost::Instance;
using modhost::StatusMessage;

namespace {

enum Pin { PinCutoff = 0, PinQ, PinA0, PinA1, PinA2, PinB1, PinB2, PinFreqScale, PinGainComp };
enum GainComp { Off = 0, TwoPole, FourPole };

struct Coefficients {
    double a0, a1, a2, b1, b2;
};

// One computation: the instance's outputs at sample 0 for constant inputs.
Coefficients Compute(double cutoff, double q, int freq_scale, int gain_comp, float rate = 44100.0f)
{
    auto inst = test::MakeInstance("analog_lp_coeff", rate, 64);
    inst->SetInitial(PinCutoff, cutoff);
    inst->SetInitial(PinQ, q);
    inst->SetInitial(PinFreqScale, freq_scale);
    inst->SetInitial(PinGainComp, gain_comp);
    inst->Open();
    inst->Run(1);
    return { inst->Output(PinA0)[0], inst->Output(PinA1)[0], inst->Output(PinA2)[0], inst->Output(PinB1)[0],
             inst->Output(PinB2)[0] };
}

// The formulas from omega (a fraction of Nyquist), Q 0, no compensation; outputs × 0.1. The cosine and
// sine are rounded to floats as the plug-in keeps them (near the low clamp 1 - cos is a few float
// steps), the rest is double.
Coefficients FromOmega(double omega)
{
    const float x = static_cast<float>(omega) * 2.7017696f;
    const double c = static_cast<float>(std::cos(double(x))), s = static_cast<float>(std::sin(double(x)));
    const double alpha = s / (0.5 * 2.3);
    const double n = 1.0 + alpha;
    return { (1 - c) * 0.1 / (2 * n), (1 - c) * 0.1 / n, (1 - c) * 0.1 / (2 * n), -0.2 * c / n, (1 - alpha) * 0.1 / n };
}

void ExpectNear(double actual, double expected, double relative, const std::string& what)
{
    EXPECT_NEAR(actual, expected, relative * std::fabs(expected)) << what;
}

}  // namespace

TEST(AnalogLpCoeff, DescribesItself)
{
    const modhost::ModuleInfo& info = test::Plugin("analog_lp_coeff")->info();
    EXPECT_EQ(info.name, "Anal_LP_Coeff");
    EXPECT_EQ(info.id, "Quellmar_Analogue_Lowpass_Coeff");
    ASSERT_EQ(info.pins.size(), 9u);
    const modhost::PinInfo& gain = info.pins[PinGainComp];
    EXPECT_EQ(gain.name, "Gain Comp");
    EXPECT_EQ(gain.direction, DirIn);
    EXPECT_EQ(gain.datatype, TypeEnum);
    EXPECT_EQ(gain.default_text, "1");
    EXPECT_EQ(gain.extra_text, "Off,2P,4P");
    EXPECT_EQ(info.pins[PinFreqScale].extra_text, "1 Volt/Octave,1 Volt/kHz");
    EXPECT_EQ(info.pins[PinCutoff].default_text, "5");
}

// 5 V in 1 V/oct is 440 Hz: omega ≈ 0.0199546 of Nyquist. Gain compensation scales only a0..a2, and
// at Q 0 its factor is 1.
TEST(AnalogLpCoeff, CoefficientsAt440Hz)
{
    struct Case { const char* name; double q; int gain; double a0, a1, b1, b2; };
    static const Case kCases[] = {
        { "Q 0, Off", 0.0, Off, 6.93945e-05, 1.38789e-04, -0.190770, 0.0910479 },
        { "Q 0, 2P", 0.0, TwoPole, 6.93945e-05, 1.38789e-04, -0.190770, 0.0910479 },
        { "Q 0, 4P", 0.0, FourPole, 6.93945e-05, 1.38789e-04, -0.190770, 0.0910479 },
        { "Q 10 V, Off", 1.0, Off, 7.24844e-05, 1.44969e-04, -0.199265, 0.0995547 },
        { "Q 10 V, 2P", 1.0, TwoPole, 4.83229e-05, 9.66459e-05, -0.199265, 0.0995547 },
        { "Q 10 V, 4P", 1.0, FourPole, 2.14769e-05, 4.29537e-05, -0.199265, 0.0995547 },
        { "Q 10 V, Gain Comp 3 (not listed): off", 1.0, 3, 7.24844e-05, 1.44969e-04, -0.199265, 0.0995547 },
    };
    for (const Case& c : kCases) {
        const Coefficients k = Compute(0.5, c.q, 0, c.gain);
        ExpectNear(k.a0, c.a0, 1e-5, c.name);
        ExpectNear(k.a1, c.a1, 1e-5, c.name);
        EXPECT_EQ(k.a2, k.a0) << c.name;
        ExpectNear(k.b1, c.b1, 1e-5, c.name);
        ExpectNear(k.b2, c.b2, 1e-5, c.name);
    }
}

TEST(AnalogLpCoeff, FrequencyScalesAndClamps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* name; double cutoff; int scale; double omega; };
    static const Case kCases[] = {
        { "1 V/kHz, 1 V: 1 kHz", 0.1, 1, 0.0453515 },
        { "1 V/kHz, 0 V: clamped low", 0.0, 1, 0.0001 },
        { "1 V/kHz, -2 V: clamped low", -0.2, 1, 0.0001 },
        { "1 V/kHz, NaN: clamped low", nan, 1, 0.0001 },
        { "1 V/kHz, 30 V: clamped at Nyquist", 3.0, 1, 1.0 },
        { "1 V/oct, 100 V: clamped at Nyquist", 10.0, 0, 1.0 },
        { "1 V/oct, -100 V: clamped low", -10.0, 0, 0.0001 },
        { "1 V/oct, 10 V: 14080 Hz", 1.0, 0, 14080.0 * 2 / 44100.0 },
    };
    for (const Case& c : kCases) {
        const Coefficients k = Compute(c.cutoff, 0.0, c.scale, Off);
        const Coefficients e = FromOmega(c.omega);
        ExpectNear(k.a0, e.a0, 1e-5, c.name);
        ExpectNear(k.a1, e.a1, 1e-5, c.name);
        ExpectNear(k.b1, e.b1, 1e-5, c.name);
        ExpectNear(k.b2, e.b2, 1e-5, c.name);
    }
    // At Nyquist the warped frequency is 0.86 π and b1 turns positive.
    EXPECT_NEAR(Compute(3.0, 0.0, 1, Off).b1, 0.132068, 1e-6);
}

TEST(AnalogLpCoeff, NegativeQGivesTheCoefficientsOfItsMagnitude)
{
    for (int gain : { Off, TwoPole, FourPole })
        for (double q : { 0.3, 0.7, 1.0 }) {
            const Coefficients pos = Compute(0.62, q, 0, gain), neg = Compute(0.62, -q, 0, gain);
            EXPECT_EQ(pos.a0, neg.a0);
            EXPECT_EQ(pos.a1, neg.a1);
            EXPECT_EQ(pos.b1, neg.b1);
            EXPECT_EQ(pos.b2, neg.b2);
        }
}

// The coefficients are recomputed on one sample in every 17, counted from Open across process calls:
// a change at sample n shows at the first multiple of 17 from n on. (Q streams, so that the instance
// never sleeps: the count runs only while the host calls it.)
TEST(AnalogLpCoeff, RecomputesEverySeventeenSamples)
{
    for (uint32_t n : { 17u, 18u, 33u, 34u, 100u, 509u })
        for (int call : { 1, 5, 64 }) {
            auto inst = test::MakeInstance("analog_lp_coeff", 44100.0f, 64);
            inst->SetInitialStream(PinQ, [](uint32_t) { return 0.3f; });
            inst->Open();
            inst->ScheduleValue(PinCutoff, n, 0.7);
            inst->Run(600, call);
            const auto& b1 = inst->Output(PinB1);
            const uint32_t shows = (n + 16) / 17 * 17;
            for (uint32_t i = 0; i < 600; ++i)
                ASSERT_EQ(b1[i] != b1[0], i >= shows) << "change at " << n << ", calls of " << call << ", sample " << i;
        }
}

TEST(AnalogLpCoeff, StatusFollowsCutoffAndQAndItSleepsWhenStatic)
{
    auto inst = test::MakeInstance("analog_lp_coeff", 44100.0f, 128);
    inst->Open();
    inst->ScheduleStream(PinQ, 300, [](uint32_t t) { return 0.001f * (t % 50); });
    inst->ScheduleValue(PinQ, 900, 0.5);
    inst->ScheduleValue(PinGainComp, 1500, FourPole);   // a choice pin: announces what Cutoff and Q say
    inst->Run(2000, 32);
    std::vector<StatusMessage> at300, at900, at1500;
    for (const StatusMessage& m : inst->statuses()) {
        if (m.clock == 300) at300.push_back(m);
        if (m.clock == 900) at900.push_back(m);
        if (m.clock == 1500) at1500.push_back(m);
    }
    ASSERT_EQ(at300.size(), 5u);
    ASSERT_EQ(at900.size(), 5u);
    ASSERT_EQ(at1500.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(at300[k], (StatusMessage{ PinA0 + k, StatusStreaming, 300 }));
        EXPECT_EQ(at900[k], (StatusMessage{ PinA0 + k, StatusChanged, 900 }));
        // Both inputs have gone back to static after their changes: announced as changed, never static.
        EXPECT_EQ(at1500[k], (StatusMessage{ PinA0 + k, StatusChanged, 1500 }));
    }
    // Asleep one block (128) after each static moment, never while Q streams: the countdowns from 0,
    // 900 and 1500 run out in the calls at 96, 1024 and 1600.
    std::vector<uint32_t> first_sleeps;
    for (const auto& s : inst->sleeps())
        if (first_sleeps.empty() || s.call_start > first_sleeps.back() + 32)
            first_sleeps.push_back(s.call_start);
    EXPECT_EQ(first_sleeps, (std::vector<uint32_t>{ 96, 1024, 1600 }));
}
