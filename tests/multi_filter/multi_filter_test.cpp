// multi_filter as a host sees it: pins, both input modes, Custom, the cascade's state, the flush of the
// last stage, status and sleep, and the floating-point exception mask.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "modules/multi_filter/filter_cascade.h"
#include "tests/support/pin_table.h"
#include "tests/support/plugin_test.h"

using modhost::Instance;
using modhost::StatusMessage;

namespace {

enum Pin { PinInput = 0, PinCenter, PinBandwidth, PinType, PinA0, PinA1, PinA2, PinB1, PinB2, PinOutput, PinMode, PinStages };
enum Type { LP = 0, HP, BP, Notch, Custom };

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// White noise in ±0.5 (±5 V), reproducible.
float Noise(uint32_t t)
{
    uint32_t x = (t + 1u) * 2654435761u;
    x ^= x >> 16; x *= 0x7feb352du; x ^= x >> 15; x *= 0x846ca68bu; x ^= x >> 16;
    return static_cast<float>(x / 4294967296.0 - 0.5);
}

float Impulse(uint32_t t) { return t == 0 ? 1.0f : 0.0f; }

struct Settings {
    int type = LP;
    int mode = 0;
    int stages = 2;
    double center = 100.0;     // Hz/Octave: 1000 V = 1000 Hz
    double bandwidth = 0.3;    // 3 octaves
    float rate = 44100.0f;
    int block = 256;
    modhost::Signal input = Noise;
};

std::unique_ptr<Instance> Make(const Settings& s)
{
    auto inst = test::MakeInstance("multi_filter", s.rate, s.block);
    inst->SetInitial(PinType, s.type);
    inst->SetInitial(PinMode, s.mode);
    inst->SetInitial(PinStages, s.stages);
    inst->SetInitial(PinCenter, s.center);
    inst->SetInitial(PinBandwidth, s.bandwidth);
    if (s.input)
        inst->SetInitialStream(PinInput, s.input);
    return inst;
}

std::vector<float> Render(const Settings& s, int frames, int call = 0)
{
    auto inst = Make(s);
    inst->Open();
    inst->Run(frames, call);
    return inst->Output(PinOutput);
}

// The stages as the filter keeps them: each sums in double and stores a float.
struct Reference {
    float x1[8] = {}, x2[8] = {}, y1[8] = {}, y2[8] = {};
    float Step(const multi_filter::CoefficientSet& c, int stages, float v)
    {
        for (int k = 0; k < stages; ++k) {
            const double y = double(c.a2) * x2[k] + double(c.a1) * x1[k] + double(c.a0) * v -
                             double(c.b2) * y2[k] - double(c.b1) * y1[k];
            x2[k] = x1[k]; x1[k] = v; y2[k] = y1[k]; y1[k] = static_cast<float>(y);
            v = y1[k];
        }
        if (std::fpclassify(y1[stages - 1]) != FP_NORMAL && std::isfinite(y1[stages - 1]))
            y1[stages - 1] = 0.0f;
        return y1[stages - 1];
    }
};

// Peak difference relative to the peak of the expected signal.
double RelativeError(const std::vector<float>& actual, const std::vector<float>& expected)
{
    double peak = 0.0, diff = 0.0;
    for (size_t i = 0; i < expected.size(); ++i) {
        peak = std::max(peak, std::fabs(double(expected[i])));
        diff = std::max(diff, std::fabs(double(actual.at(i)) - expected[i]));
    }
    return peak > 0.0 ? diff / peak : diff;
}

// The kernel's coefficients for a frequency and bandwidth.
multi_filter::CoefficientSet Coefficients(int type, float hz, float octaves, float rate = 44100.0f)
{
    multi_filter::BuildTables(0.5f * rate);
    multi_filter::CoefficientSet c;
    multi_filter::UpdateCoefficients(type, hz, octaves, 0.5f * rate, multi_filter::kTwoPi / rate, c);
    return c;
}

// The output of the cascade with those coefficients.
std::vector<float> Expected(int type, float hz, float octaves, int stages, int frames, float rate = 44100.0f,
                            modhost::Signal input = Noise)
{
    const multi_filter::CoefficientSet c = Coefficients(type, hz, octaves, rate);
    Reference ref;
    std::vector<float> out;
    for (int i = 0; i < frames; ++i)
        out.push_back(ref.Step(c, stages, input(static_cast<uint32_t>(i))));
    return out;
}

}  // namespace

