// multi_filter: two to eight identical biquad sections in series: lowpass, highpass, bandpass or notch
// from a centre frequency and a bandwidth in octaves (as hertz and octaves, or on the 0 to 10 V scale),
// or any biquad from five coefficient inputs.
#include <algorithm>
#include <cmath>

#include "filter_cascade.h"
#include "fp_control.h"
#include "modules/fill/fill_held.h"
#include "modules/sleep/countdown.h"
#include "se_sdk/module_entry.h"
#include "se_sdk/pin_table.h"

using namespace multi_filter;

class Module : public SEModule_base, private CoefficientSet, private CascadeState {
public:
    enum PinIndex {
        PinInput = 0, PinCenter, PinBandwidth, PinFilterType, PinA0, PinA1, PinA2, PinB1, PinB2, PinOutput,
        PinInputMode, PinStages, PinCount
    };
    enum InputMode { ModeHzOctave = 0, ModeVolts = 1 };

    explicit Module(HostCallback callback) : SEModule_base(callback) {}
    ~Module() override {}

    bool DescribeModule(ModuleProperties* properties) override
    {
        properties->name = "MultiFilter";
        properties->id = "torvane MultiFilter";
        properties->about = "MultiFilterV1.0\n"
                            "Cascaded biquad filter: 2 to 8 stages, LP, HP, BP, notch or custom.\n"
                            "Written by the module team; all rights reserved by its authors.";
        return true;
    }

    bool DescribePin(int32_t index, PinProperties* properties) override
    {
        static const PinRow kPins[PinCount] = {
            // name             direction  datatype   default  range / list
            { "Input",          DirIn,     TypeAudio, "0",     nullptr },
            { "Center Freq",    DirIn,     TypeAudio, "1000",  "20000,0,20000,0" },
            { "Bandwidth",      DirIn,     TypeAudio, "3",     "20,0,20,0" },
            { "Filter Type",    DirIn,     TypeEnum,  "0",     "LP,HP,BP,Notch,Custom" },
            { "a0",             DirIn,     TypeAudio, "0",     nullptr },
            { "a1",             DirIn,     TypeAudio, "0",     nullptr },
            { "a2",             DirIn,     TypeAudio, "0",     nullptr },
            { "b1",             DirIn,     TypeAudio, "0",     nullptr },
            { "b2",             DirIn,     TypeAudio, "0",     nullptr },
            { "  Output",       DirOut,    TypeAudio, "0",     nullptr },
            { "Input Mode",     DirMode,   TypeEnum,  "0",     "Hz/Octave,SE 0 - 10 volts" },
            { "Filter Stages",  DirMode,   TypeEnum,  "2",     "2=2,3=3,4=4,5=5,6=6,7=7,8=8" },
        };
        if (index < 0 || index >= PinCount)
            return false;   // the host asks past the end to find the count; the record stays untouched
        FillPinProperties(kPins[index], PinVariable(index), properties);
        return true;
    }

    void Open() override
    {
        SetProcessFunction(&Module::ProcessHzOctave);
        SEModule_base::Open();
        MaskFloatingPointExceptions();
        filter_rate = SampleRate();
        nyquist = 0.5f * sample_rate;
        omega_factor = kTwoPi / filter_rate;
        BuildTables(nyquist);
        UpdateCoefficients(1000.0f, 3.0f);
    }

    void OnPinStatusChange(SEPin* pin) override
    {
        // 1. The output streams when any input does.
        //    An event reaches this only for a pin the instance has, so the pins exist; one the host
        //    did not report (past PinCount) would be the detached pin, which is static.
        int32_t status = pin->status == StatusStreaming ? StatusStreaming : StatusChanged;
        const int32_t pins = SEModule_base::PinCount();
        const int32_t last = pins - 1 < PinB2 ? pins - 1 : PinB2;
        for (int i = PinInput; i <= last && status != StatusStreaming; ++i)
            if (m_pins[i].status == StatusStreaming)
                status = StatusStreaming;
        Pin(PinOutput)->TransmitStatus(SampleClock(), status);

        // 2. Forget the inputs the coefficients came from where the new setting reads them differently.
        const int changed = pin->index;
        if ((changed == PinInputMode && filter_type != FilterCustom) ||
            (changed == PinFilterType && filter_type != FilterCustom && input_mode == ModeVolts) ||
            changed == PinStages) {
            last_center = 0.0f;
            last_bandwidth = 0.0f;
        }

        // 3. With every input static, run one more block and then ask to sleep.
        //      last input event at T:  T ............ T + BlockSize ... every later call
        //      host requests:          filter          HostSleep (when no event is queued)
        if (status == StatusChanged) {
            sleep_countdown = BlockSize();
            inputs_static = true;
            SetProcessFunction(&Module::ProcessStaticInputs);
        } else {
            inputs_static = false;
            process_function = ModeFunction();
        }
    }

    // The control inputs are read at the first sample of each call; the frame cuts a call at every
    // event, so a static change applies at its own sample and a stream is followed once per call.
    virtual void ProcessHzOctave(int32_t bufferOffset, int32_t sampleFrames)
    {
        ProcessFromControls<ModeHzOctave>(bufferOffset, sampleFrames);
    }

    virtual void ProcessVolts(int32_t bufferOffset, int32_t sampleFrames)
    {
        ProcessFromControls<ModeVolts>(bufferOffset, sampleFrames);
    }

