// chorus_driver as a host sees it: description, output marks from the connections, phase offsets in
// table steps, sync, the inactive mode and sleep, and inputs that are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/pin_table.h"
#include "tests/support/plugin_test.h"

using modhost::Instance;

namespace {

enum Pins {
    kPitch = 0, kSync = 1, kWave1 = 2, kPhase1 = 8, kOut1 = 14, kAccuracy = 20, kActive = 21, kMode = 22
};
const int kOutputs = 6;
const int kModeOct = 0, kModeKhz = 1;
const int kSine = 0, kTri = 1, kNoise = 5;

// At 10 kHz the kilohertz factor is exactly 1, so a 1 V/kHz pitch sample is the increment itself, and
// 1/512 moves the phase one table step per sample: every output sample is a table value.
const float kRate = 10000.0f;
const float kOneStep = 1.0f / 512.0f;
const float kSentinel = 12345.0f;

double Pi() { return 3.14159265358979323846; }

// The Sine table entry of a step (any integer, reduced to the cycle).
float SineAt(int step)
{
    return static_cast<float>(0.5 * std::sin(2.0 * Pi() * (step & 511) / 512.0));
}

float TriAt(double phase)
{
    const double u = (phase + 0.25) - std::floor(phase + 0.25);
    return static_cast<float>(2.0 * u < 1.0 ? 2.0 * u - 0.5 : 1.5 - 2.0 * u);
}

std::unique_ptr<Instance> MakeChorus(float rate = kRate, int block = 64)
{
    return test::MakeInstance("chorus_driver", rate, block);
}

// Fills every output's host buffer with the sentinel, so that a sample the module never writes shows.
void FillOutputsWithSentinel(Instance& inst)
{
    for (int k = 0; k < kOutputs; ++k) {
        float* b = inst.Buffer(kOut1 + k);
        for (int i = 0; i < 64; ++i)
            b[i] = kSentinel;
    }
}

TEST(ChorusDriver, DescribesItself)
{
    const modhost::ModuleInfo& info = test::Plugin("chorus_driver")->info();
    EXPECT_EQ(info.name, "QX_Chorus_Driver");
    EXPECT_EQ(info.id, "Chorus_Driver6_QX2004");

    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = info.about.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(info.about.substr(start, nl - start));
    lines.push_back(info.about.substr(start));
    ASSERT_EQ(lines.size(), 18u);
    const char* const kExact[] = {
        "Chorus Driver: Up to 6 different Waveforms", nullptr, "",
        "Generates Non-Bandlimited waveforms", "(That means - not suitable for Direct Audio)", "",
        "Features:", "Pitch Mod Accuracy:", "   High: Realtime Modulation (Recommended)",
        "   Low: Block Accurate (ok for Slow modulation)", "Sync: Realtime Intra-Sample accurate",
        "Independant Waveforms (faster CPU if all same type)", "Independant Phase:-",
        "   *Note: Does Not support Realtime Phase Modulation",
        "Active: Off,On ( When not used, set to Off to save CPU )", "Adaptive Processing", "",
    };
    for (size_t i = 0; i < 17; ++i) {
        if (kExact[i]) {
            EXPECT_EQ(lines[i], kExact[i]) << "line " << i + 1;
        }
    }
    EXPECT_EQ(lines[1].rfind("Ver:1.01", 0), 0u);
    EXPECT_FALSE(lines[17].empty());   // the closing notice follows the empty line

    const char* waves = "Sine,Tri,Peak,Dip,Hump,Noise";
    std::vector<test::PinRow> rows = {{"Pitch", DirIn, TypeAudio, "5.000", nullptr},
                                      {"Sync", DirIn, TypeAudio, "0.0", nullptr}};
    static const char* const kWaveNames[] = {"Waveform1", "Waveform2", "Waveform3", "Waveform4", "Waveform5", "Waveform6"};
    static const char* const kPhaseNames[] = {"Phase1: +/-10*", "Phase2: +/-10*", "Phase3: +/-10*",
                                              "Phase4: +/-10*", "Phase5: +/-10*", "Phase6: +/-10*"};
    static const char* const kOutNames[] = {"Out 1", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6"};
    for (const char* n : kWaveNames) rows.push_back({n, DirIn, TypeEnum, "0", waves});
    for (const char* n : kPhaseNames) rows.push_back({n, DirIn, TypeAudio, "0.0", nullptr});
    for (const char* n : kOutNames) rows.push_back({n, DirOut, TypeAudio, nullptr, nullptr});
    rows.push_back({"PitchMod Accuracy", DirIn, TypeEnum, "1", "Low,High"});
    rows.push_back({"Active", DirIn, TypeEnum, "1", "OFF,ON"});
    rows.push_back({"Pitch Mode", DirMode, TypeEnum, "0", "1v/Oct,1v/Khz"});

    test::ExpectPinTable(info, rows);   // 23: index 23 is answered with false
}

// The marks follow the connections at Open: a connected output is told it streams and written on every
// sample; an unconnected one (marked 0, or -1 in the tail) is never told anything and never written.
TEST(ChorusDriver, OnlyConnectedOutputsAreComputed)
{
    struct Case { const char* name; bool connected[kOutputs]; };
    static const Case kCases[] = {
        {"only Out 1", {true, false, false, false, false, false}},
        {"only Out 5", {false, false, false, false, true, false}},
        {"only Out 6", {false, false, false, false, false, true}},
        {"Out 3 and Out 6", {false, false, true, false, false, true}},
        {"Out 1 and Out 5", {true, false, false, false, true, false}},
        {"none", {false, false, false, false, false, false}},
        {"all", {true, true, true, true, true, true}},
    };
    // The constant-pitch generator, and the sync function over the modulated 1 V/kHz generator.
    for (bool streaming : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (streaming ? ", streaming pitch and sync" : ", static pitch"));
            auto inst = MakeChorus();
            for (int k = 0; k < kOutputs; ++k) {
                inst->SetConnected(kOut1 + k, c.connected[k]);
                inst->SetInitial(kWave1 + k, k);   // a different table on each output
                inst->SetInitial(kPhase1 + k, 0.1 * k);
            }
            if (streaming) {
                inst->SetInitial(kMode, kModeKhz);
                inst->SetInitialStream(kPitch, [](uint32_t t) { return 0.01f + 0.0001f * static_cast<float>(t % 50); });
                inst->SetInitialStream(kSync, [](uint32_t t) { return (t / 70) % 2 ? 0.5f : -0.5f; });
            }
            inst->Open();
            FillOutputsWithSentinel(*inst);
            inst->Run(500, 37);

            for (int k = 0; k < kOutputs; ++k) {
                const std::vector<float>& out = inst->Output(kOut1 + k);
                ASSERT_EQ(out.size(), 500u);
                int untouched = 0, in_range = 0;
                for (float v : out) {
                    untouched += v == kSentinel;
                    in_range += v >= -0.5f && v <= 0.5f;
                }
                EXPECT_EQ(untouched, c.connected[k] ? 0 : 500) << "Out " << k + 1;
                if (c.connected[k]) {
                    EXPECT_EQ(in_range, 500) << "Out " << k + 1;
                }
            }
            std::vector<modhost::StatusMessage> expected;
            for (int k = 0; k < kOutputs; ++k)
                if (c.connected[k])
                    expected.push_back({kOut1 + k, StatusStreaming, 0});
            EXPECT_EQ(inst->statuses(), expected);
        }
    }
}

