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
};

struct Rng {
    explicit Rng(uint64_t seed) : g(seed) {}
    std::mt19937_64 g;
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
    double Uni() { return std::uniform_real_distribution<double>(0.0, 1.0)(g); }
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
