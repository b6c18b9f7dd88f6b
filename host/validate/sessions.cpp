// Random sessions: instances at random rates and blocks, hostile, finite or recovering inputs,
// events anywhere in calls of every size, re-opens. The guarded host checks every call.
#include "host/validate/runner.h"

#include <algorithm>
#include <memory>

#include "host/validate/draw.h"

namespace modhost::validate {

namespace {
const bool registered = RegisterSuite("sessions", 10, [](Runner& r) { r.Sessions(); });
}  // namespace

// Each session interleaves the calls of several instances of the module in random order, all
// sharing one block size and one mood, while each keeps its own rate, clock and call count.
void Runner::Sessions()
{
    for (int s = 0; s < tier.sessions; ++s) {
        if (tier.only_session >= 0 && s != tier.only_session)
            continue;
        Progress("session", s);
        tally.where = "session " + std::to_string(s);
        // The seed depends only on the run's seed and the session's index, so a session replayed
        // alone draws the same numbers. An added or reordered draw changes all that follow it in
        // the session.
        Rng rng(Mix(seed, 1000 + static_cast<uint64_t>(s)));
        // Half of the sessions are hostile, a quarter finite and a quarter recovering.
        const Mood mood = static_cast<Mood>(rng.Int(0, 9) < 5 ? MoodHostile : rng.Int(0, 1) ? MoodFinite : MoodRecovery);
        const int block = DrawBlock(rng, s);
        const int instances = rng.Int(1, tier.max_instances);
        const double density = rng.Pick(std::vector<double>{0.02, 0.2, 0.6});
        const int call_mode = rng.Int(0, 2);   // whole blocks, one size, a size per call
        const int fixed_call = rng.Int(1, block);
        // Counted in an instance's own calls and never 0, since each instance has just been opened
        // then; -1 matches no call.
        const int reopen_at = rng.Chance(0.3) ? rng.Int(1, tier.calls - 1) : -1;

        std::vector<std::unique_ptr<Driver>> drivers;
        std::vector<int> calls_done(static_cast<size_t>(instances), 0);
        // UINT32_MAX stands for a recovery whose deadline is not set yet.
        std::vector<uint32_t> recover_at(static_cast<size_t>(instances), UINT32_MAX);
        std::vector<int> retrigger_call(static_cast<size_t>(instances), -1);
        for (int k = 0; k < instances; ++k) {
            DriverOptions o;
            o.finite_checks = mood != MoodHostile;
            drivers.emplace_back(new Driver(lib, model, tally, DrawRate(rng), block, o));
            DrawConnections(rng, model, *drivers.back());
            DrawInitial(rng, model, *drivers.back(), mood == MoodHostile || mood == MoodRecovery);
            drivers.back()->open_finite_ = mood == MoodFinite ? 0 : UINT32_MAX - 1;
            drivers.back()->Open();
        }
        // This counts turns, not calls: a turn that falls on a finished instance is lost, so with
        // two instances at 100 calls one may end with 100 and the other with 80.
        const int total = tier.calls * instances;
        for (int n = 0; n < total; ++n) {
            const int k = rng.Int(0, instances - 1);
            Driver& d = *drivers[static_cast<size_t>(k)];
            int& done = calls_done[static_cast<size_t>(k)];
            if (done >= tier.calls) continue;
            const int frames = call_mode == 0 ? block : call_mode == 1 ? fixed_call : rng.Int(1, block);
            // A recovering instance gets hostile input for the first half of its calls: calls 0 to
            // 49 of 100.
            const bool hostile = mood == MoodHostile || (mood == MoodRecovery && done < tier.calls / 2);
            int count = rng.Chance(density) ? rng.Int(1, tier.max_events) : 0;
            std::vector<Change> changes = DrawCall(rng, model, d.clock(), frames, count, hostile);
            uint32_t finite_from = mood == MoodFinite ? 0 : UINT32_MAX;
            if (mood == MoodRecovery) {
                if (done == tier.calls / 2) {
                    // From here every input is finite and in range.
                    std::vector<Change> calm = CalmChanges(rng, model, d.clock());
                    const int trig = model.rules.retrigger_pin ? model.Find(model.rules.retrigger_pin) : -1;
                    // The retrigger pin is held at 0 through the calm change, so that the 10 V of
                    // the next call is a rise and starts a note.
                    for (Change& c : calm)
                        if (c.pin == trig) {
                            c.streaming = false;
                            c.status = StatusChanged;
                            c.value = 0.0f;
                        }
                    changes.insert(changes.begin(), calm.begin(), calm.end());
                    if (trig >= 0) {
                        // With a retrigger pin the deadline is left unset until the note is sent
                        // in this instance's next call.
                        retrigger_call[static_cast<size_t>(k)] = done + 1;
                    } else {
                        // At clock 5000, with a block of 64 and a window of 100, the deadline is
                        // clock 5164.
                        recover_at[static_cast<size_t>(k)] =
                            d.clock() + static_cast<uint32_t>(d.block() + model.rules.recovery_window);
                    }
                }
                if (done == retrigger_call[static_cast<size_t>(k)]) {
                    // The note must not be undone at its own sample by a drawn change.
                    const int trig = model.Find(model.rules.retrigger_pin);
                    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                                 [&](const Change& c) { return c.pin == trig; }),
                                  changes.end());
                    Change note;
                    note.clock = d.clock();
                    note.pin = model.Find(model.rules.retrigger_pin);
                    note.value = 1.0f;
                    // The note goes first because it falls on the call's first sample, and changes
                    // are kept in clock order.
                    changes.insert(changes.begin(), note);
                    // The wait counts from the note, not from the calm inputs one call earlier.
                    recover_at[static_cast<size_t>(k)] =
                        d.clock() + static_cast<uint32_t>(d.block() + model.rules.recovery_window);
                }
                finite_from = recover_at[static_cast<size_t>(k)];
            }
            // The test comes before the call count goes up, and each instance meets it at its own
            // call of that index, at a newly drawn rate.
            if (done == reopen_at) {
                d.Open(DrawRate(rng));
                ++tally.seen.reopens;
            }
            d.Call(frames, changes, finite_from);
            ++done;
        }
        for (auto& d : drivers) {
            // Timings are gathered from each driver before it closes, and add up over all sessions
            // in the runner for later suites.
            timings.insert(timings.end(), d->timings.begin(), d->timings.end());
            d->Close();
        }
    }
}

}  // namespace modhost::validate
