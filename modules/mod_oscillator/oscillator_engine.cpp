// The modulation oscillator's library-wide sine table and random seeds.
#include "oscillator_engine.h"

namespace mod_osc {

osc::TableEntry SineTable[kSineSteps + 1];
uint32_t rnd_seed = kRandomSeedStart;
uint32_t rnd2_seed = kRandomSeedStart;

void BuildSineTable()
{
    for (int i = 0; i <= kSineSteps; ++i) {
        const double value = osc::SineStepValue(i);
        const double next = osc::SineStepValue(i + 1);
        SineTable[i].value = static_cast<float>(value);
        SineTable[i].slope = static_cast<float>(next - value);
    }
}

}  // namespace mod_osc
