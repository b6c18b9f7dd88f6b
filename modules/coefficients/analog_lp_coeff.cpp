// analog_lp_coeff: biquad lowpass coefficients tuned to behave like an analogue resonant lowpass, computed
// at audio rate from a cutoff and a Q input. The frequency axis is warped (the whole Nyquist range maps
// to 0.86 π), resonance grows with the fourth power of Q, and "Gain Comp" lowers the passband gain as
// resonance rises, like a two-pole or a four-pole filter. Each output carries its coefficient × 0.1.
#include <cmath>

#include "coefficient_module.h"
#include "float_rounded_math.h"
#include "se_sdk/module_entry.h"

class Module : public CoefficientModule<Module> {
public:
    static constexpr const char* kName = "Anal_LP_Coeff";
    static constexpr const char* kId = "Quellmar_Analogue_Lowpass_Coeff";
    static constexpr const char* kAbout = "Analogue-style lowpass coefficients by the module team, after a warped cookbook lowpass with gain compensation";
    static constexpr const char* kChoiceName = "Gain Comp";
    static constexpr const char* kChoiceDefault = "1";
    static constexpr const char* kChoiceList = "Off,2P,4P";
    static const int kUpdateCycle = 17;
    static constexpr float kRateNumerator = 2.0f;   // rate_factor = 2 / sample rate: hertz to a fraction of Nyquist

    enum GainComp { GainCompOff = 0, GainComp2P = 1, GainComp4P = 2 };

    explicit Module(HostCallback callback) : CoefficientModule<Module>(callback) {}

    void* ChoiceVariable() { return &gain_comp; }

    // Every named intermediate is a float; sin, cos and the power of two are double-precision values
    // rounded to float (float_rounded_math.h: the floats libm's double functions would give).
    void ComputeCoefficients(float cutoff, float q)
    {
        const float q2 = q * q;
        const float g = 2.0f / (q2 + 2.0f);   // gain compensation: 1 at 0 V, 2/3 at 10 V
        const float r = q2 * q2 * 10.0f;
        float hz;
        if (freq_scale == 0) {
            // 1 V/oct: 0.5 (5 V) is 440 Hz
            const float e = coefficients::Exp2ToFloat(10.0f * cutoff - 5.0f);
            hz = e * 440.0f;
        } else {
            hz = cutoff * 10000.0f;   // 1 V/kHz: 0.1 (1 V) is 1 kHz
        }
        omega = hz * rate_factor;
        if (omega >= 1.0f)
            omega = 1.0f;   // Nyquist
        if (!(omega > 0.0001f))
            omega = 0.0001f;   // about 2.2 Hz at 44.1 kHz; NaN lands here too
        const float x = omega * 2.7017696f;   // 0.86 π: Nyquist maps below π
        float s, c;
        coefficients::SinCosToFloat(x, s, c);
        // The cookbook's sin / 2Q with Q = 1.15 · (10·q⁴ + 0.5): 0.575 at 0 V, 12.075 at 10 V.
        const float alpha = s / ((r + 0.5f) * 2.3f);

        const float num = (1.0f - c) * 0.1f;
        const float n = alpha + 1.0f;
        a0_value = num / (n + n);
        a1_value = num / n;
        switch (gain_comp) {
        case GainComp2P:
            a0_value *= g;
            a1_value *= g;
            break;
        case GainComp4P: {
            const float h = g * g * g;
            a0_value *= h;
            a1_value *= h;
            break;
        }
        default:   // Off, and values not in the list
            break;
        }
        a2_value = a0_value;
        b1_value = c * -2.0f * 0.1f / n;
        b2_value = (1.0f - alpha) * 0.1f / n;
    }

    int16_t gain_comp = GainComp2P;   // the pin's default until the host's first value
};

SE_MODULE_ENTRY(Module)
