// The six waveform tables of the chorus driver: values computed in double and stored as floats, then the
// slopes taken from the stored floats.
#include "chorus_tables.h"

namespace chorus {

TableEntry WaveTables[kWaveformCount][kTableEntries];

namespace {

double DipValue(double x)
{
    const double d = 2.0 * (x - 0.5);
    return d * d - 0.5;
}

}  // namespace

void BuildWaveTables()
{
    // One fixed random cycle: the same seed at every build, the top nine bits of each state scaled to
    // [-0.5, 0.498046875] in steps of 1/512.
    uint32_t noise_state = 547823760u;

    for (int i = 0; i < kTableEntries; ++i) {
        const double x = static_cast<double>(i) / kTableSteps;
        const double tri = osc::Triangle(x);
        WaveTables[WaveSine][i].value = static_cast<float>(osc::SineStepValue(i));
        WaveTables[WaveTri][i].value = static_cast<float>(tri);
        WaveTables[WavePeak][i].value = static_cast<float>(2.0 * tri * std::fabs(tri));
        WaveTables[WaveDip][i].value = static_cast<float>(DipValue(x));
        WaveTables[WaveHump][i].value = static_cast<float>(-DipValue(x));
        if (i < kTableSteps)
            WaveTables[WaveNoise][i].value = static_cast<float>((osc::NextState(noise_state) >> 23) / 512.0 - 0.5);
    }
    WaveTables[WaveNoise][kTableSteps].value = WaveTables[WaveNoise][0].value;

    for (int w = 0; w < kWaveformCount; ++w) {
        TableEntry* table = WaveTables[w];
        for (int i = 0; i < kTableSteps; ++i)
            table[i].slope = table[i + 1].value - table[i].value;
        table[kTableSteps].slope = 0.0f;
    }
}

}  // namespace chorus
