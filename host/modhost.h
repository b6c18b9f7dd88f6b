// modhost's library: drives instances the way a host does, alone or wired into a patch, on top of the
// host core (host/core/host_core.h: the record, the callback, buffers, blocks, pin events and the
// sleep rule) and its loader (host/core/library.h). What this file adds: inputs as values, signals and
// scheduled changes, wires, and the record of outputs, status messages, sleep requests and callbacks.
// Like all of host/, it includes the binary contract (se_sdk/host_interface.h) and nothing else of
// the frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/library.h"

namespace modhost {

struct StatusMessage {
    int pin;
    int status;
    uint32_t clock;
    bool operator==(const StatusMessage& o) const { return pin == o.pin && status == o.status && clock == o.clock; }
};

struct SleepRequest {
    uint32_t call_start;    // host clock of the first sample of the process call that asked
    int call_frames;        // length of that call
};

// Every host callback an instance made, in order (for tests of exact call sequences).
struct HostCall {
    int opcode;
    int index;
    int value;
    intptr_t ptr;
};

// The counter a ProcessMeter reads: the processor's time-stamp counter where there is one (a few
// nanoseconds to read, no system call), else the steady clock.
inline uint64_t Ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}
double TicksPerSecond();   // measured against the steady clock once (about 20 ms), then remembered

// Time inside one instance's process calls, in Ticks (what modhost bench and the benchmarks read).
struct ProcessMeter {
    uint64_t ticks = 0;
    long calls = 0;
};

// A streaming source for an input: the sample at a given clock.
using Signal = std::function<float(uint32_t clock)>;

// One instance, driven as a host drives it: a client of the host core that adds inputs as values,
// signals and scheduled changes, wires between instances, and the record of every output sample,
// status message, sleep request and host callback. The instance's life: construct (main), set rate /
// block size / pin count / connections / initial values, Open (OpOpen, then the initial event for
// every input), then Run or Process calls, then Close (or destruction).
class Instance : private HostCore {
public:
    explicit Instance(std::shared_ptr<Library> library);
    ~Instance() override;

    using HostCore::info;
    using HostCore::library;
    using HostCore::record;
    int Pin(const std::string& name) const;   // throws Error("no pin named ...")

    // --- before Open -------------------------------------------------------------------------
    void SetSampleRate(float rate);               // sends OpSetSampleRate (also allowed later)
    void SetBlockSize(int block_size);            // sends OpSetBlockSize; sizes the host's buffers
    void SetReportedPinCount(int count);          // what HostGetPinCount answers (default: described)
    void SetConnected(int pin, bool connected);   // what HostIsPinConnected answers (default: outputs
                                                  // connected, inputs connected when they stream)
    void SetInitial(int pin, double value);       // initial value instead of the default text
                                                  // (audio: sample value, 1.0 = 10 V; enum: entry value)
    void SetInitialStream(int pin, Signal signal);   // the input streams from the start
    void SetStartClock(uint32_t clock);           // HostGetSampleClock at Open (default 0)
    void SetSendInitialEvents(bool send);         // default true; false for frame tests

    // The input takes its samples from `source`'s output `source_pin`, as through a wire: every call
    // copies the samples the source produced for the same clocks (so the source must have run them
    // first; in lockstep, below, the input reads the source's buffer itself), and every status the
    // source sends for that output reaches this input as a pin event at its clock. The wired input
    // counts as connected; it takes no value, stream or scheduled change of its own. Both pins are
    // audio pins.
    void ConnectInput(int pin, const Instance* source, int source_pin);
    bool IsWired(int pin) const;
    // Whether the samples of an output are kept (default: yes). A patch keeps only the outputs it
    // writes: an output that is not kept reaches its wires from the host's buffer of the last call,
    // so an instance it feeds must run each call right after it (as a patch runs them).
    void SetRecorded(int pin, bool record);

    void Open();                                  // OpOpen, binds buffers, queues initial events

    // --- scheduling inputs (clocks are absolute; queued to the module in the call that spans them) --
    void ScheduleValue(int pin, uint32_t clock, double value, int status = StatusChanged);
    void ScheduleStream(int pin, uint32_t clock, Signal signal);   // status StatusStreaming from clock
    void QueueEventNow(const HostEventRecord& event);   // OpAddEvent at once (frame tests)

