// Frequency response of a cascade of identical cookbook biquads (lowpass, highpass, bandpass of 0 dB
// peak, notch; bandwidth in octaves): random in-range settings, and at two or three tone frequencies the
// measured gain of a steady sine must lie within a tolerance of the exact cascade's, computed here in
// double from the same settings, wherever that gain is above a floor.
//
// A cascade with float coefficients cannot be nearer the design than their rounding allows: near a
// notch's zero at a low centre, one unit in the last place of one coefficient moves the gain by more
// than a dB. So the tolerance is widened, tone by tone, by how far the exact gain moves when each of the
// five normalised coefficients moves by one unit in the last place of its float (summed); elsewhere that
// is a few hundredths of a dB.
//
// The gain is measured after the cascade has settled (its poles' decay, raised to the stage count, has
// fallen far below the floor) by a least-squares fit of a sine and a cosine at the tone frequency.
//
// The rules section "response" names the pins:
//   "input", "output", "center", "bandwidth": pin names (centre in Hz and bandwidth in octaves at one
//   volt per Hz and per octave, that is a sample value of one tenth);
//   "type": {"pin", "LP", "HP", "BP", "Notch"}: the type pin and the entries of the four designs;
//   "stages": an enumeration whose entry values are the stage counts;
//   "hold": {pin: entry}: enumerations held at an entry (Hz/Octave mode);
//   "center_hz", "center_per_rate": the centre's range, in Hz and as a fraction of the rate (float
//   coefficients themselves cannot place a pole much closer to 1 than 20 Hz at 48 kHz);
//   "bandwidth_octaves"; "tones"; "tolerance_db"; "floor_db".
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "host/validate/draw.h"
#include "host/validate/runner.h"

