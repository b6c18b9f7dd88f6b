/*
 * Turns a seeded generator into the inputs of a test: sample rates, block sizes, pin values and
 * streams, and the time-ordered events of a call. DrawAudio gives single values, DrawChange wraps
 * them into a change of one pin, and DrawCall, DrawInitial and CalmChanges build on DrawChange.
 * Nothing is remembered between calls except in the Rng passed in, so one draw added, removed or
 * reordered shifts whatever is drawn later from the same generator.
 */
#include "host/validate/draw.h"

#include <algorithm>
#include <cmath>

namespace modhost::validate {

const float kRates[10] = {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
const int kBlocks[7] = {1, 2, 3, 7, 64, 1024, 4096};

float DrawRate(Rng& rng)
{
    if (rng.Chance(0.7))
        return kRates[rng.Int(0, 9)];
    return static_cast<float>(rng.Int(8000, 192000));
}

int DrawBlock(Rng& rng, int session)
{
    // Sessions 0 to 6 take the listed sizes in turn without using the generator, so seven sessions
    // cover them all. Cycles passes 99 to skip this.
    if (session < 7)
        return kBlocks[session];
    if (rng.Chance(0.3))
        return kBlocks[rng.Int(0, 6)];
    return DrawLogBlock(rng);
}

int DrawLogBlock(Rng& rng)
{
    const int octave = rng.Int(0, 11);   // 1 to 4095, each octave as likely, in integers alone
    return rng.Int(1 << octave, (2 << octave) - 1);
}

namespace {

constexpr double kLn2 = 0.69314718055994530942;

// e to the power x: 2^k times the series of the remainder (|r| < 0.35, 30 terms).
double Exp(double x)
{
    // k is the nearest whole number of ln 2 in x, which keeps the remainder small enough for the
    // series. For x = 1, k = 1 and r = 0.307; the series gives 1.359, and doubling it gives 2.718.
    const double k = std::floor(x / kLn2 + 0.5);
    const double r = x - k * kLn2;
    double sum = 1.0, term = 1.0;
    for (int n = 1; n < 30; ++n) {
        term *= r / n;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

// The natural logarithm of x > 0: the exponent, and 2 atanh((m - 1) / (m + 1)) of the mantissa.
double Log(double x)
{
    int e = 0;
    double m = std::frexp(x, &e);
    // Moves the mantissa from [0.5, 1) to about [0.707, 1.414), centred on 1, so that s stays
    // small. For x = 8, frexp gives 0.5 and 4, which become 1 and 3; s is 0 and the result is 3 ln
    // 2.
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        --e;
    }
    const double s = (m - 1.0) / (m + 1.0), s2 = s * s;   // |s| < 0.172
    double sum = 0.0, power = s;
    for (int k = 1; k < 60; k += 2) {
        sum += power / k;
        power *= s2;
    }
    return 2.0 * sum + e * kLn2;
}

}  // namespace

double DrawLogUniform(Rng& rng, double lo, double hi)
{
    // This is lo times (hi / lo) to the power u: from 1 to 10000, u = 0.5 gives 100.
    return lo * Exp(rng.Uni() * Log(hi / lo));
}

double Pow2(double x)
{
    return Exp(x * kLn2);
}

float DrawAudio(Rng& rng, const PinModel& p, bool hostile)
{
    // Even a hostile draw mixes: 50% from the hostile list, 35% from the finite list and 15%
    // uniform between lo and hi.
    if (hostile && rng.Chance(0.5))
        return rng.Pick(p.hostile);
    if (rng.Chance(0.7))
        return rng.Pick(p.finite);
    return p.lo + (p.hi - p.lo) * static_cast<float>(rng.Uni());
}

Change DrawChange(Rng& rng, const ModuleModel& m, int pin, uint32_t clock, bool hostile, bool may_vary)
{
    const PinModel& p = m.pins[static_cast<size_t>(pin)];
    Change c;
    c.clock = clock;
    c.pin = pin;
    if (!p.audio) {
        c.value = static_cast<float>(hostile && rng.Chance(0.4) ? rng.Pick(p.enum_hostile) : rng.Pick(p.list));
        return c;
    }
    c.value = DrawAudio(rng, p, hostile);
    if (rng.Chance(0.4)) {
        c.streaming = true;
        c.status = StatusStreaming;
        c.stream.a = c.value;
        c.stream.b = DrawAudio(rng, p, hostile);
        c.stream.seed = rng.g();
        c.stream.period = static_cast<uint32_t>(rng.Int(2, 5000));
        c.stream.palette = hostile ? &p.hostile : &p.finite;
        // Without may_vary the kind is fixed at 0 and no draw is spent on it; Cutting asks for
        // this on pins not listed as varying per sample.
        c.stream.kind = may_vary ? rng.Int(0, 3) : 0;
        if (c.stream.kind == 3) {
            c.stream.a = p.lo;
            c.stream.b = p.hi;
        }
        if (c.stream.kind == 2 && !hostile && rng.Chance(0.5))
            c.stream.palette = &p.finite;
    }
    return c;
}

std::vector<Change> DrawCall(Rng& rng, const ModuleModel& m, uint32_t start, int frames, int count, bool hostile)
{
    std::vector<Change> changes;
    if (m.inputs.empty())
        return changes;
    int last = 0;
    for (int e = 0; e < count; ++e) {
        int at;
        const double r = rng.Uni();
        // Shares are 25% first sample, 15% last sample, 20% the previous event's offset and 40%
        // anywhere. The first event has no predecessor, so its 20% falls to anywhere.
        if (r < 0.25) at = 0;
        else if (r < 0.4) at = frames - 1;
        else if (r < 0.6 && e > 0) at = last;
        else at = rng.Int(0, frames - 1);
        last = at;
        changes.push_back(DrawChange(rng, m, rng.Pick(m.inputs), start + static_cast<uint32_t>(at), hostile));
    }
    // Stable, so events with equal stamps keep the order they were drawn in. Driver::Call needs
    // the sorted order: it takes the last element as the latest event.
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.clock < b.clock; });
    return changes;
}

void DrawConnections(Rng& rng, const ModuleModel& m, Driver& d)
{
    std::vector<bool> on(m.pins.size(), true);
    // With connection sets, half the draws connect just one set's outputs, a quarter toss a coin
    // per output and a quarter connect everything. Inputs stay connected. Driver::Open passes the
    // flags on, so this must run before it.
    if (!m.rules.connection_sets.empty() && rng.Chance(0.5)) {
        const auto& set = rng.Pick(m.rules.connection_sets);
        for (int o : m.outputs) {
            on[static_cast<size_t>(o)] = false;
            for (const std::string& name : set)
                if (m.Find(name) == o) on[static_cast<size_t>(o)] = true;
        }
    } else if (rng.Chance(0.5)) {
        for (int o : m.outputs)
            on[static_cast<size_t>(o)] = rng.Chance(0.5);
    }
    for (size_t i = 0; i < on.size(); ++i)
        d.pin(static_cast<int>(i)).connected = on[i];
}

void DrawInitial(Rng& rng, const ModuleModel& m, Driver& d, bool hostile)
{
    for (int i : m.inputs)
        if (rng.Chance(0.6))
            d.SetInput(DrawChange(rng, m, i, 0, hostile));
}

std::vector<Change> CalmChanges(Rng& rng, const ModuleModel& m, uint32_t clock)
{
    std::vector<Change> changes;
    for (int i : m.inputs)
        changes.push_back(DrawChange(rng, m, i, clock, false));
    return changes;
}

}  // namespace modhost::validate
