// Cutting: one scenario in calls of 1, of 4096 and of random sizes must give the same outputs; and
// what a sleeping module holds must be what it outputs awake.
#include "host/validate/runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/validate/draw.h"

namespace modhost::validate {

namespace {
const bool registered = RegisterSuite("cutting", 20, [](Runner& r) { r.Cutting(); });
}  // namespace

void Runner::Cutting()
{
    for (int s = 0; s < tier.cut_scenarios; ++s) {
        Progress("cutting", s);
        tally.where = "cutting scenario " + std::to_string(s);
        Rng rng(Mix(seed, 2000 + static_cast<uint64_t>(s)));
        const float rate = DrawRate(rng);
        const int frames = rng.Int(tier.cut_frames / 4, tier.cut_frames);
        // Inputs read once per call are held between events; the listed ones may vary per sample.
        auto varies = [&](int pin) {
            for (const std::string& name : model.rules.cut_varying)
                if (model.Find(name) == pin) return true;
            return false;
        };
        auto in_range = [&](int pin) {
            for (const std::string& name : model.rules.cut_in_range)
                if (model.Find(name) == pin) return true;
            return false;
        };
        std::vector<Change> initial, changes;
        for (int i : model.inputs)
            initial.push_back(DrawChange(rng, model, i, 0, false, varies(i)));
        const int count = rng.Int(0, 40);
        bool hostile_seen = false;   // values outside the lists make results depend on update phases
        for (int e = 0; e < count; ++e) {
            const int pin = rng.Pick(model.inputs);
            uint32_t at = static_cast<uint32_t>(rng.Int(0, frames - 1));
            if (e > 0 && rng.Chance(0.2)) at = changes.back().clock;
            const bool hostile = s % 2 == 0 && rng.Chance(0.2) && !in_range(pin);   // odd scenarios stay in range
            hostile_seen = hostile_seen || hostile;
            changes.push_back(DrawChange(rng, model, pin, at, hostile, varies(pin)));
        }
        std::stable_sort(changes.begin(), changes.end(),
                         [](const Change& a, const Change& b) { return a.clock < b.clock; });
        Rng cuts(Mix(seed, 3000 + static_cast<uint64_t>(s)));
        const auto ones = Render(rate, frames, initial, changes, 0, cuts);
        for (int cut = 1; cut <= 2; ++cut) {
            const auto other = Render(rate, frames, initial, changes, cut, cuts);
            bool differs = false;
            for (size_t o = 0; o < ones.size() && !differs; ++o)
                for (size_t k = 0; k < ones[o].size(); ++k) {
                    const float a = ones[o][k], b = other[o][k];
                    if (Same(a, b, model.rules.cut_tolerance))
                        continue;
                    if (model.rules.overflow_permitted && (!std::isfinite(a) || !std::isfinite(b))) {
                        ++tally.permitted[CheckCutting];   // an overflowed stage restarts at a call's end
                        break;
                    }
                    tally.Fail(CheckCutting, "scenario %d (rate %g): \"%s\" at sample %zu is %.9g in calls of 1, "
                                             "%.9g in %s",
                               s, static_cast<double>(rate),
                               model.pins[static_cast<size_t>(model.outputs[o])].name.c_str(), k,
                               static_cast<double>(a), static_cast<double>(b),
                               cut == 1 ? "calls of 4096" : "calls of random sizes");
                    differs = true;
                    break;
                }
        }
        if (model.rules.sleep_holds_settled && !hostile_seen)
            CompareAsleep(s, rate, frames, initial, changes, ones, cuts);
    }
}

// A module that sleeps holds its outputs: once a stretch without events has lasted 64 samples, what
// it holds must be what it outputs when the host keeps calling it.
void Runner::CompareAsleep(int s, float rate, int frames, const std::vector<Change>& initial,
                           const std::vector<Change>& changes, const std::vector<std::vector<float>>& awake, Rng& cuts)
{
    const int block = kBlocks[cuts.Int(0, 6)];
    std::vector<char> held;
    const auto asleep = Render(rate, frames, initial, changes, 2, cuts, true, block, &held);
    std::vector<int> checkpoints;
    uint32_t previous = 0;
    // Only where the host was holding the outputs of the sleeping instance.
    auto checkpoint = [&](int k) {
        if (k >= 0 && k < static_cast<int>(held.size()) && held[static_cast<size_t>(k)]) checkpoints.push_back(k);
    };
    for (const Change& c : changes) {
        if (c.clock >= previous + 64) checkpoint(static_cast<int>(c.clock) - 1);
        previous = c.clock;
    }
    if (static_cast<uint32_t>(frames) >= previous + 64) checkpoint(frames - 1);
    for (size_t o = 0; o < awake.size(); ++o)
        for (int k : checkpoints) {
            const float a = awake[o][static_cast<size_t>(k)], b = asleep[o][static_cast<size_t>(k)];
            if (Same(a, b, model.rules.cut_tolerance))
                continue;
            if (model.rules.known_unsettled) {
                ++tally.permitted[CheckSleep];
                if (tally.notes[CheckSleep]++ < 3)
                    std::printf("  %s: sleep (known: %s): scenario %d, block %d, \"%s\" at sample %d holds "
                                "%.9g asleep, %.9g awake\n",
                                tally.name.c_str(), model.rules.known_unsettled.c_str(), s, block,
                                model.pins[static_cast<size_t>(model.outputs[o])].name.c_str(), k,
                                static_cast<double>(b), static_cast<double>(a));
                return;
            }
            tally.Fail(CheckSleep, "scenario %d (rate %g, block %d): \"%s\" at sample %d holds %.9g asleep, "
                                   "%.9g awake",
                       s, static_cast<double>(rate), block,
                       model.pins[static_cast<size_t>(model.outputs[o])].name.c_str(), k,
                       static_cast<double>(b), static_cast<double>(a));
            return;
        }
}

}  // namespace modhost::validate
