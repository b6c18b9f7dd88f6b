// A gain: one audio input, one audio output and a choice of factor. The smallest complete module:
// description, pins, status, two process functions and the sleep countdown.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/module_entry.h"

class GainTemplate : public SEModule_base {
public:
    enum PinIndex { PinInput = 0, PinOutput, PinGain, PinCount };

    explicit GainTemplate(HostCallback callback) : SEModule_base(callback) {}

    bool DescribeModule(ModuleProperties* properties) override
    {
        properties->name = "Gain Template";
        properties->id = "Gain_Template";
        properties->about = "A gain of 0.5, 1 or 2: the smallest complete module";
        return true;
    }

    bool DescribePin(int32_t index, PinProperties* properties) override
    {
        switch (index) {
        case PinInput:
            properties->variable = &input_buffer;
            properties->direction = DirIn;
            properties->datatype = TypeAudio;
            properties->name = "Input";
            properties->default_text = "0";
            return true;
        case PinOutput:
            properties->variable = &output_buffer;
            properties->direction = DirOut;
            properties->datatype = TypeAudio;
            properties->name = "Output";
            return true;
        case PinGain:
            properties->variable = &gain_choice;
            properties->direction = DirIn;
            properties->datatype = TypeEnum;
            properties->name = "Gain";
            properties->default_text = "1";
            properties->extra_text = "x0.5,x1,x2";
            return true;
        default:
            return false;   // past the last pin: the record stays untouched
        }
    }

    void Open() override
    {
        SEModule_base::Open();
        SetProcessFunction(&GainTemplate::ProcessGain);
    }

    // The output streams when the input does; otherwise it changes once and holds.
    void OnPinStatusChange(SEPin*) override
    {
        static const float kFactors[] = {0.5f, 1.0f, 2.0f};
        factor = (gain_choice >= 0 && gain_choice <= 2) ? kFactors[gain_choice] : 1.0f;
        const bool streaming = Pin(PinInput)->status == StatusStreaming;
        Pin(PinOutput)->TransmitStatus(SampleClock(), streaming ? StatusStreaming : StatusChanged);
        if (streaming) {
            SetProcessFunction(&GainTemplate::ProcessGain);
        } else {
            sleep_countdown = BlockSize();
            SetProcessFunction(&GainTemplate::ProcessGainIdle);
        }
    }

    void ProcessGain(int32_t bufferOffset, int32_t sampleFrames)
    {
        const float* in = input_buffer + bufferOffset;
        float* out = output_buffer + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i)
            out[i] = in[i] * factor;
    }

    // Runs one more block after the input holds, then asks the host to sleep.
    void ProcessGainIdle(int32_t bufferOffset, int32_t sampleFrames)
    {
        ProcessGain(bufferOffset, sampleFrames);
        sleep_countdown -= sampleFrames;
        if (sleep_countdown <= 0 && EventQueueEmpty())
            CallHost(HostSleep);
    }

    float* input_buffer = nullptr;
    float* output_buffer = nullptr;
    int16_t gain_choice = 1;
    float factor = 1.0f;
    int32_t sleep_countdown = 0;
};

SE_MODULE_ENTRY(GainTemplate)
