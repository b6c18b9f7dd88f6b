// The six waveform tables of the chorus driver: values computed in double and stored as floats, then the
// slopes taken from the stored floats.
#include "chorus_tables.h"

namespace chorus {

TableEntry WaveTables[kWaveformCount][kTableEntries];

namespace {

const double kPi = 3.14159265358979323846;

// Tri at x in cycles: 0 at 0, +0.5 at a quarter, 0 at a half, -0.5 at three quarters.
double TriValue(double x)
{
    const double u = (x + 0.25) - std::floor(x + 0.25);
    const double h = 2.0 * u;
    return h < 1.0 ? h - 0.5 : 1.5 - h;
}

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
        const double tri = TriValue(x);
        WaveTables[WaveSine][i].value = static_cast<float>(0.5 * std::sin(2.0 * kPi * x));
        WaveTables[WaveTri][i].value = static_cast<float>(tri);
        WaveTables[WavePeak][i].value = static_cast<float>(2.0 * tri * std::fabs(tri));
        WaveTables[WaveDip][i].value = static_cast<float>(DipValue(x));
        WaveTables[WaveHump][i].value = static_cast<float>(-DipValue(x));
        if (i < kTableSteps) {
            noise_state = noise_state * 196314165u + 907633515u;   // modulo 2^32
            WaveTables[WaveNoise][i].value = static_cast<float>((noise_state >> 23) / 512.0 - 0.5);
        }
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