// One step per sample, so each output reads exactly the table entry at step s + its offset.
TEST(ChorusDriver, PhaseOffsetsMoveOutputsByWholeTableSteps)
{
    const float offsets[kOutputs] = {0.0f, 0.25f, 1.0f, -0.001f, 0.5f, 0.0019f};
    const int steps[kOutputs] = {0, 128, 0, -1, 256, 0};
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streaming pitch" : "static pitch");
        auto inst = MakeChorus();
        inst->SetInitial(kMode, kModeKhz);
        if (streaming)
            inst->SetInitialStream(kPitch, [](uint32_t) { return kOneStep; });
        else
            inst->SetInitial(kPitch, kOneStep);
        for (int k = 0; k < kOutputs; ++k)
            inst->SetInitial(kPhase1 + k, offsets[k]);
        inst->Open();
        inst->Run(1100, 37);
        for (int k = 0; k < kOutputs; ++k) {
            const std::vector<float>& out = inst->Output(kOut1 + k);
            for (int s = 0; s < 1100; ++s)
                ASSERT_EQ(out[s], SineAt(s + steps[k])) << "Out " << k + 1 << " sample " << s;
        }
    }
}

TEST(ChorusDriver, SixOutputsOnOneWaveformAndOffsetAgree)
{
    for (int wave = 0; wave < 6; ++wave) {
        SCOPED_TRACE("waveform " + std::to_string(wave));
        auto inst = MakeChorus(44100.0f, 256);
        for (int k = 0; k < kOutputs; ++k) {
            inst->SetInitial(kWave1 + k, wave);
            inst->SetInitial(kPhase1 + k, 0.3);
        }
        inst->SetInitialStream(kPitch, [](uint32_t t) { return 0.5f + 0.2f * std::sin(0.001f * static_cast<float>(t)); });
        inst->SetInitialStream(kSync, [](uint32_t t) { return (t / 300) % 2 ? 0.5f : -0.5f; });
        inst->Open();
        inst->Run(3000, 61);
        const std::vector<float>& first = inst->Output(kOut1);
        int changes = 0;
        for (size_t s = 1; s < first.size(); ++s)
            changes += first[s] != first[s - 1];
        EXPECT_GT(changes, 1000);
        for (int k = 1; k < kOutputs; ++k)
            EXPECT_EQ(inst->Output(kOut1 + k), first) << "Out " << k + 1;
    }
}

