// mod_oscillator: description, pins, mode selection and the process functions of the modulation
// oscillator. The formulas and loops are in oscillator_engine.h, the pitch conversion in modules/pitch.
#include "mod_oscillator.h"

#include <algorithm>
#include <cmath>

#include "se_sdk/module_entry.h"
#include "se_sdk/pin_table.h"

namespace {

const char kAbout[] =
    "Oscillator specifically for LFO & Modulators\n"
    "Ver:1.02 - written by the module team\n"
    "\n"
    "Generates Pure Non-Bandlimited waveforms\n"
    "All waveforms are generated in realtime using math functions*\n"
    "Therefore, each waveform will use a slightly different amount of CPU\n"
    "\n"
    "Phase acts as PulseWidth for Pulse waveform\n"
    "Phase acts as Slew rate (slide) for Rnd2 waveform\n"
    "\n"
    "Pitch Mod Accuracy:\n"
    "   High: Realtime Modulation (Recommended)\n"
    "   Low: Block Accurate (ok for Slow modulation)\n"
    "Sync Accuracy:\n"
    "   High: Intra-Sample Precision (Recommended)\n"
    "   Low: Sample Accurate (Can cause noise)\n"
    "Active: Off,On ( When not used, set to Off to save CPU )\n"
    "\n"
    "*Notes:\n"
    "   PureSine: Generates perfect sine waves at All frequencies but is slow\n"
    "   Sine: Uses an interpolated wavetable for speed (low frequencies affected most)\n"
    "   Sinic: Similar in shape to Sine without interpolation errors,a bit slower than Sine\n"
    "\n"
    "Free to use in any patch, commercial or not; a credit to the authors is appreciated";

const PinRow kPins[Module::PinCount] = {
    // name                 direction  datatype   default   list
    { "Pitch",              DirIn,     TypeAudio, "5.000",  nullptr },
    { "Phase:+/-10",        DirIn,     TypeAudio, "0.0",    nullptr },
    { "Sync",               DirIn,     TypeAudio, "0.0",    nullptr },
    { "Waveform",           DirIn,     TypeEnum,  "1",
      "Off,Sine,Sinic,Tri,Peak,Dip,Hump,Saw,RipSaw1,RipSaw2,Ramp,RipRamp1,RipRamp2,SharkR,SharkL,Pulse,Rnd,Rnd2,"
      "PureSine" },
    { "Mod.Out",            DirOut,    TypeAudio, nullptr,  nullptr },
    { "PitchMod Accuracy",  DirIn,     TypeEnum,  "1",      "Low,High" },
    { "Sync Accuracy",      DirIn,     TypeEnum,  "1",      "Low,High" },
    { "Active",             DirIn,     TypeEnum,  "1",      "OFF,ON" },
    { "Pitch Mode",         DirMode,   TypeEnum,  "0",      "1v/Oct,1v/Khz" },
};

}  // namespace

Module::Module(HostCallback callback)
    : SEModule_base(callback), generator_function(static_cast<ProcessFunction>(&Module::GenerateConstantPitch))
{
}

Module::~Module() {}

bool Module::DescribeModule(ModuleProperties* properties)
{
    properties->name = "QX_Mod_Osc";
    properties->id = "Mod_Osc_QX2003a";
    properties->about = kAbout;
    return true;
}

bool Module::DescribePin(int32_t index, PinProperties* properties)
{
    if (index < 0 || index >= PinCount)
        return false;   // the host asks past the end to find the count; the record stays untouched
    FillPinProperties(kPins[index], PinVariable(index), properties);
    return true;
}

void* Module::PinVariable(int32_t index)
{
    switch (index) {
    case PinPitch: return &pitch_buffer;
    case PinPhase: return &phase_buffer;
    case PinSync: return &sync_buffer;
    case PinWaveform: return &waveform;
    case PinOutput: return &output_buffer;
    case PinPitchAccuracy: return &pitch_accuracy;
    case PinSyncAccuracy: return &sync_accuracy;
    case PinActive: return &active;
    default: return &pitch_mode;
    }
}

