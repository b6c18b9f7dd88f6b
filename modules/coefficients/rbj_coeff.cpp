// rbj_coeff: lowpass, highpass and bandpass biquad coefficients after the RBJ Audio EQ Cookbook,
// computed at audio rate from a cutoff and a Q input. Each output carries its coefficient × 0.1.
#include <cmath>

#include "coefficient_module.h"
#include "float_rounded_math.h"
#include "se_sdk/module_entry.h"

class Module : public CoefficientModule<Module> {
public:
    static constexpr const char* kName = "RBJ_Coefficients";
    static constexpr const char* kId = "RBJ_LP_BP_HP_Filter_Coefficients";
    static constexpr const char* kAbout = "RBJ biquad coefficients by the module team, after Robert Bristow-Johnson's Audio EQ Cookbook";
    static constexpr const char* kChoiceName = "Filter Type";
    static constexpr const char* kChoiceDefault = "0";
    static constexpr const char* kChoiceList = "Lowpass,Highpass,Bandpass";
    static const int kUpdateCycle = 5;
    static constexpr float kRateNumerator = 1.0f;   // rate_factor = 1 / sample rate

    explicit Module(HostCallback callback) : CoefficientModule<Module>(callback) {}

    void* ChoiceVariable() { return &filter_type; }

    // Every named intermediate is a float; sin, cos and the power of two are double-precision values
    // rounded to float (float_rounded_math.h: the floats libm's double functions would give).
    void ComputeCoefficients(float cutoff, float q)
    {
        const float qq = q * q + 0.1f;   // Q = 10·qq: 1 at 0 V, 11 at 10 V
        if (freq_scale == 0) {
            // 1 V/oct: 0.5 (5 V) is 440 Hz; 2764.6015625 is 2π × 440 as a float
            const float e = coefficients::Exp2ToFloat(10.0f * cutoff - 5.0f);
            omega = e * rate_factor * 2764.6015625f;
        } else {
            // 1 V/kHz: 0.1 (1 V) is 1 kHz; one float step above 2π × 10000
            omega = cutoff * rate_factor * 62831.85546875f;
        }
        if (omega >= 2.5f)
            omega = 2.5f;   // about 17.5 kHz at 44.1 kHz
        if (!(omega > 0.0005f))
            omega = 0.0005f;   // about 3.5 Hz at 44.1 kHz; NaN lands here too
        float s, c;
        coefficients::SinCosToFloat(omega, s, c);
        const float alpha = s / (qq * 20.0f);

        switch (filter_type) {
        case 0: {   // Lowpass
            const float t = (1.0f - c) * 0.05f / (alpha + 1.0f);
            a0_value = t;
            a1_value = t + t;
            a2_value = t;
            break;
        }
        case 1: {   // Highpass
            const float t = (c + 1.0f) * 0.05f / (alpha + 1.0f);
            a0_value = t;
            a1_value = t * -2.0f;
            a2_value = t;
            break;
        }
        case 2: {   // Bandpass, constant skirt gain (peak gain Q)
            const float t = alpha * qq / (1.0f + alpha);
            a0_value = t;
            a1_value = 0.0f;
            a2_value = -t;
            break;
        }
        default:   // not in the list: the feed-forward coefficients keep their last values
            break;
        }
        const float n = alpha + 1.0f;
        b1_value = c * -0.2f / n;
        b2_value = (1.0f - alpha) * 0.1f / n;
    }

    int16_t filter_type = 0;
};

SE_MODULE_ENTRY(Module)
