// The host core: what a host does with one plug-in instance through the binary interface, written once.
// Every host in this tree is a client of it: modhost's Instance (render, patches, the plug-in tests),
// the validator's guarded driver, the benchmarks' runner and the fuzzer. Each client adds what it needs
// through the hooks at the end of the class (logs, guard zones, probes, calling on after a sleep
// request) and keeps its own notion of signals and schedules; the conversation with the module is here.
//
// What a host does, in order:
//   1. Create(): calls the library's `main` with the core's callback and asks the new instance for
//      each described pin's module variable (OpDescribePin). From `main` on, every callback of the
//      instance reaches this object.
//   2. Before Open: SetSampleRate and SetBlockSize (OpSetSampleRate, OpSetBlockSize); what the host
//      answers for the pin count (SetReportedPinCount) and for each pin's connection (SetConnected);
//      the buffers: block-size floats of the core's own for every audio pin (and every pin past the
//      described ones), or the client's (SetBuffer); a list, bool, word or host-held pin has none
//      unless the client gives it one (HostGetPinBuffer answers null for it).
//   3. Open(clock): points every bound audio member at its pin's buffer, sends OpOpen, and queues the
//      initial event of every described input, in pin order, with the status and value the client's
//      InitialInput gives (an input the host does not stream gets StatusChanged and its value).
//   4. Each process call, from the host clock:
//        offset = BeginCall(frames)   the call continues the current block at its offset, or starts
//                                     a new block at the host clock when it would not fit;
//        the client fills the inputs at offset and queues the events inside the call (QueuePinEvent);
//        FinishCall()                 the sleep rule (below), the buffers bound again, process_entry,
//                                     and the host clock moves on by `frames`.
//   5. Close(): OpClose; the record is gone afterwards.
//
// The sleep rule: after the module sends HostSleep the host stops calling it (unless the client set
// SetHonourSleep(false)). A call it sleeps through still moves the clock and the block on; the outputs
// keep what the client leaves in them. A sleeping instance is called again in the first call in which
// an event was queued to it since its last process call, or its queue still holds one (OpIsIdle); the
// host then sends OpResume first, so that the module takes up the host's clock. The queue changes only
// through the dispatcher and the process call, so the core asks OpIsIdle once, in the first call the
// module sleeps through, and keeps the answer until the next call into the dispatcher or the process
// entry (SetAskIdleEveryCall(true): ask in every call, for a client that checks a module's answers).
//
// Pin events (PinEvent): the time stamp, EventPinStatus, the status in value1, the pin index in ptr,
// and in value2 the value as the pin's type carries it: for an audio pin the float's bits (the frame
// reads the sample from the buffer; the bits are a courtesy), 0 for a streaming event of any type,
// and for every other type the list value of ListValue.
//
// Callbacks (HostAnswer): HostSetPinStatus is passed to OnStatus with its clock; HostIsPinConnected
// answers SetConnected; HostGetSampleClock the host clock (during a call: the clock of its first
// sample); HostGetPinBuffer the pin's buffer; HostGetBlockStartClock the clock of element 0 of the
// buffers; HostSleep goes to OnSleep and, if the host honours it, puts the instance to sleep;
// HostGetPinCount answers the reported count (default: the described pins); everything else 0.
//
// The smallest client, a host that plays one instance with its inputs at their default texts:
//
//     struct Player : modhost::HostCore {
//         explicit Player(std::shared_ptr<modhost::Library> lib) : HostCore(std::move(lib)) { Create(); }
//         ~Player() override { Close(); }   // in the client's destructor, so that its hooks still run
//     } p(modhost::Library::Load("rbj_coeff.so"));
//     p.SetSampleRate(48000.0f);
//     p.SetBlockSize(64);
//     p.Open(0);
//     for (int call = 0; call < 100; ++call) {
//         p.BeginCall(64);    // inputs would be written at the returned offset here
//         p.FinishCall();     // the outputs are in p.buffer(pin) at that offset
//     }
//
// Threads: an instance is driven by one thread at a time, any thread (create it on one, run it on
// another, close it on a third); instances run on as many threads at once as the client likes. The
// core keeps the instance each thread is calling into in a thread_local marker, so a callback finds
// its instance with no lock; only creation and closing take a lock (the map of records, for a record
// called from outside the core), held just to link or unlink one node. What a client must do: hand an
// instance from one thread to another with the usual happens-before (a join, a mutex, a queue), never
// call one instance from two threads at once, and mind the plug-ins' library-wide state: an instance's
// Open rebuilds tables that every instance of its library reads, so open instances of one library
// while no other of them runs; and mod_oscillator's random waveforms (Rnd, Rnd2) draw from sequences
// its whole library shares, so its instances that play them run on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/core/library.h"