    // --- processing ----------------------------------------------------------------------------
    // One process call of `frames` samples from the current clock, as the host core makes it (blocks,
    // offsets, the sleep rule). A sleeping instance that is not called holds its outputs. Inline: a
    // patch makes one per instance per call, and most have nothing to do but the call itself.
    void Process(int frames)
    {
        if (!open_ || frames < 1 || frames > block_size())
            RefuseCall(frames);
        CatchUp();
        const int offset = BeginCall(frames);
        const uint32_t start = HostCore::clock();
        if (!inputs_quiet_ || wire_news_ || next_due_ < start + static_cast<uint32_t>(frames))
            FillInputs(start, offset, frames);   // else nothing is due for any input
        ++calls_;
        events_ += events_since_call();   // 0 when it sleeps through: an event wakes it
        slept_ = FinishCall() == CallResult::Slept;
        if (!slept_) {
            outputs_held_ = false;   // the module wrote this call
            last_end_ = offset + frames - 1;
        } else if (!outputs_held_) {
            HoldOutputs();
        }
        if (!recorded_outputs_.empty())
            RecordOutputs(offset, frames);
    }
    // Runs `frames` samples in calls of at most `call_size` samples (default: the block size).
    void Run(int frames, int call_size = 0);

    // --- a live host (the browser engine): nothing grows while it plays -------------------------
    // Reserves room for `frames` samples of every output and `entries` scheduled changes and log
    // entries, so that the calls between two ForgetHistory calls allocate nothing.
    void Reserve(int frames, int entries);
    // Drops what the host saw before the current clock: the recorded samples but the last of each
    // output (Output then starts at recorded_start()), the changes already delivered, the logs (unless
    // `keep_logs`: a render that streams to files still writes its log at the end), and the statuses
    // the wires have forwarded. Call it when every instance of a patch has run to the same clock.
    void ForgetHistory(bool keep_logs = false);
    uint32_t recorded_start() const { return recorded_start_; }

    int Dispatch(int opcode, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        Stir();
        return HostCore::Dispatch(opcode, index, value, ptr, opt);
    }
    void SetHonourSleep(bool honour);             // false: call on after a sleep request (benchmarks)
    void SetMeter(ProcessMeter* meter) { meter_ = meter; }   // null: no timing (the default)
    // The host core under the instance, for a client that calls the module through it alone (the
    // benchmarks' floor of the engine): such calls bypass the instance's inputs, wires and records.
    HostCore& core() { return *this; }
    void Close();   // OpClose; the instance is unusable afterwards
    bool IsOpen() const { return open_; }

    // --- lockstep: the instances of a patch, called together ---------------------------------------
    // A patch calls all its instances with the same block size and the same calls, sources before
    // the instances they feed, and keeps the position and the count of those calls in a Lockstep.
    // In lockstep a wired input reads its source's output buffer itself (no module writes into its
    // inputs), and an instance that slept through its last call with nothing due for it may rest:
    // Rest() says whether it does; the patch then leaves it out of its calls until something is due
    // for it, when the instance sets `*visit_word |= visit_bit`: a status on a wire into it, a change
    // scheduled, an event queued, a dispatcher call, a change of its settings. A change scheduled
    // before it rested becomes due at next_due(), which the patch watches. The instance then catches
    // up (HostCore::SleptThrough and its count of calls) before anything else: the clocks, blocks and
    // counts the module and the client see are those of the calls it slept through.
    using VisitWord = uintptr_t;   // a machine word of bits, one per instance
    static constexpr size_t kVisitBits = sizeof(VisitWord) * 8;
    struct Lockstep {
        HostCore::Position at;   // between calls: where every instance stands; during one: before it
        long calls = 0;          // calls the patch has finished
    };
    void SetLockstep(const Lockstep* lockstep, VisitWord* visit_word, VisitWord visit_bit);   // after Open
    void LeaveLockstep();
    bool Rest(const HostCore::Position& after)   // after the patch's call, `after` its position then
    {
        return slept_ && RestQuiet(after);
    }
    bool resting() const { return resting_; }
    using HostCore::position;
    uint32_t next_due() const { return next_due_; }   // the clock of its first change not delivered

