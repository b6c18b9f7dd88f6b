// One plug-in's run: what every check suite shares (the library, its model, the tally, the tier and
// seed), and the suites themselves, one file each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/modhost.h"
#include "host/validate/checks.h"
#include "host/validate/driver.h"
#include "host/validate/model.h"
#include "host/validate/tier.h"

namespace modhost::validate {

struct Runner {
    std::shared_ptr<Library> lib;
    ModuleModel model;
    Tally tally;
    Tier tier;
    uint64_t seed;
    std::vector<Driver::Timing> timings;

    // Reports progress to the parent process (and restarts its hang alarm).
    void Progress(const char* what, int n);

    void Sessions();    // sessions.cpp
    void Cutting();     // cutting.cpp
    void Instances();   // instances.cpp
    void Cycles();      // cycles.cpp
    void Hangs();       // hangs.cpp

    // Renders one scenario cut into calls by `cut` (0: calls of 1; 1: whole blocks of 4096; 2: random).
    // With `sleeping`, in a block of `block` samples whose host honours HostSleep.
    std::vector<std::vector<float>> Render(float rate, int frames, const std::vector<Change>& initial,
                                           const std::vector<Change>& changes, int cut, Rng& cuts,
                                           bool sleeping = false, int block = 4096,
                                           std::vector<char>* held = nullptr);
    void CompareAsleep(int s, float rate, int frames, const std::vector<Change>& initial,
                       const std::vector<Change>& changes, const std::vector<std::vector<float>>& awake, Rng& cuts);
    static bool Same(float a, float b, double tolerance);
};

// A suite of checks: runs on one plug-in and counts into the runner's tally. Suites register themselves
// from a static initialiser of their own file and run in order (the hang check last, over the calls of
// the sessions).
struct Suite {
    const char* name;
    int order;
    void (*run)(Runner&);
};
bool RegisterSuite(const char* name, int order, void (*run)(Runner&));
// Every suite, in order.
std::vector<Suite> Suites();

}  // namespace modhost::validate
