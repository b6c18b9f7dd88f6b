// What every suite of checks shares: the list of suites, one scenario rendered as cut, and the
// comparison of two samples.
#include "host/validate/runner.h"

#include <algorithm>
#include <cmath>

namespace modhost::validate {

namespace {

// The vector is a function's static, so it is constructed on first use; the suites' static
// initialisers, which run in no fixed order between files, find it ready.
std::vector<Suite>& SuiteList()
{
    static std::vector<Suite> suites;
    return suites;
}

}  // namespace

bool RegisterSuite(const char* name, int order, void (*run)(Runner&))
{
    SuiteList().push_back({name, order, run});
    return true;
}

std::vector<Suite> Suites()
{
    // Sorting a copy leaves the registered list as it was, and suites of equal order stay as
    // registered.
    std::vector<Suite> all = SuiteList();
    std::stable_sort(all.begin(), all.end(), [](const Suite& a, const Suite& b) { return a.order < b.order; });
    return all;
}

// `changes` must be in ascending clock order: each call takes them from the front until one falls
// at or past its end, and that one waits for a later call.
std::vector<std::vector<float>> Runner::Render(float rate, int frames, const std::vector<Change>& initial,
                                               const std::vector<Change>& changes, int cut, Rng& cuts, bool sleeping,
                                               int block, std::vector<char>* held)
{
    DriverOptions o;
    o.guarded = false;
    o.honour_sleep = sleeping;   // otherwise a host that keeps calling: update cycles run on unbroken
    o.record = true;
    Driver d(lib, model, tally, rate, block, o);
    for (const Change& c : initial)
        d.SetInput(c);
    d.Open();
    size_t next = 0;
    std::vector<Change> in_call;
    int done = 0;
    while (done < frames) {
        // Only random cutting draws from `cuts`; the two fixed cuttings leave the generator where
        // it was.
        int n = cut == 0 ? 1 : cut == 1 ? block : cuts.Int(1, block);
        n = std::min(n, frames - done);
        in_call.clear();
        const uint32_t end = d.clock() + static_cast<uint32_t>(n);
        while (next < changes.size() && changes[next].clock < end)
            in_call.push_back(changes[next++]);
        d.Call(n, in_call);
        done += n;
    }
    std::vector<std::vector<float>> out;
    for (int o2 : model.outputs)
        out.push_back(d.pin(o2).recorded);
    if (held)
        *held = d.held;
    return out;
}

bool Runner::Same(float a, float b, double tolerance)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // At zero tolerance +0 and -0 still agree, though their bits differ.
    if (tolerance == 0.0)
        return Bits(a) == Bits(b) || (a == 0.0f && b == 0.0f);
    // Equal infinities must pass here, before the finite test below rejects them.
    if (a == b)
        return true;
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    // The tolerance is absolute up to magnitude 1 and relative above it: with 0.001, samples near
    // 4 may differ by about 0.004, samples near 0.1 by 0.001.
    const double scale = std::max(1.0, std::max(std::fabs(static_cast<double>(a)), std::fabs(static_cast<double>(b))));
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= tolerance * scale;
}

}  // namespace modhost::validate
