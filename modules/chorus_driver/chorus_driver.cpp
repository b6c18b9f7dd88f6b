// chorus_driver: one oscillator feeding six outputs, each with its own waveform table and its own phase
// offset, sharing one pitch and one intra-sample sync input.
#include <cmath>
#include <cstdint>

#include "chorus_tables.h"
#include "modules/pitch/pitch_tables.h"
#include "se_sdk/SEModule_base.h"
#include "se_sdk/module_entry.h"
#include "se_sdk/pin_table.h"

using chorus::TableEntry;

class Module : public SEModule_base {
public:
    static const int kOutputs = 6;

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

    // Per output: 1 computes and writes it, 0 skips it, -1 ends the visit of that sample.
    enum OutputMark { MarkEnd = -1, MarkSkip = 0, MarkWrite = 1 };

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
    void ReadPhaseOffsets(int32_t bufferOffset, uint32_t steps[kOutputs]) const;
    void OutputStep(double q, int32_t s, const uint32_t steps[kOutputs]);
    template <int Mode>
    void SyncPrecise(int32_t bufferOffset, int32_t sampleFrames);

    bool KhzMode() const { return pitch_mode == pitch::PitchModeKhz; }

public:
    float* pitch_buffer = nullptr;
    float* sync_buffer = nullptr;
    float* phase_buffers[kOutputs] = {};
    float* output_buffers[kOutputs] = {};
    const TableEntry* wave_tables[kOutputs] = {chorus::WaveTables[0], chorus::WaveTables[0], chorus::WaveTables[0],
                                               chorus::WaveTables[0], chorus::WaveTables[0], chorus::WaveTables[0]};
    float last_sync = -1.0f;
    double phase = 0.0;
    double increment = 0.0;
    bool pitch_streaming = false;
    bool sync_streaming = false;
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

    // Library-wide: a new rate rebuilds the waveform tables, then the pitch tables.
    if (pitch::SetPitchSampleRate(SampleRate())) {
        chorus::BuildWaveTables();
        pitch::BuildPitchTables();
    }

    last_sync = -1.0f;
    phase = 0.0;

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
        pitch_streaming = pin->status == StatusStreaming;
        if (!pitch_streaming)
            increment = pitch::PitchToIncrement(pin->GetValue(), pitch_mode, pitch::RoundNearest);
        break;
    case PinSync:
        sync_streaming = pin->status == StatusStreaming;
        if (!sync_streaming) {
            const float v = pin->GetValue();
            if (!(last_sync > 0.0f) && v > 0.0f)
                phase = 0.0;   // a static rise restarts the cycle at once
            last_sync = v;
        }
        break;
    case PinActive:
        if (active != 0)
            TransmitToOutputs(StatusStreaming);
        else
            SwitchOff();
        break;
    case PinPitchMode:
        if (!pitch_streaming)
            increment = pitch::PitchToIncrement(Pin(PinPitch)->GetValue(), pitch_mode, pitch::RoundNearest);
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

// The phase offsets are read from the first sample of each run only: a static offset changes at its
// event (the frame starts a new run there), a streaming one is followed once per run.
void Module::ReadPhaseOffsets(int32_t bufferOffset, uint32_t steps[kOutputs]) const
{
    for (int k = 0; k < kOutputs; ++k)
        steps[k] = chorus::PhaseOffsetSteps(phase_buffers[k][bufferOffset]);
}

// One sample of every marked output at q table steps into the cycle. All outputs share the whole step
// n and the fraction f; an offset moves an output by whole steps.
inline void Module::OutputStep(double q, int32_t s, const uint32_t steps[kOutputs])
{
    const double whole = std::floor(q);
    const float f = static_cast<float>(q - whole);
    const uint32_t n = chorus::WrapSteps(whole);
    for (int k = 0; k < kOutputs; ++k) {
        const int32_t mark = output_marks[k];
        if (mark == MarkEnd)
            break;
        if (mark == MarkSkip)
            continue;
        const TableEntry& e = wave_tables[k][(n + steps[k]) & chorus::kTableMask];
        output_buffers[k][s] = f * e.slope + e.value;
    }
}

// The phase is carried in table steps: q = 512 × phase, plus 512 × increment per sample.
void Module::GenerateConstantPitch(int32_t bufferOffset, int32_t sampleFrames)
{
    const double inc = pitch_streaming
                           ? pitch::PitchToIncrement(pitch_buffer[bufferOffset], pitch_mode, pitch::RoundNearest)
                           : increment;   // a streaming Pitch is read once, at the first sample of the run
    uint32_t steps[kOutputs];
    ReadPhaseOffsets(bufferOffset, steps);

    const double step = chorus::kTableSteps * inc;
    double q = chorus::kTableSteps * phase;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        OutputStep(q, bufferOffset + i, steps);
        q += step;
    }
    phase = chorus::ReducePhase(q / chorus::kTableSteps);
}

