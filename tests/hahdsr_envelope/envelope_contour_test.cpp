// The thirteen output contours as the host hears them: one note walks through Attack, Hold2, Decay,
// Sustain and Release at known levels, and every sample is checked against the contour's closed
// form. Also: volume after the contour, the process-variant table's fallback, and a contour change
// restarting the envelope on its sample.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "envelope_test_support.h"

using namespace envtest;

namespace {

typedef std::function<double(double)> Ref;

// Closed forms on 0 ≤ x ≤ 1, written from the shapes rather than from the plug-in's expressions.
double Lin(double x) { return x; }
double Sq(double x) { return x * x; }
double InvSq(double x) { return 1 - (1 - x) * (1 - x); }
double Quad(double x) { return x * x * x * x; }
double RootRef(double x) { return 1 - std::sqrt(1 - x); }
double InvRootRef(double x) { return std::sqrt(x); }
double ExpRootRef(double x) { return RootRef(x) * RootRef(x); }
double SRef(double x) { return x < 0.5 ? 0.5 - 2 * (0.5 - x) * (0.5 - x) : 0.5 + 2 * (x - 0.5) * (x - 0.5); }
double InvSRef(double x) { return x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x); }
double S2Ref(double x) { return 0.5 + 4 * (x - 0.5) * (x - 0.5) * (x - 0.5); }

struct ContourCase {
    const char* name;
    int contour;
    Ref attack, decay;    // C_a, C_d
    double sustain_out;   // at sustain 0.5, as the contour's list of values gives it
};

const ContourCase kContours[] = {
    {"Linear", Linear, Lin, Lin, 0.5},
    {"Exp", Exp, Sq, Sq, 0.25},
    {"Inv.Exp", InvExp, InvSq, InvSq, 0.75},
    {"Exp2", Exp2, Quad, Quad, 0.0625},
    {"Root", Root, RootRef, RootRef, 0.29289},
    {"Inv.Root", InvRoot, InvRootRef, InvRootRef, 0.70711},
    {"Exp.Root", ExpRoot, ExpRootRef, ExpRootRef, 0.08579},
    {"S_Crv", SCurve, SRef, SRef, 0.5},
    {"Inv.S_Crv", InvSCurve, InvSRef, InvSRef, 0.5},
    {"S_Crv2", SCurve2, S2Ref, S2Ref, 0.5},
    {"Lin+Exp", LinExp, Lin, Sq, 0.25},
    {"Exp2+Exp", Exp2Exp, Quad, Sq, 0.25},
    {"I.Exp+Exp", InvExpExp, InvSq, Sq, 0.25},
};

// One note: attack of 4, Hold2 of 3, decay of 4 to sustain 0.5, release of 4, gate on [8, 20).
//   clock   8    9    10  | 11 12 13 | 14    15   16   | 17 .. 19 | 20    21   22    | 23
//   level  .25  .5   .75  | 1  1  1  | .875  .75  .625 | .5       | .375  .25  .125  | 0
//   stage  Attack         | Hold2    | Decay           | Sustain  | Release          | Idle
// (the fourth attack sample reaches 1 and is output by Hold2; the fourth decay sample by Sustain)
EnvSetup NoteSetup(int contour, float volume)
{
    EnvSetup s;
    s.attack = 4;
    s.hold2 = 3;
    s.decay = 4;
    s.release = 4;
    s.sustain = 0.5f;
    s.volume = volume;
    s.contour = contour;
    return s;
}

std::unique_ptr<modhost::Instance> PlayNote(int contour, float volume = 1.0f)
{
    auto inst = MakeEnvelope(NoteSetup(contour, volume));
    inst->Open();
    inst->ScheduleValue(PinGate, 8, 1.0);
    inst->ScheduleValue(PinGate, 20, 0.0);
    inst->Run(32, 5);
    return inst;
}

// Which curve and level each sample of the note above shows.
struct Expected { uint32_t clock; char curve; double level; };   // curve: 'a' C_a, 'd' C_d, '1' volume
const Expected kNote[] = {
    {7, 'z', 0},      {8, 'a', 0.25},   {9, 'a', 0.5},    {10, 'a', 0.75},  {11, '1', 1},     {12, '1', 1},
    {13, '1', 1},     {14, 'd', 0.875}, {15, 'd', 0.75},  {16, 'd', 0.625}, {17, 'd', 0.5},   {19, 'd', 0.5},
    {20, 'd', 0.375}, {21, 'd', 0.25},  {22, 'd', 0.125}, {23, 'z', 0},     {31, 'z', 0},
};

}  // namespace