// Sync -0.25 then 0.75 at sample 40, increment 0.01: the crossing lies 0.75 of a sample before 40,
// so the phase at sample 40 is 0.0075. However the calls are cut, the result is the same.
TEST(ChorusDriver, SyncPlacesTheCrossingInsideTheSample)
{
    std::vector<float> reference;
    for (int call : {64, 40, 1, 7, 13}) {
        SCOPED_TRACE("call size " + std::to_string(call));
        auto inst = MakeChorus();
        inst->SetInitial(kMode, kModeKhz);
        inst->SetInitial(kPitch, 0.01);
        inst->SetInitial(kWave1, kTri);
        inst->SetInitialStream(kSync, [](uint32_t t) { return t < 40 ? -0.25f : 0.75f; });
        inst->Open();
        inst->Run(128, call);
        const std::vector<float>& out = inst->Output(kOut1);
        EXPECT_NEAR(out[39], TriAt(0.39), 1e-6);
        EXPECT_NEAR(out[40], TriAt(0.0075), 1e-6);   // 0.015
        EXPECT_NEAR(out[41], TriAt(0.0175), 1e-6);
        EXPECT_NEAR(out[100], TriAt(0.6075), 1e-5);
        if (reference.empty())
            reference = out;
        for (size_t s = 0; s < out.size(); ++s)
            ASSERT_NEAR(out[s], reference[s], 1e-6) << s;
    }
}

// A static Sync rise restarts the cycle at its sample; values that do not rise from 0 or below do
// nothing. A new static phase offset takes effect at the sample of its event.
TEST(ChorusDriver, StaticSyncRiseAndOffsetChangeActAtTheirSample)
{
    auto inst = MakeChorus();
    inst->SetInitial(kMode, kModeKhz);
    inst->SetInitial(kPitch, kOneStep);
    inst->ScheduleValue(kSync, 100, 0.5);
    inst->ScheduleValue(kPhase1, 150, 0.25);
    inst->ScheduleValue(kSync, 200, 0.3);
    inst->ScheduleValue(kSync, 300, 0.5);
    inst->Open();
    inst->Run(400, 23);
    const std::vector<float>& out = inst->Output(kOut1);
    for (int s = 0; s < 400; ++s) {
        const int expected = s < 100 ? s : s < 150 ? s - 100 : s - 100 + 128;
        ASSERT_EQ(out[s], SineAt(expected)) << s;
    }
}

// With Active OFF every output buffer, connected or not, gets zeros; the connected one is told its
// value changed; after one block the instance asks to sleep and the host stops calling it.
TEST(ChorusDriver, ActiveOffWritesZerosEverywhereAndSleeps)
{
    auto inst = MakeChorus(kRate, 64);
    for (int k = 0; k < kOutputs; ++k)
        inst->SetConnected(kOut1 + k, k == 1);
    inst->SetInitial(kActive, 0);
    inst->Open();
    FillOutputsWithSentinel(*inst);
    inst->Run(640, 16);
    for (int k = 0; k < kOutputs; ++k) {
        const std::vector<float>& out = inst->Output(kOut1 + k);
        for (size_t s = 0; s < out.size(); ++s)
            ASSERT_EQ(out[s], 0.0f) << "Out " << k + 1 << " sample " << s;
    }
    EXPECT_EQ(inst->statuses(), (std::vector<modhost::StatusMessage>{{kOut1 + 1, StatusChanged, 0}}));
    ASSERT_EQ(inst->sleeps().size(), 1u);
    EXPECT_EQ(inst->sleeps()[0].call_start, 48u);   // the call that completes 64 samples of zeros
    EXPECT_EQ(inst->process_calls(), 4);
}

