#include "host/validate/rules.h"

namespace modhost::validate {

std::vector<Rules> MakeRules()
{
    std::vector<Rules> all;
    {
        // Coefficients are recomputed on one sample in 5 (17), counting across calls; the sleep
        // countdown is one block but never shorter than that cycle, so that the module has computed
        // the new coefficients before it sleeps.
        Rules r;
        r.id = "RBJ_LP_BP_HP_Filter_Coefficients";
        r.cut_varying = {"Cutoff", "Q"};
        r.recovery_window = 5;
        r.min_countdown = 5;
        r.ranges = {{"Cutoff", -1.0f, 1.0f}, {"Q", -1.0f, 1.0f}};
        all.push_back(r);
        r.id = "Quellmar_Analogue_Lowpass_Coeff";
        r.recovery_window = 17;
        r.min_countdown = 17;
        all.push_back(r);
    }
    {
        // Fast gate keeps the output declared streaming even while idle, where the module may sleep;
        // Hold1 and Hold2 hold without sleeping.
        Rules r;
        r.id = "ENV_HAHDSR_QX2003a_PRO";
        // Level, rate and counter are floats within a call as between calls: calls of any size agree
        // bit for bit.
        r.cut_varying = {"Gate/Trigger", "Volume +/-10", "Sustain (0/10+)"};
        r.sleep_deadline = false;
        r.sleep_while_streaming = true;
        r.retrigger_pin = "Gate/Trigger";
        all.push_back(r);
    }
    {
        // The phase is reduced at the end of each call; waveform Off writes nothing. A Pitch far out of
        // range (1e30, FLT_MAX, infinite, NaN) drives the phase, which runs on unwrapped within a call,
        // past the precision of a double (or to NaN) after one sample, so what is left of its fraction
        // depends on where the calls end: the cutting check keeps the Pitch in range.
        Rules r;
        r.id = "Mod_Osc_QX2003a";
        r.cut_tolerance = 1e-6;
        r.cut_varying = {"Sync"};
        r.cut_in_range = {"Pitch"};
        r.outputs_may_skip = true;
        all.push_back(r);
    }
    {
        // Outputs that were not connected at Open are not written while active.
        Rules r;
        r.id = "Chorus_Driver6_QX2004";
        r.cut_tolerance = 1e-6;
        r.cut_varying = {"Sync"};
        r.outputs_may_skip = true;
        r.connection_sets = {{"Out 1"}, {"Out 5"}, {"Out 6"}, {"Out 3", "Out 6"}, {},
                             {"Out 1", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6"}};
        all.push_back(r);
    }
    {
        // Custom coefficients are taken as they come; inside these ranges the cascade is stable.
        Rules r;
        r.id = "torvane MultiFilter";
        r.cut_varying = {"Input"};
        r.sleep_holds_settled = false;   // it sleeps one block after the inputs hold, tail or not
        // Eight resonant stages in series can overflow a float on in-range settings; a stage whose
        // state is no longer finite starts again from 0 at the end of the call, so where a call ends
        // decides when an overflowed output comes back.
        r.overflow_permitted = true;
        // A band much narrower than half an octave gives each stage a resonance gain in the
        // thousands (the bandwidth is clamped to 1e-6 octaves, a Q near a million), and eight of
        // them in series overflow a float on any input: that is the filter as asked, not a fault.
        // (In Volts mode 10 V means no bandwidth at all; 8 V is about 0.44 octave.)
        r.ranges = {{"Bandwidth", 0.05f, 0.8f},
                    {"a0", -1.0f, 1.0f}, {"a1", -1.0f, 1.0f}, {"a2", -1.0f, 1.0f},
                    {"b1", -0.05f, 0.05f}, {"b2", -0.04f, 0.05f}};   // |b1| < 1 + b2: every pole inside the circle
        all.push_back(r);
    }
    return all;
}

Rules RulesFor(const std::string& id)
{
    for (const Rules& r : MakeRules())
        if (id == r.id)
            return r;
    return Rules();
}

}  // namespace modhost::validate