    // --- what the host saw ---------------------------------------------------------------------
    uint32_t clock() const { return resting_ ? lockstep_->at.clock : HostCore::clock(); }
    using HostCore::asleep;
    using HostCore::process_calls;   // process_entry calls actually made
    long calls() const   // Process calls, the ones it slept through too
    {
        return resting_ ? calls_ + (lockstep_->calls - rest_mark_) : calls_;
    }
    long events() const { return events_; }   // events queued to the module (initial ones too)
    // Every sample of the pin since Open, or since the last ForgetHistory (from recorded_start()).
    const std::vector<float>& Output(int pin) const;
    void SetLogHostCalls(bool log) { log_host_calls_ = log; }    // default true; a long render says false
    const std::vector<StatusMessage>& statuses() const { return statuses_; }
    const std::vector<SleepRequest>& sleeps() const { return sleeps_; }
    const std::vector<HostCall>& host_calls() const { return host_calls_; }
    void ClearLogs();
    float* Buffer(int pin);   // the host's buffer for a pin (block_size floats)

private:
    struct Change {
        uint32_t clock;
        double value;
        int status;
        Signal signal;   // set for a stream
    };
    struct PinState {
        bool connected = false;
        bool connection_set = false;
        bool has_initial = false;
        double initial = 0.0;
        Signal initial_signal;
        std::vector<Change> pending;   // ordered by clock
        size_t next_pending = 0;
        double value = 0.0;            // current constant value
        Signal signal;                 // current stream, if any
        std::vector<float> recorded;
        const Instance* wire_source = nullptr;   // set for a wired input
        int wire_pin = -1;
        size_t wire_next_status = 0;             // the next of the source's status messages to forward
                                                 // (counted from the first it ever sent)
        int forwarded_status = -1;               // the last status forwarded to the wired input, and
        uint32_t forwarded_clock = 0;            // its clock: the same again is not forwarded twice
        bool record = true;                      // an output: keep its samples in `recorded`
        float held = 0.0f;                       // an output: its last sample, held while asleep
        const float* host_buffer = nullptr;      // the host core's buffer for the pin (from Open on)
        bool audio = false;                      // an audio pin (from Open on)
        bool buffer_held = false;                // an input: the whole buffer holds its value
        bool shared = false;                     // a wired input reading its source's buffer (lockstep)
    };

    intptr_t OnHostCall(int opcode, int index, int value, void* ptr, float opt) override;
    void EnterModule(Entry entry) override
    {
        if (meter_ && entry == Entry::Process)
            entered_ = Ticks();
    }
    void LeaveModule(Entry entry) override
    {
        if (meter_ && entry == Entry::Process) {
            meter_->ticks += Ticks() - entered_;
            ++meter_->calls;
        }
    }
    void OnStatus(int pin, int status, uint32_t clock) override;
    void OnSleep() override;
    Initial InitialInput(int pin) override;

    void Schedule(int pin, Change change);
    void FillInputs(uint32_t start, int offset, int frames);
    void ForwardStatuses(PinState& p, int pin, uint32_t start, uint32_t end, const float* samples);
    const float* SourceSamples(const PinState& p, uint32_t start, int offset, int frames) const;
    void Stir();      // something may be due: out of rest, and visited in the patch's next call
    void CatchUp()    // out of rest: the calls it slept through counted
    {
        if (resting_)
            Wake();
    }
    void Wake();
    bool RestQuiet(const HostCore::Position& after);
    void ListRecordedOutputs();
    void RecordOutputs(int offset, int frames);
    void HoldOutputs();
    [[noreturn]] void RefuseCall(int frames) const;

    std::vector<PinState> pins_;
    uint32_t start_clock_ = 0;
    bool send_initial_ = true;
    bool open_ = false;
    std::vector<StatusMessage> statuses_;
    std::vector<StatusMessage> status_history_;   // like statuses_, but kept by ClearLogs (for wires)
    size_t history_dropped_ = 0;                  // status_history_ entries ForgetHistory dropped
    uint32_t recorded_start_ = 0;                 // clock of the first recorded sample
    std::vector<SleepRequest> sleeps_;
    std::vector<HostCall> host_calls_;
    bool log_host_calls_ = true;
    std::vector<int> inputs_;    // the described inputs, and the audio outputs (from Open on)
    std::vector<int> outputs_;
    std::vector<int> recorded_outputs_;   // the outputs whose samples are kept
    std::vector<Instance*> listeners_;    // the instances with a wire from an output of this one
    // What a call's inputs need: nothing while every input holds its value in its buffer (no stream,
    // no copied wire), no forwarded status waits and no change is due before next_due_.
    bool inputs_quiet_ = false;
    bool wire_news_ = false;              // a source of a wire into it sent a status not yet forwarded
    uint32_t next_due_ = std::numeric_limits<uint32_t>::max();
    bool slept_ = false;                  // it slept through its last call
    bool delivered_ = false;              // a scheduled change was delivered since ForgetHistory
    bool recorded_grown_ = false;         // samples were recorded since ForgetHistory
    bool outputs_held_ = false;           // the outputs' buffers hold their last samples (asleep)
    int last_end_ = -1;                   // the buffer index of the last sample of its last process call
    const Lockstep* lockstep_ = nullptr;
    VisitWord* visit_word_ = nullptr;
    VisitWord visit_bit_ = 0;
    bool resting_ = false;
    long rest_mark_ = 0;                  // lockstep calls when it rested, its own call counted
    long calls_ = 0;
    long events_ = 0;
    ProcessMeter* meter_ = nullptr;
    uint64_t entered_ = 0;
};

}  // namespace modhost