// Switching off keeps the phase: switched on again, the cycle goes on where it stopped.
TEST(ChorusDriver, ActiveOnAgainContinuesTheCycle)
{
    auto inst = MakeChorus(kRate, 64);
    inst->SetInitial(kMode, kModeKhz);
    inst->SetInitial(kPitch, kOneStep);
    inst->ScheduleValue(kActive, 100, 0);
    inst->ScheduleValue(kActive, 300, 1);
    inst->Open();
    inst->Run(500, 64);
    const std::vector<float>& out = inst->Output(kOut1);
    for (int s = 0; s < 500; ++s) {
        const float expected = s < 100 ? SineAt(s) : s < 300 ? 0.0f : SineAt(s - 200);
        ASSERT_EQ(out[s], expected) << s;
    }
    EXPECT_FALSE(inst->sleeps().empty());
    int changed_at_100 = 0, streaming_at_300 = 0;
    for (const modhost::StatusMessage& m : inst->statuses()) {
        changed_at_100 += m.status == StatusChanged && m.clock == 100;
        streaming_at_300 += m.status == StatusStreaming && m.clock == 300;
    }
    EXPECT_EQ(changed_at_100, kOutputs);
    EXPECT_EQ(streaming_at_300, kOutputs);
}

// A negative 1 V/kHz pitch runs the phase backwards; the stored phase and every lookup stay inside the
// tables across many calls and wraps.
TEST(ChorusDriver, NegativeKhzPitchRunsBackwardsInsideTheTables)
{
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streaming pitch" : "static pitch");
        auto inst = MakeChorus();
        inst->SetInitial(kMode, kModeKhz);
        if (streaming)
            inst->SetInitialStream(kPitch, [](uint32_t) { return -kOneStep; });
        else
            inst->SetInitial(kPitch, -kOneStep);
        inst->Open();
        inst->Run(1500, 37);
        const std::vector<float>& out = inst->Output(kOut1);
        for (int s = 0; s < 1500; ++s)
            ASSERT_EQ(out[s], SineAt(-s)) << s;
    }

    // Off the table grid: within the sine table's interpolation error of the true sine.
    const float pitch = -0.0123f;
    auto inst = MakeChorus();
    inst->SetInitial(kMode, kModeKhz);
    inst->SetInitialStream(kPitch, [pitch](uint32_t) { return pitch; });
    inst->Open();
    inst->Run(5000, 53);
    const std::vector<float>& out = inst->Output(kOut1);
    for (int s = 0; s < 5000; ++s)
        ASSERT_NEAR(out[s], 0.5 * std::sin(2.0 * Pi() * s * static_cast<double>(pitch)), 2e-5) << s;
}

// At Low accuracy a streaming pitch is read at the first sample of each run only.
TEST(ChorusDriver, LowAccuracyReadsThePitchOncePerRun)
{
    for (int accuracy : {0, 1}) {
        SCOPED_TRACE(accuracy ? "High" : "Low");
        auto inst = MakeChorus(kRate, 64);
        inst->SetInitial(kMode, kModeKhz);
        inst->SetInitial(kAccuracy, accuracy);
        inst->SetInitialStream(kPitch, [](uint32_t t) { return t < 50 ? kOneStep : 2.0f * kOneStep; });
        inst->Open();
        inst->Run(128, 64);
        const std::vector<float>& out = inst->Output(kOut1);
        const int change = accuracy ? 50 : 64;
        for (int s = 0; s < 128; ++s)
            ASSERT_EQ(out[s], SineAt(s <= change ? s : change + 2 * (s - change))) << s;
    }
}

TEST(ChorusDriver, WaveformOutsideTheListReadsSine)
{
    auto inst = MakeChorus();
    inst->SetInitial(kWave1 + 0, 6);
    inst->SetInitial(kWave1 + 1, -1);
    inst->SetInitial(kWave1 + 2, 32767);
    inst->SetInitial(kWave1 + 3, kSine);
    inst->SetInitial(kWave1 + 4, kNoise);
    inst->Open();
    inst->Run(300, 29);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(inst->Output(kOut1 + k), inst->Output(kOut1 + 3)) << "Out " << k + 1;
    EXPECT_NE(inst->Output(kOut1 + 4), inst->Output(kOut1 + 3));
}

