// What a patch, and a render from the command line, may ask for: sample rate, block and call sizes,
// the length of a render.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/library.h"

namespace modhost {

// A command line that cannot be run as given: modhost exits with code 2, as for its parser's own errors.
// The message names the option and the text the user typed.
struct UsageError : Error {
    using Error::Error;
};

// A number as typed on a command line ("5", "-2.5", "1e3"): false for junk, for text left over, and
// for values that are not finite (nan, inf, 1e400).
bool ReadFiniteNumber(const std::string& text, double* value);

// Settings from the command line that take the place of a patch's own keys (modhost render and bench):
// --rate for "sample_rate", --block for "block_size", --call for "call_size", --frames for "frames" or
// "seconds". Each is the text as the user typed it; "" leaves the patch's key (or its default). A value
// out of its limits is a UsageError naming the option; so is a patch's value that an override makes
// wrong (a call_size past an overridden block).
struct Overrides {
    std::string rate, block, call, frames;
};

// Each check gives "" or the reason, worded to follow the value ("0 is not a sample rate from 1000 to
// 768000 Hz").
struct Limits {
    static constexpr int kMinSampleRate = 1000;
    static constexpr int kMaxSampleRate = 768000;
    static constexpr int kMaxBlockSize = 65536;
    static constexpr uint32_t kMaxFrames = 0xFFFFFFFFu;   // the sample clock is 32 bits
    static std::string RateError(double rate);
    static std::string FramesError(double frames, double sample_rate);
    static std::string BlockError(double block);
    static std::string CallError(double call, int block);
};

}  // namespace modhost