void Module::Open()
{
    SEModule_base::Open();
    sleep_delay = BlockSize();
    // The sample rate is read here and nowhere else; the tables follow it for the whole library.
    if (pitch::SetPitchSampleRate(SampleRate())) {
        osc::BuildSineTable();
        pitch::BuildPitchTables();
    }
    held_value = 0.0f;
    slewed_value = 0.0f;
    last_cycle = 0;
    // Library-wide: any Open restarts both random sequences for every instance of the library.
    osc::rnd_seed = osc::kRandomSeedStart;
    osc::rnd2_seed = osc::kRandomSeedStart;
    last_sync = -1.0f;   // a first streaming Sync sample above 0 counts as a rise
    phase = 0.0;
    output_pin = Pin(PinOutput);
}

void Module::OnPinStatusChange(SEPin* pin)
{
    const bool streams = pin->status == StatusStreaming;
    switch (pin->index) {
    case PinPitch:
        pitch_streaming = streams;
        if (!streams)
            increment = pitch::PitchToIncrement(pin->GetValue(), pitch_mode, pitch::RoundNearest);
        break;
    case PinPhase:
        phase_streaming = streams;
        if (!streams)
            static_phase = pin->GetValue();
        break;
    case PinSync:
        sync_streaming = streams;
        if (!streams) {
            // A static rise restarts the cycle at once, at either accuracy; last_cycle is left alone.
            const float v = pin->GetValue();
            if (!(last_sync > 0.0f) && v > 0.0f)
                phase = 0.0;
            last_sync = v;
        }
        break;
    case PinWaveform:
        if (waveform == osc::WaveOff)
            SwitchOff();
        else if (active != 0)
            output_pin->TransmitStatus(SampleClock(), StatusStreaming);
        break;
    case PinActive:
        if (Running())
            output_pin->TransmitStatus(SampleClock(), StatusStreaming);
        else
            SwitchOff();
        break;
    case PinPitchMode:
        if (!pitch_streaming)
            increment = pitch::PitchToIncrement(Pin(PinPitch)->GetValue(), pitch_mode, pitch::RoundNearest);
        break;
    default:
        break;
    }
    if (Running())
        SelectProcessFunction();
}

// The output changes once, to zeros, and then holds: one block of zeros, then sleep.
void Module::SwitchOff()
{
    SetProcessFunction(&Module::ProcessInactive);
    sleep_countdown = sleep_delay;
    output_pin->TransmitStatus(SampleClock(), StatusChanged);
}

void Module::SelectProcessFunction()
{
    ProcessFunction generator = static_cast<ProcessFunction>(&Module::GenerateConstantPitch);
    if (pitch_accuracy != AccuracyLow && pitch_streaming) {
        generator = pitch_mode == pitch::PitchModeKhz ? static_cast<ProcessFunction>(&Module::GenerateModulatedKhz)
                                                      : static_cast<ProcessFunction>(&Module::GenerateModulatedOct);
    }
    if (!sync_streaming) {
        process_function = generator;   // generator_function keeps its previous value
        return;
    }
    generator_function = generator;
    if (sync_accuracy == AccuracyLow)
        SetProcessFunction(&Module::SyncSampleAccurate);
    else if (pitch_mode == pitch::PitchModeKhz)
        SetProcessFunction(&Module::SyncPreciseKhz);
    else
        SetProcessFunction(&Module::SyncPreciseOct);
}

//   Active OFF at T:  T ......... T + sleep_delay ...... every later call
//   output:           zeros ..................................
//   host requests:                HostSleep (on each call with no event queued)
void Module::ProcessInactive(int32_t bufferOffset, int32_t sampleFrames)
{
    float* out = output_buffer + bufferOffset;
    for (int32_t i = 0; i < sampleFrames; ++i)
        out[i] = 0.0f;
    sleep_countdown -= sampleFrames;
    if (sleep_countdown <= 0 && EventQueueEmpty())
        CallHost(HostSleep);
}

