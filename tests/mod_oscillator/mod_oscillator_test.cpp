// mod_oscillator as a host sees it: description, pitch, waveform shapes, the Phase input, the random
// waveforms across calls, sync, accuracy modes, Active and the output status.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "modules/oscillator_core/pitch_tables.h"
#include "oscillator_test_util.h"
#include "support/pin_table.h"

namespace {

using namespace osc_test;
using modhost::StatusMessage;

const int kOut = 4;   // "Mod.Out"

// The plug-in's increment for a Pitch value, from this test's own copy of the pitch tables.
double Increment(float v, int mode, float rate, pitch::Rounding rounding = pitch::RoundNearest)
{
    if (pitch::SetPitchSampleRate(rate))
        pitch::BuildPitchTables();
    return pitch::PitchToIncrement(v, mode, rounding);
}

TEST(ModOscillator, DescribesItselfAndItsPins)
{
    const modhost::ModuleInfo& info = test::Plugin("mod_oscillator")->info();
    EXPECT_EQ(info.name, "QX_Mod_Osc");
    EXPECT_EQ(info.id, "Mod_Osc_QX2003a");
    EXPECT_EQ(info.about.rfind("Oscillator specifically for LFO & Modulators\nVer:1.02", 0), 0u);
    EXPECT_NE(info.about.find("\n   Sinic: Similar in shape to Sine without interpolation errors,a bit slower than Sine\n\n"),
              std::string::npos);
    test::ExpectPinTable(info, {
        { "Pitch", DirIn, TypeAudio, "5.000", nullptr },
        { "Phase:+/-10", DirIn, TypeAudio, "0.0", nullptr },
        { "Sync", DirIn, TypeAudio, "0.0", nullptr },
        { "Waveform", DirIn, TypeEnum, "1",
          "Off,Sine,Sinic,Tri,Peak,Dip,Hump,Saw,RipSaw1,RipSaw2,Ramp,RipRamp1,RipRamp2,SharkR,SharkL,Pulse,Rnd,Rnd2,PureSine" },
        { "Mod.Out", DirOut, TypeAudio, nullptr, nullptr },
        { "PitchMod Accuracy", DirIn, TypeEnum, "1", "Low,High" },
        { "Sync Accuracy", DirIn, TypeEnum, "1", "Low,High" },
        { "Active", DirIn, TypeEnum, "1", "OFF,ON" },
        { "Pitch Mode", DirMode, TypeEnum, "0", "1v/Oct,1v/Khz" },
    });
}

// Frequencies from the rising zero crossings of Saw (straight, so the interpolation between samples is
// exact) over at least 20 cycles, through the once-per-change increment (static Pitch) and the
// per-sample one (streaming Pitch).
TEST(ModOscillator, FrequencyFollowsPitchInBothModes)
{
    struct Case { float pitch; int mode; double hz; };
    static const Case kCases[] = {
        { 0.0f, 0, 13.75 }, { -0.1f, 0, 6.875 }, { 0.5f, 0, 440.0 }, { 0.6f, 0, 880.0 }, { 0.5f, 1, 5000.0 },
    };
    for (float rate : { 44100.0f, 96000.0f }) {
        for (const Case& c : kCases) {
            for (bool streaming : { false, true }) {
                const int frames = static_cast<int>(std::max(21.5 * rate / c.hz, 20000.0));
                std::map<std::string, modhost::Signal> streams;
                if (streaming)
                    streams["Pitch"] = [v = c.pitch](uint32_t) { return v; };
                auto inst = Osc({ { "Pitch", c.pitch }, { "Pitch Mode", c.mode }, { "Waveform", Saw } }, rate, 1024,
                                streams);
                inst->Run(frames);
                EXPECT_NEAR(MeasureFrequency(Out(*inst), rate), c.hz, c.hz * 2e-6)
                    << "pitch " << c.pitch << " mode " << c.mode << " rate " << rate << " streaming " << streaming;
            }
        }
    }
}

// Each waveform's first sample right after Open, where the phase is exactly 0 and the Phase input
// alone places it; the pitch is the lowest there is, so nothing moves on.
TEST(ModOscillator, WaveformShapesAtStartQuarterHalfAndThreeQuarters)
{
    struct Case { int wave; float at[4]; };
    static const Case kCases[] = {
        { Sine, { 0.0f, 0.5f, 0.0f, -0.5f } },         { Sinic, { 0.0f, 0.5f, 0.0f, -0.5f } },
        { Tri, { 0.0f, 0.5f, 0.0f, -0.5f } },          { Peak, { 0.0f, 0.5f, 0.0f, -0.5f } },
        { Dip, { 0.5f, -0.25f, -0.5f, -0.25f } },      { Hump, { -0.5f, 0.25f, 0.5f, 0.25f } },
        { Saw, { -0.5f, -0.25f, 0.0f, 0.25f } },       { RipSaw1, { -0.5f, -0.4375f, -0.25f, 0.0625f } },
        { RipSaw2, { -0.5f, -0.49609375f, -0.4375f, -0.18359375f } },
        { Ramp, { 0.5f, 0.25f, 0.0f, -0.25f } },       { RipRamp1, { 0.5f, 0.0625f, -0.25f, -0.4375f } },
        { RipRamp2, { 0.5f, -0.18359375f, -0.4375f, -0.49609375f } },
        { SharkR, { 0.5f, 0.4375f, 0.25f, -0.0625f } }, { SharkL, { -0.5f, -0.0625f, 0.25f, 0.4375f } },
        { PureSine, { 0.0f, 0.5f, 0.0f, -0.5f } },
    };
    static const float kPhases[4] = { 0.0f, 0.25f, 0.5f, 0.75f };
    for (const Case& c : kCases) {
        for (int k = 0; k < 4; ++k) {
            auto inst = Osc({ { "Pitch", -3.0 }, { "Waveform", c.wave }, { "Phase:+/-10", kPhases[k] } });
            inst->Process(1);
            EXPECT_NEAR(Out(*inst)[0], c.at[k], 1e-7) << "waveform " << c.wave << " at phase " << kPhases[k];
        }
    }
    // Sinic bulges out from the triangle: 0.375 where the triangle is 0.25.
    auto inst = Osc({ { "Pitch", -3.0 }, { "Waveform", Sinic }, { "Phase:+/-10", 0.125 } });
    inst->Process(1);
    EXPECT_FLOAT_EQ(Out(*inst)[0], 0.375f);
}

// The Phase input is the pulse width: high for g <= 0.5 + 0.5 × Phase of each cycle.
TEST(ModOscillator, PhaseSetsPulseWidth)
{
    struct Case { float phase; double high_fraction; };
    static const Case kCases[] = { { 0.0f, 0.5 }, { 0.5f, 0.75 }, { -0.5f, 0.25 }, { 1.0f, 1.0 }, { 2.0f, 1.0 } };
    const int frames = 44100;   // 440 cycles
    for (const Case& c : kCases) {
        for (bool streaming : { false, true }) {
            std::map<std::string, modhost::Signal> streams;
            if (streaming)
                streams["Phase:+/-10"] = [v = c.phase](uint32_t) { return v; };
            auto inst = Osc({ { "Waveform", Pulse }, { "Phase:+/-10", c.phase } }, 44100.0f, 1024, streams);
            inst->Run(frames);
            const std::vector<float>& out = Out(*inst);
            EXPECT_EQ(out[0], 0.5f);
            const long high = std::count(out.begin(), out.end(), 0.5f);
            EXPECT_EQ(high + std::count(out.begin(), out.end(), -0.5f), frames);
            EXPECT_NEAR(static_cast<double>(high) / frames, c.high_fraction, 0.003) << "phase " << c.phase;
        }
    }
    // -1.0: high only where the phase is exactly 0, which is the first sample after Open.
    auto inst = Osc({ { "Waveform", Pulse }, { "Phase:+/-10", -1.0 } });
    inst->Run(4096);
    EXPECT_EQ(std::count(Out(*inst).begin(), Out(*inst).end(), 0.5f), 1);
}

// A whole cycle of Phase (1.0 = 10 V, either sign, static or streaming) leaves every shifted waveform
// as it was; 0.25 makes PureSine a cosine.
TEST(ModOscillator, PhaseInputShiftsTheWaveforms)
{
    const int kShifted[] = { Sine, Sinic, Tri, Peak, Dip, Hump, Saw, RipSaw1, RipSaw2, Ramp, RipRamp1, RipRamp2,
                             SharkR, SharkL, PureSine };
    const int frames = 3000;
    for (int wave : kShifted) {
        auto plain = Osc({ { "Pitch", 0.43 }, { "Waveform", wave } });
        plain->Run(frames);
        for (float shift : { 1.0f, -1.0f }) {
            for (bool streaming : { false, true }) {
                std::map<std::string, modhost::Signal> streams;
                if (streaming)
                    streams["Phase:+/-10"] = [shift](uint32_t) { return shift; };
                auto shifted = Osc({ { "Pitch", 0.43 }, { "Waveform", wave }, { "Phase:+/-10", shift } }, 44100.0f,
                                   1024, streams);
                shifted->Run(frames);
                double worst = 0.0;
                for (int i = 0; i < frames; ++i)
                    worst = std::max(worst, std::fabs(static_cast<double>(Out(*shifted)[i]) - Out(*plain)[i]));
                EXPECT_LT(worst, 1e-6) << "waveform " << wave << " shift " << shift << " streaming " << streaming;
            }
        }
    }
    const double inc = Increment(0.43f, 0, 44100.0f);
    auto cosine = Osc({ { "Pitch", 0.43 }, { "Waveform", PureSine }, { "Phase:+/-10", 0.25 } });
    cosine->Run(1000);   // one call: the phase runs unreduced
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR(Out(*cosine)[i], 0.5 * std::cos(6.283185307179586 * inc * i), 1e-6) << i;
}

// Sine reads the 512-step table; its interpolation error against PureSine peaks near 9.4e-6.
TEST(ModOscillator, SineAgreesWithPureSineWithinTheTableError)
{
    auto sine = Osc({ { "Pitch", 0.0 }, { "Waveform", Sine } });
    auto pure = Osc({ { "Pitch", 0.0 }, { "Waveform", PureSine } });
    sine->Run(7000);   // two cycles of 13.75 Hz
    pure->Run(7000);
    double worst = 0.0;
    for (int i = 0; i < 7000; ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(Out(*sine)[i]) - Out(*pure)[i]));
    EXPECT_LT(worst, 0.0000096);
    EXPECT_GT(worst, 0.000008);   // the table is interpolated, not computed
}

