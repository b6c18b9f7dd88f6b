// The bounds of a render, and the words that say a value is outside them.
#include "host/limits.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace modhost {

// Reads a typed number and checks settings against the bounds in Limits. The checks take doubles
// so that a fraction such as 0.5 is still there to be refused, by comparison with its floor. An
// empty string means accepted; otherwise the text completes a sentence that the caller begins with
// the value. ReadFiniteNumber may write to *value even when it returns false.
bool ReadFiniteNumber(const std::string& text, double* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(*value);
}

std::string Limits::RateError(double rate)
{
    // NaN fails these comparisons, so it is refused as well.
    if (rate >= kMinSampleRate && rate <= kMaxSampleRate && rate == std::floor(rate))
        return "";
    return "is not a sample rate from " + std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
           " Hz (a whole number)";
}

std::string Limits::FramesError(double frames, double sample_rate)
{
    if (frames >= 1 && frames <= static_cast<double>(kMaxFrames) && frames == std::floor(frames))
        return "";
    char hours[32];
    // At 48000 Hz this is 4294967295 / 48000 / 3600, shown as "24.9".
    std::snprintf(hours, sizeof hours, "%.1f", static_cast<double>(kMaxFrames) / sample_rate / 3600.0);
    return "is not a count of samples from 1 to " + std::to_string(kMaxFrames) + " (the sample clock is 32 bits: " +
           hours + " hours at " + std::to_string(static_cast<long long>(sample_rate)) + " Hz)";
}

std::string Limits::BlockError(double block)
{
    if (block >= 1 && block <= kMaxBlockSize && block == std::floor(block))
        return "";
    return "is not a block size from 1 to " + std::to_string(kMaxBlockSize) + " samples";
}

std::string Limits::CallError(double call, int block)
{
    // `block` is the upper bound, so it has to be settled before the call size is checked.
    if (call >= 0 && call <= block && call == std::floor(call))
        return "";
    return "is not 0 (whole blocks) or a call size from 1 to the block size (" + std::to_string(block) + ")";
}

}  // namespace modhost
