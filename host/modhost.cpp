// modhost's library: loading plug-ins, describing them, and driving instances as a host does.
#include "host/modhost.h"

#include "host/load_failure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace modhost {

// --- names ----------------------------------------------------------------------------------------

const char* DirectionName(int direction)
{
    switch (direction) {
    case DirIn: return "in";
    case DirOut: return "out";
    case DirMode: return "mode";
    default: return "?";
    }
}

const char* DatatypeName(int datatype)
{
    switch (datatype) {
    case TypeEnum: return "enum";
    case TypeHostValue: return "hostvalue";
    case TypeBool: return "bool";
    case TypeAudio: return "audio";
    case TypeWord32: return "word32";
    default: return "?";
    }
}

const char* StatusName(int status)
{
    switch (status) {
    case StatusStatic: return "static";
    case StatusChanged: return "changed";
    case StatusStreaming: return "streaming";
    default: return "?";
    }
}

static std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

static std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::pair<std::string, int>> PinInfo::EnumEntries() const
{
    std::vector<std::pair<std::string, int>> entries;
    if (datatype != TypeEnum || !has_extra)
        return entries;
    size_t start = 0;
    int position = 0;
    while (start <= extra_text.size()) {
        size_t comma = extra_text.find(',', start);
        std::string entry = extra_text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t eq = entry.rfind('=');
        if (eq != std::string::npos)
            entries.emplace_back(entry.substr(0, eq), std::atoi(entry.c_str() + eq + 1));
        else
            entries.emplace_back(entry, position);
        ++position;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return entries;
}

double PinInfo::DefaultValue() const
{
    if (!has_default)
        return 0.0;
    double v = std::strtod(default_text.c_str(), nullptr);
    return datatype == TypeAudio ? v / 10.0 : v;
}

int ModuleInfo::FindPin(const std::string& wanted) const
{
    for (const PinInfo& p : pins)
        if (p.name == wanted)
            return p.index;
    std::string w = Lower(Trim(wanted));
    for (const PinInfo& p : pins)
        if (Lower(Trim(p.name)) == w)
            return p.index;
    return -1;
}

// --- describing -------------------------------------------------------------------------------------

ModuleInfo DescribeRecord(ModuleRecord* record)
{
    ModuleInfo info;
    ModuleProperties mp;
    std::memset(&mp, 0, sizeof(mp));
    if (record->dispatch_entry(record, OpDescribeModule, 0, 0, &mp, 0.0f)) {
        info.name = mp.name ? mp.name : "";
        info.id = mp.id ? mp.id : "";
        info.about = mp.about ? mp.about : "";
    }
    for (int i = 0; i < 4096; ++i) {   // a module with more pins than this is not one of ours
        PinProperties pp;
        std::memset(&pp, 0, sizeof(pp));
        if (!record->dispatch_entry(record, OpDescribePin, i, 0, &pp, 0.0f))
            break;
        PinInfo pin;
        pin.index = i;
        pin.name = pp.name ? pp.name : "";
        pin.direction = pp.direction;
        pin.datatype = pp.datatype;
        pin.has_default = pp.default_text != nullptr;
        if (pp.default_text) pin.default_text = pp.default_text;
        pin.has_extra = pp.extra_text != nullptr;
        if (pp.extra_text) pin.extra_text = pp.extra_text;
        pin.flags = pp.flags;
        info.pins.push_back(pin);
    }
    return info;
}

// --- libraries --------------------------------------------------------------------------------------

static intptr_t SE_CDECL ProbeCallback(ModuleRecord*, int32_t, int32_t, int32_t, void*, float) { return 0; }

std::string Library::PluginFile(const std::string& dir, const std::string& name)
{
#if defined(_WIN32)
    return dir + "/" + name + ".dll";
#else
    return dir + "/" + name + ".so";
#endif
}

std::shared_ptr<Library> Library::Load(const std::string& path)
{
    std::shared_ptr<Library> lib(new Library());
    lib->path_ = path;
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h)
        throw LoadError(LoadFailure(path, "error " + std::to_string(GetLastError())));
    lib->handle_ = reinterpret_cast<void*>(h);
    lib->entry_ = reinterpret_cast<MainEntry>(reinterpret_cast<void*>(GetProcAddress(h, "main")));
#else
    if (const std::string refused = RefuseBeforeLoading(path); !refused.empty())
        throw LoadError(refused);
    void* h = dlopen(path.find('/') == std::string::npos ? ("./" + path).c_str() : path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        throw LoadError(LoadFailure(path, why ? why : "unknown error"));
    }
    lib->handle_ = h;
    lib->entry_ = reinterpret_cast<MainEntry>(dlsym(h, "main"));
#endif
    if (!lib->entry_)
        throw LoadError(path + ": not a plug-in (no export named main)");
    lib->Probe();
    return lib;
}