// Rnd: 0 for the first cycle after Open, then the seed's sequence, one value per cycle, at the same
// samples however the calls cut the cycles.
TEST(ModOscillator, RndHoldsOneValuePerCycleAcrossCalls)
{
    static const float kSequence[] = { -0.0665347f, -0.396136f, -0.0162662f, 0.420918f };
    const double inc = Increment(0.0f, 0, 44100.0f);   // 13.75 Hz: 3207.3 samples a cycle
    const int frames = 4 * 3208 + 100;
    std::vector<float> reference;
    for (int call : { 1024, 37, 1, 1000 }) {
        auto inst = Osc({ { "Pitch", 0.0 }, { "Waveform", Rnd } });
        inst->Run(frames, call);
        const std::vector<float>& out = Out(*inst);
        std::vector<int> changes;
        for (int i = 1; i < frames; ++i)
            if (out[i] != out[i - 1])
                changes.push_back(i);
        ASSERT_EQ(changes.size(), 4u) << "call size " << call;
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(changes[0], static_cast<int>(std::ceil(1.0 / inc)));
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(out[changes[k]], kSequence[k], 1e-6) << "value " << k;
            if (k > 0) {
                EXPECT_NEAR(changes[k] - changes[k - 1], 1.0 / inc, 1.0);
            }
        }
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference) << "call size " << call;
    }
}