void Module::GenerateModulatedKhz(int32_t bufferOffset, int32_t sampleFrames)
{
    const float* pitch = pitch_buffer + bufferOffset;
    uint32_t steps[kOutputs];
    ReadPhaseOffsets(bufferOffset, steps);

    double p = phase;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        OutputStep(chorus::kTableSteps * p, bufferOffset + i, steps);
        p += pitch::KhzToIncrement(pitch[i]);   // negative pitches run the phase backwards
    }
    phase = chorus::ReducePhase(p);
}

void Module::GenerateModulatedOct(int32_t bufferOffset, int32_t sampleFrames)
{
    const float* pitch = pitch_buffer + bufferOffset;
    uint32_t steps[kOutputs];
    ReadPhaseOffsets(bufferOffset, steps);

    double p = phase;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        OutputStep(chorus::kTableSteps * p, bufferOffset + i, steps);
        p += pitch::PitchToIncrement(pitch[i], pitch::PitchModeOct, pitch::RoundDown);
    }
    phase = chorus::ReducePhase(p);
}

// --- sync -------------------------------------------------------------------------------------------

// A rising zero crossing between prev (not positive) and cur (positive) lies cur / (cur - prev) of a
// sample before the crossing sample s, so at s the new cycle has already run for that fraction:
//
//   sync:     prev = -0.25 ──╮           cur = 0.75
//                  s - 1     ╰── 0 ──────── s        phase at s = inc × 0.75 / 1.0
//   runs:     generator(start .. s - 1) | generator(s .. end)
//
// Each stretch is a generator call of its own and so reads fresh phase offsets. A NaN Sync sample is
// neither side of a crossing, and an infinite one gives the fraction 1, which keeps the new phase a
// number.
template <int Mode>
void Module::SyncPrecise(int32_t bufferOffset, int32_t sampleFrames)
{
    const float* sync = sync_buffer + bufferOffset;
    float prev = last_sync;
    int32_t start = 0;
    for (int32_t s = 0; s < sampleFrames; ++s) {
        const float cur = sync[s];
        if (prev <= 0.0f && cur > 0.0f) {
            if (s > start)
                (this->*generator_function)(bufferOffset + start, s - start);
            const double inc = pitch::PitchToIncrement(pitch_buffer[bufferOffset + s], Mode, pitch::RoundNearest);
            double fraction = static_cast<double>(cur) / (static_cast<double>(cur) - static_cast<double>(prev));
            if (!(fraction <= 1.0))
                fraction = 1.0;   // an infinite cur (inf / inf): the crossing is on the sample itself
            phase = static_cast<float>(inc * fraction);   // rounded to single precision
            start = s;
        }
        prev = cur;
    }
    last_sync = prev;
    (this->*generator_function)(bufferOffset + start, sampleFrames - start);
}

void Module::SyncPreciseKhz(int32_t bufferOffset, int32_t sampleFrames)
{
    SyncPrecise<pitch::PitchModeKhz>(bufferOffset, sampleFrames);
}

void Module::SyncPreciseOct(int32_t bufferOffset, int32_t sampleFrames)
{
    SyncPrecise<pitch::PitchModeOct>(bufferOffset, sampleFrames);
}

// --- inactive ---------------------------------------------------------------------------------------

//   Active OFF at T:  T ........ T + sleep_delay ... every later call
//   host requests:    zeros      HostSleep (when no event is queued)
void Module::ProcessInactive(int32_t bufferOffset, int32_t sampleFrames)
{
    if (sleep_countdown > 0)
        sleep_countdown -= sampleFrames;   // stops at 0 or below, so a host that keeps calling never wraps it
    if (sleep_countdown <= 0 && EventQueueEmpty())
        CallHost(HostSleep);
    for (int k = 0; k < kOutputs; ++k) {
        float* out = output_buffers[k] + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i)
            out[i] = 0.0f;
    }
}

SE_MODULE_ENTRY(Module)