    // The coefficient inputs, in volts, at every call: no test and no normalisation. Custom is recorded
    // as the last type, so that going back to the type selected before it recomputes that type's
    // coefficients even when the controls have not moved (otherwise the filter would keep these).
    virtual void ProcessCustom(int32_t bufferOffset, int32_t sampleFrames)
    {
        last_filter_type = filter_type;
        a0 = 10.0f * coefficient_buffers[0][bufferOffset];
        a1 = 10.0f * coefficient_buffers[1][bufferOffset];
        a2 = 10.0f * coefficient_buffers[2][bufferOffset];
        b1 = 10.0f * coefficient_buffers[3][bufferOffset];
        b2 = 10.0f * coefficient_buffers[4][bufferOffset];
        RunFilter(bufferOffset, sampleFrames);
    }

    void ProcessStaticInputs(int32_t bufferOffset, int32_t sampleFrames)
    {
        (this->*ModeFunction())(bufferOffset, sampleFrames);
        if (sleep_rule::CountDown(sleep_countdown, sampleFrames) && EventQueueEmpty())
            CallHost(HostSleep);
    }

    void UpdateCoefficients(float frequency, float bandwidth)
    {
        multi_filter::UpdateCoefficients(filter_type, frequency, bandwidth, nyquist, omega_factor, *this);
    }

    void RunFilter(int32_t bufferOffset, int32_t sampleFrames)
    {
        const float* in = input_buffer + bufferOffset;
        float* out = output_buffer + bufferOffset;
        const int stages = StagesToRun(stage_count);
        // With every input static the input holds one value for the whole call. Once a sample of it
        // leaves the state as it is, so does every later one, and the output is the last stage's
        // output: stored without filtering (about 40× cheaper at 8 stages, the same samples).
        if (inputs_static && CascadeAtRest(*this, stages, *this, in[0])) {
            fill::FillHeld(out, sampleFrames, y1[stages - 1]);
            return;
        }
        RunCascade(*this, stages, *this, in, out, sampleFrames);
        // A stage whose state is no longer finite (a NaN or infinite input, or unstable coefficients)
        // would keep its output NaN for good; it starts again from 0 at the next call. Each value is
        // tested on its own: a sum of finite values near the float limit overflows.
        for (int k = 0; k < stages; ++k) {
            if (!(std::isfinite(x1[k]) && std::isfinite(x2[k]) && std::isfinite(y1[k]) && std::isfinite(y2[k])))
                x1[k] = x2[k] = y1[k] = y2[k] = 0.0f;
        }
    }

    float* input_buffer = nullptr;
    float* center_buffer = nullptr;
    float last_center = 0.0f;
    float* bandwidth_buffer = nullptr;
    float last_bandwidth = 0.0f;
    float* output_buffer = nullptr;
    float* coefficient_buffers[5] = {};   // a0, a1, a2, b1, b2
    // x1, x2, y1, y2 (CascadeState) and a0 .. b2 (CoefficientSet) are the bases' members.
    float omega_factor = kTwoPi / 44100.0f;
    float filter_rate = 44100.0f;
    float nyquist = 22050.0f;
    int16_t filter_type = 0;
    int32_t last_filter_type = 0;
    int16_t input_mode = 0;
    int16_t stage_count = 2;
    int32_t sleep_countdown = 0;
    bool inputs_static = false;   // ProcessStaticInputs is installed

private:
    // Hz/Octave: the volts are hertz and octaves (× 10); Volts: the 0 to 10 V scale.
    template <InputMode kMode>
    void ProcessFromControls(int32_t bufferOffset, int32_t sampleFrames)
    {
        const float center = center_buffer[bufferOffset];
        const float bandwidth = bandwidth_buffer[bufferOffset];
        if (ControlsChanged(center, bandwidth)) {
            last_center = center;
            last_bandwidth = bandwidth;
            if (kMode == ModeVolts)
                UpdateCoefficients(VoltsToFrequency(center), VoltsToBandwidth(bandwidth));
            else
                UpdateCoefficients(10.0f * center, 10.0f * bandwidth);
            last_filter_type = filter_type;
        }
        RunFilter(bufferOffset, sampleFrames);
    }

    bool ControlsChanged(float center, float bandwidth) const
    {
        return center != last_center || bandwidth != last_bandwidth || filter_type != last_filter_type;
    }

    ProcessFunction ModeFunction() const
    {
        if (filter_type == FilterCustom)
            return static_cast<ProcessFunction>(&Module::ProcessCustom);
        if (input_mode == ModeVolts)
            return static_cast<ProcessFunction>(&Module::ProcessVolts);
        return static_cast<ProcessFunction>(&Module::ProcessHzOctave);
    }

    void* PinVariable(int32_t index)
    {
        switch (index) {
        case PinInput: return &input_buffer;
        case PinCenter: return &center_buffer;
        case PinBandwidth: return &bandwidth_buffer;
        case PinFilterType: return &filter_type;
        case PinA0: case PinA1: case PinA2: case PinB1: case PinB2: return &coefficient_buffers[index - PinA0];
        case PinOutput: return &output_buffer;
        case PinInputMode: return &input_mode;
        case PinStages: return &stage_count;
        default: return nullptr;
        }
    }
};

SE_MODULE_ENTRY(Module)