// Rnd2 approaches each new target by r = (1 - |Phase|)^4 of the distance per sample: a jump at 0, a
// slide at 0.5 (r = 1/16), and a frozen output at 1.0.
TEST(ModOscillator, Rnd2SlewsByThePhaseInput)
{
    const float first = -0.0665347f;
    const int start = static_cast<int>(std::ceil(1.0 / Increment(0.0f, 0, 44100.0f)));
    struct Case { float phase; double r; };
    static const Case kCases[] = { { 0.0f, 1.0 }, { 0.5f, 0.0625 }, { -0.5f, 0.0625 }, { 1.0f, 0.0 } };
    for (const Case& c : kCases) {
        auto inst = Osc({ { "Pitch", 0.0 }, { "Waveform", Rnd2 }, { "Phase:+/-10", c.phase } });
        inst->Run(start + 200, 37);
        const std::vector<float>& out = Out(*inst);
        EXPECT_EQ(out[start - 1], 0.0f);
        for (int k = 0; k < 200; ++k) {
            const double expect = first * (1.0 - std::pow(1.0 - c.r, k + 1));
            ASSERT_NEAR(out[start + k], expect, 1e-6) << "phase " << c.phase << " sample " << k;
        }
    }
    // Far beyond ±2.0 the coefficient is bounded to 1: the output jumps to the target and stays finite.
    auto wild = Osc({ { "Pitch", 0.3 }, { "Waveform", Rnd2 }, { "Phase:+/-10", 7.5 } });
    wild->Run(20000);
    for (float v : Out(*wild))
        ASSERT_TRUE(v >= -0.5f && v < 0.5f) << v;
}

// Rnd and Rnd2 draw from two library-wide sequences, so two instances on Rnd take turns in one
// sequence, and every Open restarts both.
TEST(ModOscillator, RandomSeedsAreLibraryWide)
{
    auto a = Osc({ { "Pitch", 0.5 }, { "Waveform", Rnd } });
    auto b = Osc({ { "Pitch", 0.5 }, { "Waveform", Rnd } });   // this Open restarts the sequence for a too
    a->Run(150);   // a cycle is 100.2 samples: one draw each
    b->Run(150);
    EXPECT_NEAR(Out(*a)[149], -0.0665347f, 1e-6);
    EXPECT_NEAR(Out(*b)[149], -0.396136f, 1e-6);
}

