// The chorus driver's six library-wide waveform tables and the conversions that turn phases and phase
// offsets into table steps. No module state here, so the tables and conversions can be tested alone.
#pragma once

#include <cmath>
#include <cstdint>

#include "modules/oscillator_core/oscillator_core.h"

namespace chorus {

// 512 steps per cycle; lookups mask the index with kTableMask, so the guard entry 512 is never read.
static const int kTableSteps = osc::kTableSteps;
static const uint32_t kTableMask = kTableSteps - 1;
static const int kTableEntries = kTableSteps + 1;

// One entry keeps its slope next to its value: an output sample is one multiply-add.
using osc::TableEntry;

// The table numbers are the entry values of the Waveform lists.
enum Waveform { WaveSine = 0, WaveTri, WavePeak, WaveDip, WaveHump, WaveNoise, kWaveformCount };

// One copy per loaded library, shared by all its instances; written only by BuildWaveTables.
extern TableEntry WaveTables[kWaveformCount][kTableEntries];

// Fills all six tables. Every build gives the same values (the Noise cycle is seeded afresh).
void BuildWaveTables();

// The table a Waveform pin value selects. The lists give only 0 to 5; any other value reads Sine, so a
// stray enum value can never index past WaveTables.
inline const TableEntry* WaveTableFor(int waveform)
{
    return WaveTables[(waveform >= 0 && waveform < kWaveformCount) ? waveform : WaveSine];
}

// A whole number of table steps (already floored) as an integer whose low nine bits are right, which
// is all a masked lookup reads. Doubles beyond the 32-bit range keep their remainder modulo 512 (fmod
// is exact); NaN and infinities give 0. A bare cast would be undefined there.
inline uint32_t WrapSteps(double whole)
{
    if (whole >= -2147483648.0 && whole < 2147483648.0)
        return static_cast<uint32_t>(static_cast<int32_t>(whole));
    if (std::isfinite(whole))
        return static_cast<uint32_t>(static_cast<int32_t>(std::fmod(whole, static_cast<double>(kTableSteps))));
    return 0;
}

// A phase-offset sample in cycles (1.0 = 10 V = one cycle) as whole table steps: floor(512 × offset).
// 0.25 is 128 steps ahead, 1.0 is 512 (no shift after masking), -0.001 is floor(-0.512) = -1.
inline uint32_t PhaseOffsetSteps(float offset)
{
    return WrapSteps(std::floor(static_cast<double>(kTableSteps) * static_cast<double>(offset)));
}

}  // namespace chorus
