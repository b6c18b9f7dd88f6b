// chorus_driver: one oscillator feeding six outputs, each with its own waveform table and its own phase
// offset, sharing one pitch and one intra-sample sync input. The loops are in chorus_engine.h; the pitch
// conversion, the Pitch / Sync state and the sync scan are the oscillator core's (modules/oscillator_core).
#include <cstdint>

#include "chorus_engine.h"
#include "modules/sleep/countdown.h"
#include "se_sdk/SEModule_base.h"
#include "se_sdk/module_entry.h"
#include "se_sdk/pin_table.h"

using chorus::TableEntry;
using chorus::kOutputs;
using chorus::MarkEnd;
using chorus::MarkSkip;
using chorus::MarkWrite;

// The Pitch, Sync and Pitch Mode state (phase, increment, last_sync and the streaming flags of Pitch and
// Sync) is the oscillator core's, shared with mod_oscillator.
class Module : public SEModule_base, private osc::PitchSyncState {
public:
    enum PinIndex {
        PinPitch = 0,
        PinSync = 1,
        PinWaveform1 = 2,    // to PinWaveform1 + 5
        PinPhase1 = 8,       // to PinPhase1 + 5
        PinOut1 = 14,        // to PinOut1 + 5
        PinPitchAccuracy = 20,
        PinActive = 21,
        PinPitchMode = 22,
        PinCount
    };

    typedef void (Module::*Generator)(int32_t bufferOffset, int32_t sampleFrames);

    explicit Module(HostCallback callback) : SEModule_base(callback) {}
    ~Module() override {}

    bool DescribeModule(ModuleProperties* properties) override;
    bool DescribePin(int32_t index, PinProperties* properties) override;
    void Open() override;
    void OnPinStatusChange(SEPin* pin) override;

    void GenerateConstantPitch(int32_t bufferOffset, int32_t sampleFrames);
    void GenerateModulatedKhz(int32_t bufferOffset, int32_t sampleFrames);
    void GenerateModulatedOct(int32_t bufferOffset, int32_t sampleFrames);
    void SyncPreciseKhz(int32_t bufferOffset, int32_t sampleFrames);
    void SyncPreciseOct(int32_t bufferOffset, int32_t sampleFrames);
    void ProcessInactive(int32_t bufferOffset, int32_t sampleFrames);

private:
    void* PinVariable(int32_t index);
    void SelectProcessFunction();
    void SwitchOff();
    void TransmitToOutputs(int32_t status);
    chorus::Outputs RunOutputs(int32_t bufferOffset) const;
    template <class CrossingIncrement>
    void Sync(int32_t bufferOffset, int32_t sampleFrames, const CrossingIncrement& crossing_increment);

    bool KhzMode() const { return pitch_mode == pitch::PitchModeKhz; }

public:
    float* pitch_buffer = nullptr;
    float* sync_buffer = nullptr;
    float* phase_buffers[kOutputs] = {};
    float* output_buffers[kOutputs] = {};
    const TableEntry* wave_tables[kOutputs] = {chorus::WaveTables[0], chorus::WaveTables[0], chorus::WaveTables[0],
                                               chorus::WaveTables[0], chorus::WaveTables[0], chorus::WaveTables[0]};
    int32_t sleep_delay = 0;
    int32_t sleep_countdown = 0;
    int32_t output_marks[kOutputs] = {};
    Generator generator_function = &Module::GenerateConstantPitch;
    SEPin* output_pins[kOutputs] = {};
    int16_t waveforms[kOutputs] = {};
    int16_t active = 0;
    int16_t pitch_mode = 0;
    int16_t pitch_accuracy = 0;
};

// --- description ------------------------------------------------------------------------------------

bool Module::DescribeModule(ModuleProperties* properties)
{
    properties->name = "QX_Chorus_Driver";
    properties->id = "Chorus_Driver6_QX2004";
    properties->about =
        "Chorus Driver: Up to 6 different Waveforms\n"
        "Ver:1.01 by the module team\n"
        "\n"
        "Generates Non-Bandlimited waveforms\n"
        "(That means - not suitable for Direct Audio)\n"
        "\n"
        "Features:\n"
        "Pitch Mod Accuracy:\n"
        "   High: Realtime Modulation (Recommended)\n"
        "   Low: Block Accurate (ok for Slow modulation)\n"
        "Sync: Realtime Intra-Sample accurate\n"
        "Independant Waveforms (faster CPU if all same type)\n"
        "Independant Phase:-\n"
        "   *Note: Does Not support Realtime Phase Modulation\n"
        "Active: Off,On ( When not used, set to Off to save CPU )\n"
        "Adaptive Processing\n"
        "\n"
        "Free to use in your patches and music; please credit the module team when you pass it on.";
    return true;
}