// Sync: the sample at a rising crossing starts the cycle at 0 (Low) or at increment × cur / (cur - prev)
// (High). Saw shows the phase: out = phase - 0.5. The increment here is 1 V/kHz, 0.01 per sample.
TEST(ModOscillator, SyncRestartsTheCycleAtEachRisingCrossing)
{
    const float rate = 44100.0f;
    const float pitch_value = 0.01f / (10000.0f / rate);
    const double inc = Increment(pitch_value, 1, rate);
    struct Case {
        const char* name;
        int accuracy;
        int call_size;
        float before, after;   // Sync before and from sample 500 on
        int crossing;          // -1: only at 500
        double phase;          // expected phase at the crossing
    };
    const Case kCases[] = {
        { "sample accurate", 0, 1024, -1.0f, 1.0f, 500, 0.0 },
        { "intra-sample half", 1, 1024, -1.0f, 1.0f, 500, inc * 0.5 },
        { "prev exactly 0", 1, 1024, 0.0f, 0.5f, 500, inc },
        { "prev -0.25, first sample of a call", 1, 100, -0.25f, 0.75f, 500, inc * 0.75 },
        { "positive from the start (last_sync -1 after Open)", 1, 64, 0.5f, 0.5f, 0, inc * 0.5 / 1.5 },
    };
    for (const Case& c : kCases) {
        auto inst = Osc({ { "Pitch", pitch_value }, { "Pitch Mode", 1 }, { "Waveform", Saw }, { "Sync Accuracy", c.accuracy } },
                        rate, 1024,
                        { { "Sync", [c](uint32_t t) { return t < 500 ? c.before : c.after; } },
                          { "Pitch", [pitch_value](uint32_t) { return pitch_value; } } });
        inst->Run(1200, c.call_size);
        const std::vector<float>& out = Out(*inst);
        const float expect = static_cast<float>(static_cast<double>(static_cast<float>(c.phase)) - 0.5);
        EXPECT_NEAR(out[c.crossing], expect, 1e-7) << c.name;
        if (c.accuracy == 0) {
            EXPECT_EQ(out[c.crossing], -0.5f) << c.name;
        }
        // Free-running before the crossing, and running on from the new phase after it: no other restart.
        for (int i = 0; i < 1200; ++i) {
            const double p = i < c.crossing ? i * inc : static_cast<float>(c.phase) + (i - c.crossing) * inc;
            ASSERT_NEAR(out[i], p - std::floor(p) - 0.5, 1e-5) << c.name << " at " << i;
        }
    }
    // A crossing makes Rnd draw at once, whatever the phase.
    auto rnd = Osc({ { "Pitch", 0.0 }, { "Waveform", Rnd } }, rate, 1024,
                   { { "Sync", [](uint32_t t) { return t < 500 ? -1.0f : 1.0f; } } });
    rnd->Run(1000, 77);
    EXPECT_EQ(Out(*rnd)[499], 0.0f);
    EXPECT_NEAR(Out(*rnd)[500], -0.0665347f, 1e-6);
}

// A static Sync rising above 0 resets the phase at its event; positive to positive does not, and
// last_cycle is left alone, so Rnd does not draw.
TEST(ModOscillator, StaticSyncRiseResetsThePhase)
{
    const double inc = Increment(0.5f, 0, 44100.0f);
    auto saw = Osc({ { "Waveform", Saw } });
    const int sync = saw->Pin("Sync");
    saw->ScheduleValue(sync, 1000, 0.5);
    saw->ScheduleValue(sync, 2000, 0.8);
    saw->ScheduleValue(sync, 3000, -0.2);
    saw->ScheduleValue(sync, 4000, 0.3);
    saw->Run(5000, 333);
    const std::vector<float>& out = Out(*saw);
    EXPECT_EQ(out[1000], -0.5f);
    EXPECT_NEAR(out[2000], std::fmod(1000 * inc, 1.0) - 0.5, 1e-5);   // no reset
    EXPECT_NEAR(out[3000], std::fmod(2000 * inc, 1.0) - 0.5, 1e-5);
    EXPECT_EQ(out[4000], -0.5f);

    auto rnd = Osc({ { "Pitch", 0.0 }, { "Waveform", Rnd } });
    rnd->ScheduleValue(rnd->Pin("Sync"), 1000, 1.0);
    rnd->Run(1000 + 3000);   // the reset phase does not reach 1 again before 1000 + 3207
    for (float v : Out(*rnd))
        ASSERT_EQ(v, 0.0f);
}

