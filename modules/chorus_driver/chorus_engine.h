// The chorus driver's sample loops: one phase accumulator read by up to six outputs, each at its own
// whole-step offset in its own table. They take the buffers and return the reduced phase; no module
// code, so tests reach them alone. The increments and the phase reduction are the oscillator core's.
#pragma once

#include <cmath>
#include <cstdint>

#include "chorus_tables.h"

namespace chorus {

static const int kOutputs = 6;

// Per output: 1 computes and writes it, 0 skips it, -1 ends the visit of that sample.
enum OutputMark { MarkEnd = -1, MarkSkip = 0, MarkWrite = 1 };

// The six outputs as a loop writes them; sample s of the host's buffers is written.
struct Outputs {
    float* const* buffers;            // kOutputs output buffers
    const TableEntry* const* tables;  // the table each output reads
    const int32_t* marks;             // an OutputMark per output
    uint32_t steps[kOutputs];         // each output's phase offset in whole table steps
};

// The phase offsets are read from the first sample of each run only: a static offset changes at its
// event (the frame starts a new run there), a streaming one is followed once per run.
inline void ReadPhaseOffsets(float* const* phase_buffers, int32_t offset, Outputs& outputs)
{
    for (int k = 0; k < kOutputs; ++k)
        outputs.steps[k] = PhaseOffsetSteps(phase_buffers[k][offset]);
}

// One sample of every marked output at q table steps into the cycle. All outputs share the whole step
// n and the fraction f; an offset moves an output by whole steps.
inline void OutputStep(const Outputs& o, double q, int32_t s)
{
    float f;
    uint32_t n;
    if (std::fabs(q) < osc::kFloorRange) {
        const int32_t whole = osc::FloorInRange(q);
        f = static_cast<float>(q - static_cast<double>(whole));
        n = static_cast<uint32_t>(whole);
    } else {
        const double whole = std::floor(q);
        f = static_cast<float>(q - whole);
        n = WrapSteps(whole);
    }
    for (int k = 0; k < kOutputs; ++k) {
        const int32_t mark = o.marks[k];
        if (mark == MarkEnd)
            break;
        if (mark == MarkSkip)
            continue;
        const TableEntry& e = o.tables[k][(n + o.steps[k]) & kTableMask];
        o.buffers[k][s] = f * e.slope + e.value;
    }
}

// One increment for the whole run, with the phase carried in table steps: q = 512 × phase, plus
// 512 × increment per sample. Returns the phase of the next sample, reduced to [0, 1).
inline double RunConstant(double phase, double increment, const Outputs& o, int32_t offset, int32_t frames)
{
    const double step = kTableSteps * increment;
    double q = kTableSteps * phase;
    for (int32_t i = 0; i < frames; ++i) {
        OutputStep(o, q, offset + i);
        q += step;
    }
    double p = q / kTableSteps;
    osc::ReducePhase(p);
    return p;
}

// An increment per sample (osc::KhzIncrement or osc::OctIncrement, negative pitches running the phase
// backwards). Returns the phase of the next sample, reduced to [0, 1).
template <class Increment>
double RunModulated(double phase, const Increment& increment, const Outputs& o, int32_t offset, int32_t frames)
{
    double p = phase;
    for (int32_t i = 0; i < frames; ++i) {
        OutputStep(o, kTableSteps * p, offset + i);
        p += increment(i);
    }
    osc::ReducePhase(p);
    return p;
}

}  // namespace chorus
