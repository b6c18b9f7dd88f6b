// A value's bits, for tests that compare outputs bit for bit or walk every float.
#pragma once

#include <cstdint>
#include <cstring>

namespace test {

inline uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

inline uint64_t Bits(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

inline float FromBits(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof(x));
    return x;
}

}  // namespace test
