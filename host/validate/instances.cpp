// Instances: the last of 64 interleaved instances against a lone one.
#include "host/validate/runner.h"

#include <algorithm>
#include <memory>

#include "host/validate/draw.h"

namespace modhost::validate {

namespace {
const bool registered = RegisterSuite("instances", 30, [](Runner& r) { r.Instances(); });
}  // namespace

// 64 instances opened at different rates and called interleaved; the last one opened must match a
// lone instance at its rate, sample for sample. The others keep their lists at the defaults, so that
// library-wide state that instances share by design (random seeds) is left to the last one.
void Runner::Instances()
{
    for (int run = 0; run < tier.instance_runs; ++run) {
        Progress("instances", run);
        tally.where = "instances run " + std::to_string(run);
        // The generator is seeded from the seed and the run number, so what a run draws does not
        // depend on the runs before it.
        Rng rng(Mix(seed, 4000 + static_cast<uint64_t>(run)));
        const int count = 64;
        const float rate = DrawRate(rng);
        const int block = std::min(256, kBlocks[rng.Int(0, 6)]);
        std::vector<Change> initial;
        for (int i : model.inputs)
            initial.push_back(DrawChange(rng, model, i, 0, false));
        std::vector<std::vector<Change>> script;
        std::vector<int> sizes;
        for (int c = 0; c < tier.instance_calls; ++c) {
            sizes.push_back(rng.Int(1, block));
            script.push_back({});
        }
        // The whole script is drawn before any driver exists, so that the crowded and the lone
        // instance replay the same sizes and changes. `clock` is the start of each call: sizes 100
        // and 40 put the first three calls at 0, 100 and 140.
        uint32_t clock = 0;
        for (int c = 0; c < tier.instance_calls; ++c) {
            script[static_cast<size_t>(c)] = DrawCall(rng, model, clock, sizes[static_cast<size_t>(c)],
                                                      rng.Chance(0.3) ? rng.Int(1, 4) : 0, false);
            clock += static_cast<uint32_t>(sizes[static_cast<size_t>(c)]);
        }
        DriverOptions o;
        // The comparison reads the recorded samples, so recording must stay on for both `last` and
        // `lone`.
        o.guarded = false;
        o.record = true;

        std::vector<std::unique_ptr<Driver>> crowd;
        std::vector<Rng> crowd_rng;
        // These 63 are opened first, which makes `last` the 64th. Each gets its own rate, block
        // size and generator for its later calls.
        for (int k = 0; k < count - 1; ++k) {
            crowd.emplace_back(new Driver(lib, model, tally, DrawRate(rng), rng.Int(1, 512), o));
            crowd_rng.emplace_back(rng.g());
            for (int i : model.audio_inputs)
                crowd.back()->SetInput(DrawChange(rng, model, i, 0, rng.Chance(0.5)));
            crowd.back()->Open();
        }
        Driver last(lib, model, tally, rate, block, o);
        for (const Change& c : initial)
            last.SetInput(c);
        last.Open();
        size_t next = 0;
        while (next < script.size()) {
            // The pick is random, and only k == 63 moves the script on. The loop ends once `last`
            // has made its scripted calls; the others have by then made however many fell to them,
            // about 63 between two calls of `last` on average.
            const int k = rng.Int(0, count - 1);
            if (k == count - 1) {
                last.Call(sizes[next], script[next]);
                ++next;
                continue;
            }
            Driver& d = *crowd[static_cast<size_t>(k)];
            Rng& r = crowd_rng[static_cast<size_t>(k)];
            const int frames = r.Int(1, d.block());
            std::vector<Change> changes = DrawCall(r, model, d.clock(), frames, r.Chance(0.3) ? r.Int(1, 4) : 0, true);
            // List changes are dropped after the draw, which keeps the crowd's lists at their
            // defaults while its audio inputs still change.
            changes.erase(std::remove_if(changes.begin(), changes.end(),
                                         [&](const Change& c) { return !model.pins[static_cast<size_t>(c.pin)].audio; }),
                          changes.end());
            d.Call(frames, changes);
        }
        // The samples are copied out first; then `last` is closed and the crowd destroyed, which
        // closes each of its drivers. The lone instance below thus runs with none of the 64 still
        // open.
        std::vector<std::vector<float>> together;
        for (int out : model.outputs)
            together.push_back(last.pin(out).recorded);
        last.Close();
        crowd.clear();

        // The rate, block size, initial inputs and calls must be the same as for `last`, in the
        // same order, or a difference would say nothing about the other instances.
        Driver lone(lib, model, tally, rate, block, o);
        for (const Change& c : initial)
            lone.SetInput(c);
        lone.Open();
        for (size_t c = 0; c < script.size(); ++c)
            lone.Call(sizes[c], script[c]);
        for (size_t o2 = 0; o2 < together.size(); ++o2) {
            const auto& alone = lone.pin(model.outputs[o2]).recorded;
            // The tolerance is zero. The scan stops at an output's first difference, so one output
            // adds at most one failure per run, however far the two drift apart after it.
            for (size_t k = 0; k < alone.size(); ++k)
                if (!Same(alone[k], together[o2][k], 0.0)) {
                    tally.Fail(CheckInstances, "run %d: \"%s\" at sample %zu is %.9g alone, %.9g among 64", run,
                               model.pins[static_cast<size_t>(model.outputs[o2])].name.c_str(), k,
                               static_cast<double>(alone[k]), static_cast<double>(together[o2][k]));
                    break;
                }
        }
    }
}

}  // namespace modhost::validate