// --- generators -------------------------------------------------------------------------------------

template <class Wave, class Increment>
double Module::Shifted(double p, int32_t bufferOffset, int32_t sampleFrames, const Increment& increment)
{
    float* out = output_buffer + bufferOffset;
    if (phase_streaming)
        return osc::RunShifted<Wave>(p, increment, osc::StreamingPhase{ phase_buffer + bufferOffset }, out, sampleFrames);
    return osc::RunShifted<Wave>(p, increment, osc::StaticPhase{ static_phase }, out, sampleFrames);
}

// One loop per waveform, chosen once per call. At the end the phase is reduced to [0, 1), and Rnd and
// Rnd2 count last_cycle in the cycles of the reduced phase, so that a value is drawn once each time the
// phase passes a whole number, inside a call or between two.
template <class Increment>
void Module::Generate(int32_t bufferOffset, int32_t sampleFrames, const Increment& increment)
{
    float* out = output_buffer + bufferOffset;
    osc::RandomState random = { held_value, slewed_value, static_cast<double>(last_cycle) };
    double p = phase;
    switch (waveform) {
    case osc::WaveSine: p = Shifted<osc::Sine>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveSinic: p = Shifted<osc::Sinic>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveTri: p = Shifted<osc::Tri>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WavePeak: p = Shifted<osc::Peak>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveDip: p = Shifted<osc::Dip>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveHump: p = Shifted<osc::Hump>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveSaw: p = Shifted<osc::Saw>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveRipSaw1: p = Shifted<osc::RipSaw1>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveRipSaw2: p = Shifted<osc::RipSaw2>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveRamp: p = Shifted<osc::Ramp>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveRipRamp1: p = Shifted<osc::RipRamp1>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveRipRamp2: p = Shifted<osc::RipRamp2>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveSharkR: p = Shifted<osc::SharkR>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WaveSharkL: p = Shifted<osc::SharkL>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WavePureSine: p = Shifted<osc::PureSine>(p, bufferOffset, sampleFrames, increment); break;
    case osc::WavePulse:
        if (phase_streaming)
            p = osc::RunPulse(p, increment, osc::StreamingPhase{ phase_buffer + bufferOffset }, out, sampleFrames);
        else
            p = osc::RunPulse(p, increment, osc::StaticPhase{ static_phase }, out, sampleFrames);
        break;
    case osc::WaveRnd:
        p = osc::RunRnd(p, increment, random, osc::rnd_seed, out, sampleFrames);
        break;
    case osc::WaveRnd2: {
        // The slew is read from the first Phase sample of the call and fixed for the call.
        const float w = phase_streaming ? phase_buffer[bufferOffset] : static_phase;
        p = osc::RunRnd2(p, increment, osc::SlewCoefficient(w), random, osc::rnd2_seed, out, sampleFrames);
        break;
    }
    default:
        // Off, or a value the list never gives: the phase stays. The output is still announced as
        // streaming, so it gets zeros rather than whatever the host's buffer held before.
        std::fill(out, out + sampleFrames, 0.0f);
        return;
    }
    const double whole = osc::ReducePhase(p);
    phase = p;
    if (waveform == osc::WaveRnd || waveform == osc::WaveRnd2) {
        held_value = static_cast<float>(random.held);
        if (waveform == osc::WaveRnd2)
            slewed_value = static_cast<float>(random.slewed);
        last_cycle = pitch::FloorToInt32(random.last_cycle - whole);
    }
}

// Pitch sampled once per call: the static value's increment, or the first sample of a streaming Pitch.
void Module::GenerateConstantPitch(int32_t bufferOffset, int32_t sampleFrames)
{
    const double inc = pitch_streaming
        ? pitch::PitchToIncrement(pitch_buffer[bufferOffset], pitch_mode, pitch::RoundNearest)
        : increment;
    Generate(bufferOffset, sampleFrames, osc::ConstantIncrement{ inc });
}

