// The validator's host: one instance with guarded buffers, driven through the binary interface.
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

class Driver;
extern Driver* g_current;   // every callback comes while the host is inside a call of this instance

intptr_t SE_CDECL DriverCallback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt);

struct DriverOptions {
    bool guarded = true;        // fill outputs with NaN, fence the buffers, and check after every call
    bool honour_sleep = true;   // stop calling after HostSleep until an event falls inside a call
    bool record = false;        // keep every output sample
    bool finite_checks = false;
    bool log_statuses = false;  // keep every status the module sends (Driver::sent)
};

class Driver {
public:
    struct PinState {
        std::vector<float> memory;   // guard, block, guard
        float* buffer = nullptr;
        void* variable = nullptr;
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
        : lib_(std::move(lib)), model_(model), tally_(tally), rate_(rate), block_(block), opt_(options)
    {
        pins_.resize(model_.pins.size());
        for (size_t i = 0; i < pins_.size(); ++i) {
            PinState& p = pins_[i];
            p.memory.assign(static_cast<size_t>(block_ + 2 * kGuard), 0.0f);
            p.buffer = p.memory.data() + kGuard;
            p.value = model_.pins[i].def;
        }
        statuses_.reserve(4096);
        InModule([&] { record_ = lib_->entry()(&DriverCallback); });
        if (!record_)
            throw Error(lib_->path() + ": main returned no module record");
        for (size_t i = 0; i < pins_.size(); ++i) {
            PinProperties pp;
            std::memset(&pp, 0, sizeof(pp));
            Dispatch(OpDescribePin, static_cast<int>(i), 0, &pp);
            pins_[i].variable = pp.variable;
        }
        Dispatch(OpSetSampleRate, 0, 0, nullptr, rate_);
        Dispatch(OpSetBlockSize, 0, block_);
    }

    ~Driver() { Close(); }

    void Close()
    {
        if (!record_)
            return;
        Dispatch(OpClose);
        record_ = nullptr;
    }

