// Stage timing of a hold-attack-hold-decay-sustain-release envelope: random in-range settings (stage
// times, time ratio, rate, sustain, contour, re-trigger mode) at random call sizes; every stage's output
// status must arrive within a few samples of the clock its settings give.
//
// A stage's length is its time × ratio × rate samples (L). Statuses, with the volume held constant:
// a start (gate high in Idle or Release) sends Changed; Hold1 lasts ⌊L⌋ samples, then the Attack sends
// Streaming; the Attack reaches the peak on the step at which (steps / L) covers the distance from its
// start level to 1, sends Changed (Hold2) on that sample; Hold2 lasts ⌊L⌋, the Decay sends Streaming and
// reaches the sustain level after ⌈L⌉ steps (Changed, Sustain); a low gate sends Streaming (Release),
// which reaches 0 after ⌈L⌉ steps (Changed, Idle). A stage of length 0 takes no sample. A new note during
// the Release starts from 0 (ReStart) or from the level reached (PickUp), so its Attack is shorter.
//
// The rules section "timing" names the pins:
//   "gate", "output", "ratio", "sustain": pin names;
//   "stages": the five time pins in the order Hold1, Attack, Hold2, Decay, Release;
//   "retrigger": {"pin", "restart", "pickup"}: the mode pin and its two entries;
//   "contour": an enumeration drawn over all its entries (optional);
//   "hold": {pin: entry}: enumerations held at an entry (fast gate off);
//   "seconds", "ratio_range", "sustain_volts": the controls' ranges; "tolerance": samples.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/validate/draw.h"
#include "host/validate/runner.h"