TEST(MultiFilter, DescribesItsPins)
{
    const modhost::ModuleInfo& info = test::Plugin("multi_filter")->info();
    EXPECT_EQ(info.name, "MultiFilter");
    EXPECT_EQ(info.id, "torvane MultiFilter");
    EXPECT_EQ(info.about.rfind("MultiFilterV1.0\n", 0), 0u);
    test::ExpectPinTable(info, {
        { "Input", DirIn, TypeAudio, "0", nullptr },
        { "Center Freq", DirIn, TypeAudio, "1000", "20000,0,20000,0" },
        { "Bandwidth", DirIn, TypeAudio, "3", "20,0,20,0" },
        { "Filter Type", DirIn, TypeEnum, "0", "LP,HP,BP,Notch,Custom" },
        { "a0", DirIn, TypeAudio, "0", nullptr }, { "a1", DirIn, TypeAudio, "0", nullptr },
        { "a2", DirIn, TypeAudio, "0", nullptr }, { "b1", DirIn, TypeAudio, "0", nullptr },
        { "b2", DirIn, TypeAudio, "0", nullptr },
        { "  Output", DirOut, TypeAudio, "0", nullptr },
        { "Input Mode", DirMode, TypeEnum, "0", "Hz/Octave,SE 0 - 10 volts" },
        { "Filter Stages", DirMode, TypeEnum, "2", "2=2,3=3,4=4,5=5,6=6,7=7,8=8" },
    });
}

// Hz/Octave reads volts as hertz and octaves; each type filters as its cookbook biquad, at any cutting.
TEST(MultiFilter, HzOctaveModeFiltersWithTheCookbookBiquads)
{
    for (int type : { LP, HP, BP, Notch })
        for (int stages : { 2, 5, 8 })
            for (int call : { 0, 1, 37 }) {
                Settings s;
                s.type = type;
                s.stages = stages;
                s.center = 250.0;    // 2500 Hz
                s.bandwidth = 0.15;  // 1.5 octaves
                EXPECT_EQ(Render(s, 2000, call), Expected(type, 2500.0f, 1.5f, stages, 2000))
                    << "type " << type << " stages " << stages << " call " << call;
            }
}

TEST(MultiFilter, VoltsModeMapsCenterAndBandwidth)
{
    const float entry0 = static_cast<float>(440.0 * std::exp2(-15.0));
    struct Case { const char* name; double center, bandwidth; float rate; float hz, octaves; };
    const Case kCases[] = {
        { "5 V, 1 V", 0.5, 0.1, 44100.0f, 440.0f, 9.0f },
        { "0 V, 0 V", 0.0, 0.0, 44100.0f, 13.75f, 20.0f },
        { "10 V, 2 V", 1.0, 0.2, 44100.0f, 14080.0f, 16.0f / 3.0f },
        { "10 V at 22.05 kHz", 1.0, 0.2, 22050.0f, 0.99f * 11025.0f, 16.0f / 3.0f },
        { "15 V, -1 V", 1.5, -0.1, 44100.0f, 0.99f * 22050.0f, 20.0f },
        { "-15 V, 10 V", -1.5, 1.0, 44100.0f, entry0, 0.000001f },
        { "7.3 V, 4 V", 0.73, 0.4, 44100.0f, static_cast<float>(440.0 * std::exp2(2.3)), 22.0f / 5.0f - 2.0f },
    };
    for (const Case& c : kCases) {
        Settings s;
        s.type = BP;   // the bandwidth shows most in a bandpass
        s.mode = 1;
        s.center = c.center;
        s.bandwidth = c.bandwidth;
        s.rate = c.rate;
        EXPECT_LT(RelativeError(Render(s, 4000), Expected(BP, c.hz, c.octaves, 2, 4000, c.rate)), 1e-4) << c.name;
    }
}