std::shared_ptr<Library> Library::FromEntry(MainEntry entry, const std::string& name)
{
    std::shared_ptr<Library> lib(new Library());
    lib->path_ = name;
    lib->entry_ = entry;
    lib->Probe();
    return lib;
}

void Library::Probe()
{
    ModuleRecord* record = entry_(&ProbeCallback);
    if (!record)
        throw LoadError(path_ + ": main returned no module record");
    if (record->magic != kModuleMagic) {
        char text[64];
        std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(record->magic));
        throw LoadError(path_ + ": not a plug-in (record magic " + text + ", expected 0x5345507b)");
    }
    if (record->record_format != kRecordFormat)
        throw LoadError(path_ + ": unsupported record_format " + std::to_string(record->record_format) + " (expected 1)");
    if (!record->dispatch_entry || !record->process_entry)
        throw LoadError(path_ + ": module record without dispatcher or process entry");
    info_ = DescribeRecord(record);
    record->dispatch_entry(record, OpClose, 0, 0, nullptr, 0.0f);
}

Library::~Library()
{
#if defined(_WIN32)
    if (handle_) FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    if (handle_) dlclose(handle_);
#endif
}

// --- instances --------------------------------------------------------------------------------------

// The host callback reaches the instance through its record's address.
static std::map<ModuleRecord*, Instance*>& Instances()
{
    static std::map<ModuleRecord*, Instance*> instances;
    return instances;
}

static intptr_t SE_CDECL InstanceCallback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                          void* ptr, float opt)
{
    auto it = Instances().find(record);
    if (it == Instances().end())
        return 0;
    return it->second->OnHostCall(opcode, index, value, ptr, opt);
}

Instance::Instance(std::shared_ptr<Library> library) : library_(std::move(library))
{
    record_ = library_->entry()(&InstanceCallback);
    if (!record_)
        throw Error(library_->path() + ": main returned no module record");
    Instances()[record_] = this;
    described_ = static_cast<int>(info().pins.size());
    pins_.resize(described_);
    // The variable of each pin belongs to this object; ask this instance for it.
    for (int i = 0; i < described_; ++i) {
        PinProperties pp;
        std::memset(&pp, 0, sizeof(pp));
        Dispatch(OpDescribePin, i, 0, &pp);
        pins_[i].variable = pp.variable;
    }
}

Instance::~Instance()
{
    if (!closed_)
        Close();
}

void Instance::Close()
{
    if (closed_)
        return;
    record_->dispatch_entry(record_, OpClose, 0, 0, nullptr, 0.0f);
    Instances().erase(record_);
    closed_ = true;
    open_ = false;
}

int Instance::Dispatch(int opcode, int index, int value, void* ptr, float opt)
{
    if (closed_)
        throw Error("instance of " + info().name + " is closed");
    return record_->dispatch_entry(record_, opcode, index, value, ptr, opt);
}

int Instance::Pin(const std::string& name) const
{
    int i = info().FindPin(name);
    if (i < 0)
        throw Error(library_->path() + ": no pin named \"" + name + "\"");
    return i;
}

void Instance::SetSampleRate(float rate) { Dispatch(OpSetSampleRate, 0, 0, nullptr, rate); }

void Instance::SetBlockSize(int block_size)
{
    if (open_)
        throw Error("the block size is set before Open");
    if (block_size < 1)
        throw Error("block size must be at least 1");
    block_size_ = block_size;
    Dispatch(OpSetBlockSize, 0, block_size);
}

void Instance::SetReportedPinCount(int count)
{
    reported_pins_ = count;
    if (count > static_cast<int>(pins_.size()))
        pins_.resize(count);
}

void Instance::SetConnected(int pin, bool connected)
{
    if (pin < 0 || pin >= static_cast<int>(pins_.size()))
        throw Error("no pin " + std::to_string(pin));
    pins_[pin].connected = connected;
    pins_[pin].connection_set = true;
}

void Instance::SetInitial(int pin, double value)
{
    if (pin < 0 || pin >= described_)
        throw Error("no pin " + std::to_string(pin));
    pins_[pin].has_initial = true;
    pins_[pin].initial = value;
}

