// What the envelope tests share: the pin numbers, an instance with the usual settings, and stage
// lengths given in samples.
#pragma once

#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "tests/support/plugin_test.h"

namespace envtest {

enum Pin {
    PinGate = 0, PinHold1, PinAttack, PinHold2, PinDecay, PinSustain, PinRelease, PinVolume, PinOut,
    PinContour, PinRetrigger, PinFastGate, PinTimeScaler
};

enum Contour {
    Linear = 0, Exp, InvExp, Exp2, Root, InvRoot, ExpRoot, SCurve, InvSCurve, SCurve2, LinExp, Exp2Exp, InvExpExp
};

// The time-input value (1.0 = 10 s) that gives a stage of `samples` samples at this rate and ratio,
// with the float products the plug-in forms: time × (ratio × rate × 100). Exact where some float
// time gives the length exactly (whole samples do), else the nearest.
inline float TimeFor(double samples, float rate, float ratio = 0.1f)
{
    const float factor = ratio * (rate * 100.0f);
    float t = static_cast<float>(samples / factor);
    float best = t;
    for (int step = 0; step < 64; ++step) {
        const float length = t * factor;
        if (length == static_cast<float>(samples))
            return t;
        if (std::fabs(length - samples) < std::fabs(best * factor - samples))
            best = t;
        t = std::nextafter(t, length < samples ? 1e30f : -1e30f);
    }
    return best;
}

// Stage lengths in samples (0 = no time) and the other controls, set before Open.
struct EnvSetup {
    float rate = 44100.0f;
    int block = 1024;
    double hold1 = 0, attack = 0, hold2 = 0, decay = 0, release = 0;
    float sustain = 1.0f;   // 1.0 = 10 V, the peak
    float volume = 1.0f;    // 1.0 = 10 V, unity
    int contour = Linear;
    int retrigger = 0;      // 0 ReStart, 1 PickUp
    int fast_gate = 0;
};

inline std::unique_ptr<modhost::Instance> MakeEnvelope(const EnvSetup& s)
{
    auto inst = test::MakeInstance("hahdsr_envelope", s.rate, s.block);
    inst->SetInitial(PinHold1, TimeFor(s.hold1, s.rate));
    inst->SetInitial(PinAttack, TimeFor(s.attack, s.rate));
    inst->SetInitial(PinHold2, TimeFor(s.hold2, s.rate));
    inst->SetInitial(PinDecay, TimeFor(s.decay, s.rate));
    inst->SetInitial(PinRelease, TimeFor(s.release, s.rate));
    inst->SetInitial(PinSustain, s.sustain);
    inst->SetInitial(PinVolume, s.volume);
    inst->SetInitial(PinContour, s.contour);
    inst->SetInitial(PinRetrigger, s.retrigger);
    inst->SetInitial(PinFastGate, s.fast_gate);
    return inst;
}

// Output samples [from, from + count).
inline std::vector<float> Slice(const modhost::Instance& inst, size_t from, size_t count)
{
    const std::vector<float>& out = inst.Output(PinOut);
    return std::vector<float>(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(from + count));
}

}  // namespace envtest

namespace modhost {
inline void PrintTo(const StatusMessage& m, std::ostream* os)
{
    *os << "{pin " << m.pin << ", " << StatusName(m.status) << " at " << m.clock << "}";
}
}  // namespace modhost
