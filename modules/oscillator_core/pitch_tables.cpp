// The library-wide pitch tables and sample-rate constants (one copy per loaded plug-in library).
#include "pitch_tables.h"

namespace pitch {

float sample_rate = 44100.0f;
double base_increment = 13.75 / 44100.0;
float khz_factor = static_cast<float>(1.0 / (0.0001 * 44100.0));
float table_rate = 0.0f;
bool tables_built = false;
osc::TableEntry Exp2Table[kExp2Steps + 1];
float OctaveTable[kOctaveCount];

bool SetPitchSampleRate(float rate)
{
    sample_rate = rate;
    base_increment = 13.75 / static_cast<double>(rate);
    // At 44100 Hz this is about 0.22676, so a sample of 0.1 (1 kHz) advances 0.022676 cycles per
    // sample.
    khz_factor = static_cast<float>(1.0 / (0.0001 * static_cast<double>(rate)));
    // The constants above are refreshed either way; tables_built makes the first call return true
    // whatever the rate.
    if (tables_built && table_rate == rate)
        return false;
    table_rate = rate;
    tables_built = true;
    return true;
}

// Scales by base_increment, so SetPitchSampleRate must have stored the new rate first.
void BuildPitchTables()
{
    // Each k fills two mirrored entries: k = 2 puts 4 at index 32 and 0.25 at index 28.
    for (int k = 0; k <= kOctaveMax; ++k) {
        const double p = std::ldexp(1.0, k);   // exact powers of two
        OctaveTable[k - kOctaveMin] = static_cast<float>(p);
        if (k > 0)
            OctaveTable[-k - kOctaveMin] = static_cast<float>(1.0 / p);
    }
    for (int i = 0; i <= kExp2Steps; ++i) {
        const double value = base_increment * std::exp2(i / static_cast<double>(kExp2Steps));
        const double next = base_increment * std::exp2((i + 1) / static_cast<double>(kExp2Steps));
        Exp2Table[i].value = static_cast<float>(value);
        // Subtracting in double before rounding keeps slope digits that the difference of two
        // stored floats would lose.
        Exp2Table[i].slope = static_cast<float>(next - value);
    }
}

}  // namespace pitch