void Instance::SetInitialStream(int pin, Signal signal)
{
    if (pin < 0 || pin >= described_)
        throw Error("no pin " + std::to_string(pin));
    pins_[pin].initial_signal = std::move(signal);
}

void Instance::ConnectInput(int pin, const Instance* source, int source_pin)
{
    if (open_)
        throw Error("wires are connected before Open");
    if (pin < 0 || pin >= described_ || !info().pins[pin].IsInput() || !info().pins[pin].IsAudio())
        throw Error("pin " + std::to_string(pin) + " of " + info().name + " is not an audio input");
    if (!source || source_pin < 0 || source_pin >= source->described_ ||
        source->info().pins[source_pin].IsInput() || !source->info().pins[source_pin].IsAudio())
        throw Error("a wire starts at an audio output");
    PinState& p = pins_[pin];
    const std::string name = "\"" + info().pins[pin].name + "\"";
    if (p.wire_source)
        throw Error(name + " already has a wire");
    if (p.has_initial || p.initial_signal || !p.pending.empty())
        throw Error(name + " has a value, a signal or scheduled changes; a wired input takes its samples from the wire");
    p.wire_source = source;
    p.wire_pin = source_pin;
}

bool Instance::IsWired(int pin) const
{
    return pin >= 0 && pin < static_cast<int>(pins_.size()) && pins_[pin].wire_source != nullptr;
}

// The sample the wire's source produced at a clock (it ran that clock already).
float Instance::SourceSample(const PinState& p, uint32_t clock) const
{
    const std::vector<float>& samples = p.wire_source->pins_[p.wire_pin].recorded;
    const uint32_t index = clock - p.wire_source->recorded_start_;
    if (index >= samples.size())
        throw Error(info().name + ": the source of a wire (" + p.wire_source->info().name +
                    ") has not run to clock " + std::to_string(clock) + "; sources run before their destinations");
    return samples[index];
}

// Has the wire's source sent a status for its output that falls before `end` and is not forwarded yet?
bool Instance::WireHasEvent(const PinState& p, uint32_t end) const
{
    if (!p.wire_source)
        return false;
    const std::vector<StatusMessage>& log = p.wire_source->status_history_;
    for (size_t k = p.wire_next_status; k < log.size(); ++k)
        if (log[k].pin == p.wire_pin)
            return log[k].clock < end;
    return false;
}

void Instance::SetStartClock(uint32_t clock) { start_clock_ = clock; }
void Instance::SetSendInitialEvents(bool send) { send_initial_ = send; }

void Instance::BindBuffers()
{
    for (int i = 0; i < described_; ++i) {
        PinState& p = pins_[i];
        if (info().pins[i].datatype == TypeAudio && p.variable)
            *static_cast<float**>(p.variable) = p.buffer.data();
    }
}

void Instance::Open()
{
    if (open_)
        throw Error("instance already open");
    clock_ = block_start_ = start_clock_;
    block_fill_ = block_size_;   // the first call starts a block
    for (int i = 0; i < static_cast<int>(pins_.size()); ++i) {
        PinState& p = pins_[i];
        p.buffer.assign(block_size_, 0.0f);
        p.recorded.clear();
        recorded_start_ = start_clock_;
        if (!p.connection_set)
            p.connected = i < described_ ? (!info().pins[i].IsInput() || p.initial_signal != nullptr ||
                                            p.wire_source != nullptr)
                                         : false;
        p.wire_next_status = 0;
    }
    status_history_.clear();
    for (int i = 0; i < described_; ++i) {
        const PinInfo& pin = info().pins[i];
        PinState& p = pins_[i];
        p.value = p.has_initial ? p.initial : pin.DefaultValue();
        p.signal = nullptr;
    }
    BindBuffers();
    Dispatch(OpOpen);
    open_ = true;
    asleep_ = false;
    // The host delivers every input's initial status and value right after opening.
    for (int i = 0; i < described_; ++i) {
        const PinInfo& pin = info().pins[i];
        if (!pin.IsInput())
            continue;
        PinState& p = pins_[i];
        if (p.initial_signal) {
            p.signal = p.initial_signal;
            if (send_initial_)
                QueuePinEvent(start_clock_, i, StatusStreaming, 0.0);
        } else if (send_initial_) {
            QueuePinEvent(start_clock_, i, StatusChanged, p.value);
        }
    }
}

