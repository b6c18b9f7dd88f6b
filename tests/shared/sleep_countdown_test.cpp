// The sleep countdown every plug-in that sleeps counts down: a table of counts and calls, and a host
// that keeps calling a module long after it asked to sleep.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "modules/sleep/countdown.h"

namespace {

const int32_t kMin = std::numeric_limits<int32_t>::min();
const int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(SleepCountdown, CountsDownAndStopsAtZero)
{
    struct Case { int32_t countdown; int32_t frames; int32_t left; bool run_out; };
    const Case kCases[] = {
        { 1024, 64, 960, false },      // counting
        { 64, 64, 0, true },           // runs out on the call that reaches it
        { 10, 64, 0, true },           // and on one that passes it
        { 65, 64, 1, false },
        { 0, 64, 0, true },            // set to 0: run out at once
        { -5, 64, 0, true },           // below 0 (an older countdown): run out, taken back to 0
        { kMin + 10, 64, 0, true },    // near INT32_MIN: no subtraction that could wrap
        { kMin, kMax, 0, true },
        { kMax, 1, kMax - 1, false },
        { kMax, kMax, 0, true },
        { 100, 0, 100, false },        // a call of no samples takes nothing off
        { 0, 0, 0, true },
        { 100, -50, 100, false },      // nor does a negative count
        { kMax, kMin, kMax, false },
    };
    for (const Case& c : kCases) {
        int32_t countdown = c.countdown;
        EXPECT_EQ(sleep_rule::CountDown(countdown, c.frames), c.run_out) << c.countdown << " - " << c.frames;
        EXPECT_EQ(countdown, c.left) << c.countdown << " - " << c.frames;
    }
}

// 2^31 samples and more of calls after the countdown ran out: it stays run out, and stays at 0
// (the subtraction of the plain countdown would have wrapped to a large positive count, and the
// module would have stopped asking to sleep).
TEST(SleepCountdown, AHostThatKeepsCallingNeverWrapsIt)
{
    int32_t countdown = 4096;
    int64_t calls_run_out = 0;
    for (int64_t call = 0; call < (int64_t{ 1 } << 22); ++call)   // 2^22 calls of 1024: 2^32 samples
        calls_run_out += sleep_rule::CountDown(countdown, 1024) ? 1 : 0;
    EXPECT_EQ(countdown, 0);
    EXPECT_EQ(calls_run_out, (int64_t{ 1 } << 22) - 3);   // every call from the fourth on
}

}  // namespace