namespace modhost {

// The integer an event carries for a value of a list (enumeration), bool, word or host-held pin: the
// nearest integer, halves away from zero (a list value computed in floating point, 2.9999999, is the
// entry 3, not 2), saturated to the int32 range; NaN gives 0.
int32_t ListValue(double value);

class HostCore {
public:
    explicit HostCore(std::shared_ptr<Library> library);
    virtual ~HostCore();   // closes the instance if the client did not (without the client's hooks)
    HostCore(const HostCore&) = delete;
    HostCore& operator=(const HostCore&) = delete;

    const ModuleInfo& info() const { return library_->info(); }
    const std::shared_ptr<Library>& library() const { return library_; }
    ModuleRecord* record() const { return record_; }
    int described() const { return described_; }
    int pin_count() const { return static_cast<int>(pins_.size()); }   // described or reported, the larger

    // --- 1. creating -----------------------------------------------------------------------------
    void Create();   // `main`, then each pin's module variable; throws Error if `main` gives no record

    // --- 2. before Open ---------------------------------------------------------------------------
    void SetSampleRate(float rate);               // OpSetSampleRate (also allowed later, for a re-open)
    void SetBlockSize(int block_size);            // OpSetBlockSize; before Open; sizes the core's buffers
    void SetReportedPinCount(int count);          // what HostGetPinCount answers
    void SetConnected(int pin, bool connected);   // what HostIsPinConnected answers (default: not)
    void SetBuffer(int pin, float* buffer)        // the client's buffer for a pin (null: the core's own);
    {                                             // it may change between calls (before FinishCall)
        PinState& p = Checked(pin);
        p.buffer = buffer;
        if (p.bound >= 0)
            bound_[static_cast<size_t>(p.bound)].buffer = p.Buffer();
    }
    void SetHonourSleep(bool honour);             // false: keep calling after HostSleep (default true)
    void SetAskIdleEveryCall(bool ask) { ask_idle_every_call_ = ask; }   // default false (see the sleep rule)
    int block_size() const { return block_size_; }
    bool connected(int pin) const;
    bool bound(int pin) const   // an audio pin the module described with a variable (bound at every call)
    {
        return pin >= 0 && pin < pin_count() && pins_[static_cast<size_t>(pin)].bound >= 0;
    }
    float* buffer(int pin) { return Checked(pin).Buffer(); }   // the buffer the module sees for a pin

    // --- 3. opening ---------------------------------------------------------------------------------
    // OpOpen with the host clock at `clock` (again, for a re-open), then every input's initial event.
    void Open(uint32_t clock, bool initial_events = true);

    // --- 4. process calls and events --------------------------------------------------------------
    int BeginCall(int frames)   // returns the call's offset in the buffers
    {
        call_offset_ = StartCall(at_, frames, block_size_);
        call_start_ = at_.clock;
        call_frames_ = frames;
        return call_offset_;
    }
    enum class CallResult { Slept, Called, Woke };   // Woke: OpResume, then called
    CallResult FinishCall();
    // The host let the instance sleep through `frames` samples without calls: the clock moves on and
    // the next call starts a new block. Resume() then sends OpResume.
    void Skip(uint32_t frames);
    void Resume();

    // Where the host clock and the block stand between calls. Every client that drives instances in
    // step (the same block size, the same calls) sees them at the same position; StartCall and
    // EndCall are the block rule BeginCall and FinishCall follow, for a client that keeps the
    // position of instances it does not call.
    struct Position {
        uint32_t clock = 0;         // the next sample to process
        uint32_t block_start = 0;   // the clock of element 0 of the buffers
        int block_fill = 0;         // samples of the current block already used
        bool operator==(const Position& o) const
        {
            return clock == o.clock && block_start == o.block_start && block_fill == o.block_fill;
        }
    };
    static int StartCall(Position& at, int frames, int block_size)   // the call's offset
    {
        if (at.block_fill + frames > block_size) {
            at.block_start = at.clock;
            at.block_fill = 0;
        }
        return at.block_fill;
    }
    static void EndCall(Position& at, int frames)
    {
        at.clock += static_cast<uint32_t>(frames);
        at.block_fill += frames;
    }
    const Position& position() const { return at_; }
    // The instance slept through calls the client did not make, because it knew that FinishCall would
    // have let it sleep through each (no event queued, nothing dispatched, OpIsIdle answered 1): the
    // clock and the block move to `at` as if those calls had been made. Throws Error if it is awake.
    void SleptThrough(const Position& at);

    HostEventRecord PinEvent(uint32_t clock, int pin, int status, double value) const;
    void QueuePinEvent(uint32_t clock, int pin, int status, double value)
    {
        QueueEvent(PinEvent(clock, pin, status, value));
    }
    void QueueEvent(const HostEventRecord& event);   // OpAddEvent with any record (the frame copies it)

