// The random draws: rates, blocks, input values and streams, the events of a call, connections.
#pragma once

#include <cstdint>
#include <vector>

#include "host/validate/driver.h"
#include "host/validate/model.h"
#include "host/validate/stream.h"
#include "host/validate/tier.h"

namespace modhost::validate {

extern const float kRates[10];
extern const int kBlocks[7];

enum Mood { MoodHostile, MoodFinite, MoodRecovery };

float DrawRate(Rng& rng);
int DrawBlock(Rng& rng, int session);
// A block size from 1 to 4095, log-uniform (each octave as likely).
int DrawLogBlock(Rng& rng);
// A value from lo to hi (0 < lo < hi), log-uniform; and 2 to the power x. Both from + - * / and exact
// scalings alone: the C library's exp and log differ in the last bit between the 64-bit and the
// 32-bit builds, and a draw must be the same on every build.
double DrawLogUniform(Rng& rng, double lo, double hi);
double Pow2(double x);
float DrawAudio(Rng& rng, const PinModel& p, bool hostile);
Change DrawChange(Rng& rng, const ModuleModel& m, int pin, uint32_t clock, bool hostile, bool may_vary = true);
// Events inside a call of `frames` samples from `start`: at offset 0, at the last sample, in runs of equal
// stamps, and anywhere.
std::vector<Change> DrawCall(Rng& rng, const ModuleModel& m, uint32_t start, int frames, int count, bool hostile);
void DrawConnections(Rng& rng, const ModuleModel& m, Driver& d);
void DrawInitial(Rng& rng, const ModuleModel& m, Driver& d, bool hostile);
// Every input to a finite, in-range value at `clock` (the start of recovery).
std::vector<Change> CalmChanges(Rng& rng, const ModuleModel& m, uint32_t clock);

}  // namespace modhost::validate
