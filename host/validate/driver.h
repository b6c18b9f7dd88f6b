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
           DriverOptions options)
        : HostCore(std::move(lib)), model_(model), tally_(tally), rate_(rate), block_(block), opt_(options)
    {
        pins_.resize(model_.pins.size());
        for (size_t i = 0; i < pins_.size(); ++i) {
            PinState& p = pins_[i];
            p.memory.assign(static_cast<size_t>(block_ + 2 * kGuard), 0.0f);
            p.buffer = p.memory.data() + kGuard;
            p.value = model_.pins[i].def;
        }
        statuses_.reserve(4096);
        Create();
        SetSampleRate(rate_);
        SetBlockSize(block_);
        SetHonourSleep(opt_.honour_sleep);
        for (size_t i = 0; i < pins_.size(); ++i)
            SetBuffer(static_cast<int>(i), pins_[i].buffer);
    }

    ~Driver() override { Close(); }

    using HostCore::Close;

    PinState& pin(int i) { return pins_[static_cast<size_t>(i)]; }
    int block() const { return block_; }
    using HostCore::clock;
    using HostCore::asleep;
    using HostCore::record;
    long heap_net() const { return heap_net_; }

    // Sets an input's state before Open (or between calls, with the event sent at the next Open).
    void SetInput(const Change& c)
    {
        PinState& p = pin(c.pin);
        p.value = c.value;
        p.streaming = c.streaming;
        p.stream = c.stream;
        p.status = c.streaming ? StatusStreaming : StatusChanged;
    }

    // OpOpen at the current clock (again, for a re-open), then the initial event of every input.
    void Open(float rate = 0.0f)
    {
        if (rate > 0.0f) {
            rate_ = rate;
            SetSampleRate(rate_);
        }
        for (size_t i = 0; i < pins_.size(); ++i)
            SetConnected(static_cast<int>(i), pins_[i].connected);
        HostCore::Open(clock());   // the initial events from InitialInput
        hold_since_ = clock();
        slept_since_hold_ = false;
        late_counted_ = false;
        for (int o : model_.outputs)
            pin(o).last_status = -1;
    }

    // One process call of `frames` samples; `changes` lie inside it (clock order, ties in queue order).
    void Call(int frames, const std::vector<Change>& changes, uint32_t finite_from = UINT32_MAX)
    {
        const int offset = BeginCall(frames);
        const uint32_t start = clock(), end = start + static_cast<uint32_t>(frames);
        call_end_ = end;

        for (const Change& c : changes)
            QueuePinEvent(c.clock, c.pin, c.status, c.value);
        tally_.seen.events += static_cast<long>(changes.size());
        if (!changes.empty())
            hold_since_ = std::max(hold_since_, changes.back().clock), slept_since_hold_ = false, late_counted_ = false;
        FillInputs(start, offset, frames, changes);

        const CallResult call = FinishCall();   // the sleep rule, then BeforeProcess and the process call
        if (call == CallResult::Slept) {
            // A sleeping module's outputs hold their last value.
            if (opt_.record) {
                for (int o : model_.outputs) {
                    PinState& p = pin(o);
                    const float last = p.recorded.empty() ? 0.0f : p.recorded.back();
                    p.recorded.insert(p.recorded.end(), static_cast<size_t>(frames), last);
                }
                held.insert(held.end(), static_cast<size_t>(frames), 1);
            }
            ++tally_.seen.skipped;
            return;
        }
        if (call == CallResult::Woke)
            ++tally_.seen.resumes;

        timings.push_back({t1_ - t0_, frames});
        const long allowed_frees = allowed_frees_;
        const long mallocs = g_probe.mallocs - m0_, frees = g_probe.frees - f0_;
        const long locks = g_probe.locks - l0_, sleeps = g_probe.sleeps - s0_, syscalls = g_probe.syscalls - c0_;
        if (g_counts_heap && (mallocs > 0 || frees > allowed_frees))
            tally_.Fail(CheckHeap, "%ld allocations and %ld frees (%ld events applied) in a call of %d at clock %u",
                        mallocs, frees, allowed_frees, frames, start);
        if (g_counts_locks && (locks > 0 || sleeps > 0 || syscalls > 0))
            tally_.Fail(CheckLocks, "%ld locks, %ld sleeps or waits and %ld memory mappings in a call of %d at clock %u",
                        locks, sleeps, syscalls, frames, start);

        if (opt_.guarded)
            CheckBuffersAfter(offset, frames, start, changes, finite_from);
        CheckStatusesAfter();
        if (opt_.record) {
            for (int o : model_.outputs) {
                PinState& p = pin(o);
                p.recorded.insert(p.recorded.end(), p.buffer + offset, p.buffer + offset + frames);
            }
            held.insert(held.end(), static_cast<size_t>(frames), 0);
        }
        CheckSleepDeadline();
    }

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
    void BeforeProcess() override
    {
        ++tally_.seen.calls;
        if (opt_.guarded) {
            for (int o : model_.outputs) {
                PinState& p = pin(o);
                std::fill(p.memory.begin(), p.memory.end(), FromBits(kSentinelBits));
            }
            for (int i : model_.audio_inputs) {
                PinState& p = pin(i);
                std::fill(p.memory.begin(), p.memory.begin() + kGuard, FromBits(kInputGuardBits));
                std::fill(p.memory.begin() + kGuard + block_, p.memory.end(), FromBits(kInputGuardBits));
                snapshot_.resize(pins_.size());
                snapshot_[static_cast<size_t>(i)] = p.memory;
            }
        }
        statuses_before_ = statuses_.size();
        allowed_frees_ = events_since_call();
        m0_ = g_probe.mallocs, f0_ = g_probe.frees, l0_ = g_probe.locks, s0_ = g_probe.sleeps, c0_ = g_probe.syscalls;
    }

    // Every entry into the module runs with the probe raised; what the module takes from the heap and
    // gives back is kept as a running balance. A process call is timed. (Entries do not nest: the
    // driver's own query in OnSleep goes to the record directly.)
    void EnterModule(Entry entry) override
    {
        enter_mallocs_ = g_probe.mallocs, enter_frees_ = g_probe.frees;
        probe_was_ = g_probe.active;
        g_probe.active = 1;
        if (entry == Entry::Process)
            t0_ = CallClockNs();
    }
    void LeaveModule(Entry entry) override
    {
        if (entry == Entry::Process)
            t1_ = CallClockNs();
        g_probe.active = probe_was_;
        heap_net_ += (g_probe.mallocs - enter_mallocs_) - (g_probe.frees - enter_frees_);
    }

    // The host answers with the probe lowered.
    intptr_t OnHostCall(int opcode, int index, int value, void* ptr, float opt) override
    {
        const int was = g_probe.active;
        g_probe.active = 0;
        const intptr_t result = HostAnswer(opcode, index, value, ptr, opt);
        g_probe.active = was;
        return result;
    }

    void OnStatus(int pin, int status, uint32_t clock) override { statuses_.push_back({pin, status, clock}); }

    Initial InitialInput(int i) override
    {
        const PinState& p = pins_[static_cast<size_t>(i)];
        return Initial{p.streaming ? StatusStreaming : StatusChanged, p.value};
    }

    void FillInputs(uint32_t start, int offset, int frames, const std::vector<Change>& changes)
    {
        size_t next = 0;
        // Enumerations change at their events; audio inputs sample by sample.
        for (int k = 0; k < frames; ++k) {
            const uint32_t t = start + static_cast<uint32_t>(k);
            while (next < changes.size() && changes[next].clock <= t)
                SetInput(changes[next++]);
            for (int i : model_.audio_inputs) {
                PinState& p = pin(i);
                p.buffer[offset + k] = p.streaming ? p.stream.At(t) : p.value;
            }
        }
        while (next < changes.size())
            SetInput(changes[next++]);
    }

    void CheckBuffersAfter(int offset, int frames, uint32_t start, const std::vector<Change>& changes,
                           uint32_t finite_from)
    {
        // The frame cuts the call at every event stamp inside it: each piece is written whole or (where
        // the rules allow) not at all.
        std::vector<int>& cuts = cuts_;
        cuts.clear();
        cuts.push_back(0);
        for (const Change& c : changes) {
            const int at = static_cast<int>(c.clock - start);
            if (at > cuts.back()) cuts.push_back(at);
        }
        cuts.push_back(frames);
        for (int o : model_.outputs) {
            PinState& p = pin(o);
            const float* m = p.memory.data();
            for (int k = 0; k < static_cast<int>(p.memory.size()); ++k) {
                const int pos = k - kGuard;
                if (pos >= offset && pos < offset + frames)
                    continue;
                if (Bits(m[k]) != kSentinelBits) {
                    tally_.Fail(CheckBuffers, "output \"%s\" changed at buffer position %d outside the call "
                                              "[%d, %d) (block %d)",
                                model_.pins[static_cast<size_t>(o)].name.c_str(), pos, offset, offset + frames, block_);
                    break;
                }
            }
            for (size_t s = 0; s + 1 < cuts.size(); ++s) {
                int written = 0;
                for (int k = cuts[s]; k < cuts[s + 1]; ++k)
                    written += Bits(p.buffer[offset + k]) != kSentinelBits;
                const int length = cuts[s + 1] - cuts[s];
                if (written == length || (written == 0 && model_.rules.outputs_may_skip))
                    continue;
                tally_.Fail(CheckBuffers, "output \"%s\": %d of %d samples written in the piece [%d, %d) of a call "
                                          "at offset %d (clock %u)",
                            model_.pins[static_cast<size_t>(o)].name.c_str(), written, length, offset + cuts[s],
                            offset + cuts[s + 1], offset, start);
                break;
            }
            if (opt_.finite_checks)
                for (int k = 0; k < frames; ++k) {
                    const float v = p.buffer[offset + k];
                    if (Bits(v) == kSentinelBits || start + static_cast<uint32_t>(k) < finite_from)
                        continue;
                    ++tally_.seen.finite_samples;
                    if (std::isfinite(v))
                        continue;
                    if (model_.rules.overflow_permitted) {   // an overflow, or the NaN it made in its call
                        ++tally_.permitted[finite_from == open_finite_ ? CheckFinite : CheckRecover];
                        break;
                    }
                    if (finite_from != open_finite_ && model_.rules.known_unsettled &&
                        block_ < model_.rules.recovery_window) {
                        ++tally_.permitted[CheckRecover];   // the same known fault: asleep before recomputing
                        break;
                    }
                    tally_.Fail(finite_from == open_finite_ ? CheckFinite : CheckRecover,
                                "output \"%s\" is %g at clock %u (rate %g, block %d%s)",
                                model_.pins[static_cast<size_t>(o)].name.c_str(), static_cast<double>(v),
                                start + static_cast<uint32_t>(k), static_cast<double>(rate_), block_,
                                finite_from == open_finite_ ? "" : ", after recovery");
                    break;
                }
        }
        for (int i : model_.audio_inputs) {
            PinState& p = pin(i);
            if (std::memcmp(p.memory.data(), snapshot_[static_cast<size_t>(i)].data(), p.memory.size() * sizeof(float)))
                tally_.Fail(CheckBuffers, "input \"%s\" was changed by the module",
                            model_.pins[static_cast<size_t>(i)].name.c_str());
        }
    }

    void CheckStatusesAfter()
    {
        for (size_t s = statuses_before_; s < statuses_.size(); ++s) {
            const Status& st = statuses_[s];
            const bool is_output = st.pin >= 0 && st.pin < static_cast<int>(pins_.size()) &&
                                   !model_.pins[static_cast<size_t>(st.pin)].input;
            if (!is_output) {
                tally_.Fail(CheckStatus, "status %d sent for pin %d, which is not an output", st.status, st.pin);
                continue;
            }
            if (st.clock < call_start() || st.clock >= call_end_)
                tally_.Fail(CheckStatus, "status for \"%s\" stamped %u in a call of [%u, %u)",
                            model_.pins[static_cast<size_t>(st.pin)].name.c_str(), st.clock, call_start(), call_end_);
            if (st.status == StatusStatic) {
                if (model_.rules.static_permitted)
                    ++tally_.permitted[CheckStatus];
                else
                    tally_.Fail(CheckStatus, "StatusStatic sent for \"%s\" at clock %u",
                                model_.pins[static_cast<size_t>(st.pin)].name.c_str(), st.clock);
            } else if (st.status != StatusChanged && st.status != StatusStreaming) {
                tally_.Fail(CheckStatus, "status %d sent for \"%s\"", st.status,
                            model_.pins[static_cast<size_t>(st.pin)].name.c_str());
            }
            pin(st.pin).last_status = st.status;
            hold_since_ = std::max(hold_since_, st.clock);
            slept_since_hold_ = false;
            late_counted_ = false;
        }
        if (opt_.log_statuses)
            sent.insert(sent.end(), statuses_.begin() + static_cast<long>(statuses_before_), statuses_.end());
        statuses_.clear();
        statuses_before_ = 0;
    }

    bool OutputsHold()
    {
        bool any = false;
        for (int o : model_.outputs) {
            const int s = pin(o).last_status;
            if (s == StatusStreaming) return false;
            any = any || s >= 0;
        }
        if (!any)
            return false;
        for (int i : model_.audio_inputs)
            if (pin(i).streaming) return false;
        return true;
    }

    void OnSleep() override
    {
        // Asking the module itself whether its queue is empty: the frame answers without side effects.
        const int idle = record()->dispatch_entry(record(), OpIsIdle, 0, 0, nullptr, 0.0f);
        if (!idle)
            tally_.Fail(CheckSleep, "HostSleep while an event is queued (call at clock %u)", call_start());
        for (int o : model_.outputs)
            if (pin(o).last_status == StatusStreaming && !model_.rules.sleep_while_streaming) {
                bool changed_now = false;
                for (size_t s = statuses_before_; s < statuses_.size(); ++s)
                    changed_now = changed_now || (statuses_[s].pin == o && statuses_[s].status != StatusStreaming);
                if (!changed_now)
                    tally_.Fail(CheckSleep, "HostSleep while output \"%s\" streams (call at clock %u)",
                                model_.pins[static_cast<size_t>(o)].name.c_str(), call_start());
                break;
            }
        slept_since_hold_ = true;
        ++tally_.seen.sleeps;   // the core puts the instance to sleep if the driver honours it
    }

    void CheckSleepDeadline()
    {
        if (!model_.rules.sleep_deadline || slept_since_hold_ || late_counted_ || !OutputsHold())
            return;
        const int deadline = block_ > model_.rules.min_countdown ? block_ : model_.rules.min_countdown;
        if (call_end_ - hold_since_ > static_cast<uint32_t>(deadline)) {
            late_counted_ = true;
            tally_.Fail(CheckSleep, "no HostSleep by clock %u: outputs hold and inputs are static since %u "
                                    "(block %d)", call_end_, hold_since_, block_);
        }
    }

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
    long allowed_frees_ = 0;                    // events queued for the call: each may be freed in it
    long m0_ = 0, f0_ = 0, l0_ = 0, s0_ = 0, c0_ = 0;   // the probe's counts before the process call
    long enter_mallocs_ = 0, enter_frees_ = 0;  // ... before the current entry into the module
    int probe_was_ = 0;
    double t0_ = 0.0, t1_ = 0.0;                // the process call's start and end
    uint32_t hold_since_ = 0;
    bool slept_since_hold_ = false, late_counted_ = false;

public:
    uint32_t open_finite_ = 0;   // the clock from which a finite session's outputs must be finite
};

}  // namespace modhost::validate
