// The validator's host: the guarded calls and the checks of what the module sent.
#include "host/validate/driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <chrono>

#if !defined(_WIN32)
#include <time.h>
#endif

namespace modhost::validate {

// On Linux this is the CPU time of the calling thread, so time spent preempted is not charged to
// the module; elsewhere it is elapsed time. Only differences between two readings mean anything.
double CallClockNs()
{
#if defined(__linux__)
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
#else
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

Driver::Driver(std::shared_ptr<Library> lib, const ModuleModel& model, Tally& tally, float rate, int block,
               DriverOptions options)
    : HostCore(std::move(lib)), model_(model), tally_(tally), rate_(rate), block_(block), opt_(options)
{
    pins_.resize(model_.pins.size());
    for (size_t i = 0; i < pins_.size(); ++i) {
        PinState& p = pins_[i];
        // Each buffer has kGuard extra samples on both sides, and p.buffer points past the leading
        // ones. The module is handed this pointer below, so p.memory must not be reallocated while
        // the driver lives.
        p.memory.assign(static_cast<size_t>(block_ + 2 * kGuard), 0.0f);
        p.buffer = p.memory.data() + kGuard;
        p.value = model_.pins[i].def;
    }
    statuses_.reserve(4096);
    Create();
    SetSampleRate(rate_);
    SetBlockSize(block_);
    SetHonourSleep(opt_.honour_sleep);
    SetAskIdleEveryCall(true);   // a module whose answer changes with no event is woken as it answers
    for (size_t i = 0; i < pins_.size(); ++i)
        SetBuffer(static_cast<int>(i), pins_[i].buffer);
}

// Changes only the driver's own view of the pin and sends no event. Before Open it sets what
// InitialInput reports; during a call FillInputs uses it to follow the queued events.
void Driver::SetInput(const Change& c)
{
    PinState& p = pin(c.pin);
    p.value = c.value;
    p.streaming = c.streaming;
    p.stream = c.stream;
    p.status = c.streaming ? StatusStreaming : StatusChanged;
}

void Driver::Open(float rate)
{
    // A rate of zero or less keeps the present one.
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
    // -1 marks an output that has sent no status since opening; OutputsHold does not count it as a
    // report.
    for (int o : model_.outputs)
        pin(o).last_status = -1;
}

// Runs one call: queues the events, fills the inputs, lets FinishCall sleep or process, then
// checks what came back. The changes must be sorted by clock, with stamps inside the call.
void Driver::Call(int frames, const std::vector<Change>& changes, uint32_t finite_from)
{
    const int offset = BeginCall(frames);
    const uint32_t start = clock(), end = start + static_cast<uint32_t>(frames);
    call_end_ = end;

    for (const Change& c : changes)
        QueuePinEvent(c.clock, c.pin, c.status, c.value);
    tally_.seen.events += static_cast<long>(changes.size());
    // An event starts a new hold, so the sleep deadline counts from the latest stamp and may be
    // reported again.
    if (!changes.empty())
        hold_since_ = std::max(hold_since_, changes.back().clock), slept_since_hold_ = false, late_counted_ = false;
    FillInputs(start, offset, frames, changes);

    const CallResult call = FinishCall();   // the sleep rule, then BeforeProcess and the process call
    // No process call took place, so the times and counters still belong to an earlier call and
    // none of the checks below apply.
    if (call == CallResult::Slept) {
        // A sleeping module's outputs hold their last value.
        if (opt_.record) {
            for (int o : model_.outputs) {
                PinState& p = pin(o);
                const float last = p.recorded.empty() ? 0.0f : p.recorded.back();
                p.recorded.insert(p.recorded.end(), static_cast<size_t>(frames), last);
            }
            // 1 marks samples the host held for a sleeping instance, 0 those the module was called
            // for. CompareAsleep compares only the marked ones.
            held.insert(held.end(), static_cast<size_t>(frames), 1);
        }
        ++tally_.seen.skipped;
        return;
    }
    if (call == CallResult::Woke)
        ++tally_.seen.resumes;

    timings.push_back({t1_ - t0_, frames});
    // The counts are differences from the readings BeforeProcess took.
    const long mallocs = g_probe.mallocs - m0_, frees = g_probe.frees - f0_;
    const long locks = g_probe.locks - l0_, sleeps = g_probe.sleeps - s0_, syscalls = g_probe.syscalls - c0_;
    if (g_counts_heap && (mallocs > 0 || frees > 0))   // the frame's event records come from its pool
        tally_.Fail(CheckHeap, "%ld allocations and %ld frees in a call of %d at clock %u", mallocs, frees, frames,
                    start);
    if (g_counts_locks && (locks > 0 || sleeps > 0 || syscalls > 0))
        tally_.Fail(CheckLocks, "%ld locks, %ld sleeps or waits and %ld memory mappings in a call of %d at clock %u",
                    locks, sleeps, syscalls, frames, start);

    if (opt_.guarded)
        CheckBuffersAfter(offset, frames, start, changes, finite_from);
    // Must come before CheckSleepDeadline, which relies on the last_status and hold_since_ updated
    // here.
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

void Driver::BeforeProcess()
{
    ++tally_.seen.calls;
    if (opt_.guarded) {
        // The whole output memory gets the sentinel, guards included, so CheckBuffersAfter can
        // tell samples written from samples left alone, inside the call's range and outside it.
        for (int o : model_.outputs) {
            PinState& p = pin(o);
            std::fill(p.memory.begin(), p.memory.end(), FromBits(kSentinelBits));
        }
        for (int i : model_.audio_inputs) {
            PinState& p = pin(i);
            // Only the guards are filled, because FillInputs has already put this call's values in
            // the block. The copy taken afterwards is what the input is compared with after the
            // call.
            std::fill(p.memory.begin(), p.memory.begin() + kGuard, FromBits(kInputGuardBits));
            std::fill(p.memory.begin() + kGuard + block_, p.memory.end(), FromBits(kInputGuardBits));
            snapshot_.resize(pins_.size());
            snapshot_[static_cast<size_t>(i)] = p.memory;
        }
    }
    statuses_before_ = statuses_.size();
    // Read last, so the fills and copies above cannot count against the module.
    m0_ = g_probe.mallocs, f0_ = g_probe.frees, l0_ = g_probe.locks, s0_ = g_probe.sleeps, c0_ = g_probe.syscalls;
}

// Switches the probe on for the time spent in the module and saves its earlier state by depth,
// since a host callback may enter the module again. LeaveModule must see the same depth to find
// its record.
void Driver::EnterModule(Entry entry)
{
    const int depth = entry_depth();
    if (depth >= kDepths)
        return;   // runs with the probe as the entry around it left it
    entered_[depth] = Entered{g_probe.mallocs, g_probe.frees, g_probe.active};
    g_probe.active = 1;
    // Taken last, and t1_ taken first in LeaveModule, so the bookkeeping stays out of the measured
    // time.
    if (entry == Entry::Process)
        t0_ = CallClockNs();
}

void Driver::LeaveModule(Entry entry)
{
    if (entry == Entry::Process)
        t1_ = CallClockNs();
    const int depth = entry_depth();
    if (depth >= kDepths)
        return;
    const Entered& e = entered_[depth];
    g_probe.active = e.probe_was;
    // Only the outermost entry adds to the net count, because its difference already contains that
    // of nested entries. With 5 allocations and 2 frees in all, 3 of the allocations nested, the
    // net is 3, not 6.
    if (depth == 0)
        heap_net_ += (g_probe.mallocs - e.mallocs) - (g_probe.frees - e.frees);
}

intptr_t Driver::OnHostCall(int opcode, int index, int value, void* ptr, float opt)
{
    // The host's own work for a callback must not be charged to the module, so the probe is off
    // while it answers and then returns to its former state.
    const int was = g_probe.active;
    g_probe.active = 0;
    const intptr_t result = HostAnswer(opcode, index, value, ptr, opt);
    g_probe.active = was;
    return result;
}

Driver::Initial Driver::InitialInput(int i)
{
    const PinState& p = pins_[static_cast<size_t>(i)];
    return Initial{p.streaming ? StatusStreaming : StatusChanged, p.value};
}

void Driver::FillInputs(uint32_t start, int offset, int frames, const std::vector<Change>& changes)
{
    size_t next = 0;
    // Enumerations change at their events; audio inputs sample by sample.
    for (int k = 0; k < frames; ++k) {
        const uint32_t t = start + static_cast<uint32_t>(k);
        // An event takes effect on the sample it is stamped with: in a call starting at 100, a
        // stamp of 103 changes offset 3 onwards. Of several events for one pin at the same stamp,
        // the last wins.
        while (next < changes.size() && changes[next].clock <= t)
            SetInput(changes[next++]);
        for (int i : model_.audio_inputs) {
            PinState& p = pin(i);
            p.buffer[offset + k] = p.streaming ? p.stream.At(t) : p.value;
        }
    }
    // Events left over still reach the pin state, so the next call starts from them.
    while (next < changes.size())
        SetInput(changes[next++]);
}

void Driver::CheckBuffersAfter(int offset, int frames, uint32_t start, const std::vector<Change>& changes,
                               uint32_t finite_from)
{
    // The frame cuts the call at every event stamp inside it: each piece is written whole or (where
    // the rules allow) not at all.
    std::vector<int>& cuts = cuts_;
    // Events at offset 0 and repeated stamps add no cut. A call of 64 with events at 0, 10, 10 and
    // 30 gives 0, 10, 30, 64, which is three pieces.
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
            // Compared as bits, so the test does not depend on how the sentinel behaves as a
            // float. A negative position in the message lies in the leading guard.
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
            // A piece written in part fails whatever the rules say; outputs_may_skip excuses only
            // one left wholly untouched.
            if (written == length || (written == 0 && model_.rules.outputs_may_skip))
                continue;
            tally_.Fail(CheckBuffers, "output \"%s\": %d of %d samples written in the piece [%d, %d) of a call "
                                      "at offset %d (clock %u)",
                        model_.pins[static_cast<size_t>(o)].name.c_str(), written, length, offset + cuts[s],
                        offset + cuts[s + 1], offset, start);
            break;
        }
        // finite_from tells the two uses apart: equal to open_finite_, a bad value counts under
        // CheckFinite; otherwise under CheckRecover, and samples before that clock are not judged.
        // Unwritten samples are passed over, and each output is reported at most once per call.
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
        // Covers the guards as well as the block. Bytes are compared because a NaN input would
        // differ from itself as a float.
        if (std::memcmp(p.memory.data(), snapshot_[static_cast<size_t>(i)].data(), p.memory.size() * sizeof(float)))
            tally_.Fail(CheckBuffers, "input \"%s\" was changed by the module",
                        model_.pins[static_cast<size_t>(i)].name.c_str());
    }
}

void Driver::CheckStatusesAfter()
{
    // Looks only at statuses added since BeforeProcess noted the size of the list.
    for (size_t s = statuses_before_; s < statuses_.size(); ++s) {
        const Status& st = statuses_[s];
        const bool is_output = st.pin >= 0 && st.pin < static_cast<int>(pins_.size()) &&
                               !model_.pins[static_cast<size_t>(st.pin)].input;
        if (!is_output) {
            tally_.Fail(CheckStatus, "status %d sent for pin %d, which is not an output", st.status, st.pin);
            continue;
        }
        // The range is half open: a call of 64 from clock 100 accepts stamps 100 to 163. A status
        // with a wrong stamp still updates the pin below.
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
        // The maximum keeps a status with an earlier stamp from moving the start of the hold
        // backwards.
        hold_since_ = std::max(hold_since_, st.clock);
        slept_since_hold_ = false;
        late_counted_ = false;
    }
    // Copied before the list is cleared; clearing keeps its capacity for the next call.
    if (opt_.log_statuses)
        sent.insert(sent.end(), statuses_.begin() + static_cast<long>(statuses_before_), statuses_.end());
    statuses_.clear();
    statuses_before_ = 0;
}

// True when at least one output has sent a status, no output's last status is streaming and no
// audio input streams. An output that has stayed silent does not prevent it.
bool Driver::OutputsHold()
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

void Driver::OnSleep()
{
    // Asking the module itself whether its queue is empty: the frame answers without side effects.
    const int idle = Dispatch(OpIsIdle);
    if (!idle)
        tally_.Fail(CheckSleep, "HostSleep while an event is queued (call at clock %u)", call_start());
    for (int o : model_.outputs)
        if (pin(o).last_status == StatusStreaming && !model_.rules.sleep_while_streaming) {
            // last_status is brought up to date only after the call, so an output that stopped
            // streaming in this very call still looks like it streams. The statuses just sent
            // settle it.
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

void Driver::CheckSleepDeadline()
{
    if (!model_.rules.sleep_deadline || slept_since_hold_ || late_counted_ || !OutputsHold())
        return;
    // The module gets the longer of one block and min_countdown. If min_countdown is 64, a block
    // of 16 allows 64 samples and a block of 1024 allows 1024.
    const int deadline = block_ > model_.rules.min_countdown ? block_ : model_.rules.min_countdown;
    // Exactly reaching the deadline is still in time: held since 100 with a deadline of 64, a call
    // ending at 164 passes and one ending at 165 fails.
    if (call_end_ - hold_since_ > static_cast<uint32_t>(deadline)) {
        // Limits the report to one per hold; a new event, a new status or reopening clears the
        // flag.
        late_counted_ = true;
        tally_.Fail(CheckSleep, "no HostSleep by clock %u: outputs hold and inputs are static since %u "
                                "(block %d)", call_end_, hold_since_, block_);
    }
}

}  // namespace modhost::validate
