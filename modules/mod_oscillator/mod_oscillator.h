// mod_oscillator: a single-output modulation oscillator with nineteen non-band-limited waveforms, pitch
// in 1 V/oct or 1 V/kHz, a Phase input (also pulse width and Rnd2 slew), hard sync at sample or
// intra-sample precision, and an Active switch that lets the host put it to sleep.
#pragma once

#include <cstdint>

#include "oscillator_engine.h"
#include "se_sdk/SEModule_base.h"

// The Pitch, Sync and Pitch Mode state (phase, increment, last_sync and the streaming flags of Pitch and
// Sync) is the oscillator core's, shared with chorus_driver.
class Module : public SEModule_base, private osc::PitchSyncState {
public:
    enum PinIndex {
        PinPitch = 0, PinPhase, PinSync, PinWaveform, PinOutput, PinPitchAccuracy, PinSyncAccuracy, PinActive,
        PinPitchMode, PinCount
    };
    enum Accuracy { AccuracyLow = 0, AccuracyHigh = 1 };

    explicit Module(HostCallback callback);
    ~Module() override;

    void OnPinStatusChange(SEPin* pin) override;
    void Open() override;
    bool DescribeModule(ModuleProperties* properties) override;
    bool DescribePin(int32_t index, PinProperties* properties) override;

    // The process functions. The three generators differ only in how often the increment is computed;
    // the sync functions cut the call at each rising zero crossing and hand the stretches to
    // generator_function.
    virtual void GenerateConstantPitch(int32_t bufferOffset, int32_t sampleFrames);
    virtual void GenerateModulatedKhz(int32_t bufferOffset, int32_t sampleFrames);
    virtual void GenerateModulatedOct(int32_t bufferOffset, int32_t sampleFrames);
    virtual void SyncPreciseKhz(int32_t bufferOffset, int32_t sampleFrames);
    virtual void SyncPreciseOct(int32_t bufferOffset, int32_t sampleFrames);
    virtual void SyncSampleAccurate(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessInactive(int32_t bufferOffset, int32_t sampleFrames);

    float* pitch_buffer = nullptr;
    float* sync_buffer = nullptr;
    float* output_buffer = nullptr;
    float* phase_buffer = nullptr;
    float static_phase = 0.0f;
    float held_value = 0.0f;       // Rnd: the value held; Rnd2: the target
    float slewed_value = 0.0f;     // Rnd2: the output
    // Rnd2's output as the slew computes it, carried across calls too: stored only as a float, a
    // step below half a float step of the output was lost at the end of every call, so that in short
    // calls a slow slew stopped short of its target (1e-6 at r = 0.003) and the output depended on
    // where the host's calls end. slewed_value keeps the rounded value.
    double slewed_exact = 0.0;
    int32_t last_cycle = 0;        // whole cycles of the last generated sample, in the reduced phase
    bool phase_streaming = false;
    int32_t sleep_delay = 0;       // samples of zeros before the first sleep request
    int32_t sleep_countdown = 0;
    ProcessFunction generator_function;
    SEPin* output_pin = nullptr;
    int16_t waveform = 0;
    int16_t active = 0;
    int16_t pitch_mode = 0;
    int16_t pitch_accuracy = 0;
    int16_t sync_accuracy = 0;

private:
    void SwitchOff();
    void SelectProcessFunction();
    bool Running() const { return active != 0 && waveform != 0; }
    void* PinVariable(int32_t index);

    template <class Increment>
    void Generate(int32_t bufferOffset, int32_t sampleFrames, const Increment& increment);
    template <class Increment>
    void GenerateModulated(int32_t bufferOffset, int32_t sampleFrames, const Increment& increment);
    template <class CrossingPhase>
    void Sync(int32_t bufferOffset, int32_t sampleFrames, const CrossingPhase& crossing_phase);
};