    PinState& pin(int i) { return pins_[static_cast<size_t>(i)]; }
    int block() const { return block_; }
    uint32_t clock() const { return clock_; }
    bool asleep() const { return asleep_; }
    ModuleRecord* record() const { return record_; }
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
            Dispatch(OpSetSampleRate, 0, 0, nullptr, rate_);
        }
        block_start_ = clock_;
        block_fill_ = block_;   // the first call starts a block
        Bind();
        Dispatch(OpOpen);
        asleep_ = false;
        for (int i : model_.inputs) {
            PinState& p = pin(i);
            Queue(clock_, i, p.streaming ? StatusStreaming : StatusChanged, p.value);
        }
        hold_since_ = clock_;
        slept_since_hold_ = false;
        late_counted_ = false;
        for (int o : model_.outputs)
            pin(o).last_status = -1;
    }

    // One process call of `frames` samples; `changes` lie inside it (clock order, ties in queue order).
    void Call(int frames, const std::vector<Change>& changes, uint32_t finite_from = UINT32_MAX)
    {
        if (block_fill_ + frames > block_) {
            block_start_ = clock_;
            block_fill_ = 0;
        }
        const int offset = block_fill_;
        const uint32_t start = clock_, end = clock_ + static_cast<uint32_t>(frames);
        call_start_ = start;
        call_end_ = end;

        for (const Change& c : changes)
            Queue(c.clock, c.pin, c.status, c.value);
        tally_.seen.events += static_cast<long>(changes.size());
        if (!changes.empty())
            hold_since_ = std::max(hold_since_, changes.back().clock), slept_since_hold_ = false, late_counted_ = false;
        FillInputs(start, offset, frames, changes);

        const bool wake = pending_events_ > 0;
        if (asleep_ && !wake) {
            // A sleeping module's outputs hold their last value.
            if (opt_.record) {
                for (int o : model_.outputs) {
                    PinState& p = pin(o);
                    const float last = p.recorded.empty() ? 0.0f : p.recorded.back();
                    p.recorded.insert(p.recorded.end(), static_cast<size_t>(frames), last);
                }
                held.insert(held.end(), static_cast<size_t>(frames), 1);
            }
            clock_ = end;
            block_fill_ += frames;
            ++tally_.seen.skipped;
            return;
        }
        if (asleep_) {
            asleep_ = false;
            ++tally_.seen.resumes;
            Dispatch(OpResume);
        }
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
        Bind();
        statuses_before_ = statuses_.size();

        const long allowed_frees = pending_events_;
        const long m0 = g_probe.mallocs, f0 = g_probe.frees, l0 = g_probe.locks, s0 = g_probe.sleeps;
        double t0 = 0.0, t1 = 0.0;
        InModule([&] {
            t0 = CallClockNs();
            record_->process_entry(record_, offset, frames);
            t1 = CallClockNs();
        });
        pending_events_ = 0;
        timings.push_back({t1 - t0, frames});
        const long mallocs = g_probe.mallocs - m0, frees = g_probe.frees - f0;
        const long locks = g_probe.locks - l0, sleeps = g_probe.sleeps - s0;
        if (g_counts_heap && (mallocs > 0 || frees > allowed_frees))
            tally_.Fail(CheckHeap, "%ld allocations and %ld frees (%ld events applied) in a call of %d at clock %u",
                        mallocs, frees, allowed_frees, frames, start);
        if (g_counts_locks && (locks > 0 || sleeps > 0))
            tally_.Fail(CheckLocks, "%ld locks and %ld sleeps in a call of %d at clock %u", locks, sleeps, frames,
                        start);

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
        clock_ = end;
        block_fill_ += frames;
    }

    intptr_t OnHostCall(int opcode, int index, int value, void* ptr)
    {
        const bool valid = index >= 0 && index < static_cast<int>(pins_.size());
        switch (opcode) {
        case HostSetPinStatus: {
            const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr));
            statuses_.push_back({index, value, at});
            return 0;
        }
        case HostIsPinConnected: return valid && pins_[static_cast<size_t>(index)].connected ? 1 : 0;
        case HostGetSampleClock: return static_cast<intptr_t>(clock_);
        case HostGetPinBuffer:
            return valid ? reinterpret_cast<intptr_t>(pins_[static_cast<size_t>(index)].buffer) : 0;
        case HostGetBlockStartClock: return static_cast<intptr_t>(block_start_);
        case HostGetPinCount: return static_cast<intptr_t>(pins_.size());
        case HostSleep: OnSleep(); return 0;
        default: return 0;
        }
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

    void Enter() { g_current = this; }

    int Dispatch(int opcode, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        int result = 0;
        InModule([&] { result = record_->dispatch_entry(record_, opcode, index, value, ptr, opt); });
        return result;
    }

    // Runs a call into the module with the probe raised; what the module takes from the heap and gives
    // back is kept as a running balance.
    template <class F>
    void InModule(F f)
    {
        const long m0 = g_probe.mallocs, f0 = g_probe.frees;
        const int was = g_probe.active;
        Enter();
        g_probe.active = 1;
        f();
        g_probe.active = was;
        heap_net_ += (g_probe.mallocs - m0) - (g_probe.frees - f0);
    }

    void Bind()
    {
        for (size_t i = 0; i < pins_.size(); ++i)
            if (model_.pins[i].audio && pins_[i].variable)
                *static_cast<float**>(pins_[i].variable) = pins_[i].buffer;
    }

    void Queue(uint32_t clock, int pin, int status, float value)
    {
        HostEventRecord e;
        std::memset(&e, 0, sizeof(e));
        e.time_stamp = clock;
        e.kind = EventPinStatus;
        e.value1 = status;
        if (model_.pins[static_cast<size_t>(pin)].audio)
            std::memcpy(&e.value2, &value, sizeof(value));
        else
            e.value2 = static_cast<int32_t>(value);
        e.ptr = pin;
        Dispatch(OpAddEvent, 0, 0, &e);
        ++pending_events_;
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
            if (st.clock < call_start_ || st.clock >= call_end_)
                tally_.Fail(CheckStatus, "status for \"%s\" stamped %u in a call of [%u, %u)",
                            model_.pins[static_cast<size_t>(st.pin)].name.c_str(), st.clock, call_start_, call_end_);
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

    void OnSleep()
    {
        // Asking the module itself whether its queue is empty: the frame answers without side effects.
        const int idle = record_->dispatch_entry(record_, OpIsIdle, 0, 0, nullptr, 0.0f);
        if (!idle)
            tally_.Fail(CheckSleep, "HostSleep while an event is queued (call at clock %u)", call_start_);
        for (int o : model_.outputs)
            if (pin(o).last_status == StatusStreaming && !model_.rules.sleep_while_streaming) {
                bool changed_now = false;
                for (size_t s = statuses_before_; s < statuses_.size(); ++s)
                    changed_now = changed_now || (statuses_[s].pin == o && statuses_[s].status != StatusStreaming);
                if (!changed_now)
                    tally_.Fail(CheckSleep, "HostSleep while output \"%s\" streams (call at clock %u)",
                                model_.pins[static_cast<size_t>(o)].name.c_str(), call_start_);
                break;
            }
        slept_since_hold_ = true;
        ++tally_.seen.sleeps;
        if (opt_.honour_sleep)
            asleep_ = true;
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

    std::shared_ptr<Library> lib_;
    const ModuleModel& model_;
    Tally& tally_;
    float rate_;
    int block_;
    DriverOptions opt_;
    ModuleRecord* record_ = nullptr;
    std::vector<PinState> pins_;
    std::vector<std::vector<float>> snapshot_;
    std::vector<Status> statuses_;
    std::vector<int> cuts_;
    size_t statuses_before_ = 0;
    uint32_t clock_ = 0, block_start_ = 0, call_start_ = 0, call_end_ = 0;
    int block_fill_ = 0;
    long pending_events_ = 0;
    long heap_net_ = 0;
    bool asleep_ = false;
    uint32_t hold_since_ = 0;
    bool slept_since_hold_ = false, late_counted_ = false;

public:
    uint32_t open_finite_ = 0;   // the clock from which a finite session's outputs must be finite
};

}  // namespace modhost::validate
