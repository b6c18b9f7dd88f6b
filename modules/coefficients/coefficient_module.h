// What the two biquad coefficient calculators share: the pins, the update cycle, the output status and
// the sleep countdown. A calculator supplies its names, its choice pin, its formulas, its cycle length
// and its rate factor:
//
//   class Module : public CoefficientModule<Module> {
//       static constexpr const char* kName = "RBJ_Coefficients";   // and kId, kAbout: the module's texts
//       static constexpr const char* kChoiceName = "Filter Type";              // pin 8
//       static constexpr const char* kChoiceDefault = "0";
//       static constexpr const char* kChoiceList = "Lowpass,Highpass,Bandpass";
//       static const int kUpdateCycle = 5;             // recompute on one sample in every 5
//       static constexpr float kRateNumerator = 1.0f;  // rate_factor = kRateNumerator / sample rate
//       void* ChoiceVariable();                        // the member bound to pin 8
//       void ComputeCoefficients(float cutoff, float q);
//   };
#pragma once

#include <cstring>

#include "modules/fill/fill_held.h"
#include "modules/sleep/countdown.h"
#include "se_sdk/SEModule_base.h"
#include "se_sdk/pin_table.h"

template <class Calculator>
class CoefficientModule : public SEModule_base {
public:
    enum PinIndex { PinCutoff = 0, PinQ, PinA0, PinA1, PinA2, PinB1, PinB2, PinFreqScale, PinChoice, PinCount };

    explicit CoefficientModule(HostCallback callback) : SEModule_base(callback)
    {
        SetProcessFunction(&CoefficientModule::ProcessCoefficients);
    }

    void Open() override
    {
        SetProcessFunction(&CoefficientModule::ProcessCoefficients);
        SEModule_base::Open();
        rate_factor = Calculator::kRateNumerator / sample_rate;
        a0_value = a1_value = a2_value = b1_value = b2_value = 0.0f;
        update_counter = 0;
        have_last_inputs = false;
        char scratch[100];
        std::memset(scratch, 0, sizeof(scratch));
        CallHost(HostQuery11, 0, 0, scratch);
    }

    // Only Cutoff and Q decide whether the coefficients stream; the choice pins take effect at the
    // next computation. The frame turns a pin's "changed" back into "static" once the module has seen
    // it, so the larger of the two statuses can be static here (a choice changed while both inputs
    // hold, or the last initial events); the outputs are then announced as changed, since a module
    // never tells the host "static" and the coefficients may well change at the next computation.
    void OnPinStatusChange(SEPin*) override
    {
        int32_t s = Pin(PinCutoff)->status;
        if (Pin(PinQ)->status > s)
            s = Pin(PinQ)->status;
        if (s < StatusChanged)
            s = StatusChanged;
        // The five pins looked up once, before the first status reaches the host.
        SEPin* const outputs[] = {Pin(PinA0), Pin(PinA1), Pin(PinA2), Pin(PinB1), Pin(PinB2)};
        const uint32_t clock = SampleClock();
        for (SEPin* output : outputs)
            output->TransmitStatus(clock, s);
        if (s < StatusStreaming) {
            // One block, and never less than one update cycle: a host with blocks shorter than the
            // cycle would otherwise let the module sleep before it has computed the new coefficients.
            const int32_t block = BlockSize();
            sleep_countdown = block > Calculator::kUpdateCycle ? block : Calculator::kUpdateCycle;
            SetProcessFunction(&CoefficientModule::ProcessCoefficientsIdle);
        } else {
            SetProcessFunction(&CoefficientModule::ProcessCoefficients);
        }
    }

