// The modulation oscillator's library-wide sine table and random seeds.
#include "oscillator_engine.h"

namespace osc {

pitch::SlopeValue SineTable[kSineSteps + 1];
uint32_t rnd_seed = kRandomSeedStart;
uint32_t rnd2_seed = kRandomSeedStart;

void BuildSineTable()
{
    const double step = 6.283185307179586 / kSineSteps;
    for (int i = 0; i <= kSineSteps; ++i) {
        const double value = 0.5 * std::sin(step * i);
        const double next = 0.5 * std::sin(step * (i + 1));
        SineTable[i].value = static_cast<float>(value);
        SineTable[i].slope = static_cast<float>(next - value);
    }
}

}  // namespace osc