namespace modhost::validate {

namespace {

const Check CheckTiming = RegisterCheck(
    "timing", "every envelope stage's status within a few samples of the clock its settings give");

enum StageIndex { Hold1, Attack, Hold2, Decay, Release, StageCount };

struct Expected {
    const char* what;
    int status;
    bool absolute;    // at `offset` itself (a gate change), or `offset` samples after the previous status
    double offset;
    double length;    // the stage length the offset comes from, for the note
};

// Samples a ramp takes to cover `fraction` of its distance at 1/length of it per sample: the sample at
// which it arrives is the new stage's (a ramp of length 0 takes none).
double RampSamples(double fraction, double length)
{
    if (length <= 0.0 || fraction <= 0.0)
        return 0.0;
    return std::max(0.0, std::ceil(fraction * length) - 1.0);
}

struct Settings {
    double length[StageCount];   // samples
    double sustain;              // level, 1 = peak
};

// The statuses of one note from a start at `start` (level `from`) to the release at `release`.
void AddNote(std::vector<Expected>* out, const Settings& k, uint32_t start, double from, uint32_t release)
{
    out->push_back({"start (Hold1)", StatusChanged, true, static_cast<double>(start), 0.0});
    out->push_back({"Attack", StatusStreaming, false, std::floor(k.length[Hold1]), k.length[Hold1]});
    out->push_back({"Hold2", StatusChanged, false, RampSamples(1.0 - from, k.length[Attack]), k.length[Attack]});
    out->push_back({"Decay", StatusStreaming, false, std::floor(k.length[Hold2]), k.length[Hold2]});
    out->push_back({"Sustain", StatusChanged, false, k.sustain >= 1.0 ? 0.0 : RampSamples(1.0, k.length[Decay]),
                    k.length[Decay]});
    out->push_back({"Release", StatusStreaming, true, static_cast<double>(release), 0.0});
}

double NoteToSustain(const Settings& k, double from)
{
    return std::floor(k.length[Hold1]) + RampSamples(1.0 - from, k.length[Attack]) + std::floor(k.length[Hold2]) +
           (k.sustain >= 1.0 ? 0.0 : RampSamples(1.0, k.length[Decay]));
}

double ReleaseSamples(const Settings& k) { return k.sustain <= 0.0 ? 0.0 : RampSamples(1.0, k.length[Release]); }

void RunTiming(Runner& r)
{
    const nlohmann::json* section = r.model.rules.Check("timing");
    if (!section)
        return;
    r.tally.ran[static_cast<size_t>(CheckTiming)] = 1;
    const ModuleModel& m = r.model;
    const nlohmann::json& j = *section;
    const int gate = SectionPin(m, j, "gate"), output = SectionPin(m, j, "output");
    const int ratio_pin = SectionPin(m, j, "ratio"), sustain_pin = SectionPin(m, j, "sustain");
    if (!j.contains("stages") || !j["stages"].is_array() || j["stages"].size() != StageCount)
        throw Error("rules file " + m.rules.file + ": \"stages\" must name the five time pins");
    int stage_pins[StageCount];
    for (int i = 0; i < StageCount; ++i) {
        nlohmann::json one = {{"pin", j["stages"][static_cast<size_t>(i)]}};
        stage_pins[i] = SectionPin(m, one, "pin");
    }
    if (!j.contains("retrigger") || !j["retrigger"].is_object())
        throw Error("rules file " + m.rules.file + ": no \"retrigger\" {pin, restart, pickup}");
    const nlohmann::json& rt = j["retrigger"];
    const int mode_pin = SectionPin(m, rt, "pin");
    const int restart = EntryValue(m, mode_pin, rt.value("restart", "")), pickup = EntryValue(m, mode_pin, rt.value("pickup", ""));
    const int contour_pin = j.contains("contour") ? SectionPin(m, j, "contour") : -1;
    const std::vector<Change> held = SectionHeld(m, j, "hold");
    double sec_lo = 0.0, sec_hi = 20.0, ratio_lo = 0.0, ratio_hi = 2.0, sus_lo = 0.0, sus_hi = 10.0;
    SectionRange(m, j, "seconds", &sec_lo, &sec_hi);
    SectionRange(m, j, "ratio_range", &ratio_lo, &ratio_hi);
    SectionRange(m, j, "sustain_volts", &sus_lo, &sus_hi);
    const double tolerance = SectionNumber(m, j, "tolerance", 2.0);

    for (int s = 0; s < r.tier.timing_sessions; ++s) {
        r.Progress("timing", s);
        r.tally.where = "timing session " + std::to_string(s);
        Rng rng(Mix(r.seed, 6000 + static_cast<uint64_t>(s)));
        const float rate = DrawRate(rng);
        // Calls: whole blocks of 4096, sizes drawn per call from 1 to 4096, or calls of 1 to 8 samples. A
        // session of small calls keeps its stages below 2^16 samples (a host call per sample or so costs
        // far more than the sample); float steps that lose their fraction show within a few thousand.
        const int call_mode = s % 3;
        const double ru = rng.Uni();
        const float ratio = static_cast<float>((ru < 0.05 ? ratio_lo : ru < 0.2 ? ratio_hi : ratio_lo + rng.Uni() * (ratio_hi - ratio_lo)) / 10.0);
        const double longest = call_mode == 2 && ratio > 0.0f
                                   ? std::min(sec_hi, 65536.0 / (10.0 * static_cast<double>(ratio) * static_cast<double>(rate)))
                                   : sec_hi;
        // Stage times over the whole range, with zero and short ones mixed in; a sustain near the peak
        // often (a long way to go in small steps).
        float times[StageCount];
        for (float& t : times) {
            const double u = rng.Uni();
            double seconds = u < 0.15 ? 0.0 : u < 0.35 ? DrawLogUniform(rng, 1e-4, 0.5)
                                                       : sec_lo + rng.Uni() * (longest - sec_lo);
            seconds = std::min(std::max(seconds, sec_lo), longest);
            t = static_cast<float>(seconds / 10.0);
        }
        const double su = rng.Uni();
        const double volts = su < 0.1 ? sus_hi : su < 0.2 ? sus_lo : su < 0.45 ? sus_hi - rng.Uni() * 0.1 * (sus_hi - sus_lo)
                                                                         : sus_lo + rng.Uni() * (sus_hi - sus_lo);
        const float sustain = static_cast<float>(volts / 10.0);
        const bool picks_up = rng.Chance(0.5);
        const int contour = contour_pin >= 0 ? rng.Pick(m.pins[static_cast<size_t>(contour_pin)].list) : 0;

        Settings k;
        for (int i = 0; i < StageCount; ++i)
            k.length[i] = static_cast<double>(times[i]) * static_cast<double>(ratio) * 100.0 * static_cast<double>(rate);
        k.sustain = static_cast<double>(sustain);

        // The first note from Idle, its release once Sustain has held a little, and (often) a second note
        // while that release runs.
        std::vector<Expected> expected;
        std::vector<Change> gates;
        auto gate_change = [&](uint32_t clock, float value) {
            Change c;
            c.clock = clock;
            c.pin = gate;
            c.value = value;
            gates.push_back(c);
        };
        const uint32_t start = static_cast<uint32_t>(rng.Int(1, 64));
        const uint32_t release = start + static_cast<uint32_t>(NoteToSustain(k, 0.0)) + static_cast<uint32_t>(rng.Int(8, 2000));
        AddNote(&expected, k, start, 0.0, release);
        gate_change(start, 1.0f);
        gate_change(release, 0.0f);
        uint32_t end = release + static_cast<uint32_t>(ReleaseSamples(k));
        const double release_steps = ReleaseSamples(k);
        if (release_steps >= 8.0 && rng.Chance(0.7)) {
            const int steps = rng.Int(1, static_cast<int>(release_steps) - 4);
            const double level = picks_up ? k.sustain * (1.0 - steps / k.length[Release]) : 0.0;
            const uint32_t again = release + static_cast<uint32_t>(steps);
            const uint32_t release2 = again + static_cast<uint32_t>(NoteToSustain(k, level)) +
                                      static_cast<uint32_t>(rng.Int(8, 2000));
            AddNote(&expected, k, again, level, release2);
            gate_change(again, 1.0f);
            gate_change(release2, 0.0f);
            end = release2 + static_cast<uint32_t>(ReleaseSamples(k));
        }
        expected.push_back({"Idle", StatusChanged, false, ReleaseSamples(k), k.length[Release]});
        end += 64;

        DriverOptions o;
        o.guarded = false;
        o.log_statuses = true;
        Driver d(r.lib, m, r.tally, rate, 4096, o);
        Change c;
        c.pin = gate;
        c.value = 0.0f;
        d.SetInput(c);
        for (int i = 0; i < StageCount; ++i) {
            c.pin = stage_pins[i];
            c.value = times[i];
            d.SetInput(c);
        }
        c.pin = ratio_pin;
        c.value = ratio;
        d.SetInput(c);
        c.pin = sustain_pin;
        c.value = sustain;
        d.SetInput(c);
        c.pin = mode_pin;
        c.value = static_cast<float>(picks_up ? pickup : restart);
        d.SetInput(c);
        if (contour_pin >= 0) {
            c.pin = contour_pin;
            c.value = static_cast<float>(contour);
            d.SetInput(c);
        }
        for (const Change& h : held)
            d.SetInput(h);
        d.Open();

        size_t next = 0;
        std::vector<Change> in_call;
        while (d.clock() < end) {
            int n = call_mode == 0 ? 4096
                    : call_mode == 1 ? DrawLogBlock(rng)
                                     : rng.Int(1, 8);
            n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(n), end - d.clock()));
            in_call.clear();
            const uint32_t call_end = d.clock() + static_cast<uint32_t>(n);
            while (next < gates.size() && gates[next].clock < call_end)
                in_call.push_back(gates[next++]);
            d.Call(n, in_call);
        }