// PitchMod Accuracy Low reads a streaming Pitch once per call; High on every sample. A step at 1500
// inside the call [1024, 2048) shows at 1500 (High) or at 2048 (Low).
TEST(ModOscillator, LowPitchAccuracyFollowsThePitchOncePerCall)
{
    for (int accuracy : { 0, 1 }) {
        auto inst = Osc({ { "Waveform", Saw }, { "PitchMod Accuracy", accuracy } }, 44100.0f, 1024,
                        { { "Pitch", [](uint32_t t) { return t < 1500 ? 0.5f : 0.6f; } } });
        inst->Run(3072);
        const std::vector<float>& out = Out(*inst);
        auto step = [&out](int i) { double d = out[i + 1] - out[i]; return d < 0 ? d + 1.0 : d; };
        EXPECT_NEAR(step(1400), 440.0 / 44100, 1e-6);
        EXPECT_NEAR(step(1600), (accuracy ? 880.0 : 440.0) / 44100, 1e-6) << accuracy;
        EXPECT_NEAR(step(2100), 880.0 / 44100, 1e-6);
    }
}

// Changing Pitch Mode with a static Pitch recomputes the increment at the event.
TEST(ModOscillator, PitchModeChangeRecomputesAStaticPitch)
{
    auto inst = Osc({ { "Waveform", Saw } });
    inst->ScheduleValue(inst->Pin("Pitch Mode"), 700, 1);
    inst->Run(1024);
    const std::vector<float>& out = Out(*inst);
    auto step = [&out](int i) { double d = out[i + 1] - out[i]; return d < 0 ? d + 1.0 : d; };
    EXPECT_NEAR(step(600), 440.0 / 44100, 1e-6);
    EXPECT_NEAR(step(800), 5000.0 / 44100, 1e-6);
}

// The same input cut into different calls gives the same output (the phase reduction at call ends
// moves roundings by far less than a float step).
TEST(ModOscillator, CallSizesDoNotChangeTheOutput)
{
    for (int wave : { Sine, Saw, Pulse, Rnd, Rnd2, PureSine }) {
        for (int accuracy : { 0, 1 }) {
            std::vector<float> reference;
            for (int call : { 1024, 1, 3, 6, 100 }) {
                auto inst = Osc({ { "Waveform", wave }, { "Sync Accuracy", accuracy }, { "Phase:+/-10", 0.3 } },
                                44100.0f, 1024,
                                { { "Pitch", [](uint32_t t) { return 0.45f + 0.1f * std::sin(t * 0.001f); } },
                                  { "Sync", [](uint32_t t) { return std::sin(t * 0.0037f); } } });
                inst->Run(5000, call);
                if (reference.empty()) {
                    reference = Out(*inst);
                    continue;
                }
                for (int i = 0; i < 5000; ++i)
                    ASSERT_NEAR(Out(*inst)[i], reference[i], 2e-6) << "waveform " << wave << " call " << call << " at " << i;
            }
        }
    }
}