void Instance::QueuePinEvent(uint32_t clock, int pin, int status, double value)
{
    HostEventRecord e;
    std::memset(&e, 0, sizeof(e));
    e.time_stamp = clock;
    e.kind = EventPinStatus;
    e.value1 = status;
    if (pin < described_ && info().pins[pin].datatype == TypeAudio) {
        float f = static_cast<float>(value);
        std::memcpy(&e.value2, &f, sizeof(f));   // the value travels in the buffer; the bits are a courtesy
    } else {
        e.value2 = static_cast<int32_t>(std::llround(value));
    }
    e.ptr = pin;
    Dispatch(OpAddEvent, 0, 0, &e);
}

void Instance::QueueEventNow(const HostEventRecord& event)
{
    HostEventRecord copy = event;
    Dispatch(OpAddEvent, 0, 0, &copy);
    asleep_ = false;
}

void Instance::ScheduleValue(int pin, uint32_t clock, double value, int status)
{
    if (pin < 0 || pin >= described_ || !info().pins[pin].IsInput())
        throw Error("pin " + std::to_string(pin) + " is not an input");
    if (pins_[pin].wire_source)
        throw Error("pin " + std::to_string(pin) + " is wired; it takes its changes from the wire");
    PinState& p = pins_[pin];
    Change c{clock, value, status, nullptr};
    auto at = std::upper_bound(p.pending.begin() + p.next_pending, p.pending.end(), clock,
                               [](uint32_t t, const Change& x) { return t < x.clock; });
    p.pending.insert(at, c);
}

void Instance::ScheduleStream(int pin, uint32_t clock, Signal signal)
{
    if (pin < 0 || pin >= described_ || !info().pins[pin].IsInput())
        throw Error("pin " + std::to_string(pin) + " is not an input");
    if (pins_[pin].wire_source)
        throw Error("pin " + std::to_string(pin) + " is wired; it takes its changes from the wire");
    PinState& p = pins_[pin];
    Change c{clock, 0.0, StatusStreaming, std::move(signal)};
    auto at = std::upper_bound(p.pending.begin() + p.next_pending, p.pending.end(), clock,
                               [](uint32_t t, const Change& x) { return t < x.clock; });
    p.pending.insert(at, std::move(c));
}

void Instance::FillInputs(uint32_t start, int offset, int frames)
{
    const uint32_t end = start + static_cast<uint32_t>(frames);
    for (int i = 0; i < described_; ++i) {
        const PinInfo& pin = info().pins[i];
        if (!pin.IsInput())
            continue;
        PinState& p = pins_[i];
        float* buffer = p.buffer.data() + offset;
        if (p.wire_source) {
            // The source's statuses for its output reach this input at their clocks, as a host
            // forwards them along a wire; the samples are the source's, clock for clock.
            const std::vector<StatusMessage>& log = p.wire_source->status_history_;
            for (; p.wire_next_status < log.size(); ++p.wire_next_status) {
                const StatusMessage& m = log[p.wire_next_status];
                if (m.pin != p.wire_pin)
                    continue;
                if (m.clock >= end)
                    break;   // for a later call
                const uint32_t at = std::max(m.clock, start);
                QueuePinEvent(at, i, m.status, SourceSample(p, at));
            }
            for (int k = 0; k < frames; ++k)
                buffer[k] = SourceSample(p, start + static_cast<uint32_t>(k));
            continue;
        }
        for (int k = 0; k < frames; ++k) {
            const uint32_t t = start + static_cast<uint32_t>(k);
            while (p.next_pending < p.pending.size() && p.pending[p.next_pending].clock <= t) {
                Change& c = p.pending[p.next_pending++];
                if (c.signal) {
                    p.signal = c.signal;
                } else {
                    p.signal = nullptr;
                    p.value = c.value;
                }
                // An event for a past clock (scheduled late) takes effect now.
                QueuePinEvent(std::max(c.clock, start), i, c.status, c.value);
            }
            if (pin.datatype == TypeAudio)
                buffer[k] = p.signal ? p.signal(t) : static_cast<float>(p.value);
        }
    }
}

void Instance::RecordOutputs(int offset, int frames)
{
    for (int i = 0; i < described_; ++i) {
        if (info().pins[i].IsInput() || info().pins[i].datatype != TypeAudio)
            continue;
        PinState& p = pins_[i];
        p.recorded.insert(p.recorded.end(), p.buffer.begin() + offset, p.buffer.begin() + offset + frames);
    }
}