// Center Freq and Bandwidth at 0 from the start equal the remembered zeros: the coefficients stay those
// that Open computed for 1000 Hz and 3 octaves.
TEST(MultiFilter, ZeroControlsFromTheStartKeepTheOpenCoefficients)
{
    Settings s;
    s.center = 0.0;
    s.bandwidth = 0.0;
    EXPECT_EQ(Render(s, 3000), Expected(LP, 1000.0f, 3.0f, 2, 3000));
}

// The controls are read at the first sample of each call: a stream that sits at 1000 Hz there and
// elsewhere at 5 kHz leaves the 1000 Hz filter in place.
TEST(MultiFilter, StreamingControlsAreReadOncePerCall)
{
    const int call = 64;
    auto inst = Make(Settings());
    inst->SetInitialStream(PinCenter, [](uint32_t t) { return t % call == 0 ? 100.0f : 500.0f; });
    inst->Open();
    inst->Run(3000, call);
    EXPECT_EQ(inst->Output(PinOutput), Expected(LP, 1000.0f, 3.0f, 2, 3000));
}

// Switching to Volts mode with unchanged controls must recompute: 0.5 is 5 Hz in Hz/Octave mode but
// 440 Hz in Volts mode.
TEST(MultiFilter, InputModeChangeRecomputesWithUnchangedControls)
{
    Settings s;
    s.type = BP;
    s.center = 0.5;
    s.bandwidth = 0.1;
    auto inst = Make(s);
    inst->Open();
    inst->ScheduleValue(PinMode, 1000, 1);
    inst->Run(3000, 100);
    const auto hz = Coefficients(BP, 5.0f, 1.0f);
    const auto volts = Coefficients(BP, 440.0f, 9.0f);
    Reference ref;
    std::vector<float> expected;
    for (uint32_t i = 0; i < 3000; ++i)
        expected.push_back(ref.Step(i < 1000 ? hz : volts, 2, Noise(i)));
    EXPECT_EQ(inst->Output(PinOutput), expected);
}

// Going back from Custom to the type selected before it brings that type's coefficients back, also in
// Hz/Octave mode with unchanged controls: Custom counts as a type of its own for the change test.
TEST(MultiFilter, ReturningFromCustomRecomputes)
{
    Settings s;
    auto inst = Make(s);
    inst->SetInitial(PinA0, 0.1);   // Custom passes the input through
    inst->Open();
    inst->ScheduleValue(PinType, 1000, Custom);
    inst->ScheduleValue(PinType, 2000, LP);
    inst->Run(3000, 50);
    multi_filter::CoefficientSet pass;
    pass.a0 = 1.0f;
    const auto lp = Coefficients(LP, 1000.0f, 3.0f);
    Reference ref;
    std::vector<float> expected;
    for (uint32_t i = 0; i < 3000; ++i)
        expected.push_back(ref.Step(i >= 1000 && i < 2000 ? pass : lp, 2, Noise(i)));
    EXPECT_EQ(inst->Output(PinOutput), expected);
}

TEST(MultiFilter, CustomPassesThroughAndGainsPerStage)
{
    struct Case { double a0; int stages; float gain; };
    static const Case kCases[] = { { 0.1, 2, 1.0f }, { 0.1, 8, 1.0f }, { 0.2, 2, 4.0f }, { 0.2, 8, 256.0f },
                                   { 0.0, 3, 0.0f } };
    for (const Case& c : kCases)
        for (int call : { 0, 7 }) {
            Settings s;
            s.type = Custom;
            s.stages = c.stages;
            auto inst = Make(s);
            inst->SetInitial(PinA0, c.a0);
            inst->Open();
            inst->Run(1500, call);
            const std::vector<float>& out = inst->Output(PinOutput);
            for (uint32_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], Noise(i) * c.gain) << "a0 " << c.a0 << " stages " << c.stages << " at " << i;
        }
}