// Active OFF: zeros at once, StatusChanged, then after one block of zeros a sleep request; ON again
// resumes at the phase it had reached.
TEST(ModOscillator, ActiveOffWritesZerosThenSleepsAndResumesThePhase)
{
    auto inst = Osc({ { "Waveform", Saw } });
    const int active = inst->Pin("Active");
    inst->ScheduleValue(active, 3000, 0);
    inst->ScheduleValue(active, 10000, 1);
    inst->Run(12000, 256);
    const std::vector<float>& out = Out(*inst);
    for (int i = 3000; i < 10000; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    const double inc = Increment(0.5f, 0, 44100.0f);
    EXPECT_NEAR(out[10000], std::fmod(out[2999] + 0.5 + inc, 1.0) - 0.5, 1e-6);
    ASSERT_FALSE(inst->sleeps().empty());
    // The call containing 3000 starts at 2816; 1024 samples of zeros are complete in the call ending at 4096.
    EXPECT_EQ(inst->sleeps()[0].call_start, 3840u);
    const std::vector<StatusMessage> expect = { { kOut, StatusStreaming, 0 }, { kOut, StatusChanged, 3000 },
                                                { kOut, StatusStreaming, 10000 } };
    EXPECT_EQ(inst->statuses(), expect);
}

// The output status after each pin change: Streaming on entering or staying Running, Changed on every
// change that ends inactive, nothing otherwise.
TEST(ModOscillator, OutputStatusForEachPinChange)
{
    struct Change { const char* pin; double value; };
    struct Case {
        const char* name;
        std::map<std::string, double> initial;
        std::vector<Change> changes;   // at clock 100, 200, ...
        std::vector<std::pair<int, uint32_t>> expect;   // status, clock
    };
    const Case kCases[] = {
        { "defaults", {}, {}, { { StatusStreaming, 0 } } },
        { "Active OFF", { { "Active", 0 } }, {}, { { StatusChanged, 0 } } },
        { "Waveform Off", { { "Waveform", 0 } }, {}, { { StatusChanged, 0 }, { StatusChanged, 0 } } },
        { "waveform to waveform", {}, { { "Waveform", 7 }, { "Waveform", 18 } },
          { { StatusStreaming, 0 }, { StatusStreaming, 100 }, { StatusStreaming, 200 } } },
        { "waveform Off, then Active OFF while inactive", {}, { { "Waveform", 0 }, { "Active", 0 } },
          { { StatusStreaming, 0 }, { StatusChanged, 100 }, { StatusChanged, 200 } } },
        { "waveform while Active OFF, then ON", { { "Active", 0 } }, { { "Waveform", 7 }, { "Active", 1 } },
          { { StatusChanged, 0 }, { StatusStreaming, 200 } } },
        { "Active ON while Waveform Off", { { "Waveform", 0 }, { "Active", 0 } }, { { "Active", 1 } },
          { { StatusChanged, 0 }, { StatusChanged, 0 }, { StatusChanged, 100 } } },
        { "other pins send nothing", {},
          { { "Pitch", 0.2 }, { "Phase:+/-10", 0.1 }, { "Sync", 0.5 }, { "PitchMod Accuracy", 0 },
            { "Sync Accuracy", 0 }, { "Pitch Mode", 1 } },
          { { StatusStreaming, 0 } } },
    };
    for (const Case& c : kCases) {
        auto inst = Osc(c.initial);
        uint32_t at = 100;
        for (const Change& ch : c.changes) {
            inst->ScheduleValue(inst->Pin(ch.pin), at, ch.value);
            at += 100;
        }
        inst->Run(1000, 128);
        std::vector<StatusMessage> expect;
        for (const auto& e : c.expect)
            expect.push_back({ kOut, e.first, e.second });
        EXPECT_EQ(inst->statuses(), expect) << c.name;
    }
}

// Values that would make a bare conversion undefined (the dev build traps them) stay defined, and a
// non-number on Pitch clears once Pitch is a number again.
TEST(ModOscillator, HugeAndNonNumberInputsStayDefined)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    for (int wave = 1; wave <= 18; ++wave) {
        for (int mode : { 0, 1 }) {
            auto inst = Osc({ { "Waveform", wave }, { "Pitch Mode", mode } }, 44100.0f, 1024,
                            { { "Pitch", [nan, inf](uint32_t t) { return t < 300 ? nan : t < 600 ? inf : t < 900 ? -1e30f : 0.3f; } },
                              { "Phase:+/-10", [nan](uint32_t t) { return t < 1000 ? nan : t < 1500 ? 1e30f : 0.1f; } },
                              { "Sync", [nan](uint32_t t) { return t % 400 < 200 ? nan : 1e30f; } } });
            inst->Run(3000, 100);
            const std::vector<float>& out = Out(*inst);
            for (int i = 2900; i < 3000; ++i)
                ASSERT_TRUE(std::isfinite(out[i])) << "waveform " << wave << " mode " << mode << " at " << i;
        }
    }
}

// An infinite Sync sample at a crossing made the intra-sample phase inf / inf, and the output NaN up
// to the end of the call.
TEST(ModOscillator, InfiniteSyncSampleKeepsThePhaseANumber)
{
    for (int mode : { 0, 1 }) {
        auto inst = Osc({ { "Waveform", 7 }, { "Pitch Mode", mode } }, 44100.0f, 1024,
                        { { "Sync", [](uint32_t t) { return t == 75 ? INFINITY : (t % 50 < 25 ? -0.1f : 0.1f); } } });
        inst->Run(1024, 1024);
        for (float v : Out(*inst))
            ASSERT_TRUE(std::isfinite(v)) << "mode " << mode;
    }
}