// NaN, infinite and huge inputs never take a lookup outside the tables (the dev build traps any
// undefined float-to-integer conversion), and once the pitch is a number again the outputs are too.
TEST(ChorusDriver, NonFiniteInputsStayInsideTheTablesAndClear)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float offsets[kOutputs] = {inf, -inf, nan, 1e30f, -3e38f, 0.0f};
    for (int mode : {kModeOct, kModeKhz}) {
        for (bool streaming : {false, true}) {
            SCOPED_TRACE(std::string(mode ? "1v/Khz" : "1v/Oct") + (streaming ? ", streaming" : ", static"));
            auto inst = MakeChorus();
            inst->SetInitial(kMode, mode);
            for (int k = 0; k < kOutputs; ++k)
                inst->SetInitial(kPhase1 + k, offsets[k]);
            auto pitch = [=](uint32_t t) { return t < 100 ? nan : t < 200 ? inf : t < 250 ? -1e30f : 0.01f; };
            if (streaming) {
                inst->SetInitialStream(kPitch, pitch);
                inst->SetInitialStream(kSync, [=](uint32_t t) {
                    return t % 40 == 0 ? inf : t % 40 == 20 ? nan : t % 40 < 20 ? 0.5f : -1e30f;
                });
            } else {
                inst->SetInitial(kPitch, nan);
                inst->ScheduleValue(kPitch, 100, inf);
                inst->ScheduleValue(kPitch, 200, -1e30);
                inst->ScheduleValue(kPitch, 250, 0.01);
                inst->ScheduleValue(kSync, 120, inf);
                inst->ScheduleValue(kSync, 130, -inf);
                inst->ScheduleValue(kSync, 140, nan);
                inst->ScheduleValue(kSync, 150, 0.5);
            }
            inst->Open();
            inst->Run(600, 50);
            for (int k = 0; k < kOutputs; ++k) {
                const std::vector<float>& out = inst->Output(kOut1 + k);
                for (int s = 300; s < 600; ++s)
                    ASSERT_TRUE(out[s] >= -0.5f && out[s] <= 0.5f) << "Out " << k + 1 << " sample " << s << ": " << out[s];
            }
        }
    }
}

// A NaN Sync sample is not above 0, so a positive sample after it is a crossing, as in mod_oscillator;
// it leaves no place for the crossing within the sample, so the cycle starts at 0 there. It was no
// crossing at all, and the cycle ran on.
TEST(ChorusDriver, NonNumberSyncSampleBeforeACrossingRestartsAtZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int mode : {kModeOct, kModeKhz}) {
        for (int call : {1, 40, 64}) {
            SCOPED_TRACE(std::string(mode ? "1v/Khz" : "1v/Oct") + ", call size " + std::to_string(call));
            auto inst = MakeChorus();
            inst->SetInitial(kMode, mode);
            inst->SetInitial(kPitch, mode == kModeKhz ? 0.01 : 0.5);
            inst->SetInitial(kWave1, kTri);
            inst->SetInitialStream(kSync, [nan](uint32_t t) { return t == 39 ? nan : t < 40 ? -0.25f : 0.75f; });
            inst->Open();
            inst->Run(128, call);
            EXPECT_EQ(inst->Output(kOut1)[40], 0.0f);   // Tri at phase 0
        }
    }
}

// A Pitch that is not a number gives no increment: the phase stands still on those samples and goes on
// from there, whatever the call sizes. A NaN or infinite increment made the phase NaN to the end of the
// call: the outputs were NaN up to where the host's call happened to end.
TEST(ChorusDriver, NonNumberPitchStandsThePhaseStill)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (bool streaming : {false, true}) {
        std::vector<float> reference;
        for (int call : {4096, 1, 7, 64}) {
            SCOPED_TRACE(std::string(streaming ? "streaming" : "static") + ", call size " + std::to_string(call));
            auto inst = MakeChorus(kRate, 4096);
            inst->SetInitial(kMode, kModeKhz);
            inst->SetInitial(kWave1, kTri);
            if (streaming) {
                inst->SetInitialStream(kPitch, [=](uint32_t t) {
                    return t < 100 || t >= 400 ? 0.0123f : t < 200 ? nan : t < 300 ? inf : -inf;
                });
            } else {
                inst->SetInitial(kPitch, 0.0123);
                inst->ScheduleValue(kPitch, 100, nan);
                inst->ScheduleValue(kPitch, 200, inf);
                inst->ScheduleValue(kPitch, 300, -inf);
                inst->ScheduleValue(kPitch, 400, 0.0123);
            }
            inst->Open();
            inst->Run(1000, call);
            const std::vector<float>& out = inst->Output(kOut1);
            for (int s = 100; s <= 400; ++s)
                ASSERT_EQ(out[s], out[100]) << s;
            EXPECT_NEAR(out[401], TriAt(100 * 0.0123 + 0.0123), 1e-5);
            if (reference.empty())
                reference = out;
            for (size_t s = 0; s < out.size(); ++s) {
                ASSERT_TRUE(std::isfinite(out[s])) << s;
                ASSERT_NEAR(out[s], reference[s], 1e-6) << s;
            }
        }
    }
}