// Stages that leave the cascade keep their state and pick up from it when they return.
TEST(MultiFilter, StageStateSurvivesStageCountChanges)
{
    Settings s;
    s.stages = 4;
    auto inst = Make(s);
    inst->Open();
    inst->ScheduleValue(PinStages, 500, 2);
    inst->ScheduleValue(PinStages, 900, 4);
    inst->ScheduleValue(PinStages, 1300, 6);   // stages 4 and 5 start from 0
    inst->Run(2000, 33);

    const auto c = Coefficients(LP, 1000.0f, 3.0f);
    Reference ref;
    std::vector<float> expected;
    for (uint32_t i = 0; i < 2000; ++i)
        expected.push_back(ref.Step(c, i < 500 ? 4 : i < 900 ? 2 : i < 1300 ? 4 : 6, Noise(i)));
    EXPECT_EQ(inst->Output(PinOutput), expected);
}

// Values outside the list's 2 to 8 run 2 or 8 stages; nothing past the eighth stage is touched.
TEST(MultiFilter, StageCountsOutsideTheListAreHeldToTwoToEight)
{
    struct Case { int value; int runs; };
    static const Case kCases[] = { { 1, 2 }, { 0, 2 }, { -3, 2 }, { 9, 8 }, { 32767, 8 } };
    for (const Case& c : kCases) {
        Settings s;
        s.stages = c.value;
        EXPECT_EQ(Render(s, 1000), Expected(LP, 1000.0f, 3.0f, c.runs, 1000)) << c.value;
    }
}

TEST(MultiFilter, LastStageOutputIsNeverSubnormal)
{
    // A lowpass impulse tail decays through the subnormal range to exact zeros.
    Settings s;
    s.input = Impulse;
    s.stages = 3;
    const std::vector<float> out = Render(s, 6000);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NE(std::fpclassify(out[i]), FP_SUBNORMAL) << i;
    EXPECT_EQ(out.back(), 0.0f);
    EXPECT_NE(out[100], 0.0f);

    // Custom pass-through of a subnormal input: the last stage's output becomes 0.
    Settings p;
    p.type = Custom;
    p.input = [](uint32_t) { return 1e-40f; };
    auto inst = Make(p);
    inst->SetInitial(PinA0, 0.1);
    inst->Open();
    inst->Run(10);
    for (float v : inst->Output(PinOutput))
        EXPECT_EQ(v, 0.0f);
}

// NaN, infinite and huge controls go through the clamps: no read past a table, and the output stays
// finite.
TEST(MultiFilter, NonFiniteControlsAreDefined)
{
    const float kValues[] = { kNaN, kInf, -kInf, 1e30f, -1e30f, 2204.9f };
    for (int mode : { 0, 1 })
        for (float center : kValues)
            for (float bandwidth : { kNaN, kInf, 0.3f }) {
                Settings s;
                s.mode = mode;
                s.type = BP;
                s.center = center;
                s.bandwidth = bandwidth;
                for (float v : Render(s, 300))
                    ASSERT_TRUE(std::isfinite(v)) << mode << " " << center << " " << bandwidth;
            }
}

// A NaN or infinite input sample used to stay in the stages' state for good; a stage whose state is
// no longer finite now starts again from 0 at the end of the call.
TEST(MultiFilter, NonFiniteInputClearsOnceTheInputIsFiniteAgain)
{
    for (float bad : { kNaN, kInf, -kInf }) {
        for (int stages : { 2, 8 }) {
            Settings s;
            s.stages = stages;
            s.block = 64;
            s.input = [bad](uint32_t t) { return t >= 100 && t < 110 ? bad : Noise(t); };
            const std::vector<float> out = Render(s, 400, 64);
            for (size_t i = 192; i < out.size(); ++i)   // the call after the one that ends the bad run
                ASSERT_TRUE(std::isfinite(out[i])) << bad << " " << stages << " at " << i;
        }
    }
}