    bool DescribePin(int32_t index, PinProperties* properties) override
    {
        static const PinRow kPins[PinCount] = {
            // name                    direction  datatype   default                     list
            { "Cutoff",                DirIn,     TypeAudio, "5",                         nullptr },
            { "Q",                     DirIn,     TypeAudio, "0",                         nullptr },
            { "a0",                    DirOut,    TypeAudio, nullptr,                     nullptr },
            { "a1",                    DirOut,    TypeAudio, nullptr,                     nullptr },
            { "a2",                    DirOut,    TypeAudio, nullptr,                     nullptr },
            { "b1",                    DirOut,    TypeAudio, nullptr,                     nullptr },
            { "b2",                    DirOut,    TypeAudio, nullptr,                     nullptr },
            { "Freq Scale",            DirMode,   TypeEnum,  "0",                         "1 Volt/Octave,1 Volt/kHz" },
            { Calculator::kChoiceName, DirIn,     TypeEnum,  Calculator::kChoiceDefault, Calculator::kChoiceList },
        };
        if (index < 0 || index >= PinCount)
            return false;   // the host asks past the end to find the count; the record stays untouched
        FillPinProperties(kPins[index], PinVariable(index), properties);
        return true;
    }

    bool DescribeModule(ModuleProperties* properties) override
    {
        properties->name = Calculator::kName;
        properties->id = Calculator::kId;
        properties->about = Calculator::kAbout;
        return true;
    }

    // Recomputes on one sample in every kUpdateCycle, counting across calls, from the inputs at that
    // sample; writes the held coefficients on every sample. A computation whose inputs (both samples
    // bit for bit, and the two choices) equal the last one's would give the same coefficients, so it is
    // skipped: with static inputs the loop is five stores a sample (the idle cost was about 3× the
    // held-store floor per output with exp2, sin and cos every fifth sample).
    void ProcessCoefficients(int32_t bufferOffset, int32_t sampleFrames)
    {
        const float* cutoff = cutoff_buffer + bufferOffset;
        const float* q = q_buffer + bufferOffset;
        float* a0 = a0_buffer + bufferOffset;
        float* a1 = a1_buffer + bufferOffset;
        float* a2 = a2_buffer + bufferOffset;
        float* b1 = b1_buffer + bufferOffset;
        float* b2 = b2_buffer + bufferOffset;
        // locals: the output stores could otherwise alias the members and force a reload per sample
        float v0 = a0_value, v1 = a1_value, v2 = a2_value, v3 = b1_value, v4 = b2_value;
        int32_t counter = update_counter;
        for (int32_t k = 0; k < sampleFrames; ++k) {
            if (counter == 0 && InputsChanged(cutoff[k], q[k])) {
                static_cast<Calculator*>(this)->ComputeCoefficients(cutoff[k], q[k]);
                v0 = a0_value;
                v1 = a1_value;
                v2 = a2_value;
                v3 = b1_value;
                v4 = b2_value;
            }
            if (++counter > Calculator::kUpdateCycle - 1)
                counter = 0;
            a0[k] = v0;
            a1[k] = v1;
            a2[k] = v2;
            b1[k] = v3;
            b2[k] = v4;
        }
        update_counter = static_cast<int16_t>(counter);
    }

    // The same samples as ProcessCoefficients, for inputs that hold: the samples up to the next
    // computation that would change the coefficients hold the same five values, so each output gets
    // them in one fill (the whole call once the inputs have settled) instead of a test of the counter
    // and five scalar stores on every sample.
    void ProcessHeldCoefficients(int32_t bufferOffset, int32_t sampleFrames)
    {
        const float* cutoff = cutoff_buffer + bufferOffset;
        const float* q = q_buffer + bufferOffset;
        float* const outputs[5] = {a0_buffer + bufferOffset, a1_buffer + bufferOffset, a2_buffer + bufferOffset,
                                   b1_buffer + bufferOffset, b2_buffer + bufferOffset};
        const int32_t cycle = Calculator::kUpdateCycle;
        const int32_t kShortRun = 8;    // up to two vectors of stores per output
        int32_t counter = update_counter;
        int32_t k = 0;
        while (k < sampleFrames) {
            if (counter == 0 && InputsChanged(cutoff[k], q[k]))
                static_cast<Calculator*>(this)->ComputeCoefficients(cutoff[k], q[k]);
            // The run ends at the next computation whose inputs differ (or at the end of the call).
            int32_t end = k + (cycle - counter);
            while (end < sampleFrames && SameInputs(cutoff[end], q[end]))
                end += cycle;
            if (end > sampleFrames)
                end = sampleFrames;
            const float values[5] = {a0_value, a1_value, a2_value, b1_value, b2_value};
            if (end - k <= kShortRun) {
                // A short run (an input that moves at every computation, a call cut short by an
                // event): the five outputs in one pass, not five fills each too short to copy.
                for (int32_t j = k; j < end; ++j)
                    for (int i = 0; i < 5; ++i)
                        outputs[i][j] = values[i];
            } else {
                for (int i = 0; i < 5; ++i)
                    fill::FillHeld(outputs[i] + k, end - k, values[i]);
            }
            counter = (counter + (end - k)) % cycle;
            k = end;
        }
        update_counter = static_cast<int16_t>(counter);
    }

