// hahdsr_envelope: a gate-driven Hold1, Attack, Hold2, Decay, Sustain, Release envelope with thirteen
// output contours, two re-trigger modes, a time ratio, a volume applied after the contour, and a
// fast-gate mode for audio-rate gating. The stage engine is in envelope_engine.h; this file turns
// pins into engine inputs, picks the process function and reports the output's status and sleep.
#include <cstdint>

#include "envelope_engine.h"
#include "modules/sleep/countdown.h"
#include "se_sdk/SEModule_base.h"
#include "se_sdk/module_entry.h"
#include "se_sdk/pin_table.h"

namespace {

const char kAbout[] =
    "Envelope HAHDSR\n"
    "Hold, Attack, Hold, Decay, Sustain, Release\n"
    "Ver:1.01 by the module team\n"
    "\n"
    "Features:\n"
    "Times set in Seconds(s): Absolute 0.0 Time supported\n"
    "Output Contours:\n"
    "    Linear, Exp, Inv.Exp, Exp2, Root, Inv.Root,\n"
    "    Exp.Root, S_Curve, Inv.S_Curve, S_Curve2\n"
    "    *Lin+Exp, *Exp2+Exp, *Inv.Exp+Exp\n"
    "Linear Volume: Applied AFTER contouring to maintain Env shape\n"
    "Re_Trigger Modes: ReStart (0 Level), PickUp (Last Level)\n"
    "Time Scaling input (Ratio: 0.5= x1/2, 1.0= x1, 2.0= x2)\n"
    "FAST GATE Mode:-\n"
    "  Allows Audio(Osc) Rate Re-Triggering without CPU Penalty\n"
    "  (for Shaped-Gating / Granular - Type FX)\n"
    "\n"
    "*1st Attack Contour : 2nd Decay + Release Contour\n"
    "\n"
    "Written by the module team; free to use in any patch.";

const char kContourList[] =
    "Linear,Exp,Inv.Exp,Exp2,Root,Inv.Root,Exp.Root,S_Crv,Inv.S_Crv,S_Crv2,Lin+Exp,Exp2+Exp,I.Exp+Exp";

}  // namespace

class Module final : public SEModule_base {
public:
    enum PinIndex {
        PinGate = 0,
        PinHold1,
        PinAttack,
        PinHold2,
        PinDecay,
        PinSustain,
        PinRelease,
        PinVolume,
        PinOut,
        PinContour,
        PinRetrigger,
        PinFastGate,
        PinTimeScaler,
        PinCount
    };
    static const int kContourCount = 13;

    explicit Module(HostCallback callback) : SEModule_base(callback) {}
    ~Module() override {}

    void OnPinStatusChange(SEPin* pin) override;
    void Open() override;
    bool DescribeModule(ModuleProperties* properties) override;
    bool DescribePin(int32_t index, PinProperties* properties) override;