        std::vector<Driver::Status> got;
        for (const Driver::Status& st : d.sent)
            if (st.pin == output && st.clock >= start)
                got.push_back(st);
        char settings[256];
        std::snprintf(settings, sizeof(settings),
                      "rate %g, ratio %.4g, sustain %.4g V, times %.4g/%.4g/%.4g/%.4g/%.4g s, %s, contour %d, calls %s",
                      static_cast<double>(rate), 10.0 * ratio, 10.0 * sustain, 10.0 * times[0], 10.0 * times[1],
                      10.0 * times[2], 10.0 * times[3], 10.0 * times[4], picks_up ? "PickUp" : "ReStart", contour,
                      call_mode == 0 ? "of 4096" : call_mode == 1 ? "of random sizes" : "of 1-8");
        double previous = 0.0;
        for (size_t e = 0; e < expected.size(); ++e) {
            const Expected& x = expected[e];
            const double want = x.absolute ? x.offset : previous + x.offset;
            if (e >= got.size()) {
                r.tally.Fail(CheckTiming, "%s: no status %d for %s, due at clock %.0f (stage of %.1f samples; %s)",
                             x.what, x.status, x.what, want, x.length, settings);
                break;
            }
            const Driver::Status& g = got[e];
            if (g.status != x.status || std::fabs(static_cast<double>(g.clock) - want) > tolerance) {
                r.tally.Fail(CheckTiming, "%s: status %d due at clock %.0f (stage of %.1f samples), got status %d at "
                                          "clock %u (%s)",
                             x.what, x.status, want, x.length, g.status, g.clock, settings);
                break;
            }
            previous = static_cast<double>(g.clock);
        }
    }
}

const bool registered = RegisterSuite("timing", 60, &RunTiming);

}  // namespace

}  // namespace modhost::validate
