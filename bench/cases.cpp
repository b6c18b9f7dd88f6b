// The plug-in cases: every process function of every plug-in, with the inputs that select it.
// A case whose plug-in is not built is kept in the table and skipped at run time.
#include <string>
#include <vector>

#include "bench/harness.h"

namespace bench {

namespace {

// A wave held in steps of `every` samples (for inputs that change by events).
Wave Held(const Wave& w, int every)
{
    // The result keeps the input's length, so it still spans the whole period that PluginRunner
    // compares sample by sample. `every` must be positive, because it is the divisor of the
    // remainder below. With every = 256, sample 300 takes w[300 - 44] = w[256], so the value can
    // change only at multiples of 256.
    Wave out(w.size());
    for (size_t i = 0; i < w.size(); ++i)
        out[i] = w[i - i % every];
    return out;
}

// This and the three signals below are built on first use and shared for the rest of the run. They
// return a const reference, while Stream takes its wave by value, so a case holds its own copy and
// cannot alter the shared one.
const Wave& CutoffSweep() { static Wave w = TriangleBetween(0.2f, 0.9f, kPeriod); return w; }   // 2 V to 9 V
const Wave& QSweep() { static Wave w = SineBetween(0.0f, 0.5f, 4096); return w; }
const Wave& PitchMod() { static Wave w = SineBetween(0.3f, 0.5f, 4096); return w; }           // 3 V to 5 V
// The fixed seed makes every filter case process the same samples, so rows with different stage
// counts differ in the filter and not in its input.
const Wave& Noise() { static Wave w = WhiteNoise(0.5f, 12345u); return w; }

// Adds the rows of one coefficient plug-in. `choice` is the name of its selector pin and `choices`
// pairs a row label with that pin's value. The list must not be empty: the sweeps in octaves run
// over all of it, while the other rows use choices[0] alone. The function name given in a case is
// a label that PluginRunner never checks, so it is the inputs that must lead the module there.
void CoefficientCases(std::vector<PluginCase>& cases, const std::string& plugin, const std::string& choice,
                      const std::vector<std::pair<std::string, int>>& choices)
{
    for (const auto& ch : choices) {
        cases.push_back({plugin, "ProcessCoefficients", ch.first + "_oct_sweep",
                         {Stream("Cutoff", CutoffSweep()), Stream("Q", QSweep()), Value(choice, ch.second)}, {}});
    }
    // Freq Scale 1 changes how Cutoff is read, so this row needs a range of its own, 0.01 to 1.2,
    // in place of the shared sweep.
    cases.push_back({plugin, "ProcessCoefficients", choices[0].first + "_khz_sweep",
                     {Stream("Cutoff", TriangleBetween(0.01f, 1.2f, kPeriod)), Stream("Q", QSweep()),
                      Value("Freq Scale", 1), Value(choice, choices[0].second)}, {}});
    // No input is streamed or stepped here, so the module gets its initial values and then no
    // further change.
    cases.push_back({plugin, "ProcessCoefficientsIdle", "asleep_ready",
                     {Value("Cutoff", 0.5), Value("Q", 0.2), Value(choice, choices[0].second)}, {}});
    // Cutoff is stepped and not streamed: PluginRunner turns each change of the held sweep into
    // one event, and these fall at multiples of 256. At a block of 64 that is at most one event in
    // every fourth call.
    cases.push_back({plugin, "ProcessCoefficientsIdle", "cutoff_events_every_256",
                     {Steps("Cutoff", Held(CutoffSweep(), 256)), Value("Q", 0.2), Value(choice, choices[0].second)}, {}});
}

// The index is the value sent to Output Contour, so the order matters: kContours[1] labels the
// rows that send 1. The loop in EnvelopeCases and the picks 0, 3 and 1 in EnvelopeTails rely on
// it.
const char* const kContours[13] = {"Linear", "Exp", "Inv.Exp", "Exp2", "Root", "Inv.Root", "Exp.Root",
                                   "S_Crv", "Inv.S_Crv", "S_Crv2", "Lin+Exp", "Exp2+Exp", "I.Exp+Exp"};

// A note every 4096 samples, high for 2048, through every stage: Hold1 64, Attack 512, Hold2 64,
// Decay 512, Sustain until the gate falls, Release 1024, then Idle.
std::vector<Input> NoteCycle(int contour, bool gate_events)
{
    // The four timed stages need 64 + 512 + 64 + 512 = 1152 samples, which leaves 896 of the 2048
    // high samples for Sustain. Release then takes 1024 of the 2048 low samples and leaves 1024
    // for Idle. Longer stages would squeeze out Sustain or Idle, and the row would no longer pass
    // through every stage.
    Wave gate = GatePattern(4096, 2048);
    // Both forms carry the same wave. Steps delivers it as two events per note, one at each edge,
    // and Stream as a buffer read at every sample.
    return {gate_events ? Steps("Gate/Trigger", gate) : Stream("Gate/Trigger", gate),
            Value("Hold1 (s)", SamplesToTimeValue(64)), Value("Attack (s)", SamplesToTimeValue(512)),
            Value("Hold2 (s)", SamplesToTimeValue(64)), Value("Decay (s)", SamplesToTimeValue(512)),
            Value("Sustain (0/10+)", 0.5), Value("Release (s)", SamplesToTimeValue(1024)),
            Value("Volume +/-10", 1.0), Value("Output Contour", contour)};
}

// Each contour gets the same note cycle, so its rows can be compared with each other. The
// remaining rows use contour Linear or Exp and vary how the gate or the volume arrives.
void EnvelopeCases(std::vector<PluginCase>& cases)
{
    const std::string p = "hahdsr_envelope";
    for (int c = 0; c < 13; ++c)
        cases.push_back({p, std::string("contour ") + kContours[c], "note_cycle", NoteCycle(c, false), {}});
    cases.push_back({p, "contour Linear", "note_cycle_gate_events", NoteCycle(0, true), {}});
    // NoteCycle already holds Volume at 1.0. PluginRunner applies the inputs in list order, so the
    // entry appended next replaces that mode and the pin ends up streamed.
    std::vector<Input> vol = NoteCycle(0, false);
    vol.push_back(Stream("Volume +/-10", SineBetween(0.5f, 1.0f, 1000)));
    cases.push_back({p, "contour Linear", "note_cycle_streamed_volume", vol, {}});
    // The gate is high for 32 samples, of which Attack and Decay take 8 each, and Release takes 8
    // of the 32 low ones. A block of 64 therefore holds a whole note. Pins that are not listed
    // keep their default value.
    cases.push_back({p, "contour Linear", "fast_gate_audio_rate",
                     {Stream("Gate/Trigger", GatePattern(64, 32)), Value("Attack (s)", SamplesToTimeValue(8)),
                      Value("Decay (s)", SamplesToTimeValue(8)), Value("Sustain (0/10+)", 0.5),
                      Value("Release (s)", SamplesToTimeValue(8)), Value("Fast Gate", 1)}, {}});
    // The gate never rises in this row. In the next one it is high from the first event on and
    // never falls, so the envelope has no release to run.
    cases.push_back({p, "contour Linear", "asleep_ready_idle", {Value("Gate/Trigger", 0.0)}, {}});
    cases.push_back({p, "contour Exp", "asleep_ready_sustain",
                     {Value("Gate/Trigger", 1.0), Value("Sustain (0/10+)", 0.5), Value("Output Contour", 1)}, {}});
}

// The index is the value sent to Waveform. The literal values further down depend on this order: 1
// is Sine, 3 is Tri, 7 is Saw, 15 is Pulse, 17 is Rnd2 and 18 is PureSine.
const char* const kWaveforms[19] = {"Off", "Sine", "Sinic", "Tri", "Peak", "Dip", "Hump", "Saw", "RipSaw1", "RipSaw2",
                                    "Ramp", "RipRamp1", "RipRamp2", "SharkR", "SharkL", "Pulse", "Rnd", "Rnd2", "PureSine"};

void OscillatorCases(std::vector<PluginCase>& cases)
{
    const std::string p = "mod_oscillator";
    // Starts at 1 because entry 0 is Off.
    for (int w = 1; w < 19; ++w)
        cases.push_back({p, "GenerateConstantPitch", std::string(kWaveforms[w]) + "_const",
                         {Value("Pitch", 0.4), Value("Waveform", w)}, {}});
    // Only the phase is streamed; Pitch stays held, so the row still belongs with the constant
    // pitch ones.
    cases.push_back({p, "GenerateConstantPitch", "Pulse_const_pwm_streamed",
                     {Value("Pitch", 0.4), Value("Waveform", 15), Stream("Phase:+/-10", SineBetween(0.1f, 0.9f, 4096))}, {}});
    // Pitch is streamed here, yet the row is filed under the constant pitch function: PitchMod
    // Accuracy 0 is what sets it apart from the modulated Saw row in the loop below.
    cases.push_back({p, "GenerateConstantPitch", "Saw_low_accuracy_pitch_streamed",
                     {Stream("Pitch", PitchMod()), Value("Waveform", 7), Value("PitchMod Accuracy", 0)}, {}});
    for (int w : {7, 1, 3, 18})
        cases.push_back({p, "GenerateModulatedOct", std::string(kWaveforms[w]) + "_pitch_3_5V",
                         {Stream("Pitch", PitchMod()), Value("Waveform", w)}, {}});
    // A host that declares every audio input streaming: PureSine_const's pitch, streamed.
    cases.push_back({p, "GenerateModulatedOct", "PureSine_pitch_streamed_constant",
                     {Stream("Pitch", Constant(0.4f)), Value("Waveform", 18)}, {}});
    // Sample values are volts / 10, so 0.01 to 0.05 is the 0.1 to 0.5 V of the label. Pitch Mode 1
    // goes with this range, as it does with the held 0.022 of the SyncPreciseKhz row.
    cases.push_back({p, "GenerateModulatedKhz", "Saw_pitch_0.1_0.5V",
                     {Stream("Pitch", SineBetween(0.01f, 0.05f, 4096)), Value("Waveform", 7), Value("Pitch Mode", 1)}, {}});
    // The wave stays at +0.5 for 500 samples and at -0.5 for the next 500, so within the period it
    // rises through zero once in 1000 samples.
    const Wave sync = Square(0.5f, 1000);
    cases.push_back({p, "SyncPreciseOct", "Saw_const_pitch",
                     {Value("Pitch", 0.4), Value("Waveform", 7), Stream("Sync", sync)}, {}});
    cases.push_back({p, "SyncPreciseOct", "Saw_pitch_3_5V",
                     {Stream("Pitch", PitchMod()), Value("Waveform", 7), Stream("Sync", sync)}, {}});
    cases.push_back({p, "SyncPreciseKhz", "Saw_const_pitch",
                     {Value("Pitch", 0.022), Value("Waveform", 7), Value("Pitch Mode", 1), Stream("Sync", sync)}, {}});
    // Differs from the first SyncPreciseOct row in Sync Accuracy alone, so the two compare the two
    // ways of syncing at the same pitch and waveform.
    cases.push_back({p, "SyncSampleAccurate", "Saw_const_pitch",
                     {Value("Pitch", 0.4), Value("Waveform", 7), Value("Sync Accuracy", 0), Stream("Sync", sync)}, {}});
    cases.push_back({p, "ProcessInactive", "asleep_ready", {Value("Active", 0)}, {}});
}

// Builds the settings shared by the chorus rows. With `mixed`, Waveform1 to Waveform6 get 0 to 5,
// otherwise they all get 0. The phases are spread evenly over one unit: 0, 0.167, 0.333, 0.5,
// 0.667 and 0.833. The pin names are assembled as text and must match the plug-in's, since
// PluginRunner throws on an unknown one.
std::vector<Input> ChorusInputs(bool mixed)
{
    std::vector<Input> in;
    for (int k = 1; k <= 6; ++k) {
        in.push_back(Value("Waveform" + std::to_string(k), mixed ? k - 1 : 0));
        in.push_back(Value("Phase" + std::to_string(k) + ": +/-10*", (k - 1) / 6.0));
    }
    return in;
}

void ChorusCases(std::vector<PluginCase>& cases)
{
    const std::string p = "chorus_driver";
    // Takes the first list by value, so the additions go into a copy that is returned. An addition
    // that names a pin already in the list would win, because later entries are applied last.
    auto with = [](std::vector<Input> in, std::vector<Input> more) {
        in.insert(in.end(), more.begin(), more.end());
        return in;
    };
    cases.push_back({p, "GenerateConstantPitch", "six_outputs_mixed", with(ChorusInputs(true), {Value("Pitch", 0.4)}), {}});
    cases.push_back({p, "GenerateConstantPitch", "six_outputs_sine", with(ChorusInputs(false), {Value("Pitch", 0.4)}), {}});
    // The last field names outputs to leave unconnected. MakePluginRow leaves them out of its
    // count, so this row reports 3 outputs and the next one 1.
    cases.push_back({p, "GenerateConstantPitch", "three_outputs_mixed", with(ChorusInputs(true), {Value("Pitch", 0.4)}),
                     {"Out 4", "Out 5", "Out 6"}});
    cases.push_back({p, "GenerateConstantPitch", "one_output", with(ChorusInputs(true), {Value("Pitch", 0.4)}),
                     {"Out 2", "Out 3", "Out 4", "Out 5", "Out 6"}});
    cases.push_back({p, "GenerateModulatedOct", "six_outputs_pitch_3_5V",
                     with(ChorusInputs(true), {Stream("Pitch", PitchMod())}), {}});
    cases.push_back({p, "GenerateModulatedKhz", "six_outputs_pitch_0.1_0.5V",
                     with(ChorusInputs(true), {Stream("Pitch", SineBetween(0.01f, 0.05f, 4096)), Value("Pitch Mode", 1)}), {}});
    const Wave sync = Square(0.5f, 1000);
    cases.push_back({p, "SyncPreciseOct", "six_outputs", with(ChorusInputs(true), {Value("Pitch", 0.4), Stream("Sync", sync)}), {}});
    cases.push_back({p, "SyncPreciseKhz", "six_outputs",
                     with(ChorusInputs(true), {Value("Pitch", 0.022), Value("Pitch Mode", 1), Stream("Sync", sync)}), {}});
    cases.push_back({p, "ProcessInactive", "asleep_ready", with(ChorusInputs(true), {Value("Active", 0)}), {}});
}

void FilterCases(std::vector<PluginCase>& cases)
{
    const std::string p = "multi_filter";
    // Filter Type is not set, so the LP in the label rests on the pin's default. FilterTails sends
    // 0 for the same type.
    for (int stages : {2, 4, 8})
        cases.push_back({p, "ProcessHzOctave", "LP_" + std::to_string(stages) + "_stages",
                         {Stream("Input", Noise()), Value("Filter Stages", stages)}, {}});
    // A host that declares every audio input streaming: the same filters, centre and bandwidth streamed
    // at their defaults.
    for (int stages : {2, 8})
        cases.push_back({p, "ProcessHzOctave", "LP_" + std::to_string(stages) + "_stages_every_input_streamed",
                         {Stream("Input", Noise()), Stream("Center Freq", Constant(100.0f)),
                          Stream("Bandwidth", Constant(0.3f)), Value("Filter Stages", stages)}, {}});
    // Here Filter Stages is the pin left at its default, which the 2 in the label relies on.
    for (int type : {1, 2, 3})
        cases.push_back({p, "ProcessHzOctave", std::string(type == 1 ? "HP" : type == 2 ? "BP" : "Notch") + "_2_stages",
                         {Stream("Input", Noise()), Value("Filter Type", type)}, {}});
    // In this mode the sample value times ten is the frequency in hertz, so 20 to 800 sweeps from
    // 200 Hz to 8 kHz.
    for (int stages : {2, 8})
        cases.push_back({p, "ProcessHzOctave", "LP_" + std::to_string(stages) + "_stages_center_sweep",
                         {Stream("Input", Noise()), Stream("Center Freq", TriangleBetween(20.0f, 800.0f, kPeriod)),
                          Value("Filter Stages", stages)}, {}});
    // Input Mode 1 makes Center Freq a voltage, so the row uses the 0.2 to 0.9 sweep of the
    // coefficient plug-ins and not a range in hertz.
    for (int stages : {2, 8})
        cases.push_back({p, "ProcessVolts", "LP_" + std::to_string(stages) + "_stages_center_sweep",
                         {Stream("Input", Noise()), Value("Input Mode", 1), Stream("Center Freq", CutoffSweep()),
                          Value("Bandwidth", 0.2), Value("Filter Stages", stages)}, {}});
    // A 1000 Hz lowpass set, in volts / 10 as the coefficient inputs take it.
    const double coeff[5] = {0.0004310, 0.0008620, 0.0004310, -0.1682, 0.06996};
    // Paired with coeff by index, so both arrays must keep the same order.
    const char* const names[5] = {"a0", "a1", "a2", "b1", "b2"};
    for (int stages : {2, 8}) {
        // Filter Type 4 goes with the streamed coefficients. The list is built anew for each stage
        // count, so the five streams are added just once per row.
        std::vector<Input> in = {Stream("Input", Noise()), Value("Filter Type", 4), Value("Filter Stages", stages)};
        for (int i = 0; i < 5; ++i)
            in.push_back(Stream(names[i], Constant(static_cast<float>(coeff[i]))));
        cases.push_back({p, "ProcessCustom", std::to_string(stages) + "_stages_streamed_coefficients", in, {}});
    }
    // Input is held at 0 and nothing else is streamed, which leaves the filter with no signal and
    // no moving control.
    for (int stages : {2, 8})
        cases.push_back({p, "ProcessStaticInputs", "asleep_ready_" + std::to_string(stages) + "_stages",
                         {Value("Input", 0.0), Value("Filter Stages", stages)}, {}});
}

// --- decaying tails ----------------------------------------------------------------------------------
//
// Each configuration in three rows of ten seconds after the same lead-in of active processing:
// CONFIG/active (the active inputs go on), CONFIG/tail_zero (the switched inputs stream 0) and
// CONFIG/tail_1e-30 (they stream +1e-30 and -1e-30 in turn, 8192 samples each).

const float kTiny = 1e-30f;
// 1e-30 is still a normal float, as the smallest normal one is about 1.2e-38. Scaling it by less
// than about 1e-8 makes it subnormal.
const Wave& TinyWave() { static Wave w = Square(kTiny, kPeriod); return w; }

// `switched` names the inputs the tail moves; each keeps its mode (streamed or held).
void TailTriple(std::vector<TailCase>& out, const PluginCase& active, const std::vector<Input>& switched)
{
    // Appends one row that shares the lead-in of `active`. From `switched` it takes only the pin
    // and the mode; the values come from the arguments, which is why callers can pass empty waves.
    // The mode has to equal that of the active input, or the PluginRunner constructor throws.
    auto make = [&](const std::string& variant, double held, const Wave& wave) {
        TailCase t;
        t.active = active;
        t.active.variant = active.variant + "/" + variant;
        // An active row keeps its tail list empty, so its ten seconds go on with the unchanged
        // inputs and the two values passed for it are not used.
        if (variant != "active") {
            for (const Input& in : switched)
                t.tail.push_back(in.mode == Input::Held ? Value(in.pin, held) : Stream(in.pin, wave));
        }
        out.push_back(t);
    };
    make("active", 0.0, Wave());
    make("tail_zero", 0.0, Constant(0.0f));
    // A held input gets +1e-30 for the whole tail, while a streamed one gets the wave that changes
    // sign.
    make("tail_1e-30", kTiny, TinyWave());
}

void FilterTails(std::vector<TailCase>& out)
{
    const std::string p = "multi_filter";
    const std::vector<Input> input = {Stream("Input", Constant(0.0f))};
    // Ten times the sample value gives the unit: center 100.0 is 1000 Hz, 5.0 is 50 Hz, bandwidth
    // 0.3 is 3 octaves and 0.01 is a tenth of an octave. The narrow band is what the resonant
    // names refer to.
    struct Config { const char* name; int type; int stages; double center; double bandwidth; };
    // Center and bandwidth as sample values: volts are hertz and octaves in Hz/Octave mode.
    const Config configs[] = {
        {"LP_2_stages", 0, 2, 100.0, 0.3},          {"LP_8_stages", 0, 8, 100.0, 0.3},
        {"LP_2_stages_resonant", 0, 2, 100.0, 0.01}, {"LP_8_stages_resonant", 0, 8, 100.0, 0.01},
        {"LP_8_stages_50Hz_resonant", 0, 8, 5.0, 0.01}, {"HP_2_stages", 1, 2, 100.0, 0.3},
        {"BP_8_stages_resonant", 2, 8, 100.0, 0.01},
    };
    for (const Config& c : configs)
        TailTriple(out, {p, "ProcessHzOctave", c.name,
                         {Stream("Input", Noise()), Value("Filter Type", c.type), Value("Filter Stages", c.stages),
                          Value("Center Freq", c.center), Value("Bandwidth", c.bandwidth)}, {}},
                   input);
}

void CoefficientTails(std::vector<TailCase>& out, const std::string& plugin)
{
    // The empty waves are placeholders. TailTriple replaces them and reads only that both pins are
    // streamed.
    TailTriple(out, {plugin, "ProcessCoefficients", "sweep", {Stream("Cutoff", CutoffSweep()), Stream("Q", QSweep())}, {}},
               {Stream("Cutoff", Wave()), Stream("Q", Wave())});
}

void EnvelopeTails(std::vector<TailCase>& out)
{
    // Notes every 4096 samples with a ten-second release; the tail lets the gate fall late in Decay
    // (level about 0.55), so its ten seconds are one release that ramps down to 0 and ends.
    for (int contour : {0, 3, 1}) {
        std::vector<Input> in = NoteCycle(contour, false);
        for (Input& i : in) {
            // Ten seconds come to 10 x kSampleRate samples, which SamplesToTimeValue turns into
            // 1.0. This overrides the 1024 sample release of NoteCycle.
            if (i.pin == "Release (s)")
                i.value = SamplesToTimeValue(10.0 * kSampleRate);
            // The last variant streams Volume in its tail, and an input may not change mode
            // between lead-in and tail, so Volume is streamed in all three rows, at the same 1.0.
            // The entry is replaced in place, which leaves a single one for this pin.
            if (i.pin == "Volume +/-10")
                i = Stream("Volume +/-10", Constant(1.0f));
        }
        const std::string name = std::string("contour ") + kContours[contour];
        // tail_zero: the gate streams 0; tail_1e-30: the gate streams -1e-30 (low: +1e-30 would be a
        // high gate) and the volume ±1e-30.
        TailCase t;
        // One TailCase is reused for the three rows. Each push_back stores a copy, so the later
        // changes to the variant and the tail do not reach rows already added. The first copy is
        // taken while the tail is still empty.
        t.active = {"hahdsr_envelope", name, "release_10s/active", in, {}};
        out.push_back(t);
        t.active.variant = "release_10s/tail_zero";
        // The gate drops where the lead-in stops, at kTailStart within the period. Decay covers
        // samples 640 to 1152 of a note, so moving kTailStart would change the level from which
        // the release begins.
        t.tail = {Stream("Gate/Trigger", Constant(0.0f))};
        out.push_back(t);
        t.active.variant = "release_10s/tail_1e-30";
        t.tail = {Stream("Gate/Trigger", Constant(-kTiny)), Stream("Volume +/-10", TinyWave())};
        out.push_back(t);
    }
}

void OscillatorTails(std::vector<TailCase>& out)
{
    // Rnd2 slews by the Phase input; the tail takes Pitch (0 V: a slow 1 V/oct pitch) and Phase to 0.
    for (int w : {17, 1})
        TailTriple(out, {"mod_oscillator", "GenerateModulatedOct", std::string(kWaveforms[w]) + "_pitch_phase_mod",
                         {Stream("Pitch", PitchMod()), Stream("Phase:+/-10", SineBetween(0.1f, 0.6f, 4096)), Value("Waveform", w)}, {}},
                   {Stream("Pitch", Wave()), Stream("Phase:+/-10", Wave())});
    std::vector<Input> in = ChorusInputs(true);
    in.push_back(Stream("Pitch", PitchMod()));
    std::vector<Input> switched = {Stream("Pitch", Wave())};
    // ChorusInputs holds the six phases, so their tail entries must be held as well; they reach
    // the module as events, while Pitch changes through its buffer.
    for (int k = 1; k <= 6; ++k)
        switched.push_back(Value("Phase" + std::to_string(k) + ": +/-10*", 0.0));
    TailTriple(out, {"chorus_driver", "GenerateModulatedOct", "six_outputs_pitch_mod", in, {}}, switched);
}

}  // namespace

// Collects the ordinary cases first and the tails after them, and turns each into a Row. No module
// instance is made here: a Row carries a function that creates one for a given block size, and a
// plug-in that fails to load yields a Row without that function.
std::vector<Row> PluginRows()
{
    std::vector<PluginCase> cases;
    EnvelopeCases(cases);
    OscillatorCases(cases);
    ChorusCases(cases);
    FilterCases(cases);
    // The first pair also serves the khz and idle rows, so 2P leads the list although its pin
    // value is 1 and that of Off is 0.
    CoefficientCases(cases, "analog_lp_coeff", "Gain Comp", {{"2P", 1}, {"Off", 0}, {"4P", 2}});
    CoefficientCases(cases, "rbj_coeff", "Filter Type", {{"LP", 0}, {"HP", 1}, {"BP", 2}});
    std::vector<Row> rows;
    for (const PluginCase& c : cases)
        rows.push_back(MakePluginRow(c));
    std::vector<TailCase> tails;
    EnvelopeTails(tails);
    OscillatorTails(tails);
    FilterTails(tails);
    CoefficientTails(tails, "analog_lp_coeff");
    CoefficientTails(tails, "rbj_coeff");
    for (const TailCase& t : tails)
        rows.push_back(MakeTailRow(t));
    return rows;
}

}  // namespace bench