    // One process function per contour, in contour order; all run the same engine. They are virtual
    // because the module's virtual table holds them, in this order, after the frame's own virtual
    // operations: that table is part of the module's binary layout, and the process-function pointer
    // the frame calls reaches them through it.
    virtual void ProcessLinear(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessExp(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessInvExp(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessExp2(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessRoot(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessInvRoot(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessExpRoot(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessSCurve(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessInvSCurve(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessSCurve2(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessLinExp(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessExp2Exp(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessInvExpExp(int32_t bufferOffset, int32_t sampleFrames);

private:
    typedef void (Module::*ProcessFn)(int32_t, int32_t);
    // Entry 0 is what Open installs; entries 1 to 13 are contours 0 to 12.
    static const ProcessFn kProcessVariants[kContourCount + 1];

    template <class Contour>
    void ProcessContour(int32_t bufferOffset, int32_t sampleFrames);
    void ApplySleepRule(int32_t last_sent, int32_t sampleFrames);
    void SendStatus(int32_t status) { output_pin->TransmitStatus(SampleClock(), status); }
    void* PinVariable(int32_t index);

    float* gate_buffer = nullptr;
    float* volume_buffer = nullptr;
    float* output_buffer = nullptr;
    float* time_ratio_buffer = nullptr;
    float* hold1_buffer = nullptr;
    float* attack_buffer = nullptr;
    float* hold2_buffer = nullptr;
    float* decay_buffer = nullptr;
    float* sustain_buffer = nullptr;
    float* release_buffer = nullptr;
    // Sample rate × 100: a stage's length in samples is its time input × Time Scaler × this, so at a
    // ratio of 1 a time input of 0.1 (1 V) is one second (at 0.5, half a second).
    float samples_per_unit = 4410000.0f;
    envelope::State state;                 // stage counter, level, rate, stage (and their doubles)
    int32_t sustain_streaming = 0;
    int32_t gate_streaming = 0;
    int32_t volume_streaming = 0;
    int32_t countdown_length = 1024;
    int32_t sleep_countdown = 0;
    int32_t sleep_allowed = 0;
    SEPin* output_pin = nullptr;
    int16_t contour = 0;
    int16_t retrigger_mode = 0;   // 0 ReStart, 1 PickUp
    int16_t fast_gate = 0;        // 0 OFF, 1 ON
};

const Module::ProcessFn Module::kProcessVariants[Module::kContourCount + 1] = {
    &Module::ProcessLinear,
    &Module::ProcessLinear, &Module::ProcessExp, &Module::ProcessInvExp, &Module::ProcessExp2,
    &Module::ProcessRoot, &Module::ProcessInvRoot, &Module::ProcessExpRoot, &Module::ProcessSCurve,
    &Module::ProcessInvSCurve, &Module::ProcessSCurve2, &Module::ProcessLinExp, &Module::ProcessExp2Exp,
    &Module::ProcessInvExpExp,
};

bool Module::DescribeModule(ModuleProperties* properties)
{
    properties->name = "QX_ENV_HAHDSR";
    properties->id = "ENV_HAHDSR_QX2003a_PRO";
    properties->about = kAbout;
    return true;
}

bool Module::DescribePin(int32_t index, PinProperties* properties)
{
    static const PinRow kPins[PinCount] = {
        // name                   direction  datatype   default   range / list
        { "Gate/Trigger",         DirIn,     TypeAudio, "0",      nullptr },
        { "Hold1 (s)",            DirIn,     TypeAudio, "0.00",   "20,0,20,0" },
        { "Attack (s)",           DirIn,     TypeAudio, "0.00",   "20,0,20,0" },
        { "Hold2 (s)",            DirIn,     TypeAudio, "0.00",   "20,0,20,0" },
        { "Decay (s)",            DirIn,     TypeAudio, "0.00",   "20,0,20,0" },
        { "Sustain (0/10+)",      DirIn,     TypeAudio, "10.00",  "10,0,10,0" },
        { "Release (s)",          DirIn,     TypeAudio, "0.00",   "20,0,20,0" },
        { "Volume +/-10",         DirIn,     TypeAudio, "10.00",  "10,0,10,0" },
        { "Out",                  DirOut,    TypeAudio, nullptr,  nullptr },
        { "Output Contour",       DirIn,     TypeEnum,  "0",      kContourList },
        { "ReTrigger Mode",       DirIn,     TypeEnum,  "0",      "ReStart,PickUp" },
        { "Fast Gate",            DirIn,     TypeEnum,  "0",      "OFF,ON" },
        { "Time Scaler (Ratio)",  DirIn,     TypeAudio, "1.00",   "2,0,2,0" },
    };
    if (index < 0 || index >= PinCount)
        return false;   // the host asks past the end to find the count; the record stays untouched
    FillPinProperties(kPins[index], PinVariable(index), properties);
    return true;
}

void* Module::PinVariable(int32_t index)
{
    switch (index) {
    case PinGate: return &gate_buffer;
    case PinHold1: return &hold1_buffer;
    case PinAttack: return &attack_buffer;
    case PinHold2: return &hold2_buffer;
    case PinDecay: return &decay_buffer;
    case PinSustain: return &sustain_buffer;
    case PinRelease: return &release_buffer;
    case PinVolume: return &volume_buffer;
    case PinOut: return &output_buffer;
    case PinContour: return &contour;
    case PinRetrigger: return &retrigger_mode;
    case PinFastGate: return &fast_gate;
    case PinTimeScaler: return &time_ratio_buffer;
    default: return nullptr;
    }
}

// Leaves the envelope in Release at level 0, so the first sample goes to Idle (and announces the
// output as holding) or, with the gate already high, starts Hold1. Contour and re-trigger mode keep
// their values; the host's initial events set them.
void Module::Open()
{
    SEModule_base::Open();
    samples_per_unit = SampleRate() * 100.0f;
    countdown_length = BlockSize();
    state = envelope::State();
    sleep_allowed = 0;
    fast_gate = 0;
    output_pin = Pin(PinOut);
    SetProcessFunction(kProcessVariants[0]);
}

void Module::OnPinStatusChange(SEPin* pin)
{
    sleep_countdown = countdown_length;   // any pin change restarts the countdown
    const bool streaming = pin->status >= StatusStreaming;
    const int32_t stage = state.stage;

    switch (pin->index) {
    case PinGate:
        if (streaming) {
            gate_streaming = 1;
            sleep_allowed = 0;
        } else {
            gate_streaming = 0;
            if (stage == envelope::StageIdle)
                sleep_allowed = 1;
        }
        break;

    case PinSustain: {
        // Only Sustain shows the sustain input, and only while the volume holds.
        const bool shown = fast_gate == 0 && stage == envelope::StageSustain && volume_streaming == 0;
        if (streaming) {
            sustain_streaming = 1;
            sleep_allowed = 0;
            if (shown)
                SendStatus(StatusStreaming);
        } else {
            sustain_streaming = 0;
            if (shown) {
                SendStatus(StatusChanged);
                sleep_allowed = gate_streaming ? 0 : 1;
            }
        }
        break;
    }

    case PinVolume: {
        // The stages whose output is otherwise constant: the holds, and Sustain on a held sustain.
        const bool shown = fast_gate == 0 &&
                           (stage == envelope::StageHold1 || stage == envelope::StageHold2 ||
                            (stage == envelope::StageSustain && sustain_streaming == 0));
        if (streaming) {
            volume_streaming = 1;
            sleep_allowed = 0;
            if (shown)
                SendStatus(StatusStreaming);
        } else {
            volume_streaming = 0;
            if (shown) {
                SendStatus(StatusChanged);
                sleep_allowed = gate_streaming ? 0 : 1;
            }
        }
        break;
    }

    case PinContour:
        // A new contour never starts mid-stage: back to Release at level 0, which ends on the next
        // sample (or starts Hold1 there if the gate is high).
        state.Restart();
        SetProcessFunction(contour >= 0 && contour < kContourCount ? kProcessVariants[contour + 1]
                                                                   : kProcessVariants[1]);
        break;

    case PinFastGate:
        if (fast_gate == 1) {
            SendStatus(StatusStreaming);
            sleep_allowed = 0;
        }
        break;

    default:   // times, ratio and re-trigger mode are read by the process functions when needed
        break;
    }
}

template <class Contour>
void Module::ProcessContour(int32_t bufferOffset, int32_t sampleFrames)
{
    // Stage lengths in samples from the inputs at the call's first sample: seconds × ratio × rate.
    const int32_t i0 = bufferOffset;
    const float time_factor = time_ratio_buffer[i0] * samples_per_unit;
    envelope::Settings settings;
    settings.hold1 = hold1_buffer[i0] * time_factor;
    settings.attack = attack_buffer[i0] * time_factor;
    settings.hold2 = hold2_buffer[i0] * time_factor;
    settings.decay = decay_buffer[i0] * time_factor;
    settings.release = release_buffer[i0] * time_factor;
    settings.pick_up = retrigger_mode != 0;
    settings.fast_gate = fast_gate != 0;
    settings.sustain_streaming = sustain_streaming != 0;
    settings.volume_streaming = volume_streaming != 0;
    settings.gate_static = gate_streaming == 0;

    SEPin* const pin = output_pin;
    const uint32_t clock = SampleClock();
    auto sink = [pin, clock](int32_t i, int32_t status) {
        pin->TransmitStatus(clock + static_cast<uint32_t>(i), status);
    };
    const int32_t last = envelope::Run<Contour>(state, settings, gate_buffer + i0, sustain_buffer + i0,
                                                 volume_buffer + i0, output_buffer + i0, sampleFrames, sink);
    ApplySleepRule(last, sampleFrames);
}

// After a status, the module keeps running for one block (countdown length) and then asks to sleep
// on every call while its output holds and no event is queued:
//
//   status 1 at T:   T ........ T + countdown_length ... every later call
//   host requests:   run        HostSleep (only with the queue empty)
void Module::ApplySleepRule(int32_t last_sent, int32_t sampleFrames)
{
    const int32_t stage = state.stage;
    if (last_sent != envelope::SentNone) {
        const int64_t countdown = static_cast<int64_t>(countdown_length) + sampleFrames;
        sleep_countdown = countdown > INT32_MAX ? INT32_MAX : static_cast<int32_t>(countdown);
        sleep_allowed = 0;
        if (last_sent == envelope::SentChanged && gate_streaming == 0 &&
            (stage == envelope::StageIdle || (stage == envelope::StageSustain && volume_streaming == 0)))
            sleep_allowed = 1;
    }
    if (sleep_allowed && sleep_rule::CountDown(sleep_countdown, sampleFrames) && EventQueueEmpty())
        CallHost(HostSleep);
}

void Module::ProcessLinear(int32_t o, int32_t n) { ProcessContour<envelope::Linear>(o, n); }
void Module::ProcessExp(int32_t o, int32_t n) { ProcessContour<envelope::Exp>(o, n); }
void Module::ProcessInvExp(int32_t o, int32_t n) { ProcessContour<envelope::InvExp>(o, n); }
void Module::ProcessExp2(int32_t o, int32_t n) { ProcessContour<envelope::Exp2>(o, n); }
void Module::ProcessRoot(int32_t o, int32_t n) { ProcessContour<envelope::Root>(o, n); }
void Module::ProcessInvRoot(int32_t o, int32_t n) { ProcessContour<envelope::InvRoot>(o, n); }
void Module::ProcessExpRoot(int32_t o, int32_t n) { ProcessContour<envelope::ExpRoot>(o, n); }
void Module::ProcessSCurve(int32_t o, int32_t n) { ProcessContour<envelope::SCurve>(o, n); }
void Module::ProcessInvSCurve(int32_t o, int32_t n) { ProcessContour<envelope::InvSCurve>(o, n); }
void Module::ProcessSCurve2(int32_t o, int32_t n) { ProcessContour<envelope::SCurve2>(o, n); }
void Module::ProcessLinExp(int32_t o, int32_t n) { ProcessContour<envelope::LinExp>(o, n); }
void Module::ProcessExp2Exp(int32_t o, int32_t n) { ProcessContour<envelope::Exp2Exp>(o, n); }
void Module::ProcessInvExpExp(int32_t o, int32_t n) { ProcessContour<envelope::InvExpExp>(o, n); }

SE_MODULE_ENTRY(Module)
