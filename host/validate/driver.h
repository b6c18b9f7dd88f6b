// The validator's host: one instance with guarded buffers, a client of the host core. It adds the
// guard zones and sentinels around every call, the heap / lock / sleep probe around every entry into
// the module, the checks of what the module sent, and (for the cutting checks) the record of outputs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/modhost.h"
#include "host/validate/checks.h"
#include "host/validate/model.h"
#include "host/validate/probe.h"
#include "host/validate/stream.h"

namespace modhost::validate {

const uint32_t kSentinelBits = 0x7fe1deadu;   // a quiet NaN no arithmetic produces
const uint32_t kInputGuardBits = 0x4640e400u;   // 12345.0f
const int kGuard = 16;

inline uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}
inline float FromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}

// The time a process call takes: the thread's CPU time where there is one, so that the machine's
// stalls (another job, the scheduler) are not taken for a slow module.
double CallClockNs();

struct DriverOptions {
    bool guarded = true;        // fill outputs with NaN, fence the buffers, and check after every call
    bool honour_sleep = true;   // stop calling after HostSleep until an event falls inside a call
    bool record = false;        // keep every output sample
    bool finite_checks = false;
    bool log_statuses = false;  // keep every status the module sends (Driver::sent)
};

class Driver : private HostCore {
public:
    struct PinState {
        std::vector<float> memory;   // guard, block, guard
        float* buffer = nullptr;
        int status = StatusChanged;
        float value = 0.0f;
        bool streaming = false;
        Stream stream;
        bool connected = true;
        int last_status = -1;   // outputs: the last status the module sent
        std::vector<float> recorded;
    };

    Driver(std::shared_ptr<Library> lib, const ModuleModel& model, Tally& tally, float rate, int block,
           DriverOptions options);

    ~Driver() override { Close(); }

    using HostCore::Close;

    PinState& pin(int i) { return pins_[static_cast<size_t>(i)]; }
    int block() const { return block_; }
    using HostCore::clock;
    using HostCore::asleep;
    using HostCore::record;
    long heap_net() const { return heap_net_; }

    // Sets an input's state before Open (or between calls, with the event sent at the next Open).
    void SetInput(const Change& c);

    // OpOpen at the current clock (again, for a re-open), then the initial event of every input.
    void Open(float rate = 0.0f);

    // One process call of `frames` samples; `changes` lie inside it (clock order, ties in queue order).
    void Call(int frames, const std::vector<Change>& changes, uint32_t finite_from = UINT32_MAX);

    struct Timing {
        double ns;
        int frames;
    };
    std::vector<Timing> timings;
    std::vector<char> held;   // with record: 1 where the host held the outputs of a sleeping module

    struct Status {
        int pin, status;
        uint32_t clock;
    };
    std::vector<Status> sent;   // with log_statuses: every status sent, in order

private:
    // The core decided to call: the guard zones and sentinels, and the probe's counts before the call.
    void BeforeProcess() override;

    // Every entry into the module runs with the probe raised; what the module takes from the heap and
    // gives back is kept as a running balance. A process call is timed. Entries nest (OnSleep asks the
    // module OpIsIdle from inside its process call): each restores the probe as it found it, and the
    // balance is taken over the outermost, which holds the inner ones.
    void EnterModule(Entry entry) override;
    void LeaveModule(Entry entry) override;

    // The host answers with the probe lowered.
    intptr_t OnHostCall(int opcode, int index, int value, void* ptr, float opt) override;

    void OnStatus(int pin, int status, uint32_t clock) override { statuses_.push_back({pin, status, clock}); }

    Initial InitialInput(int i) override;

    void FillInputs(uint32_t start, int offset, int frames, const std::vector<Change>& changes);

    void CheckBuffersAfter(int offset, int frames, uint32_t start, const std::vector<Change>& changes,
                           uint32_t finite_from);

    void CheckStatusesAfter();

    bool OutputsHold();

    void OnSleep() override;

    void CheckSleepDeadline();

    const ModuleModel& model_;
    Tally& tally_;
    float rate_;
    int block_;
    DriverOptions opt_;
    std::vector<PinState> pins_;
    std::vector<std::vector<float>> snapshot_;
    std::vector<Status> statuses_;
    std::vector<int> cuts_;
    size_t statuses_before_ = 0;
    uint32_t call_end_ = 0;
    long heap_net_ = 0;
    long m0_ = 0, f0_ = 0, l0_ = 0, s0_ = 0, c0_ = 0;   // the probe's counts before the process call
    struct Entered {
        long mallocs = 0, frees = 0;   // the probe's counts before the entry
        int probe_was = 0;
    };
    static const int kDepths = 4;   // entries this deep into each other are kept (OnSleep's makes two)
    Entered entered_[kDepths];
    double t0_ = 0.0, t1_ = 0.0;                // the process call's start and end
    uint32_t hold_since_ = 0;
    bool slept_since_hold_ = false, late_counted_ = false;

public:
    uint32_t open_finite_ = 0;   // the clock from which a finite session's outputs must be finite
};

}  // namespace modhost::validate