// Whatever the inputs, every sample written is a number: hostile values on Pitch, Sync and the phase
// offsets, static and streaming, in both pitch modes and accuracies.
TEST(ChorusDriver, NeverWritesANonNumber)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    static const float kHostile[] = {nan, -nan, inf, -inf, 3.4028235e38f, -3.4028235e38f, 1e30f, -1e30f,
                                     1e-45f, -3e-39f, 0.0f, -0.0f, 3.1f, -3.1f, 0.5f};
    const int n = sizeof(kHostile) / sizeof(kHostile[0]);
    for (int mode : {kModeOct, kModeKhz}) {
        for (int accuracy : {0, 1}) {
            for (bool streaming : {false, true}) {
                SCOPED_TRACE(std::string(mode ? "1v/Khz" : "1v/Oct") + (accuracy ? ", High" : ", Low") +
                             (streaming ? ", streaming" : ", static"));
                auto inst = MakeChorus(44100.0f, 256);
                inst->SetInitial(kMode, mode);
                inst->SetInitial(kAccuracy, accuracy);
                for (int k = 0; k < kOutputs; ++k)
                    inst->SetInitial(kWave1 + k, k);
                if (streaming) {
                    inst->SetInitialStream(kPitch, [=](uint32_t t) { return kHostile[(t / 7) % n]; });
                    inst->SetInitialStream(kSync, [=](uint32_t t) { return t % 2 ? kHostile[(t / 11) % n] : -1.0f; });
                    for (int k = 0; k < kOutputs; ++k)
                        inst->SetInitialStream(kPhase1 + k, [=](uint32_t t) { return kHostile[(t / 5 + k) % n]; });
                } else {
                    for (int k = 0; k < n; ++k) {
                        inst->ScheduleValue(kPitch, 40 * k, kHostile[k]);
                        inst->ScheduleValue(kSync, 40 * k + 20, kHostile[(k + 2) % n]);
                        inst->ScheduleValue(kPhase1 + k % kOutputs, 40 * k + 13, kHostile[(k + 5) % n]);
                    }
                }
                inst->Open();
                inst->Run(1200, 37);
                for (int k = 0; k < kOutputs; ++k)
                    for (int s = 0; s < 1200; ++s)
                        ASSERT_TRUE(std::isfinite(inst->Output(kOut1 + k)[s])) << "Out " << k + 1 << " sample " << s;
            }
        }
    }
}

// With static phase offsets and High accuracy, how the host cuts its calls changes nothing but the
// last bits of the phase carried in double.
TEST(ChorusDriver, CuttingTheCallsDifferentlyGivesTheSameOutput)
{
    std::vector<std::vector<float>> reference;
    for (int call : {64, 1, 3, 6, 17}) {
        SCOPED_TRACE("call size " + std::to_string(call));
        auto inst = MakeChorus(44100.0f, 64);
        for (int k = 0; k < kOutputs; ++k) {
            inst->SetInitial(kWave1 + k, k);
            inst->SetInitial(kPhase1 + k, -0.4 + 0.17 * k);
        }
        inst->SetInitialStream(kPitch, [](uint32_t t) { return 0.6f + 0.3f * std::sin(0.002f * static_cast<float>(t)); });
        inst->SetInitialStream(kSync, [](uint32_t t) { return std::sin(0.013f * static_cast<float>(t)); });
        inst->Open();
        inst->Run(2000, call);
        for (int k = 0; k < kOutputs; ++k) {
            const std::vector<float>& out = inst->Output(kOut1 + k);
            if (reference.size() < kOutputs) {
                reference.push_back(out);
                continue;
            }
            for (size_t s = 0; s < out.size(); ++s)
                ASSERT_NEAR(out[s], reference[k][s], 1e-6) << "Out " << k + 1 << " sample " << s;
        }
    }
}

}  // namespace