    //   inputs static at T:  T ........ T + BlockSize ... every later call
    //   host requests:       compute    HostSleep (when no event is queued)
    void ProcessCoefficientsIdle(int32_t bufferOffset, int32_t sampleFrames)
    {
        ProcessHeldCoefficients(bufferOffset, sampleFrames);
        if (sleep_rule::CountDown(sleep_countdown, sampleFrames) && EventQueueEmpty())
            CallHost(HostSleep);
    }

    float* cutoff_buffer = nullptr;
    float* q_buffer = nullptr;
    float* a0_buffer = nullptr;
    float* a1_buffer = nullptr;
    float* a2_buffer = nullptr;
    float* b1_buffer = nullptr;
    float* b2_buffer = nullptr;
    int16_t freq_scale = 0;

    float rate_factor = 1.0f / 44100.0f;
    float omega = 0.0f;
    float a0_value = 0.0f, a1_value = 0.0f, a2_value = 0.0f, b1_value = 0.0f, b2_value = 0.0f;
    int16_t update_counter = 0;
    int32_t sleep_countdown = 0;

private:
    // True when a computation from these inputs would be skipped: they are exactly the last one's.
    bool SameInputs(float cutoff, float q)
    {
        uint32_t cutoff_bits, q_bits;
        std::memcpy(&cutoff_bits, &cutoff, sizeof(cutoff_bits));
        std::memcpy(&q_bits, &q, sizeof(q_bits));
        const int16_t choice = *static_cast<const int16_t*>(static_cast<Calculator*>(this)->ChoiceVariable());
        return have_last_inputs && cutoff_bits == last_cutoff_bits && q_bits == last_q_bits &&
               freq_scale == last_freq_scale && choice == last_choice;
    }

    // True unless this computation's inputs are exactly the last one's; records them.
    bool InputsChanged(float cutoff, float q)
    {
        if (SameInputs(cutoff, q))
            return false;
        uint32_t cutoff_bits, q_bits;
        std::memcpy(&cutoff_bits, &cutoff, sizeof(cutoff_bits));
        std::memcpy(&q_bits, &q, sizeof(q_bits));
        const int16_t choice = *static_cast<const int16_t*>(static_cast<Calculator*>(this)->ChoiceVariable());
        have_last_inputs = true;
        last_cutoff_bits = cutoff_bits;
        last_q_bits = q_bits;
        last_freq_scale = freq_scale;
        last_choice = choice;
        return true;
    }

    bool have_last_inputs = false;
    uint32_t last_cutoff_bits = 0, last_q_bits = 0;
    int16_t last_freq_scale = 0, last_choice = 0;

    void* PinVariable(int32_t index)
    {
        switch (index) {
        case PinCutoff: return &cutoff_buffer;
        case PinQ: return &q_buffer;
        case PinA0: return &a0_buffer;
        case PinA1: return &a1_buffer;
        case PinA2: return &a2_buffer;
        case PinB1: return &b1_buffer;
        case PinB2: return &b2_buffer;
        case PinFreqScale: return &freq_scale;
        default: return static_cast<Calculator*>(this)->ChoiceVariable();
        }
    }
};