namespace {

const char* const kWaveformList = "Sine,Tri,Peak,Dip,Hump,Noise";

const PinRow kPins[Module::PinCount] = {
    // name                 direction  datatype   default   list
    { "Pitch",              DirIn,     TypeAudio, "5.000",  nullptr },
    { "Sync",               DirIn,     TypeAudio, "0.0",    nullptr },
    { "Waveform1",          DirIn,     TypeEnum,  "0",      kWaveformList },
    { "Waveform2",          DirIn,     TypeEnum,  "0",      kWaveformList },
    { "Waveform3",          DirIn,     TypeEnum,  "0",      kWaveformList },
    { "Waveform4",          DirIn,     TypeEnum,  "0",      kWaveformList },
    { "Waveform5",          DirIn,     TypeEnum,  "0",      kWaveformList },
    { "Waveform6",          DirIn,     TypeEnum,  "0",      kWaveformList },
    { "Phase1: +/-10*",     DirIn,     TypeAudio, "0.0",    nullptr },
    { "Phase2: +/-10*",     DirIn,     TypeAudio, "0.0",    nullptr },
    { "Phase3: +/-10*",     DirIn,     TypeAudio, "0.0",    nullptr },
    { "Phase4: +/-10*",     DirIn,     TypeAudio, "0.0",    nullptr },
    { "Phase5: +/-10*",     DirIn,     TypeAudio, "0.0",    nullptr },
    { "Phase6: +/-10*",     DirIn,     TypeAudio, "0.0",    nullptr },
    { "Out 1",              DirOut,    TypeAudio, nullptr,  nullptr },
    { "Out 2",              DirOut,    TypeAudio, nullptr,  nullptr },
    { "Out 3",              DirOut,    TypeAudio, nullptr,  nullptr },
    { "Out 4",              DirOut,    TypeAudio, nullptr,  nullptr },
    { "Out 5",              DirOut,    TypeAudio, nullptr,  nullptr },
    { "Out 6",              DirOut,    TypeAudio, nullptr,  nullptr },
    { "PitchMod Accuracy",  DirIn,     TypeEnum,  "1",      "Low,High" },
    { "Active",             DirIn,     TypeEnum,  "1",      "OFF,ON" },
    { "Pitch Mode",         DirMode,   TypeEnum,  "0",      "1v/Oct,1v/Khz" },
};

}  // namespace

void* Module::PinVariable(int32_t index)
{
    if (index == PinPitch) return &pitch_buffer;
    if (index == PinSync) return &sync_buffer;
    if (index < PinPhase1) return &waveforms[index - PinWaveform1];
    if (index < PinOut1) return &phase_buffers[index - PinPhase1];
    if (index < PinPitchAccuracy) return &output_buffers[index - PinOut1];
    if (index == PinPitchAccuracy) return &pitch_accuracy;
    if (index == PinActive) return &active;
    return &pitch_mode;
}

bool Module::DescribePin(int32_t index, PinProperties* properties)
{
    if (index < 0 || index >= PinCount)
        return false;   // the host asks past the end to find the count; the record stays untouched
    FillPinProperties(kPins[index], PinVariable(index), properties);
    return true;
}

// --- open and pin changes ---------------------------------------------------------------------------

void Module::Open()
{
    SEModule_base::Open();
    sleep_delay = BlockSize();

    OpenAt(SampleRate(), &chorus::BuildWaveTables);   // the library-wide tables; phase and last_sync

    for (int k = 0; k < kOutputs; ++k) {
        output_pins[k] = Pin(PinOut1 + k);
        output_marks[k] = output_pins[k]->IsConnected() ? MarkWrite : MarkSkip;
    }
    // The unconnected tail ends the visit early; output 6 is the last anyway, so it is never -1.
    //   connected:  1 . . . . .   →  marks  1 -1 -1 -1 -1  0
    //   connected:  . . 1 . . 1   →  marks  0  0  1  0  0  1
    if (output_marks[4] == MarkSkip && output_marks[5] == MarkSkip) {
        output_marks[4] = MarkEnd;
        for (int k = 3; k >= 0 && output_marks[k] == MarkSkip; --k)
            output_marks[k] = MarkEnd;
    }
}

void Module::OnPinStatusChange(SEPin* pin)
{
    const int32_t index = pin->index;
    switch (index) {
    case PinPitch:
        OnPitch(pin->status == StatusStreaming, pin->GetValue(), pitch_mode);
        break;
    case PinSync:
        OnSync(pin->status == StatusStreaming, pin->GetValue());   // a static rise restarts the cycle
        break;
    case PinActive:
        if (active != 0)
            TransmitToOutputs(StatusStreaming);
        else
            SwitchOff();
        break;
    case PinPitchMode:
        OnPitchMode(Pin(PinPitch)->GetValue(), pitch_mode);
        break;
    default:
        if (index >= PinWaveform1 && index < PinWaveform1 + kOutputs)
            wave_tables[index - PinWaveform1] = chorus::WaveTableFor(waveforms[index - PinWaveform1]);
        break;   // phase offsets and PitchMod Accuracy only re-run the choice
    }
    SelectProcessFunction();
}

