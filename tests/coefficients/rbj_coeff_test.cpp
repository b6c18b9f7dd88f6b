// rbj_coeff driven through modhost's library as a host drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/pin_table.h"
#include "support/plugin_test.h"

namespace {

using modhost::Instance;
using modhost::StatusMessage;

enum { Cutoff = 0, Q, A0, A1, A2, B1, B2, FreqScale, FilterType };

struct Coefficients {
    float a0, a1, a2, b1, b2;
};

Coefficients At(const Instance& inst, size_t sample)
{
    return {inst.Output(A0).at(sample), inst.Output(A1).at(sample), inst.Output(A2).at(sample),
            inst.Output(B1).at(sample), inst.Output(B2).at(sample)};
}

// Renders a few samples with static inputs and returns the coefficients on the last one.
Coefficients Compute(double cutoff, double q, int freq_scale, int filter_type, float rate = 44100.0f)
{
    auto inst = test::MakeInstance("rbj_coeff", rate, 64);
    inst->SetInitial(Cutoff, cutoff);
    inst->SetInitial(Q, q);
    inst->SetInitial(FreqScale, freq_scale);
    inst->SetInitial(FilterType, filter_type);
    inst->Open();
    inst->Run(8);
    return At(*inst, 7);
}

// omega back from the outputs: with n = 1 + alpha, b2 = 0.1 (1 − alpha) / n and b1 = −0.2 cos(omega) / n;
// at Q 0, alpha = sin(omega) / 2.
double OmegaAtQ0(const Coefficients& c)
{
    const double alpha = (0.1 - c.b2) / (0.1 + c.b2);
    const double cosine = -c.b1 * (1.0 + alpha) / 0.2;
    return std::atan2(2.0 * alpha, cosine);
}

void ExpectNear(float actual, double expected, const char* what)
{
    EXPECT_NEAR(actual, expected, std::fabs(expected) * 2e-5 + 1e-9) << what;
}

TEST(RbjCoeff, Description)
{
    const modhost::ModuleInfo& info = test::Plugin("rbj_coeff")->info();
    EXPECT_EQ(info.name, "RBJ_Coefficients");
    EXPECT_EQ(info.id, "RBJ_LP_BP_HP_Filter_Coefficients");
    EXPECT_FALSE(info.about.empty());
    EXPECT_EQ(info.about.find('\n'), std::string::npos);   // a single line
    test::ExpectPinTable(info, {
        {"Cutoff", DirIn, TypeAudio, "5", nullptr},       {"Q", DirIn, TypeAudio, "0", nullptr},
        {"a0", DirOut, TypeAudio, nullptr, nullptr},      {"a1", DirOut, TypeAudio, nullptr, nullptr},
        {"a2", DirOut, TypeAudio, nullptr, nullptr},      {"b1", DirOut, TypeAudio, nullptr, nullptr},
        {"b2", DirOut, TypeAudio, nullptr, nullptr},
        {"Freq Scale", DirMode, TypeEnum, "0", "1 Volt/Octave,1 Volt/kHz"},
        {"Filter Type", DirIn, TypeEnum, "0", "Lowpass,Highpass,Bandpass"},
    });
}

TEST(RbjCoeff, DescriptionRecordsPastTheLastPinStayUntouched)
{
    Instance a(test::Plugin("rbj_coeff")), b(test::Plugin("rbj_coeff"));
    for (int index : {9, 10, -1, -1000}) {
        PinProperties p;
        std::memset(&p, 0x5A, sizeof(p));
        PinProperties before = p;
        EXPECT_EQ(a.Dispatch(OpDescribePin, index, 0, &p), 0) << index;
        EXPECT_EQ(std::memcmp(&p, &before, sizeof(p)), 0) << index;
    }
    // each instance binds its own members; the texts are the library's
    PinProperties pa{}, pb{};
    a.Dispatch(OpDescribePin, 0, 0, &pa);
    b.Dispatch(OpDescribePin, 0, 0, &pb);
    EXPECT_NE(pa.variable, pb.variable);
    EXPECT_EQ(pa.name, pb.name);
    EXPECT_EQ(pa.default_text, pb.default_text);
}

TEST(RbjCoeff, CookbookNumbersAt440Hz)
{
    struct Case { const char* name; int type; double a0, a1, a2; };
    const Case cases[] = {
        {"lowpass", 0, 9.52334e-05, 1.90467e-04, 9.52334e-05},
        {"highpass", 1, 0.0968675, -0.193735, 0.0968675},
        {"bandpass", 2, 0.00303728, 0.0, -0.00303728},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coefficients k = Compute(0.5, 0.0, 0, c.type);
        ExpectNear(k.a0, c.a0, "a0");
        ExpectNear(k.a1, c.a1, "a1");
        ExpectNear(k.a2, c.a2, "a2");
        ExpectNear(k.b1, -0.193545, "b1");
        ExpectNear(k.b2, 0.0939255, "b2");
        EXPECT_NEAR(OmegaAtQ0(k), 0.0626894, 1e-5);
    }
}

TEST(RbjCoeff, FrequencyScalesAndClamps)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { const char* name; double cutoff; int scale; double omega; };
    const Case cases[] = {
        {"1 V/kHz, 1 V is 1 kHz", 0.1, 1, 0.142476},
        {"1 V/oct, 0 V is 13.75 Hz", 0.0, 0, 13.75 * 6.283185307 / 44100},
        {"lower clamp", 0.0, 1, 0.0005},
        {"below zero", -0.5, 1, 0.0005},
        {"not a number", nan, 1, 0.0005},
        {"upper clamp", 2.0, 1, 2.5},
        {"infinite", inf, 0, 2.5},
        {"negative infinity", -inf, 0, 0.0005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coefficients k = Compute(c.cutoff, 0.0, c.scale, 0);
        EXPECT_NEAR(OmegaAtQ0(k), c.omega, c.omega * 1e-3);
        EXPECT_TRUE(std::isfinite(k.a0) && std::isfinite(k.b1) && std::isfinite(k.b2));
    }
}

TEST(RbjCoeff, NegativeQGivesTheCoefficientsOfItsMagnitude)
{
    for (int type : {0, 1, 2}) {
        Coefficients p = Compute(0.4, 0.7, 0, type), n = Compute(0.4, -0.7, 0, type);
        EXPECT_EQ(std::memcmp(&p, &n, sizeof(p)), 0) << type;
    }
}

TEST(RbjCoeff, UnknownFilterTypeKeepsTheFeedForwardCoefficients)
{
    auto inst = test::MakeInstance("rbj_coeff", 44100.0f, 64);
    inst->Open();                                  // lowpass at 5 V
    inst->ScheduleValue(FilterType, 20, 3);        // not in the list
    inst->ScheduleValue(Cutoff, 20, 0.7);
    inst->Run(40);
    Coefficients before = At(*inst, 19), after = At(*inst, 39);
    EXPECT_EQ(after.a0, before.a0);
    EXPECT_EQ(after.a1, before.a1);
    EXPECT_EQ(after.a2, before.a2);
    EXPECT_NE(after.b1, before.b1);                // the feedback follows the new cutoff
    EXPECT_EQ(after.b1, Compute(0.7, 0.0, 0, 0).b1);
}

// The coefficients are recomputed on one sample in every five, counting across process calls.
TEST(RbjCoeff, FiveSampleUpdateCycleAcrossCalls)
{
    struct Case { uint32_t change_at; size_t first_new; };
    const Case cases[] = {{7, 10}, {10, 10}, {11, 15}, {14, 15}, {63, 65}};
    for (const Case& c : cases) {
        for (int call_size : {1, 3, 7, 64}) {
            SCOPED_TRACE(testing::Message() << "change at " << c.change_at << ", calls of " << call_size);
            auto inst = test::MakeInstance("rbj_coeff", 44100.0f, 64);
            inst->Open();
            inst->ScheduleValue(Cutoff, c.change_at, 0.3);
            inst->Run(80, call_size);
            const std::vector<float>& b1 = inst->Output(B1);
            for (size_t i = 1; i < c.first_new; ++i) ASSERT_EQ(b1[i], b1[0]) << i;
            EXPECT_NE(b1[c.first_new], b1[0]);
            for (size_t i = c.first_new; i < 80; ++i) ASSERT_EQ(b1[i], b1[c.first_new]) << i;
        }
    }
}

TEST(RbjCoeff, StreamingInputIsFollowedEveryFifthSample)
{
    auto inst = test::MakeInstance("rbj_coeff", 44100.0f, 64);
    inst->SetInitialStream(Cutoff, [](uint32_t t) { return 0.2f + 0.001f * static_cast<float>(t); });
    inst->Open();
    inst->Run(20, 3);
    const std::vector<float>& b1 = inst->Output(B1);
    for (size_t i = 0; i < 20; ++i) {
        size_t computed_at = i - i % 5;
        EXPECT_EQ(b1[i], Compute(0.2 + 0.001 * static_cast<double>(computed_at), 0, 0, 0).b1) << i;
    }
}

TEST(RbjCoeff, StatusesOnTheFiveOutputs)
{
    auto inst = test::MakeInstance("rbj_coeff", 44100.0f, 64);
    inst->Open();
    inst->ScheduleStream(Q, 100, [](uint32_t t) { return 0.01f * static_cast<float>(t % 7); });
    inst->ScheduleValue(FreqScale, 150, 1);   // a choice pin: statuses follow Cutoff and Q only
    inst->ScheduleValue(Q, 300, 0.5);
    inst->Run(400, 64);
    std::vector<StatusMessage> expect;
    auto five = [&](int status, uint32_t clock) {
        for (int pin = A0; pin <= B2; ++pin) expect.push_back({pin, status, clock});
    };
    // One round per initial event. By the rounds for the two choice pins the frame has turned Cutoff's
    // and Q's "changed" back into "static"; the outputs still hear "changed", never "static".
    for (int input = 0; input < 4; ++input) five(StatusChanged, 0);
    five(StatusStreaming, 100);
    five(StatusStreaming, 150);   // Q still streams
    five(StatusChanged, 300);
    EXPECT_EQ(inst->statuses(), expect);
}

//   inputs static from clock 0; block 64 in calls of 16:
//   calls  0 16 32 48 | asleep
//   count  48 32 16 0 → HostSleep in the call at 48
TEST(RbjCoeff, SleepsOneBlockAfterTheInputsHold)
{
    auto inst = test::MakeInstance("rbj_coeff", 44100.0f, 64);
    inst->Open();
    inst->Run(64 * 4, 16);
    ASSERT_EQ(inst->sleeps().size(), 1u);
    EXPECT_EQ(inst->sleeps()[0].call_start, 48u);
    EXPECT_EQ(inst->process_calls(), 4);   // the host stopped calling it
    const float held = inst->Output(A0).back();
    EXPECT_EQ(held, Compute(0.5, 0, 0, 0).a0);

    // a change wakes it; the coefficients follow and it sleeps again one block later
    inst->ScheduleValue(Cutoff, 300, 0.6);
    inst->Run(64 * 3, 16);
    EXPECT_EQ(inst->Output(A0).back(), Compute(0.6, 0, 0, 0).a0);
    ASSERT_EQ(inst->sleeps().size(), 2u);
    EXPECT_EQ(inst->sleeps()[1].call_start, 352u);   // 300 + 64 lies in the call that starts at 352
}

// With blocks shorter than the update cycle, the module still computes the new coefficients before it
// sleeps: otherwise its outputs would hold the old ones until the next event.
TEST(RbjCoeff, BlocksShorterThanTheCycleSleepOnTheNewCoefficients)
{
    for (int block : {1, 2, 3, 4}) {
        SCOPED_TRACE(block);
        auto inst = test::MakeInstance("rbj_coeff", 44100.0f, block);
        inst->Open();
        inst->ScheduleValue(Cutoff, 41, 0.6);   // the cycle recomputes at 45
        inst->Run(100, 1);
        EXPECT_EQ(inst->Output(A0).back(), Compute(0.6, 0, 0, 0).a0);
        EXPECT_EQ(inst->Output(B1).back(), Compute(0.6, 0, 0, 0).b1);
        EXPECT_FALSE(inst->sleeps().empty());
    }
}

TEST(RbjCoeff, NoSleepWhileAnEventIsQueued)
{
    auto inst = test::MakeInstance("rbj_coeff", 44100.0f, 64);
    inst->Open();
    HostEventRecord far{100000, EventPinStatus, StatusChanged, 0, Cutoff};
    inst->QueueEventNow(far);
    inst->Run(64 * 8, 16);
    EXPECT_TRUE(inst->sleeps().empty());
    EXPECT_EQ(inst->process_calls(), 32);
}

}  // namespace