    int Dispatch(int opcode, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f);
    void Close();   // OpClose; the instance is unusable afterwards
    bool closed() const { return closed_; }

    // --- what the host knows -------------------------------------------------------------------------
    uint32_t clock() const { return at_.clock; }             // the next sample to process
    uint32_t block_start() const { return at_.block_start; }
    uint32_t call_start() const { return call_start_; }   // of the current or last call
    int call_offset() const { return call_offset_; }
    int call_frames() const { return call_frames_; }
    bool asleep() const { return asleep_; }
    long events_since_call() const { return events_since_call_; }   // queued since the last process call
    int process_calls() const { return process_calls_; }            // process_entry calls made

    // The core's answer to a host callback (what OnHostCall does unless a client overrides it). A
    // status, the callback a module sends most (five at every change of a calculator's input), goes
    // straight to OnStatus; the rest are answered out of line.
    intptr_t HostAnswer(int opcode, int index, int value, void* ptr, float opt)
    {
        if (opcode == HostSetPinStatus) {
            OnStatus(index, value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
            return 0;
        }
        return OtherAnswer(opcode, index, value, ptr, opt);
    }

protected:
    // --- hooks ---------------------------------------------------------------------------------------
    enum class Entry { Main, Dispatch, Process };
    // Around every call into the module (`main`, the dispatcher, the process entry): probes, timing.
    // They nest: a hook or callback may call the module again (Dispatch), and that call's Enter and
    // Leave come between the outer call's. entry_depth() is the number of calls into the module in
    // progress around the one entered or left (0 for the outermost), for a client that keeps state
    // per call.
    virtual void EnterModule(Entry) {}
    virtual void LeaveModule(Entry) {}
    int entry_depth() const { return entry_depth_; }
    // Every callback of the instance; the default answers with HostAnswer. A client that logs or lowers
    // a probe overrides it and calls HostAnswer.
    virtual intptr_t OnHostCall(int opcode, int index, int value, void* ptr, float opt)
    {
        return HostAnswer(opcode, index, value, ptr, opt);
    }
    virtual void OnStatus(int /*pin*/, int /*status*/, uint32_t /*clock*/) {}
    virtual void OnSleep() {}   // before the core puts the instance to sleep
    // The initial status and value of a described input at Open (default: StatusChanged, default text).
    struct Initial {
        int status;
        double value;
    };
    virtual Initial InitialInput(int pin);
    // After the sleep rule decided to call, before the buffers are bound: guard zones, sentinels.
    virtual void BeforeProcess() {}

private:
    struct PinState {
        void* variable = nullptr;   // the module member this instance described for the pin
        std::vector<float> own;     // the core's buffer
        float* buffer = nullptr;    // the client's, if set
        bool connected = false;
        bool audio = false;         // a described audio pin (its events carry the float's bits)
        int bound = -1;             // its entry in bound_, if the module described a variable for it
        float* Buffer() { return buffer ? buffer : own.data(); }
    };
    PinState& Checked(int pin)
    {
        if (pin < 0 || pin >= pin_count())
            NoPin(pin);
        return pins_[static_cast<size_t>(pin)];
    }
    [[noreturn]] void NoPin(int pin) const;
    intptr_t OtherAnswer(int opcode, int index, int value, void* ptr, float opt);   // HostAnswer but statuses
    void Bind()   // every call: a module may have moved its pointers
    {
        for (const Bound& b : bound_)
            *b.variable = b.buffer;
    }
    class Entering;
    friend intptr_t SE_CDECL CoreCallback(ModuleRecord*, int32_t, int32_t, int32_t, void*, float);
    static HostCore* Route(ModuleRecord* record);   // by the record's address
    __attribute__((noinline)) static intptr_t RoutedCallback(ModuleRecord* record, int32_t opcode, int32_t index,
                                                             int32_t value, void* ptr, float opt);
    void Process();

    std::shared_ptr<Library> library_;
    ModuleRecord* record_ = nullptr;
    std::vector<PinState> pins_;
    struct Bound {
        float** variable;
        float* buffer;   // the pin's buffer (kept with SetBuffer and Open)
    };
    std::vector<Bound> bound_;   // the audio pins described with a module variable
    int described_ = 0;
    int reported_pins_ = -1;
    int block_size_ = 1024;
    bool honour_sleep_ = true;
    bool ask_idle_every_call_ = false;
    bool idle_known_ = false;   // the module's OpIsIdle answer is known (nothing called it since) ...
    bool idle_ = false;         // ... and it was this
    bool closed_ = false;
    bool asleep_ = false;
    Position at_;
    uint32_t call_start_ = 0;
    int call_offset_ = 0;
    int call_frames_ = 0;
    long events_since_call_ = 0;
    int process_calls_ = 0;
    int entry_depth_ = 0;
};

}  // namespace modhost
