// mod_oscillator: description, pins, mode selection and the process functions of the modulation
// oscillator. The formulas and loops are in oscillator_engine.h; the pitch conversion, the Pitch / Sync
// state and the sync scan are the oscillator core's (modules/oscillator_core).
#include "mod_oscillator.h"

#include <algorithm>
#include <cmath>

#include "modules/sleep/countdown.h"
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
    case PinPitchMode: return &pitch_mode;
    default: return nullptr;
    }
}

void Module::Open()
{
    SEModule_base::Open();
    sleep_delay = BlockSize();
    OpenAt(SampleRate(), &mod_osc::BuildSineTable);   // the library-wide tables; phase and last_sync
    held_value = 0.0f;
    slewed_value = 0.0f;
    slewed_exact = 0.0;
    last_cycle = 0;
    // Library-wide: any Open restarts both random sequences for every instance of the library.
    mod_osc::rnd_seed = mod_osc::kRandomSeedStart;
    mod_osc::rnd2_seed = mod_osc::kRandomSeedStart;
    output_pin = Pin(PinOutput);
}

void Module::OnPinStatusChange(SEPin* pin)
{
    const bool streams = pin->status == StatusStreaming;
    switch (pin->index) {
    case PinPitch:
        OnPitch(streams, pin->GetValue(), pitch_mode);
        break;
    case PinPhase:
        phase_streaming = streams;
        if (!streams)
            static_phase = pin->GetValue();
        break;
    case PinSync:
        OnSync(streams, pin->GetValue());   // a static rise restarts the cycle; last_cycle is left alone
        break;
    case PinWaveform:
        if (waveform == mod_osc::WaveOff)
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
        OnPitchMode(Pin(PinPitch)->GetValue(), pitch_mode);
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
    if (sleep_rule::CountDown(sleep_countdown, sampleFrames) && EventQueueEmpty())
        CallHost(HostSleep);
}

// --- generators -------------------------------------------------------------------------------------

// One loop per waveform, taken from the table once per call. At the end the phase is reduced to [0, 1),
// and Rnd and Rnd2 count last_cycle in the cycles of the reduced phase, so that a value is drawn once
// each time the phase passes a whole number, inside a call or between two.
template <class Increment>
void Module::Generate(int32_t bufferOffset, int32_t sampleFrames, const Increment& increment)
{
    float* out = output_buffer + bufferOffset;
    const mod_osc::WaveLoop<Increment> loop = mod_osc::LoopFor<Increment>(waveform);
    if (!loop) {
        // Off, or a value the list never gives: the phase stays. The output is still announced as
        // streaming, so it gets zeros rather than whatever the host's buffer held before.
        std::fill(out, out + sampleFrames, 0.0f);
        return;
    }
    const mod_osc::LoopInputs in = { phase_streaming ? phase_buffer + bufferOffset : nullptr, static_phase, out,
                                     sampleFrames };
    mod_osc::RandomState random = { held_value, slewed_exact, static_cast<double>(last_cycle) };
    double p = loop(phase, increment, in, random);
    const double whole = osc::ReducePhase(p);
    phase = p;
    if (mod_osc::DrawsRandom(waveform)) {
        held_value = static_cast<float>(random.held);
        slewed_exact = random.slewed;   // Rnd leaves it as it was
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

// A streaming Pitch that holds through the call: its one increment, computed as on every sample, as
// a constant (the constant loops give the per-sample loops' bits).
template <class Increment>
void Module::GenerateModulated(int32_t bufferOffset, int32_t sampleFrames, const Increment& increment)
{
    if (osc::HoldsOneValue(pitch_buffer + bufferOffset, sampleFrames))
        Generate(bufferOffset, sampleFrames, osc::ConstantIncrement{ increment(0) });
    else
        Generate(bufferOffset, sampleFrames, increment);
}

void Module::GenerateModulatedKhz(int32_t bufferOffset, int32_t sampleFrames)
{
    GenerateModulated(bufferOffset, sampleFrames, osc::KhzIncrement{ pitch_buffer + bufferOffset });
}

void Module::GenerateModulatedOct(int32_t bufferOffset, int32_t sampleFrames)
{
    GenerateModulated(bufferOffset, sampleFrames, osc::OctIncrement{ pitch_buffer + bufferOffset });
}

// --- sync ---------------------------------------------------------------------------------------------

// The stretches between crossings go to generator_function; at each crossing sample the cycle starts
// again at crossing_phase(sample, prev, cur): 0 on the sample, or the intra-sample phase.
template <class CrossingPhase>
void Module::Sync(int32_t bufferOffset, int32_t sampleFrames, const CrossingPhase& crossing_phase)
{
    const ProcessFunction generate = generator_function;   // pin changes never come inside a call
    osc::SyncScan(
        sync_buffer + bufferOffset, sampleFrames, last_sync,
        [this, bufferOffset, generate](int32_t start, int32_t count) { (this->*generate)(bufferOffset + start, count); },
        [this, bufferOffset, &crossing_phase](int32_t s, float prev, float cur) {
            phase = crossing_phase(bufferOffset + s, prev, cur);
            last_cycle = 1;   // the phase is below 1, so Rnd and Rnd2 draw at this sample
        });
}

void Module::SyncSampleAccurate(int32_t bufferOffset, int32_t sampleFrames)
{
    Sync(bufferOffset, sampleFrames, [](int32_t, float, float) { return 0.0; });
}

void Module::SyncPreciseKhz(int32_t bufferOffset, int32_t sampleFrames)
{
    Sync(bufferOffset, sampleFrames, [this](int32_t at, float prev, float cur) {
        return osc::IntraSamplePhase(pitch::KhzToIncrement(pitch_buffer[at]), prev, cur);
    });
}

void Module::SyncPreciseOct(int32_t bufferOffset, int32_t sampleFrames)
{
    Sync(bufferOffset, sampleFrames, [this](int32_t at, float prev, float cur) {
        return osc::IntraSamplePhase(pitch::OctaveToIncrement(pitch_buffer[at], pitch::RoundNearest), prev, cur);
    });
}

SE_MODULE_ENTRY(Module)