void Instance::Process(int frames)
{
    if (!open_)
        throw Error("Process before Open");
    if (frames < 1 || frames > block_size_)
        throw Error("a process call takes 1 to block-size samples");
    if (block_fill_ + frames > block_size_) {
        block_start_ = clock_;
        block_fill_ = 0;
    }
    const int offset = block_fill_;
    call_start_ = clock_;
    call_frames_ = frames;

    // Does an event fall inside this call? (Events are queued in the call that spans them.)
    bool has_event = false;
    for (int i = 0; i < described_ && !has_event; ++i) {
        const PinState& p = pins_[i];
        if (p.next_pending < p.pending.size() && p.pending[p.next_pending].clock < clock_ + static_cast<uint32_t>(frames))
            has_event = true;
        if (WireHasEvent(p, clock_ + static_cast<uint32_t>(frames)))
            has_event = true;
    }
    const int queued_before = Dispatch(OpIsIdle) ? 0 : 1;

    FillInputs(clock_, offset, frames);
    BindBuffers();

    if (asleep_ && (has_event || queued_before)) {
        asleep_ = false;
        Dispatch(OpResume);   // the module catches up with the host's clock
    }
    if (!asleep_) {
        record_->process_entry(record_, offset, frames);
        ++process_calls_;
    } else {
        // A sleeping module's outputs hold their last value.
        for (int i = 0; i < described_; ++i) {
            if (info().pins[i].IsInput() || info().pins[i].datatype != TypeAudio)
                continue;
            PinState& p = pins_[i];
            float last = offset > 0 ? p.buffer[offset - 1] : (p.recorded.empty() ? 0.0f : p.recorded.back());
            std::fill(p.buffer.begin() + offset, p.buffer.begin() + offset + frames, last);
        }
    }
    RecordOutputs(offset, frames);
    clock_ += static_cast<uint32_t>(frames);
    block_fill_ += frames;
}

void Instance::Run(int frames, int call_size)
{
    if (call_size <= 0)
        call_size = block_size_;
    while (frames > 0) {
        int n = std::min(frames, call_size);
        Process(n);
        frames -= n;
    }
}

void Instance::KeepRecordedFrom(uint32_t clock)
{
    size_t drop = clock - recorded_start_;
    for (const PinState& p : pins_)
        if (!p.recorded.empty())
            drop = std::min(drop, p.recorded.size() - 1);
    for (PinState& p : pins_)
        if (!p.recorded.empty())
            p.recorded.erase(p.recorded.begin(), p.recorded.begin() + static_cast<std::ptrdiff_t>(drop));
    recorded_start_ += static_cast<uint32_t>(drop);
}

const std::vector<float>& Instance::Output(int pin) const
{
    if (pin < 0 || pin >= static_cast<int>(pins_.size()))
        throw Error("no pin " + std::to_string(pin));
    return pins_[pin].recorded;
}

float* Instance::Buffer(int pin)
{
    if (pin < 0 || pin >= static_cast<int>(pins_.size()))
        throw Error("no pin " + std::to_string(pin));
    return pins_[pin].buffer.data();
}

void Instance::ClearLogs()
{
    statuses_.clear();
    sleeps_.clear();
    host_calls_.clear();
}

intptr_t Instance::OnHostCall(int opcode, int index, int value, void* ptr, float)
{
    if (log_host_calls_)
        host_calls_.push_back(HostCall{opcode, index, value, reinterpret_cast<intptr_t>(ptr)});
    const bool valid_pin = index >= 0 && index < static_cast<int>(pins_.size());
    switch (opcode) {
    case HostSetPinStatus:
        statuses_.push_back(StatusMessage{index, value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr))});
        status_history_.push_back(statuses_.back());
        return 0;
    case HostIsPinConnected:
        return valid_pin && pins_[index].connected ? 1 : 0;
    case HostApplyPinValue:
        return 0;
    case HostGetSampleClock:
        return static_cast<intptr_t>(clock_);
    case HostGetPinBuffer:
        return valid_pin ? reinterpret_cast<intptr_t>(pins_[index].buffer.data()) : 0;
    case HostGetBlockStartClock:
        return static_cast<intptr_t>(block_start_);
    case HostSleep:
        sleeps_.push_back(SleepRequest{call_start_, call_frames_});
        asleep_ = true;
        return 0;
    case HostQuery11:
        return 0;
    case HostGetPinCount:
        return reported_pins_ >= 0 ? reported_pins_ : described_;
    default:
        return 0;
    }
}

}  // namespace modhost
