// How much a run does (the tier), and the seeded random numbers every draw comes from.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace modhost::validate {

struct Tier {
    int sessions = 200;
    int calls = 100;
    int max_instances = 4;
    int max_events = 8;
    int cycles = 100;
    int cut_scenarios = 12;
    int cut_frames = 12000;
    int instance_runs = 1;
    int instance_calls = 24;
    int timing_sessions = 4;        // stage timing (modules whose rules ask for it)
    int response_scenarios = 12;    // filter response (likewise)
    double hang_floor_ms = 50.0;   // CPU time; shorter outliers are page faults and sanitizer work
                                   // (AddressSanitizer recycles its quarantine inside a free)
    int session_timeout_s = 120;
    int only_session = -1;   // replay one session alone (and nothing else)
    std::vector<std::string> suites;   // run only these suites (empty: all)
    bool result_lines = false;         // after the table, one line per plug-in and check, for scripts
};

// The draws of a scenario, the same on every build: mt19937_64's sequence is fixed by the standard, and
// the numbers are made from it here, by rules written down, not by the standard library's
// distributions, whose algorithms the standard leaves to each library (libstdc++ scales an integer with
// 128-bit products where the target has them and with divisions where it has not). Log-uniform values
// come from draw.h's own exp and log, not the C library's.
struct Rng {
    explicit Rng(uint64_t seed) : g(seed) {}
    std::mt19937_64 g;
    // Uniform in [lo, hi]: the draws below the largest multiple of the count, reduced modulo it.
    int Int(int lo, int hi)
    {
        const uint64_t count = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
        const uint64_t limit = UINT64_MAX - UINT64_MAX % count;
        uint64_t x;
        do
            x = g();
        while (x >= limit);
        return static_cast<int>(lo + static_cast<int64_t>(x % count));
    }
    // Uniform in [0, 1): the top 53 bits of one draw.
    double Uni() { return static_cast<double>(g() >> 11) * 0x1.0p-53; }
    bool Chance(double p) { return Uni() < p; }
    template <class T>
    const T& Pick(const std::vector<T>& v) { return v[static_cast<size_t>(Int(0, static_cast<int>(v.size()) - 1))]; }
};

// Mixes two numbers into a seed (a session's from the run's, ...).
inline uint64_t Mix(uint64_t a, uint64_t b)
{
    uint64_t z = a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

inline uint64_t HashText(const std::string& s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace modhost::validate