void Module::GenerateModulatedKhz(int32_t bufferOffset, int32_t sampleFrames)
{
    Generate(bufferOffset, sampleFrames, osc::KhzIncrement{ pitch_buffer + bufferOffset });
}

void Module::GenerateModulatedOct(int32_t bufferOffset, int32_t sampleFrames)
{
    Generate(bufferOffset, sampleFrames, osc::OctIncrement{ pitch_buffer + bufferOffset });
}

// --- sync ---------------------------------------------------------------------------------------------

// A rising zero crossing is a Sync sample above 0 after one that is not (0, -0, negative). The samples
// before it go to the generator; the crossing sample starts a stretch of its own with a new phase:
//
//   sync:     -1.0   -1.0  |  +1.0   +1.0
//   sample:    s-2    s-1  |   s      s+1
//                     crossing at s - cur / (cur - prev) = s - 0.5
//   phase at s:  0 (sample accurate), or increment × 0.5 (intra-sample)
template <class CrossingPhase>
void Module::SyncScan(int32_t bufferOffset, int32_t sampleFrames, const CrossingPhase& crossing_phase)
{
    const float* sync = sync_buffer + bufferOffset;
    float prev = last_sync;
    int32_t start = 0;
    for (int32_t s = 0; s < sampleFrames; ++s) {
        const float cur = sync[s];
        if (!(prev > 0.0f) && cur > 0.0f) {
            if (s > start)
                (this->*generator_function)(bufferOffset + start, s - start);
            phase = crossing_phase(bufferOffset + s, prev, cur);
            last_cycle = 1;   // the phase is below 1, so Rnd and Rnd2 draw at this sample
            start = s;
        }
        prev = cur;
    }
    last_sync = sync[sampleFrames - 1];
    (this->*generator_function)(bufferOffset + start, sampleFrames - start);
}

void Module::SyncSampleAccurate(int32_t bufferOffset, int32_t sampleFrames)
{
    SyncScan(bufferOffset, sampleFrames, [](int32_t, float, float) { return 0.0; });
}

// The cycle has run cur / (cur - prev) of a sample at the crossing sample, at the Pitch of that sample.
// cur - prev is above 0 at a crossing; taken in double it is also finite. An infinite cur would make it
// inf / inf: its limit, the whole sample, is taken instead. A NaN prev (it is not above 0, so a positive
// cur after it is a crossing) or a NaN or infinite increment leaves no place for the crossing: the cycle
// starts at 0 on the crossing sample, as at Low accuracy and for a static rise. The phase thus stays a
// number after every crossing; a NaN one would last to the call's end (where a call ends would decide
// the output), and past it under a Waveform outside the list, which leaves the phase alone.
static double IntraSamplePhase(double inc, float prev, float cur)
{
    const double c = cur;
    const double p = std::isinf(c) ? static_cast<float>(inc)
                                   : static_cast<float>(inc * c / (c - static_cast<double>(prev)));
    return std::isfinite(p) ? p : 0.0;
}

void Module::SyncPreciseKhz(int32_t bufferOffset, int32_t sampleFrames)
{
    SyncScan(bufferOffset, sampleFrames, [this](int32_t at, float prev, float cur) {
        return IntraSamplePhase(pitch::KhzToIncrement(pitch_buffer[at]), prev, cur);
    });
}

void Module::SyncPreciseOct(int32_t bufferOffset, int32_t sampleFrames)
{
    SyncScan(bufferOffset, sampleFrames, [this](int32_t at, float prev, float cur) {
        return IntraSamplePhase(pitch::OctaveToIncrement(pitch_buffer[at], pitch::RoundNearest), prev, cur);
    });
}

SE_MODULE_ENTRY(Module)
