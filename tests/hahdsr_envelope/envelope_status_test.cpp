// What the host hears besides samples: the output-status messages with their clocks, in normal and
// fast-gate mode, and when the module asks to sleep.
#include <gtest/gtest.h>

#include "envelope_test_support.h"

using namespace envtest;
using modhost::StatusMessage;

namespace {

const int kChanged = StatusChanged;
const int kStreaming = StatusStreaming;

std::vector<StatusMessage> Out(std::initializer_list<std::pair<int, uint32_t>> list)
{
    std::vector<StatusMessage> v;
    for (const auto& p : list)
        v.push_back(StatusMessage{PinOut, p.first, p.second});
    return v;
}

// Hold1 2, attack 4, Hold2 2, decay 4, sustain 0.5, release 4 (samples).
EnvSetup FullNote()
{
    EnvSetup s;
    s.hold1 = 2;
    s.attack = 4;
    s.hold2 = 2;
    s.decay = 4;
    s.release = 4;
    s.sustain = 0.5f;
    return s;
}

}  // namespace

// One note on [100, 200):
//   0 Idle | 100 Hold1 | 102 Attack | 105 Hold2 | 107 Decay | 110 Sustain | 200 Release | 203 Idle
//   1        1           2            1           2           1             2             1
TEST(EnvelopeStatus, OneNoteNormalMode)
{
    for (int call : {1, 3, 64}) {
        SCOPED_TRACE(call);
        auto inst = MakeEnvelope(FullNote());
        inst->Open();
        inst->ScheduleValue(PinGate, 100, 1.0);
        inst->ScheduleValue(PinGate, 200, 0.0);
        inst->Run(400, call);
        EXPECT_EQ(inst->statuses(), Out({{kChanged, 0}, {kChanged, 100}, {kStreaming, 102}, {kChanged, 105},
                                         {kStreaming, 107}, {kChanged, 110}, {kStreaming, 200}, {kChanged, 203}}));
    }
}

