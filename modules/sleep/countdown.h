// The countdown a module runs before it asks the host to sleep: set to a number of samples when the
// module's output starts to hold, counted down by every process call, run out from then on.
#pragma once

#include <cstdint>

namespace sleep_rule {

// Counts `countdown` down by the samples of one call and returns true once it has run out. It stops
// at 0, so a host that keeps calling a module that asked to sleep (a host may) never takes it down to
// signed overflow; a countdown set to 0 or below has run out at once, and a call of no samples (or a
// negative count) takes nothing off.
inline bool CountDown(int32_t& countdown, int32_t frames)
{
    const int32_t taken = frames > 0 ? frames : 0;
    countdown = countdown > taken ? countdown - taken : 0;
    return countdown == 0;
}

}  // namespace sleep_rule