TEST(EnvelopeContours, EveryStageShowsItsCurve)
{
    for (const ContourCase& c : kContours) {
        SCOPED_TRACE(c.name);
        auto inst = PlayNote(c.contour);
        const std::vector<float>& out = inst->Output(PinOut);
        for (const Expected& e : kNote) {
            double want = e.curve == 'a' ? c.attack(e.level) : e.curve == 'd' ? c.decay(e.level) : e.curve == '1' ? 1 : 0;
            EXPECT_NEAR(out[e.clock], want, 1e-6) << "clock " << e.clock;
        }
        EXPECT_NEAR(out[18], c.sustain_out, 1e-5);
    }
}

// The S-curves at level 0.25, from the first attack sample.
TEST(EnvelopeContours, SCurvesAtAQuarter)
{
    struct Case { int contour; float expect; };
    const Case cases[] = {{SCurve, 0.375f}, {InvSCurve, 0.125f}, {SCurve2, 0.4375f}};
    for (const Case& c : cases) {
        auto inst = PlayNote(c.contour);
        EXPECT_EQ(inst->Output(PinOut)[8], c.expect) << "contour " << c.contour;
    }
}

// The volume scales the contoured value and is never contoured itself; Hold2 outputs the volume
// sample unchanged under every contour, even when it streams.
TEST(EnvelopeContours, VolumeAppliedAfterContour)
{
    for (float volume : {-1.0f, 0.5f}) {
        SCOPED_TRACE(volume);
        auto plain = PlayNote(Exp);
        auto scaled = PlayNote(Exp, volume);
        for (size_t t = 0; t < 32; ++t)
            EXPECT_EQ(scaled->Output(PinOut)[t], plain->Output(PinOut)[t] * volume) << "clock " << t;
    }
    for (const ContourCase& c : kContours) {
        SCOPED_TRACE(c.name);
        auto inst = MakeEnvelope(NoteSetup(c.contour, 1.0f));
        inst->SetInitialStream(PinVolume, [](uint32_t t) { return 0.3f + 0.01f * static_cast<float>(t); });
        inst->Open();
        inst->ScheduleValue(PinGate, 8, 1.0);
        inst->Run(16, 16);
        for (uint32_t t = 11; t <= 13; ++t)
            EXPECT_EQ(inst->Output(PinOut)[t], 0.3f + 0.01f * static_cast<float>(t));
        EXPECT_NEAR(inst->Output(PinOut)[8], c.attack(0.25) * (0.3f + 0.08f), 1e-7);
    }
}

// Values outside 0 to 12 run the Linear process function.
TEST(EnvelopeContours, OutOfRangeContourIsLinear)
{
    auto linear = PlayNote(Linear);
    for (int contour : {13, -1, 1000}) {
        auto inst = PlayNote(contour);
        EXPECT_EQ(inst->Output(PinOut), linear->Output(PinOut)) << "contour " << contour;
    }
}

// A contour change restarts the envelope on that sample: with the note held, from level 0 at
// Hold1 (in PickUp too, since the change sets the level to 0); with the gate low, the output drops
// to 0 at once and the envelope goes idle.
TEST(EnvelopeContours, ContourChangeRestartsOnItsSample)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "PickUp" : "ReStart");
        EnvSetup s;
        s.hold1 = 2;
        s.attack = 4;
        s.sustain = 0.5f;
        s.retrigger = mode;
        auto inst = MakeEnvelope(s);
        inst->Open();
        inst->ScheduleValue(PinGate, 4, 1.0);
        inst->ScheduleValue(PinContour, 20, Exp);
        inst->Run(32, 7);
        EXPECT_EQ(Slice(*inst, 18, 8), std::vector<float>({0.5f, 0.5f, 0, 0, 0.0625f, 0.25f, 0.5625f, 0.25f}));
        EXPECT_EQ(inst->statuses().back(), (modhost::StatusMessage{PinOut, StatusChanged, 20 + 2 + 3}));
    }

    // Exp to Linear during a Release: 0 from the change on, and the Idle status at that clock.
    EnvSetup s;
    s.release = 100;
    s.contour = Exp;
    auto inst = MakeEnvelope(s);
    inst->Open();
    inst->ScheduleValue(PinGate, 4, 1.0);
    inst->ScheduleValue(PinGate, 10, 0.0);
    inst->ScheduleValue(PinContour, 30, Linear);
    inst->Run(64, 9);
    EXPECT_GT(inst->Output(PinOut)[29], 0.5f);
    EXPECT_EQ(Slice(*inst, 30, 34), std::vector<float>(34, 0.0f));
    EXPECT_EQ(inst->statuses().back(), (modhost::StatusMessage{PinOut, StatusChanged, 30}));
}