// A NaN Sync sample is not above 0, so a positive sample after it is a crossing, but it leaves no place
// for the crossing within the sample: at High accuracy the cycle starts at 0 there, as at Low. The
// intra-sample phase was NaN, and stayed so to the end of the call (calls of 1 and of 1024 disagreed),
// and past it under a Waveform outside the list, which leaves the phase alone (NaN when the Waveform
// came back into the list, with every input a number by then).
TEST(ModOscillator, NonNumberSyncSampleBeforeACrossingRestartsAtZero)
{
    const float nan = std::nanf("");
    const modhost::Signal sync = [nan](uint32_t t) { return t == 99 ? nan : t < 100 ? -0.5f : 0.5f; };
    for (int mode : { 0, 1 }) {
        std::vector<float> ones;
        for (int call : { 1, 1024 }) {
            auto inst = Osc({ { "Waveform", Saw }, { "Pitch Mode", mode }, { "Pitch", 0.02 } }, 44100.0f, 1024,
                            { { "Sync", sync } });
            inst->Run(1024, call);
            const std::vector<float>& out = Out(*inst);
            EXPECT_EQ(out[100], -0.5f) << "mode " << mode << " call " << call;
            for (int i = 0; i < 1024; ++i)
                ASSERT_TRUE(std::isfinite(out[i])) << "mode " << mode << " call " << call << " at " << i;
            if (ones.empty()) {
                ones = out;
                continue;
            }
            for (int i = 0; i < 1024; ++i)
                ASSERT_NEAR(out[i], ones[i], 1e-6) << "mode " << mode << " at " << i;
        }
        auto outside = Osc({ { "Waveform", 32767 }, { "Pitch Mode", mode } }, 44100.0f, 1024, { { "Sync", sync } });
        outside->ScheduleValue(outside->Pin("Waveform"), 300, Saw);
        outside->Run(600, 100);
        EXPECT_EQ(Out(*outside)[300], -0.5f) << "mode " << mode;
    }
}

// A Pitch that is not a number gives no increment: the phase stands still on those samples and goes on
// from there, whatever the call sizes. A NaN or infinite 1 V/kHz increment made the phase NaN to the
// end of the call, so the output was NaN up to where the host's call happened to end.
TEST(ModOscillator, NonNumberPitchStandsThePhaseStill)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    for (bool streaming : { false, true }) {
        std::vector<float> reference;
        for (int call : { 4096, 1, 7, 64 }) {
            auto inst = test::MakeInstance("mod_oscillator", 10000.0f, 4096);
            inst->SetInitial(inst->Pin("Waveform"), Saw);
            inst->SetInitial(inst->Pin("Pitch Mode"), 1);
            const int pitch = inst->Pin("Pitch");
            if (streaming) {
                inst->SetInitialStream(pitch, [=](uint32_t t) {
                    return t < 100 || t >= 400 ? 0.0123f : t < 200 ? nan : t < 300 ? inf : -inf;
                });
            } else {
                inst->SetInitial(pitch, 0.0123);
                inst->ScheduleValue(pitch, 100, nan);
                inst->ScheduleValue(pitch, 200, inf);
                inst->ScheduleValue(pitch, 300, -inf);
                inst->ScheduleValue(pitch, 400, 0.0123);
            }
            inst->Open();
            inst->Run(1000, call);
            const std::vector<float>& out = Out(*inst);
            const std::string where = std::string(streaming ? "streaming" : "static") + " call " + std::to_string(call);
            for (int s = 100; s <= 400; ++s)
                ASSERT_EQ(out[s], out[100]) << where << " at " << s;
            EXPECT_NEAR(out[401], std::fmod(101 * 0.0123, 1.0) - 0.5, 1e-5) << where;   // K is 1 at 10 kHz
            if (reference.empty())
                reference = out;
            for (size_t s = 0; s < out.size(); ++s)
                ASSERT_NEAR(out[s], reference[s], 1e-6) << where << " at " << s;
        }
    }
}

// Rnd2 carries its slewed output in double across calls: stored only as a float, a slow slew stopped
// short of its target in calls of one sample (by half a float step over r), so the output depended on
// the call sizes.
TEST(ModOscillator, Rnd2SlewDoesNotDependOnTheCallSizes)
{
    for (double w : { 0.76, 0.9, 0.99 }) {   // r = 0.0033, 1e-4, 1e-8
        std::vector<float> reference;
        for (int call : { 4096, 1, 64, 1000 }) {
            auto inst = Osc({ { "Waveform", Rnd2 }, { "Pitch", 0.2 }, { "Phase:+/-10", w } }, 44100.0f, 4096);
            inst->Run(40000, call);
            if (reference.empty()) {
                reference = Out(*inst);
                continue;
            }
            for (int i = 0; i < 40000; ++i)
                ASSERT_EQ(Out(*inst)[i], reference[i]) << "phase " << w << " call " << call << " at " << i;
        }
    }
}

