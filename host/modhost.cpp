// modhost's Instance: inputs, wires and records on top of the host core.
#include "host/modhost.h"

#include <algorithm>
#include <cstring>

namespace modhost {

double TicksPerSecond()
{
    static const double rate = [] {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point t0 = Clock::now();
        const uint64_t k0 = Ticks();
        Clock::time_point t1 = t0;
        while (t1 - t0 < std::chrono::milliseconds(20))
            t1 = Clock::now();
        const uint64_t k1 = Ticks();
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        return static_cast<double>(k1 - k0) / seconds;
    }();
    return rate;
}

Instance::Instance(std::shared_ptr<Library> library) : HostCore(std::move(library))
{
    Create();
    pins_.resize(static_cast<size_t>(pin_count()));
}

Instance::~Instance() { Close(); }

void Instance::Close()
{
    LeaveLockstep();
    HostCore::Close();
    open_ = false;
}

int Instance::Pin(const std::string& name) const
{
    int i = info().FindPin(name);
    if (i < 0)
        throw Error(library()->path() + ": no pin named \"" + name + "\"");
    return i;
}

void Instance::SetSampleRate(float rate)
{
    Stir();
    HostCore::SetSampleRate(rate);
}

void Instance::SetHonourSleep(bool honour)
{
    Stir();
    HostCore::SetHonourSleep(honour);
}

void Instance::SetBlockSize(int block_size)
{
    if (open_)
        throw Error("the block size is set before Open");
    HostCore::SetBlockSize(block_size);
}

void Instance::SetReportedPinCount(int count)
{
    HostCore::SetReportedPinCount(count);
    pins_.resize(static_cast<size_t>(pin_count()));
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
    if (pin < 0 || pin >= described())
        throw Error("no pin " + std::to_string(pin));
    pins_[pin].has_initial = true;
    pins_[pin].initial = value;
}

void Instance::SetInitialStream(int pin, Signal signal)
{
    if (pin < 0 || pin >= described())
        throw Error("no pin " + std::to_string(pin));
    pins_[pin].initial_signal = std::move(signal);
}

void Instance::ConnectInput(int pin, const Instance* source, int source_pin)
{
    if (open_)
        throw Error("wires are connected before Open");
    if (pin < 0 || pin >= described() || !info().pins[pin].IsInput() || !info().pins[pin].IsAudio())
        throw Error("pin " + std::to_string(pin) + " of " + info().name + " is not an audio input");
    if (!source || source_pin < 0 || source_pin >= source->described() ||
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

void Instance::SetRecorded(int pin, bool record)
{
    if (pin < 0 || pin >= described() || info().pins[pin].IsInput())
        throw Error("pin " + std::to_string(pin) + " of " + info().name + " is not an output");
    Stir();
    pins_[pin].record = record;
    ListRecordedOutputs();
}

void Instance::ListRecordedOutputs()
{
    recorded_outputs_.clear();
    for (int i : outputs_)
        if (pins_[i].record)
            recorded_outputs_.push_back(i);
}

// The samples the wire's source produced for the clocks start to start + frames - 1 (it ran them
// already): in lockstep, at the same offset of its buffer (which a resting source fills with its last
// sample); otherwise from its buffer when its last call spans them, or from what it recorded.
const float* Instance::SourceSamples(const PinState& p, uint32_t start, int offset, int frames) const
{
    const Instance& source = *p.wire_source;
    const PinState& out = source.pins_[p.wire_pin];
    if (lockstep_ && source.lockstep_ == lockstep_)
        return out.host_buffer + offset;
    const uint32_t end = start + static_cast<uint32_t>(frames);
    const uint32_t call = source.call_start();
    const uint32_t length = static_cast<uint32_t>(source.call_frames());
    if (length > 0 && source.clock() == call + length && start - call < length && end - call <= length)
        return out.host_buffer + source.call_offset() + (start - call);
    const uint32_t index = start - source.recorded_start_;
    if (!out.record || index > out.recorded.size() || out.recorded.size() - index < static_cast<size_t>(frames))
        throw Error(info().name + ": the source of a wire (" + source.info().name + ") has not run to clock " +
                    std::to_string(end - 1) + "; sources run before their destinations");
    return out.recorded.data() + index;
}

void Instance::SetStartClock(uint32_t clock) { start_clock_ = clock; }
void Instance::SetSendInitialEvents(bool send) { send_initial_ = send; }

void Instance::Open()
{
    if (open_)
        throw Error("instance already open");
    for (int i = 0; i < static_cast<int>(pins_.size()); ++i) {
        PinState& p = pins_[i];
        p.recorded.clear();
        if (!p.connection_set)
            p.connected = i < described() ? (!info().pins[i].IsInput() || p.initial_signal != nullptr ||
                                             p.wire_source != nullptr)
                                          : false;
        HostCore::SetConnected(i, p.connected);
        p.wire_next_status = 0;
    }
    status_history_.clear();
    history_dropped_ = 0;
    recorded_start_ = start_clock_;
    for (int i = 0; i < described(); ++i) {
        const PinInfo& pin = info().pins[i];
        PinState& p = pins_[i];
        p.value = p.has_initial ? p.initial : pin.DefaultValue();
        p.signal = pin.IsInput() ? p.initial_signal : nullptr;
    }
    HostCore::Open(start_clock_, send_initial_);
    inputs_.clear();
    outputs_.clear();
    for (int i = 0; i < described(); ++i) {
        const PinInfo& pin = info().pins[i];
        pins_[i].audio = pin.datatype == TypeAudio;
        if (pin.IsInput())
            inputs_.push_back(i);
        else if (pins_[i].audio)
            outputs_.push_back(i);
    }
    next_due_ = std::numeric_limits<uint32_t>::max();
    for (int i = 0; i < static_cast<int>(pins_.size()); ++i) {
        PinState& p = pins_[i];
        p.host_buffer = HostCore::buffer(i);
        p.held = 0.0f;
        p.forwarded_status = -1;
        p.buffer_held = false;
        p.shared = false;
        if (p.next_pending < p.pending.size())
            next_due_ = std::min(next_due_, p.pending[p.next_pending].clock);
    }
    ListRecordedOutputs();
    inputs_quiet_ = false;   // the first call fills every input
    wire_news_ = false;
    slept_ = false;
    outputs_held_ = false;
    last_end_ = -1;
    open_ = true;
}

void Instance::SetLockstep(const Lockstep* lockstep, VisitWord* visit_word, VisitWord visit_bit)
{
    if (!open_)
        throw Error("an instance joins a lockstep after Open");
    LeaveLockstep();
    lockstep_ = lockstep;
    visit_word_ = visit_word;
    visit_bit_ = visit_bit;
    if (!lockstep_)
        return;
    // A wired input bound to a module variable reads the source's buffer where the source writes it
    // (the core binds the variable again at every call); another one copies the same samples.
    // A source in the same lockstep tells this instance when it sends a status (a wire from it runs
    // the call it sends in).
    for (int i : inputs_) {
        PinState& p = pins_[i];
        if (!p.wire_source || p.wire_source->lockstep_ != lockstep_)
            continue;
        Instance& source = *const_cast<Instance*>(p.wire_source);
        if (std::find(source.listeners_.begin(), source.listeners_.end(), this) == source.listeners_.end())
            source.listeners_.push_back(this);
        if (HostCore::bound(i)) {
            HostCore::SetBuffer(i, const_cast<float*>(source.pins_[p.wire_pin].host_buffer));
            p.host_buffer = HostCore::buffer(i);
            p.shared = true;
        }
    }
    inputs_quiet_ = false;
}

void Instance::LeaveLockstep()
{
    CatchUp();
    for (int i : inputs_) {
        PinState& p = pins_[i];
        if (lockstep_ && p.wire_source && p.wire_source->lockstep_ == lockstep_) {
            std::vector<Instance*>& l = const_cast<Instance*>(p.wire_source)->listeners_;
            l.erase(std::remove(l.begin(), l.end(), this), l.end());
        }
        if (p.shared) {
            HostCore::SetBuffer(i, nullptr);
            p.host_buffer = HostCore::buffer(i);
            p.shared = false;
        }
    }
    lockstep_ = nullptr;
    visit_word_ = nullptr;
    inputs_quiet_ = false;
}

bool Instance::RestQuiet(const HostCore::Position& after)
{
    if (!lockstep_ || !inputs_quiet_ || wire_news_ || !recorded_outputs_.empty() || !(position() == after))
        return false;
    resting_ = true;
    rest_mark_ = lockstep_->calls + 1;   // the call in progress is counted already
    return true;
}

void Instance::Wake()
{
    HostCore::SleptThrough(lockstep_->at);
    calls_ += lockstep_->calls - rest_mark_;
    resting_ = false;
}

void Instance::Stir()
{
    CatchUp();
    if (visit_word_)
        *visit_word_ |= visit_bit_;
}

Instance::Initial Instance::InitialInput(int pin)
{
    const PinState& p = pins_[pin];
    return p.signal ? Initial{StatusStreaming, 0.0} : Initial{StatusChanged, p.value};
}

void Instance::QueueEventNow(const HostEventRecord& event)
{
    Stir();
    QueueEvent(event);
}

void Instance::ScheduleValue(int pin, uint32_t clock, double value, int status)
{
    Schedule(pin, Change{clock, value, status, nullptr});
}

void Instance::ScheduleStream(int pin, uint32_t clock, Signal signal)
{
    Schedule(pin, Change{clock, 0.0, StatusStreaming, std::move(signal)});
}

// A change joins the pin's pending ones in clock order, after those at the same clock.
void Instance::Schedule(int pin, Change change)
{
    if (pin < 0 || pin >= described() || !info().pins[pin].IsInput())
        throw Error("pin " + std::to_string(pin) + " is not an input");
    if (pins_[pin].wire_source)
        throw Error("pin " + std::to_string(pin) + " is wired; it takes its changes from the wire");
    Stir();
    PinState& p = pins_[pin];
    next_due_ = std::min(next_due_, change.clock);
    auto at = std::upper_bound(p.pending.begin() + p.next_pending, p.pending.end(), change.clock,
                               [](uint32_t t, const Change& x) { return t < x.clock; });
    p.pending.insert(at, std::move(change));
}

// The inputs of one call: the events of the changes that fall inside it, queued in the call that spans
// them, the statuses forwarded along wires, and every audio input's samples at the call's offset. A
// call with nothing due for any input (the usual one) touches none of them.
void Instance::FillInputs(uint32_t start, int offset, int frames)
{
    const uint32_t end = start + static_cast<uint32_t>(frames);
    bool quiet = true;
    bool news = false;
    uint32_t next_due = std::numeric_limits<uint32_t>::max();
    for (int i : inputs_) {
        PinState& p = pins_[i];
        if (p.wire_source) {
            const float* samples = p.shared ? p.host_buffer + offset : SourceSamples(p, start, offset, frames);
            ForwardStatuses(p, i, start, end, samples);
            news |= p.wire_next_status - p.wire_source->history_dropped_ < p.wire_source->status_history_.size();
            if (!p.shared) {
                std::copy(samples, samples + frames, HostCore::buffer(i) + offset);
                quiet = false;
            }
            continue;
        }
        // Most inputs hold a value already in their buffer and have no change in this call.
        if (!p.signal && (p.buffer_held || !p.audio) &&
            (p.next_pending == p.pending.size() || p.pending[p.next_pending].clock >= end)) {
            if (p.next_pending < p.pending.size())
                next_due = std::min(next_due, p.pending[p.next_pending].clock);
            continue;
        }
        // Runs of samples between the changes: a stream sample by sample, a held value once into the
        // whole buffer, which then holds it for every later call until the next change.
        const bool audio = p.audio;   // the pin's type, read at Open
        float* buffer = audio ? HostCore::buffer(i) + offset : nullptr;
        bool split = false;   // a change inside the call: its first samples hold the value before
        uint32_t t = start;
        for (;;) {
            const bool change = p.next_pending < p.pending.size() && p.pending[p.next_pending].clock < end;
            const uint32_t until = change ? std::max(p.pending[p.next_pending].clock, start) : end;
            if (audio && p.signal) {
                for (; t < until; ++t)
                    buffer[t - start] = p.signal(t);
            } else if (audio && !p.buffer_held) {
                std::fill(buffer + (t - start), buffer + (until - start), static_cast<float>(p.value));
            }
            t = until;
            if (!change)
                break;
            split |= until > start;
            while (p.next_pending < p.pending.size() && p.pending[p.next_pending].clock <= t) {
                Change& c = p.pending[p.next_pending++];
                delivered_ = true;
                if (c.signal) {
                    p.signal = std::move(c.signal);   // delivered once: a move allocates nothing
                } else {
                    p.signal = nullptr;
                    p.value = c.value;
                }
                p.buffer_held = false;
                // An event for a past clock (scheduled late) takes effect now.
                QueuePinEvent(std::max(c.clock, start), i, c.status, c.value);
            }
        }
        if (audio && !p.signal && !p.buffer_held && !split) {
            float* whole = HostCore::buffer(i);
            std::fill(whole, whole + block_size(), static_cast<float>(p.value));
            p.buffer_held = true;
        }
        quiet &= !p.signal && (p.buffer_held || !audio);
        if (p.next_pending < p.pending.size())
            next_due = std::min(next_due, p.pending[p.next_pending].clock);
    }
    inputs_quiet_ = quiet;
    wire_news_ = news;
    next_due_ = next_due;
}

// The source's statuses for its output reach the wired input at their clocks, as a host forwards them
// along a wire, each change once: a status the source repeats for the same clock (one for each input
// event it took there) tells the input nothing new. `samples` are the call's, clock for clock.
void Instance::ForwardStatuses(PinState& p, int pin, uint32_t start, uint32_t end, const float* samples)
{
    const std::vector<StatusMessage>& log = p.wire_source->status_history_;
    const size_t dropped = p.wire_source->history_dropped_;
    for (; p.wire_next_status - dropped < log.size(); ++p.wire_next_status) {
        const StatusMessage& m = log[p.wire_next_status - dropped];
        if (m.pin != p.wire_pin)
            continue;
        if (m.clock >= end)
            break;   // for a later call
        const uint32_t at = std::max(m.clock, start);
        if (m.status == p.forwarded_status && at == p.forwarded_clock)
            continue;
        p.forwarded_status = m.status;
        p.forwarded_clock = at;
        QueuePinEvent(at, pin, m.status, samples[at - start]);
    }
}

void Instance::RefuseCall(int frames) const
{
    if (!open_)
        throw Error("Process before Open");
    throw Error("a process call takes 1 to block-size samples, not " + std::to_string(frames));
}

// A sleeping module's outputs hold their last value: the whole buffer holds the last sample until
// the module runs again.
void Instance::HoldOutputs()
{
    for (int i : outputs_) {
        PinState& p = pins_[i];
        float* b = HostCore::buffer(i);
        p.held = last_end_ >= 0 ? b[last_end_] : 0.0f;
        std::fill(b, b + block_size(), p.held);
    }
    outputs_held_ = true;
}

void Instance::RecordOutputs(int offset, int frames)
{
    recorded_grown_ = true;
    for (int i : recorded_outputs_) {
        PinState& p = pins_[i];
        const float* b = p.host_buffer;
        p.recorded.insert(p.recorded.end(), b + offset, b + offset + frames);
    }
}

void Instance::Reserve(int frames, int entries)
{
    for (PinState& p : pins_) {
        p.recorded.reserve(p.recorded.size() + static_cast<size_t>(frames) + 1);
        p.pending.reserve(p.pending.size() + static_cast<size_t>(entries));
    }
    statuses_.reserve(statuses_.size() + static_cast<size_t>(entries));
    status_history_.reserve(status_history_.size() + static_cast<size_t>(entries));
    sleeps_.reserve(sleeps_.size() + static_cast<size_t>(entries));
    host_calls_.reserve(host_calls_.size() + static_cast<size_t>(entries));
}

void Instance::ForgetHistory(bool keep_logs)
{
    if (recorded_grown_) {
        for (int i : outputs_) {   // only audio outputs keep samples
            std::vector<float>& recorded = pins_[i].recorded;
            if (recorded.size() > 1) {
                recorded.front() = recorded.back();   // a sleeping instance holds its last sample
                recorded.resize(1);
            }
        }
        recorded_grown_ = false;
    }
    if (delivered_) {   // only inputs have changes
        for (int i : inputs_) {
            PinState& p = pins_[i];
            p.pending.erase(p.pending.begin(), p.pending.begin() + static_cast<std::ptrdiff_t>(p.next_pending));
            p.next_pending = 0;
        }
        delivered_ = false;
    }
    const uint32_t now = clock();
    if (now > start_clock_)
        recorded_start_ = now - 1;
    // Every destination has run to this clock and forwarded the statuses before it.
    if (!status_history_.empty()) {
        size_t keep = 0;
        while (keep < status_history_.size() && status_history_[keep].clock < now)
            ++keep;
        status_history_.erase(status_history_.begin(), status_history_.begin() + static_cast<std::ptrdiff_t>(keep));
        history_dropped_ += keep;
    }
    if (!keep_logs)
        ClearLogs();
}

void Instance::Run(int frames, int call_size)
{
    if (call_size <= 0)
        call_size = block_size();
    while (frames > 0) {
        int n = std::min(frames, call_size);
        Process(n);
        frames -= n;
    }
}

const std::vector<float>& Instance::Output(int pin) const
{
    if (pin < 0 || pin >= static_cast<int>(pins_.size()))
        throw Error("no pin " + std::to_string(pin));
    return pins_[pin].recorded;
}

float* Instance::Buffer(int pin) { return HostCore::buffer(pin); }

void Instance::ClearLogs()
{
    statuses_.clear();
    sleeps_.clear();
    host_calls_.clear();
}

intptr_t Instance::OnHostCall(int opcode, int index, int value, void* ptr, float opt)
{
    if (log_host_calls_)
        host_calls_.push_back(HostCall{opcode, index, value, reinterpret_cast<intptr_t>(ptr)});
    return HostAnswer(opcode, index, value, ptr, opt);
}

void Instance::OnStatus(int pin, int status, uint32_t clock)
{
    statuses_.push_back(StatusMessage{pin, status, clock});
    status_history_.push_back(statuses_.back());
    for (Instance* l : listeners_) {
        l->wire_news_ = true;
        l->Stir();
    }
}

void Instance::OnSleep() { sleeps_.push_back(SleepRequest{call_start(), call_frames()}); }

}  // namespace modhost