void Module::TransmitToOutputs(int32_t status)
{
    for (int k = 0; k < kOutputs; ++k) {
        if (output_marks[k] == MarkWrite)
            output_pins[k]->TransmitStatus(SampleClock(), status);
    }
}

void Module::SwitchOff()
{
    SetProcessFunction(&Module::ProcessInactive);
    sleep_countdown = sleep_delay;
    TransmitToOutputs(StatusChanged);
}

// Per-sample pitch conversion only when Pitch streams at High accuracy; a per-sample Sync scan only
// when Sync streams; otherwise one increment for the whole run.
void Module::SelectProcessFunction()
{
    if (active == 0)
        return;   // ProcessInactive stays current
    Generator generator = &Module::GenerateConstantPitch;
    if (pitch_accuracy != 0 && pitch_streaming)
        generator = KhzMode() ? &Module::GenerateModulatedKhz : &Module::GenerateModulatedOct;
    if (sync_streaming) {
        generator_function = generator;
        SetProcessFunction(KhzMode() ? &Module::SyncPreciseKhz : &Module::SyncPreciseOct);
    } else {
        SetProcessFunction(generator);
    }
}

// --- generators -------------------------------------------------------------------------------------

// The outputs of a run, with the phase offsets of its first sample.
chorus::Outputs Module::RunOutputs(int32_t bufferOffset) const
{
    chorus::Outputs o = { output_buffers, wave_tables, output_marks, {} };
    chorus::ReadPhaseOffsets(phase_buffers, bufferOffset, o);
    return o;
}

// A streaming Pitch is read once, at the first sample of the run.
void Module::GenerateConstantPitch(int32_t bufferOffset, int32_t sampleFrames)
{
    const double inc = pitch_streaming
                           ? pitch::PitchToIncrement(pitch_buffer[bufferOffset], pitch_mode, pitch::RoundNearest)
                           : increment;
    phase = chorus::RunConstant(phase, inc, RunOutputs(bufferOffset), bufferOffset, sampleFrames);
}

void Module::GenerateModulatedKhz(int32_t bufferOffset, int32_t sampleFrames)
{
    phase = chorus::RunModulated(phase, osc::KhzIncrement{ pitch_buffer + bufferOffset }, RunOutputs(bufferOffset),
                                 bufferOffset, sampleFrames);
}

void Module::GenerateModulatedOct(int32_t bufferOffset, int32_t sampleFrames)
{
    phase = chorus::RunModulated(phase, osc::OctIncrement{ pitch_buffer + bufferOffset }, RunOutputs(bufferOffset),
                                 bufferOffset, sampleFrames);
}

// --- sync -------------------------------------------------------------------------------------------

// The oscillator's intra-sample sync: at a crossing sample the new cycle has already run
// cur / (cur - prev) of a sample at the Pitch of that sample. Each stretch is a generator call of its
// own and so reads fresh phase offsets.
template <class CrossingIncrement>
void Module::Sync(int32_t bufferOffset, int32_t sampleFrames, const CrossingIncrement& crossing_increment)
{
    const Generator generate = generator_function;   // pin changes never come inside a call
    osc::SyncScan(
        sync_buffer + bufferOffset, sampleFrames, last_sync,
        [this, bufferOffset, generate](int32_t start, int32_t count) { (this->*generate)(bufferOffset + start, count); },
        [this, bufferOffset, &crossing_increment](int32_t s, float prev, float cur) {
            phase = osc::IntraSamplePhase(crossing_increment(pitch_buffer[bufferOffset + s]), prev, cur);
        });
}

void Module::SyncPreciseKhz(int32_t bufferOffset, int32_t sampleFrames)
{
    Sync(bufferOffset, sampleFrames, [](float v) { return pitch::KhzToIncrement(v); });
}

void Module::SyncPreciseOct(int32_t bufferOffset, int32_t sampleFrames)
{
    Sync(bufferOffset, sampleFrames, [](float v) { return pitch::OctaveToIncrement(v, pitch::RoundNearest); });
}

// --- inactive ---------------------------------------------------------------------------------------

//   Active OFF at T:  T ........ T + sleep_delay ... every later call
//   host requests:    zeros      HostSleep (when no event is queued)
void Module::ProcessInactive(int32_t bufferOffset, int32_t sampleFrames)
{
    if (sleep_rule::CountDown(sleep_countdown, sampleFrames) && EventQueueEmpty())
        CallHost(HostSleep);
    for (int k = 0; k < kOutputs; ++k) {
        float* out = output_buffers[k] + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i)
            out[i] = 0.0f;
    }
}

SE_MODULE_ENTRY(Module)