// A Phase input that is not a number shifts by nothing, for every waveform it shifts; the waveform of
// a NaN phase was NaN.
TEST(ModOscillator, NonNumberPhaseInputShiftsByNothing)
{
    const float nan = std::nanf("");
    for (int wave : { Sine, Sinic, Tri, Peak, Dip, Hump, Saw, RipSaw1, RipSaw2, Ramp, RipRamp1, RipRamp2, SharkR,
                      SharkL, PureSine }) {
        auto plain = Osc({ { "Waveform", wave }, { "Pitch", 0.37 } });
        plain->Run(600, 128);
        for (bool streaming : { false, true }) {
            std::unique_ptr<modhost::Instance> odd;
            if (streaming) {
                odd = Osc({ { "Waveform", wave }, { "Pitch", 0.37 } }, 44100.0f, 1024,
                          { { "Phase:+/-10", [nan](uint32_t t) { return t % 3 == 0 ? nan : t % 3 == 1 ? INFINITY : -INFINITY; } } });
            } else {
                odd = Osc({ { "Waveform", wave }, { "Pitch", 0.37 }, { "Phase:+/-10", nan } });
                odd->ScheduleValue(odd->Pin("Phase:+/-10"), 300, INFINITY);
            }
            odd->Run(600, 128);
            for (int i = 0; i < 600; ++i)
                ASSERT_EQ(Out(*odd)[i], Out(*plain)[i]) << "waveform " << wave << (streaming ? " streaming" : " static") << " at " << i;
        }
    }
}

// Whatever the inputs, every sample written is a number: hostile values on Pitch, Phase and Sync, static
// and streaming, in every waveform, pitch mode and accuracy.
TEST(ModOscillator, NeverWritesANonNumber)
{
    static const float kHostile[] = { NAN, -NAN, INFINITY, -INFINITY, 3.4028235e38f, -3.4028235e38f, 1e30f, -1e30f,
                                      1e-45f, -3e-39f, 0.0f, -0.0f, 3.1f, -3.1f, 0.5f };
    const int n = sizeof(kHostile) / sizeof(kHostile[0]);
    const modhost::Signal pitch = [n](uint32_t t) { return kHostile[(t / 7) % n]; };
    const modhost::Signal phase = [n](uint32_t t) { return kHostile[(t / 5 + 3) % n]; };
    const modhost::Signal sync = [n](uint32_t t) { return t % 2 ? kHostile[(t / 11) % n] : -1.0f; };
    for (int wave = 1; wave <= 18; ++wave) {
        for (int mode : { 0, 1 }) {
            for (int accuracy : { 0, 1 }) {
                auto streamed = Osc({ { "Waveform", wave }, { "Pitch Mode", mode }, { "PitchMod Accuracy", accuracy },
                                      { "Sync Accuracy", accuracy } },
                                    44100.0f, 256, { { "Pitch", pitch }, { "Phase:+/-10", phase }, { "Sync", sync } });
                auto held = Osc({ { "Waveform", wave }, { "Pitch Mode", mode }, { "Sync Accuracy", accuracy } });
                for (int k = 0; k < n; ++k) {
                    held->ScheduleValue(held->Pin("Pitch"), 40 * k, kHostile[k]);
                    held->ScheduleValue(held->Pin("Phase:+/-10"), 40 * k + 13, kHostile[(k + 5) % n]);
                    held->ScheduleValue(held->Pin("Sync"), 40 * k + 20, kHostile[(k + 2) % n]);
                }
                streamed->Run(1200, 37);
                held->Run(1200, 37);
                for (const auto* inst : { streamed.get(), held.get() })
                    for (int i = 0; i < 1200; ++i)
                        ASSERT_TRUE(std::isfinite(Out(*inst)[i])) << "waveform " << wave << " mode " << mode << " at " << i;
            }
        }
    }
}

// A Waveform value the list never gives writes zeros, so the host never reads what its buffer held.
TEST(ModOscillator, WaveformOutsideTheListWritesZeros)
{
    for (int wave : { 19, 32767, -1 }) {
        auto inst = Osc({ { "Waveform", wave } });
        std::fill(inst->Buffer(kOut), inst->Buffer(kOut) + 1024, 0.75f);
        inst->Run(256, 64);
        for (float v : Out(*inst))
            ASSERT_EQ(v, 0.0f) << "waveform " << wave;
    }
}

}  // namespace

namespace {

// The tables and pitch constants are library-wide: an Open at another rate rebuilds them under every
// instance, so a per-sample Pitch of an instance opened earlier is read at the new rate.
TEST(ModOscillator, OpenAtAnotherRateRebuildsTheTablesForEveryInstance)
{
    auto a = Osc({ { "Waveform", Saw } }, 44100.0f, 1024, { { "Pitch", [](uint32_t) { return 0.5f; } } });
    a->Run(44100);
    EXPECT_NEAR(MeasureFrequency(Out(*a), 44100.0), 440.0, 1e-3);
    auto b = Osc({ { "Waveform", Saw } }, 96000.0f);
    a->Run(44100);
    const std::vector<float> second(Out(*a).begin() + 44100, Out(*a).end());
    EXPECT_NEAR(MeasureFrequency(second, 44100.0), 440.0 * 44100.0 / 96000.0, 1e-3);
}

}  // namespace