// Streaming sustain or volume turn the holding stages' messages into StatusStreaming; zero-time
// stages send all their messages on one clock; a release from level 0 with a non-zero time ends
// on its first sample (rate -1).
TEST(EnvelopeStatus, StreamingInputsAndZeroTimes)
{
    struct Case {
        const char* name;
        bool sustain_streams, volume_streams;
        std::vector<StatusMessage> expect;
    };
    const Case cases[] = {
        {"volume streams", false, true,
         Out({{kChanged, 0}, {kChanged, 100}, {kStreaming, 102}, {kStreaming, 105}, {kStreaming, 107},
              {kStreaming, 110}, {kStreaming, 200}, {kChanged, 203}})},
        {"sustain streams", true, false,
         Out({{kChanged, 0}, {kChanged, 100}, {kStreaming, 102}, {kChanged, 105}, {kStreaming, 107},
              {kStreaming, 110}, {kStreaming, 200}, {kChanged, 203}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto inst = MakeEnvelope(FullNote());
        if (c.sustain_streams)
            inst->SetInitialStream(PinSustain, [](uint32_t) { return 0.5f; });
        if (c.volume_streams)
            inst->SetInitialStream(PinVolume, [](uint32_t) { return 1.0f; });
        inst->Open();
        inst->ScheduleValue(PinGate, 100, 1.0);
        inst->ScheduleValue(PinGate, 200, 0.0);
        inst->Run(400, 64);
        EXPECT_EQ(inst->statuses(), c.expect);
    }

    EnvSetup s;   // all times 0
    s.hold1 = 10;
    s.release = 100;
    auto inst = MakeEnvelope(s);
    inst->Open();
    inst->ScheduleValue(PinGate, 50, 1.0);
    inst->ScheduleValue(PinGate, 52, 0.0);   // in Hold1, still at level 0
    inst->ScheduleValue(PinGate, 80, 1.0);
    inst->ScheduleValue(PinGate, 81, 0.0);
    inst->Run(200, 64);
    s.hold1 = 0;
    s.release = 0;
    auto zero = MakeEnvelope(s);
    zero->Open();
    zero->ScheduleValue(PinGate, 80, 1.0);
    zero->ScheduleValue(PinGate, 81, 0.0);
    zero->Run(200, 64);
    EXPECT_EQ(inst->statuses(), Out({{kChanged, 0}, {kChanged, 50}, {kStreaming, 52}, {kChanged, 52},
                                     {kChanged, 80}, {kStreaming, 81}, {kChanged, 81}}));
    // Hold1, Attack, Hold2, Decay and Sustain all on the gate's first sample.
    EXPECT_EQ(zero->statuses(), Out({{kChanged, 0}, {kChanged, 80}, {kStreaming, 80}, {kChanged, 80},
                                     {kStreaming, 80}, {kChanged, 80}, {kStreaming, 81}, {kChanged, 81}}));
}

// The input-status messages: sustain and volume turning streaming or constant while the output
// shows them.
TEST(EnvelopeStatus, InputStreamingChangesWhileShown)
{
    EnvSetup s;
    s.hold1 = 50;
    auto inst = MakeEnvelope(s);
    inst->Open();
    inst->ScheduleValue(PinGate, 10, 1.0);
    inst->ScheduleStream(PinVolume, 20, [](uint32_t t) { return 0.5f + 0.001f * static_cast<float>(t); });  // Hold1
    inst->ScheduleValue(PinVolume, 30, 1.0);
    inst->ScheduleStream(PinSustain, 40, [](uint32_t) { return 0.75f; });   // Hold1: not shown
    inst->ScheduleValue(PinSustain, 100, 0.5);                               // Sustain: shown
    inst->ScheduleStream(PinVolume, 110, [](uint32_t) { return 0.9f; });     // Sustain: shown
    inst->ScheduleStream(PinSustain, 120, [](uint32_t) { return 0.6f; });    // volume streams: not shown
    inst->Run(200, 64);
    EXPECT_EQ(inst->statuses(), Out({{kChanged, 0}, {kChanged, 10}, {kStreaming, 20}, {kChanged, 30},
                                     {kStreaming, 60}, {kChanged, 60}, {kStreaming, 60}, {kStreaming, 60},
                                     {kChanged, 100}, {kStreaming, 110}}));
}

// Fast gate: StatusStreaming when switched ON and at every start from Idle, nothing else; a note that
// starts during Release sends nothing. Switching it OFF sends nothing, and the next stage change
// sends again.
TEST(EnvelopeStatus, FastGate)
{
    auto inst = MakeEnvelope(FullNote());
    inst->SetInitial(PinFastGate, 1);
    inst->Open();
    inst->ScheduleValue(PinGate, 100, 1.0);
    inst->ScheduleValue(PinGate, 200, 0.0);
    inst->ScheduleValue(PinGate, 202, 1.0);   // during the Release
    inst->ScheduleValue(PinGate, 250, 0.0);
    inst->ScheduleValue(PinGate, 300, 1.0);   // from Idle
    inst->ScheduleValue(PinGate, 310, 0.0);
    inst->ScheduleValue(PinFastGate, 400, 0);
    inst->ScheduleValue(PinGate, 450, 1.0);
    inst->ScheduleValue(PinFastGate, 451, 1);
    inst->Run(600, 3);
    EXPECT_EQ(inst->statuses(), Out({{kStreaming, 0}, {kStreaming, 100}, {kStreaming, 300}, {kChanged, 450},
                                     {kStreaming, 451}}));
    // The output itself is the same as without fast gate.
    auto normal = MakeEnvelope(FullNote());
    normal->Open();
    for (uint32_t t : {100u, 202u, 300u, 450u})
        normal->ScheduleValue(PinGate, t, 1.0);
    for (uint32_t t : {200u, 250u, 310u})
        normal->ScheduleValue(PinGate, t, 0.0);
    normal->Run(600, 3);
    EXPECT_EQ(inst->Output(PinOut), normal->Output(PinOut));
}

// With the gate held constant the module asks to sleep once a block has passed since the last
// status or pin change, never while an event is queued, and only while its output holds.
//   block 64:  status at 0 (Idle) ... call [64, 128) sleeps
//              gate event at 1000: woken in the call [960, 1024), which must not sleep (event queued)
//              statuses at 1000 (Sustain reached) ... call [1024, 1088) sleeps again
TEST(EnvelopeStatus, SleepAfterOneBlockOfConstantOutput)
{
    EnvSetup s;
    s.block = 64;
    s.sustain = 0.5f;
    auto inst = MakeEnvelope(s);
    inst->Open();
    inst->ScheduleValue(PinGate, 1000, 1.0);
    inst->Run(2000, 64);
    ASSERT_EQ(inst->sleeps().size(), 2u);
    EXPECT_EQ(inst->sleeps()[0].call_start, 64u);
    EXPECT_EQ(inst->sleeps()[1].call_start, 1024u);
    EXPECT_EQ(inst->process_calls(), 2 + 2);   // two calls, asleep, woken for two calls, asleep
    EXPECT_EQ(inst->Output(PinOut).back(), 0.5f);

    // Odd call sizes: the countdown runs in samples, not in calls.
    auto odd = MakeEnvelope(s);
    odd->Open();
    odd->Run(200, 10);
    ASSERT_FALSE(odd->sleeps().empty());
    EXPECT_EQ(odd->sleeps()[0].call_start, 70u);   // the call [70, 80) ends 64 + 10 samples after the status call

    // Never while the gate streams, nor with fast gate on, nor in a stage whose output moves.
    struct Case { const char* name; bool stream_gate; int fast_gate; double attack; };
    const Case cases[] = {{"gate streams", true, 0, 0}, {"fast gate", false, 1, 0}, {"long attack", false, 0, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvSetup t = s;
        t.fast_gate = c.fast_gate;
        t.attack = c.attack;
        auto awake = MakeEnvelope(t);
        if (c.stream_gate)
            awake->SetInitialStream(PinGate, [](uint32_t) { return 0.0f; });
        awake->Open();
        if (c.attack > 0)
            awake->ScheduleValue(PinGate, 1000, 1.0);
        awake->Run(3000, 64);
        if (c.attack > 0) {   // asleep only before the note
            ASSERT_FALSE(awake->sleeps().empty());
            EXPECT_LT(awake->sleeps().back().call_start, 1000u);
        } else {
            EXPECT_TRUE(awake->sleeps().empty());
        }
    }
}