// The state test looks at each value: finite states near the float limit (their sum overflows) are
// kept, so a 1e38 V signal through a0 = a1 = 0.5 gives the same output at any call size.
TEST(MultiFilter, FiniteStatesNearTheFloatLimitAreKept)
{
    for (int call : { 1, 64, 256 }) {
        Settings s;
        s.type = Custom;
        s.stages = 2;
        s.input = [](uint32_t) { return 1e38f; };
        auto inst = Make(s);
        inst->SetInitial(PinA0, 0.05);   // 0.5
        inst->SetInitial(PinA1, 0.05);
        inst->Open();
        inst->Run(600, call);
        const std::vector<float>& out = inst->Output(PinOutput);
        EXPECT_EQ(out[0], 0.25e38f) << call;
        EXPECT_EQ(out[1], 0.75e38f) << call;
        for (size_t i = 2; i < out.size(); ++i)
            ASSERT_EQ(out[i], 1e38f) << "call " << call << " at " << i;
    }
}

TEST(MultiFilter, OutputStatusFollowsTheInputs)
{
    Settings s;
    s.input = nullptr;   // every input static
    auto inst = Make(s);
    inst->Open();
    inst->ScheduleStream(PinCenter, 300, [](uint32_t t) { return 100.0f + 0.01f * (t % 7); });
    inst->ScheduleValue(PinCenter, 700, 120.0);
    inst->Run(1000, 100);
    std::vector<StatusMessage> out;
    for (const StatusMessage& m : inst->statuses())
        if (m.clock > 0)
            out.push_back(m);
    // One message per pin change on pin 9: streaming while Center Freq streams, then changed.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (StatusMessage{ PinOutput, StatusStreaming, 300 }));
    EXPECT_EQ(out[1], (StatusMessage{ PinOutput, StatusChanged, 700 }));
    // The initial events (one per input at clock 0) each announce the output, static inputs: changed.
    for (const StatusMessage& m : inst->statuses()) {
        if (m.clock == 0) {
            EXPECT_EQ(m, (StatusMessage{ PinOutput, StatusChanged, 0 }));
        }
    }
}

//   inputs static at 0 .. BlockSize (256) ........ sleep; Center Freq changes at 2000 wakes it
TEST(MultiFilter, SleepsOneBlockAfterItsInputsGoStatic)
{
    Settings s;
    s.input = nullptr;
    auto inst = Make(s);
    inst->Open();
    inst->ScheduleValue(PinInput, 0, 0.5);   // a step: the filter rings out during the countdown
    inst->ScheduleValue(PinCenter, 2000, 300.0);
    inst->Run(3000, 64);
    const auto& sleeps = inst->sleeps();
    ASSERT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0].call_start, 192u);   // the countdown of 256 runs out in the call 192 .. 255
    EXPECT_EQ(sleeps[1].call_start, 2240u);   // counting down from 2000: 2256 falls in the call 2240 .. 2303
    // While asleep the host holds the output; the filter ran during the countdown.
    const std::vector<float>& out = inst->Output(PinOutput);
    EXPECT_NE(out[10], out[100]);
    EXPECT_EQ(out[500], out[1999]);

    // A streaming input keeps it awake.
    Settings streaming;
    auto awake = Make(streaming);
    awake->Open();
    awake->Run(3000, 64);
    EXPECT_TRUE(awake->sleeps().empty());
}

#if defined(__x86_64__) || defined(__i386__)
// A host may run with exceptions unmasked; Open masks all six (invalid, denormal, divide by zero,
// overflow, underflow, inexact) for the calling thread.
TEST(MultiFilter, OpenMasksFloatingPointExceptions)
{
    auto inst = test::MakeInstance("multi_filter");
    const unsigned saved_csr = _mm_getcsr();
    unsigned short saved_cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(saved_cw));
    feenableexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
    _mm_setcsr(_mm_getcsr() & ~0x0100u);   // denormal operand too
    inst->Open();
    const unsigned csr = _mm_getcsr();
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    _mm_setcsr(saved_csr);
    __asm__ __volatile__("fldcw %0" : : "m"(saved_cw));
    EXPECT_EQ(csr & 0x1F80u, 0x1F80u);
    EXPECT_EQ(cw & 0x3Fu, 0x3Fu);
    EXPECT_EQ(csr & ~0x1F80u & ~0x3Fu, saved_csr & ~0x1F80u & ~0x3Fu);   // rounding and flush modes untouched
}
#endif
