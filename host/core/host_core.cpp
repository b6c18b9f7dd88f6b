// The host core: one instance driven through its record, its dispatcher, its process entry and the
// host callback.
#include "host/core/host_core.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace modhost {

int32_t ListValue(double value)
{
    if (std::isnan(value))
        return 0;
    const double r = std::round(value);
    if (r >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

// --- callback routing -------------------------------------------------------------------------------
//
// A module calls back only while the host is inside one of its calls, so the instance being called on
// this thread answers: the marker is per thread, so instances run on several threads at once, each
// finding its own, with no lock and no lookup. The record is known from `main`'s result on, and a
// callback during `main` itself comes before it. A record called from outside the core (a test that
// uses the record directly) is found by its address in the map of records, under a lock that creation
// and destruction hold only to link or unlink one node (its memory is taken and given back outside
// the lock), so a callback never waits for an allocation.

namespace {

// initial-exec on ELF: the marker sits in the static TLS block, so its first use on a new thread
// allocates nothing, even in a library loaded with dlopen (an LV2 bundle).
#if defined(__ELF__)
#define SE_TLS_MODEL __attribute__((tls_model("initial-exec")))
#else
#define SE_TLS_MODEL
#endif
thread_local HostCore* t_inside SE_TLS_MODEL = nullptr;   // the instance this thread is calling into

// The map's lock: held only while a node is linked, unlinked or looked up (never across an
// allocation), so a spin is the right lock, and it needs no thread library (mingw's win32 threads
// have no std::mutex).
class SpinLock {
public:
    void lock()
    {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

class Holding {
public:
    explicit Holding(SpinLock& lock) : lock_(lock) { lock_.lock(); }
    ~Holding() { lock_.unlock(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

private:
    SpinLock& lock_;
};

using RecordMap = std::map<ModuleRecord*, HostCore*>;
struct Records {
    SpinLock lock;
    RecordMap map;
};

// Never destroyed: an instance kept in a global or static object is closed during the program's exit,
// possibly after every other static of the host is gone, and must still find its entry to remove.
Records& TheRecords()
{
    static auto* records = new Records;
    return *records;
}

void AddRecord(ModuleRecord* record, HostCore* core)
{
    RecordMap one{{record, core}};   // the node's memory, outside the lock
    RecordMap::node_type node = one.extract(one.begin());
    Records& r = TheRecords();
    Holding hold(r.lock);
    r.map.insert(std::move(node));
}

void RemoveRecord(ModuleRecord* record)
{
    RecordMap::node_type node;   // freed when it goes out of scope, after the lock
    Records& r = TheRecords();
    Holding hold(r.lock);
    node = r.map.extract(record);
}

}  // namespace

// One call into the module: this thread's marker set to the instance, the client's hooks around it,
// and the depth of calls in progress. Calls nest (a callback may call the module again: the
// validator's sleep hook asks OpIsIdle): each entry restores the marker it found, and the hooks of an
// inner call come between those of the outer one, with entry_depth() telling them apart.
class HostCore::Entering {
public:
    Entering(HostCore* core, Entry entry) : core_(core), entry_(entry), was_(t_inside)
    {
        t_inside = core;
        core_->EnterModule(entry_);
        ++core_->entry_depth_;
    }
    ~Entering()
    {
        --core_->entry_depth_;
        core_->LeaveModule(entry_);
        t_inside = was_;
    }
    Entering(const Entering&) = delete;
    Entering& operator=(const Entering&) = delete;

private:
    HostCore* core_;
    Entry entry_;
    HostCore* was_;
};

HostCore* HostCore::Route(ModuleRecord* record)
{
    Records& r = TheRecords();
    Holding hold(r.lock);
    auto it = r.map.find(record);
    return it == r.map.end() ? nullptr : it->second;
}

intptr_t SE_CDECL CoreCallback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                               float opt)
{
    HostCore* core = t_inside;   // the common case: the instance this thread is calling into
    if (core && (core->record_ == record || core->record_ == nullptr))
        return core->OnHostCall(opcode, index, value, ptr, opt);
    return HostCore::RoutedCallback(record, opcode, index, value, ptr, opt);
}

// A callback from a record this thread is not calling into (or from no call at all): looked up.
intptr_t HostCore::RoutedCallback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                  float opt)
{
    HostCore* core = HostCore::Route(record);
    return core ? core->OnHostCall(opcode, index, value, ptr, opt) : 0;
}

// --- creating and closing -------------------------------------------------------------------------------

HostCore::HostCore(std::shared_ptr<Library> library) : library_(std::move(library))
{
    described_ = static_cast<int>(info().pins.size());
    pins_.resize(static_cast<size_t>(described_));
    for (int i = 0; i < described_; ++i)
        pins_[static_cast<size_t>(i)].audio = info().pins[static_cast<size_t>(i)].datatype == TypeAudio;
}

HostCore::~HostCore() { Close(); }

void HostCore::Create()
{
    if (record_ || closed_)
        throw Error("the instance of " + info().name + " exists already");
    {
        Entering entering(this, Entry::Main);
        record_ = library_->entry()(&CoreCallback);
    }
    if (!record_)
        throw Error(library_->path() + ": main returned no module record");
    AddRecord(record_, this);
    // The variable of each pin belongs to this object; ask this instance for it.
    for (int i = 0; i < described_; ++i) {
        PinProperties pp;
        std::memset(&pp, 0, sizeof(pp));
        Dispatch(OpDescribePin, i, 0, &pp);
        pins_[static_cast<size_t>(i)].variable = pp.variable;
        if (pp.variable && info().pins[static_cast<size_t>(i)].datatype == TypeAudio) {
            pins_[static_cast<size_t>(i)].bound = static_cast<int>(bound_.size());
            bound_.push_back(Bound{static_cast<float**>(pp.variable), pins_[static_cast<size_t>(i)].Buffer()});
        }
    }
}

void HostCore::Close()
{
    if (!record_ || closed_)
        return;
    Dispatch(OpClose);
    RemoveRecord(record_);
    record_ = nullptr;
    closed_ = true;
}

int HostCore::Dispatch(int opcode, int index, int value, void* ptr, float opt)
{
    if (!record_)
        throw Error("the instance of " + info().name + (closed_ ? " is closed" : " is not created"));
    idle_known_ = false;   // any opcode may change the module's queue
    Entering entering(this, Entry::Dispatch);
    return record_->dispatch_entry(record_, opcode, index, value, ptr, opt);
}

// --- before Open --------------------------------------------------------------------------------------

void HostCore::SetSampleRate(float rate) { Dispatch(OpSetSampleRate, 0, 0, nullptr, rate); }

void HostCore::SetBlockSize(int block_size)
{
    if (block_size < 1)
        throw Error("block size must be at least 1");
    block_size_ = block_size;
    Dispatch(OpSetBlockSize, 0, block_size);
}

void HostCore::SetReportedPinCount(int count)
{
    reported_pins_ = count;
    if (count > static_cast<int>(pins_.size()))
        pins_.resize(static_cast<size_t>(count));
}

void HostCore::SetConnected(int pin, bool connected)
{
    if (pin < 0 || pin >= pin_count())
        throw Error("no pin " + std::to_string(pin));
    pins_[static_cast<size_t>(pin)].connected = connected;
}

bool HostCore::connected(int pin) const
{
    return pin >= 0 && pin < pin_count() && pins_[static_cast<size_t>(pin)].connected;
}

void HostCore::NoPin(int pin) const { throw Error("no pin " + std::to_string(pin)); }

void HostCore::SetHonourSleep(bool honour) { honour_sleep_ = honour; }

// --- opening ----------------------------------------------------------------------------------------------

HostCore::Initial HostCore::InitialInput(int pin)
{
    return Initial{StatusChanged, info().pins[static_cast<size_t>(pin)].DefaultValue()};
}

void HostCore::Open(uint32_t clock, bool initial_events)
{
    at_.clock = at_.block_start = clock;
    at_.block_fill = block_size_;   // the first call starts a block
    // Only audio pins carry samples; a pin past the described ones is not known, so it gets a buffer too.
    for (size_t i = 0; i < pins_.size(); ++i)
        pins_[i].own.assign(i >= static_cast<size_t>(described_) || pins_[i].audio ? static_cast<size_t>(block_size_) : 0,
                            0.0f);
    for (PinState& p : pins_)
        if (p.bound >= 0)
            bound_[static_cast<size_t>(p.bound)].buffer = p.Buffer();
    Bind();
    Dispatch(OpOpen);
    asleep_ = false;
    // The host delivers every input's initial status and value right after opening.
    if (initial_events)
        for (int i = 0; i < described_; ++i)
            if (info().pins[static_cast<size_t>(i)].IsInput()) {
                const Initial initial = InitialInput(i);
                QueuePinEvent(at_.clock, i, initial.status, initial.value);
            }
}

// --- events -------------------------------------------------------------------------------------------------

HostEventRecord HostCore::PinEvent(uint32_t clock, int pin, int status, double value) const
{
    HostEventRecord e;   // every field set below (the record has no padding)
    e.time_stamp = clock;
    e.kind = EventPinStatus;
    e.value1 = status;
    if (status == StatusStreaming) {
        e.value2 = 0;   // a stream has no one value: its samples travel in the buffer
    } else if (pin >= 0 && pin < described_ && pins_[static_cast<size_t>(pin)].audio) {
        const float f = static_cast<float>(value);
        std::memcpy(&e.value2, &f, sizeof(f));
    } else {
        e.value2 = ListValue(value);
    }
    e.ptr = pin;
    return e;
}

void HostCore::QueueEvent(const HostEventRecord& event)
{
    Dispatch(OpAddEvent, 0, 0, const_cast<HostEventRecord*>(&event));   // the frame only reads it
    ++events_since_call_;
}

// --- process calls --------------------------------------------------------------------------------------

HostCore::CallResult HostCore::FinishCall()
{
    CallResult result = CallResult::Called;
    if (asleep_) {
        if (events_since_call_ == 0 && (ask_idle_every_call_ || !idle_known_)) {
            idle_ = Dispatch(OpIsIdle) != 0;
            idle_known_ = true;
        }
        if (events_since_call_ == 0 && idle_) {
            EndCall(at_, call_frames_);
            return CallResult::Slept;
        }
        asleep_ = false;
        Dispatch(OpResume);   // the module takes up the host's clock
        result = CallResult::Woke;
    }
    BeforeProcess();
    Bind();
    Process();
    events_since_call_ = 0;
    ++process_calls_;
    EndCall(at_, call_frames_);
    return result;
}

void HostCore::Process()
{
    if (!record_)
        throw Error("the instance of " + info().name + (closed_ ? " is closed" : " is not created"));
    idle_known_ = false;
    Entering entering(this, Entry::Process);
    record_->process_entry(record_, call_offset_, call_frames_);
}

void HostCore::Skip(uint32_t frames)
{
    at_.clock += frames;
    at_.block_fill = block_size_;
}

void HostCore::SleptThrough(const Position& at)
{
    if (!asleep_)
        throw Error("the instance of " + info().name + " is awake: it sleeps through no call");
    at_ = at;
}

void HostCore::Resume()
{
    asleep_ = false;
    Dispatch(OpResume);
}

// --- callbacks ------------------------------------------------------------------------------------------------

intptr_t HostCore::OtherAnswer(int opcode, int index, int, void*, float)
{
    switch (opcode) {   // the pin is checked only where it is used (not for the clocks a GetValue asks)
    case HostIsPinConnected:
        return connected(index) ? 1 : 0;
    case HostGetSampleClock:
        return static_cast<intptr_t>(at_.clock);
    case HostGetPinBuffer:
        return index >= 0 && index < pin_count() ? reinterpret_cast<intptr_t>(buffer(index)) : 0;
    case HostGetBlockStartClock:
        return static_cast<intptr_t>(at_.block_start);
    case HostSleep:
        OnSleep();
        if (honour_sleep_)
            asleep_ = true;
        return 0;
    case HostGetPinCount:
        return reported_pins_ >= 0 ? reported_pins_ : described_;
    default:   // HostApplyPinValue, HostQuery11 and codes no module sends
        return 0;
    }
}

}  // namespace modhost