namespace modhost::validate {

namespace {

const Check CheckResponse = RegisterCheck(
    "response", "a biquad cascade's gain at test tones within a tolerance of the exact cascade's");

enum Design { LP, HP, BP, Notch, DesignCount };
const char* const kDesignNames[DesignCount] = {"LP", "HP", "BP", "Notch"};

struct Biquad {
    double b[3], a[3];
};

// The cookbook design in double, as the module is asked for it: w0 = 2π f / rate, the bandwidth in
// octaves corrected for the bilinear transform by w0 / sin w0.
Biquad Cookbook(Design design, double hz, double octaves, double rate)
{
    const double pi = 3.14159265358979323846;
    const double w0 = 2.0 * pi * hz / rate, c = std::cos(w0), s = std::sin(w0);
    const double alpha = s * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / s);
    Biquad q;
    switch (design) {
    case LP: q = {{(1 - c) / 2, 1 - c, (1 - c) / 2}, {}}; break;
    case HP: q = {{(1 + c) / 2, -(1 + c), (1 + c) / 2}, {}}; break;
    case BP: q = {{alpha, 0.0, -alpha}, {}}; break;
    default: q = {{1.0, -2 * c, 1.0}, {}}; break;
    }
    q.a[0] = 1 + alpha;
    q.a[1] = -2 * c;
    q.a[2] = 1 - alpha;
    return q;
}

double GainDb(const Biquad& q, int stages, double radians)
{
    const std::complex<double> z1 = std::polar(1.0, -radians), z2 = z1 * z1;
    const double h = std::abs(q.b[0] + q.b[1] * z1 + q.b[2] * z2) / std::abs(q.a[0] + q.a[1] * z1 + q.a[2] * z2);
    return stages * 20.0 * std::log10(h);
}

// How far the gain can move when each normalised coefficient moves by one float ulp.
double FloatMarginDb(const Biquad& q, int stages, double radians)
{
    double c[5] = {q.b[0] / q.a[0], q.b[1] / q.a[0], q.b[2] / q.a[0], q.a[1] / q.a[0], q.a[2] / q.a[0]};
    auto gain = [&](const double* k) {
        Biquad n = {{k[0], k[1], k[2]}, {1.0, k[3], k[4]}};
        return GainDb(n, stages, radians);
    };
    const double base = gain(c);
    double margin = 0.0;
    for (double& k : c) {
        const double keep = k;
        const float f = static_cast<float>(keep);
        const double ulp = static_cast<double>(std::nextafter(std::fabs(f), INFINITY) - std::fabs(f));
        double worst = 0.0;
        for (double step : {-ulp, ulp}) {
            k = keep + step;
            const double moved = gain(c);
            worst = std::max(worst, std::isfinite(moved) ? std::fabs(moved - base) : INFINITY);
        }
        k = keep;
        margin += worst;
    }
    return margin;
}

// Samples until what the start of the tone set ringing has decayed to `floor` (relative): the larger
// pole radius r, N times over, decays as C(n + N - 1, N - 1) r^n. (Wide bands have two real poles, one
// of them much closer to 1 than their geometric mean.)
double SettleSamples(const Biquad& q, int stages, double floor)
{
    const double half = q.a[1] / (2.0 * q.a[0]), product = q.a[2] / q.a[0], disc = half * half - product;
    const double r = disc >= 0.0 ? std::fabs(half) + std::sqrt(disc) : std::sqrt(product);
    if (r <= 0.0)
        return 64.0;
    const double log_r = std::log(r), target = std::log(floor);
    for (double n = 64.0; n < 1e8; n *= 1.05) {
        double log_c = 0.0;
        for (int k = 1; k < stages; ++k)
            log_c += std::log((n + k) / k);
        if (log_c + n * log_r < target)
            return n;
    }
    return 1e8;
}

void RunResponse(Runner& r)
{
    const nlohmann::json* section = r.model.rules.Check("response");
    if (!section)
        return;
    r.tally.ran[static_cast<size_t>(CheckResponse)] = 1;
    const ModuleModel& m = r.model;
    const nlohmann::json& j = *section;
    const int input = SectionPin(m, j, "input"), output = SectionPin(m, j, "output");
    const int center = SectionPin(m, j, "center"), bandwidth = SectionPin(m, j, "bandwidth");
    if (!j.contains("type") || !j["type"].is_object())
        throw Error("rules file " + m.rules.file + ": no \"type\" {pin, LP, HP, BP, Notch}");
    const int type_pin = SectionPin(m, j["type"], "pin");
    int type_value[DesignCount];
    for (int d = 0; d < DesignCount; ++d)
        type_value[d] = EntryValue(m, type_pin, j["type"].value(kDesignNames[d], ""));
    const int stages_pin = SectionPin(m, j, "stages");
    const std::vector<Change> held = SectionHeld(m, j, "hold");
    double hz_lo = 20.0, hz_hi = 20000.0, per_rate_lo = 20.0 / 48000.0, per_rate_hi = 0.45, oct_lo = 0.5, oct_hi = 8.0;
    SectionRange(m, j, "center_hz", &hz_lo, &hz_hi);
    SectionRange(m, j, "center_per_rate", &per_rate_lo, &per_rate_hi);
    SectionRange(m, j, "bandwidth_octaves", &oct_lo, &oct_hi);
    const int tones = static_cast<int>(SectionNumber(m, j, "tones", 3));
    const double tolerance = SectionNumber(m, j, "tolerance_db", 1.0), floor_db = SectionNumber(m, j, "floor_db", -60.0);
    const float amplitude = 0.5f;
    const double pi = 3.14159265358979323846;

    for (int s = 0; s < r.tier.response_scenarios; ++s) {
        r.Progress("response", s);
        r.tally.where = "response scenario " + std::to_string(s);
        Rng rng(Mix(r.seed, 7000 + static_cast<uint64_t>(s)));
        const float rate = DrawRate(rng);
        const double lo = std::max(hz_lo, per_rate_lo * rate), hi = std::min(hz_hi, per_rate_hi * rate);
        if (!(lo < hi))
            continue;
        // Centres log-uniform over the range, low ones often (the poles closest to 1).
        const double hz_wanted = rng.Chance(0.3) ? DrawLogUniform(rng, lo, std::min(hi, 8.0 * lo)) : DrawLogUniform(rng, lo, hi);
        const float center_value = static_cast<float>(hz_wanted / 10.0);
        const float octaves_value = static_cast<float>((oct_lo + rng.Uni() * (oct_hi - oct_lo)) / 10.0);
        const Design design = static_cast<Design>(rng.Int(0, DesignCount - 1));
        const int stages = rng.Pick(m.pins[static_cast<size_t>(stages_pin)].list);
        const double hz = 10.0 * static_cast<double>(center_value), octaves = 10.0 * static_cast<double>(octaves_value);
        const Biquad exact = Cookbook(design, hz, octaves, rate);
        const double settle = SettleSamples(exact, stages, 1e-10);

        for (int t = 0; t < tones; ++t) {
            // The first tone near the centre, the others up to three octaves away.
            const double spread = t == 0 ? 0.5 : 3.0;
            const double tone = std::min(0.45 * rate, std::max(10.0, hz * Pow2((2.0 * rng.Uni() - 1.0) * spread)));
            const double radians = 2.0 * pi * tone / rate;
            const double want = GainDb(exact, stages, radians);
            if (!(want > floor_db))
                continue;
            const int period = static_cast<int>(std::ceil(rate / tone));
            const int window = std::max(4096, 4 * period);
            const int frames = static_cast<int>(settle) + window;

            DriverOptions o;
            o.guarded = false;
            o.record = true;
            Driver d(r.lib, m, r.tally, rate, 4096, o);
            Change c;
            c.pin = center;
            c.value = center_value;
            d.SetInput(c);
            c.pin = bandwidth;
            c.value = octaves_value;
            d.SetInput(c);
            c.pin = type_pin;
            c.value = static_cast<float>(type_value[design]);
            d.SetInput(c);
            c.pin = stages_pin;
            c.value = static_cast<float>(stages);
            d.SetInput(c);
            for (const Change& h : held)
                d.SetInput(h);
            c.pin = input;
            c.streaming = true;
            c.stream.kind = 4;
            c.stream.a = amplitude;
            c.stream.radians = radians;
            d.SetInput(c);
            d.Open();
            for (int done = 0; done < frames;) {
                const int n = std::min(4096, frames - done);
                d.Call(n, {});
                done += n;
            }

            // Least squares: y ≈ p sin + q cos over the window.
            const std::vector<float>& y = d.pin(output).recorded;
            double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
            for (int k = frames - window; k < frames; ++k) {
                const double sn = std::sin(radians * k), cs = std::cos(radians * k), v = y[static_cast<size_t>(k)];
                ss += sn * sn;
                cc += cs * cs;
                sc += sn * cs;
                ys += v * sn;
                yc += v * cs;
            }
            const double det = ss * cc - sc * sc;
            const double p = (ys * cc - yc * sc) / det, q = (yc * ss - ys * sc) / det;
            const double got = 20.0 * std::log10(std::hypot(p, q) / amplitude);
            const double margin = FloatMarginDb(exact, stages, radians);
            if (std::isfinite(got) && std::fabs(got - want) <= tolerance + margin)
                continue;
            r.tally.Fail(CheckResponse, "%s %.9g Hz, %.9g octaves, %d stages at rate %g: a %.9g Hz tone comes out at "
                                        "%.2f dB, the exact cascade gives %.2f dB (float coefficients: +-%.2f dB)",
                         kDesignNames[design], hz, octaves, stages, static_cast<double>(rate), tone, got, want, margin);
            break;
        }
    }
}

const bool registered = RegisterSuite("response", 70, &RunResponse);

}  // namespace

}  // namespace modhost::validate
