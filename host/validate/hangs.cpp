// Hangs: a call much slower per sample than the median of all calls.
#include "host/validate/runner.h"

#include <algorithm>

#include "host/validate/draw.h"

namespace modhost::validate {

namespace {
const bool registered = RegisterSuite("hangs", 90, [](Runner& r) { r.Hangs(); });
}  // namespace

void Runner::Hangs()
{
    // Without a timing there is no middle element for the median below to read.
    if (timings.empty())
        return;
    std::vector<double> per_sample;
    per_sample.reserve(timings.size());
    for (const auto& t : timings)
        per_sample.push_back(t.ns / t.frames);
    // Only the middle element is put in its sorted place, without a full sort. For an even count
    // it is the upper of the two middle values: of 4 calls, the third smallest.
    std::nth_element(per_sample.begin(), per_sample.begin() + static_cast<long>(per_sample.size() / 2), per_sample.end());
    const double median = per_sample[per_sample.size() / 2];
    tally.where = "all calls";
    // Both limits must be passed, so a tiny call delayed by a little noise does not count. With a
    // median of 50 ns per sample, a call of 100 samples must take over 0.5 ms and also more than
    // the tier's floor.
    for (const auto& t : timings)
        if (t.ns > 100.0 * median * t.frames && t.ns > tier.hang_floor_ms * 1e6)
            tally.Fail(CheckHang, "a call of %d samples took %.1f ms (median %.1f ns per sample)", t.frames,
                       t.ns / 1e6, median);
}

}  // namespace modhost::validate
