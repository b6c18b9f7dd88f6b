// What a patch, and a render from the command line, may ask for: sample rate, block and call sizes,
// the length of a render.
#pragma once

#include <cstdint>
#include <string>

namespace modhost {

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
