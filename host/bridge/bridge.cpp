// The bridge: a foreign host's controls, buffers and runs as pin events, statuses and process calls.
#include "host/bridge/bridge.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace modhost {

namespace {

constexpr double kMinRate = 1000.0;     // the rates modhost render accepts
constexpr double kMaxRate = 768000.0;

uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}
bool SameBits(float a, float b) { return Bits(a) == Bits(b); }

// Where the run of samples equal to `last` that ends signal[0 .. i + 1) begins, 16 samples at a
// time: the first index of that run (0 when it reaches the start).
int StillFrom(const float* signal, int i, uint32_t last)
{
    using Lanes = uint32_t __attribute__((vector_size(16)));
    using Halves = uint64_t __attribute__((vector_size(16)));
    const Lanes l = {last, last, last, last};
    for (; i >= 16; i -= 16) {
        Lanes a, b, c, d;
        std::memcpy(&a, signal + i - 16, sizeof(a));
        std::memcpy(&b, signal + i - 12, sizeof(b));
        std::memcpy(&c, signal + i - 8, sizeof(c));
        std::memcpy(&d, signal + i - 4, sizeof(d));
        const Halves h = reinterpret_cast<Halves>((a ^ l) | (b ^ l) | (c ^ l) | (d ^ l));
        if ((h[0] | h[1]) != 0)
            break;
    }
    while (i > 0 && Bits(signal[i - 1]) == last)
        --i;
    return i;
}

// `frames` samples of `value`, four at a time (an output held while the module sleeps, a control
// alone).
void Fill(float* dst, float value, int frames)
{
    using Lanes = float __attribute__((vector_size(16)));
    const Lanes v = {value, value, value, value};
    int i = 0;
    for (; i + 4 <= frames; i += 4)
        std::memcpy(dst + i, &v, sizeof(v));
    for (; i < frames; ++i)
        dst[i] = value;
}

// control + signal into the core's buffer, four samples at a time.
void Sum(float* dst, const float* src, float c, int frames)
{
    using Lanes = float __attribute__((vector_size(16)));
    const Lanes c4 = {c, c, c, c};
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        Lanes v;
        std::memcpy(&v, src + i, sizeof(v));
        v = c4 + v;
        std::memcpy(dst + i, &v, sizeof(v));
    }
    for (; i < frames; ++i)
        dst[i] = c + src[i];
}

}  // namespace

// --- what a host shows ------------------------------------------------------------------------------

Bridge::Kind Bridge::KindOf(const PinInfo& pin)
{
    if (pin.datatype == TypeAudio)
        return pin.IsInput() ? Kind::AudioIn : Kind::AudioOut;
    if (pin.datatype == TypeEnum && pin.IsInput() && !pin.EnumEntries().empty())
        return pin.direction == DirMode ? Kind::Mode : Kind::List;
    return Kind::Other;
}

std::vector<Bridge::PinView> Bridge::Pins(const ModuleInfo& info)
{
    std::vector<PinView> views;
    for (const PinInfo& p : info.pins) {
        PinView v;
        v.pin = p.index;
        v.kind = KindOf(p);
        v.name = p.name;
        if (v.kind == Kind::AudioIn) {
            v.default_value = p.has_default ? std::strtod(p.default_text.c_str(), nullptr) : 0.0;
            if (!std::isfinite(v.default_value))
                v.default_value = 0.0;
            const std::optional<Span> range = p.Range();   // the one reader of range texts
            v.has_range = range.has_value();
            if (v.has_range) {
                v.minimum = range->lo;
                v.maximum = range->hi;
                v.default_value = std::clamp(v.default_value, v.minimum, v.maximum);
            } else {   // ends for a host's control, not enforced: ±10 V (a sample of ±1.0), around the default
                v.minimum = std::min(-10.0, v.default_value);
                v.maximum = std::max(10.0, v.default_value);
            }
        } else if (v.kind == Kind::List || v.kind == Kind::Mode) {
            v.entries = p.EnumEntries();
            v.has_range = true;
            v.minimum = v.maximum = v.entries.front().second;
            for (const auto& e : v.entries) {
                v.minimum = std::min<double>(v.minimum, e.second);
                v.maximum = std::max<double>(v.maximum, e.second);
            }
            // The default is one of the entries: the nearest one to the pin's default text.
            v.default_value = v.entries.front().second;
            v.default_value = Snap(v, p.DefaultValue());
        } else {
            v.default_value = p.DefaultValue();
        }
        views.push_back(std::move(v));
    }
    return views;
}

std::string Bridge::Symbol(const std::string& pin_name)
{
    std::string s;
    for (char ch : pin_name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c))
            s += static_cast<char>(std::tolower(c));
        else if (!s.empty() && s.back() != '_')
            s += '_';
    }
    while (!s.empty() && s.back() == '_')
        s.pop_back();
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front())))
        s = "p_" + s;
    return s;
}

std::optional<int> Bridge::EntryByLabel(const PinView& view, const std::string& label)
{
    for (const auto& e : view.entries)
        if (e.first == label)
            return e.second;
    const std::string symbol = Symbol(label);
    for (const auto& e : view.entries)
        if (Symbol(e.first) == symbol)
            return e.second;
    return std::nullopt;
}

double Bridge::Snap(const PinView& view, double value)
{
    switch (view.kind) {
    case Kind::AudioIn:
        if (!std::isfinite(value))
            return view.default_value;
        return view.has_range ? std::clamp(value, view.minimum, view.maximum) : value;
    case Kind::List:
    case Kind::Mode: {
        if (std::isnan(value))
            return view.default_value;
        const double v = ListValue(value);
        int best = view.entries.front().second;
        for (const auto& e : view.entries)
            if (std::fabs(e.second - v) < std::fabs(best - v))
                best = e.second;
        return best;
    }
    default:
        return view.default_value;
    }
}

// --- creating ---------------------------------------------------------------------------------------

bool Bridge::RateAccepted(double rate) { return rate >= kMinRate && rate <= kMaxRate; }

std::unique_ptr<Bridge> Bridge::Create(std::shared_ptr<Library> library, double rate, int block)
{
    if (!library || !RateAccepted(rate) || block < 1)
        return nullptr;
    try {
        std::unique_ptr<Bridge> b(new Bridge(std::move(library)));
        b->SetSampleRate(static_cast<float>(rate));
        b->SetBlockSize(block);
        return b;
    } catch (const Error&) {
        return nullptr;
    }
}

Bridge::Bridge(std::shared_ptr<Library> library) : HostCore(std::move(library))
{
    HostCore::Create();   // HostCore::Create: `main`, then each pin's module variable
    views_ = Pins(info());
    in_of_pin_.assign(views_.size(), -1);
    out_of_pin_.assign(views_.size(), -1);
    for (const PinView& v : views_) {
        const PinInfo& p = info().pins[static_cast<size_t>(v.pin)];
        if (p.IsInput()) {
            In in;
            in.pin = v.pin;
            in.kind = v.kind;
            in.own = static_cast<float>(v.default_value);
            in.default_sample = static_cast<float>(p.DefaultValue());
            in_of_pin_[static_cast<size_t>(v.pin)] = static_cast<int>(ins_.size());
            ins_.push_back(in);
        } else if (v.kind == Kind::AudioOut) {
            out_of_pin_[static_cast<size_t>(v.pin)] = static_cast<int>(outs_.size());
            outs_.push_back(Out{v.pin});
        }
    }
    timed_.reserve(kMaxTimed);
    for (In& in : ins_) {   // after the vector stops growing
        in.view = &views_[static_cast<size_t>(in.pin)];
        in.control = &in.own;
    }
}

Bridge::~Bridge() { Close(); }

// --- connections --------------------------------------------------------------------------------------

Bridge::In* Bridge::InOf(int pin)
{
    if (pin < 0 || pin >= static_cast<int>(in_of_pin_.size()) || in_of_pin_[static_cast<size_t>(pin)] < 0)
        return nullptr;
    return &ins_[static_cast<size_t>(in_of_pin_[static_cast<size_t>(pin)])];
}

void Bridge::ConnectControl(int pin, const float* value)
{
    if (In* in = InOf(pin))
        in->control = value ? value : &in->own;
}

void Bridge::SetControl(int pin, float value)
{
    if (In* in = InOf(pin))
        in->own = value;
}

bool Bridge::SetControlAt(int pin, float value, uint32_t offset)
{
    In* in = InOf(pin);
    if (!in)
        return true;
    if (timed_.size() >= kMaxTimed) {   // after every queued change: at the run's end
        in->overflow = true;
        in->overflow_value = value;
        overflowed_ = true;
        return false;
    }
    // After every change at the same offset or before (messages keep their order); no allocation.
    const auto at = std::upper_bound(timed_.begin(), timed_.end(), offset,
                                     [](uint32_t t, const Timed& x) { return t < x.offset; });
    timed_.insert(at, Timed{offset, in_of_pin_[static_cast<size_t>(pin)], value});
    return true;
}

void Bridge::ConnectInput(int pin, const float* samples)
{
    if (In* in = InOf(pin)) {
        in->signal = samples;
        Remode(*in);
    }
}

void Bridge::AddControl(int pin, bool added)
{
    if (In* in = InOf(pin)) {
        in->added = added;
        Remode(*in);
    }
}

void Bridge::ConnectOutput(int pin, float* samples)
{
    if (pin >= 0 && pin < static_cast<int>(out_of_pin_.size()) && out_of_pin_[static_cast<size_t>(pin)] >= 0)
        outs_[static_cast<size_t>(out_of_pin_[static_cast<size_t>(pin)])].samples = samples;
}

// --- activating ---------------------------------------------------------------------------------------

void Bridge::Activate()
{
    if (active_)
        return;
    // What HostIsPinConnected answers, fixed at Open: every output, and an input with a signal.
    for (const Out& o : outs_)
        SetConnected(o.pin, true);
    for (const In& in : ins_)
        SetConnected(in.pin, in.signal != nullptr);
    Open(0, false);   // the initial events go with the first run, from its values
    // The first run snaps and tells every input; the signal before it counts as silent.
    for (In& in : ins_) {
        in.snapped_from = kNoValue;
        in.streaming = false;
        in.last_signal = 0.0f;
    }
    for (Out& o : outs_) {
        SetBuffer(o.pin, nullptr);
        o.placed = nullptr;
        o.held = 0.0f;
    }
    told_any_ = false;
    active_ = true;
}

void Bridge::Deactivate() { active_ = false; }

// --- running --------------------------------------------------------------------------------------------

void Bridge::Run(uint32_t frames)
{
    if (!active_) {
        for (const Out& o : outs_)
            if (o.samples)
                std::memset(o.samples, 0, frames * sizeof(float));
        for (const Timed& t : timed_)
            ins_[static_cast<size_t>(t.in)].own = t.value;
        timed_.clear();
        ApplyOverflow();
        return;
    }
    next_timed_ = 0;
    const bool timed = !timed_.empty();   // changes a host sent with a time (SetControlAt)
    // The changes at the run's first sample are the run's controls.
    if (timed)
        for (; next_timed_ < timed_.size() && timed_[next_timed_].offset == 0; ++next_timed_)
            ins_[static_cast<size_t>(timed_[next_timed_].in)].own = timed_[next_timed_].value;
    const uint32_t block = static_cast<uint32_t>(block_size());
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, block);
        Piece(static_cast<int>(n), done, done == 0);
        done += n;
    }
    // Changes past the run's end hold from the next run's start.
    if (timed) {
        for (; next_timed_ < timed_.size(); ++next_timed_)
            ins_[static_cast<size_t>(timed_[next_timed_].in)].own = timed_[next_timed_].value;
        timed_.clear();
    }
    if (overflowed_)
        ApplyOverflow();
}

void Bridge::ApplyOverflow()
{
    for (In& in : ins_)
        if (in.overflow) {
            in.own = in.overflow_value;
            in.overflow = false;
        }
    overflowed_ = false;
}

// The control snapped from the value it now has, and that value kept (compared as bits at the next
// run), with what the run needs of it: the sample it gives (the pin's own default sample when the
// control is at its default, so that an untouched control gives exactly what the host core gives)
// and its list value.
void Bridge::Resnap(In& in)
{
    const float from = *in.control;
    in.snapped_from = Bits(from);
    in.snapped = Snap(*in.view, from);
    in.sample = in.snapped == in.view->default_value ? in.default_sample : static_cast<float>(in.snapped / 10.0);
    in.list = ListValue(in.snapped);
    Remode(in);
}

// How a run takes an input: a list or another value; a signal read where it is (alone: the control
// at 0, or not added); or a sum, a control alone or a signal under an output, in the core's buffer.
void Bridge::Remode(In& in)
{
    if (in.kind != Kind::AudioIn)
        in.mode = Mode::Value;
    else
        in.mode = in.signal && (!in.added || in.sample == 0.0f) ? Mode::InPlace : Mode::Copy;
}

void Bridge::Piece(int frames, uint32_t done, bool first_piece)
{
    const int offset = BeginCall(frames);
    // The timed changes inside this piece (offsets done .. done + frames - 1).
    size_t timed_end = next_timed_;
    if (!timed_.empty())
        while (timed_end < timed_.size() && timed_[timed_end].offset < done + static_cast<uint32_t>(frames))
            ++timed_end;
    const bool timed = timed_end != next_timed_;
    // The module writes straight into the host's output buffers: the core's buffer for the pin is
    // placed so that element `offset` is the piece's first sample (the module touches only
    // offset .. offset + frames - 1). A NULL output gets the core's own buffer.
    const size_t bytes = static_cast<size_t>(frames) * sizeof(float);
    uintptr_t lo = UINTPTR_MAX, hi = 0;   // the outputs' samples of this piece lie in [lo, hi)
    for (Out& o : outs_) {
        float* placed = o.samples ? o.samples + done - offset : nullptr;
        if (placed != o.placed) {
            SetBuffer(o.pin, placed);
            o.placed = placed;
        }
        if (o.samples) {
            const auto at = reinterpret_cast<uintptr_t>(o.samples + done);
            lo = std::min(lo, at);
            hi = std::max(hi, at + bytes);
        }
    }
    // Where this piece's output samples lie: an input apart from all of them (at + bytes <= lo or
    // at >= hi) is apart from each; `at - base < width` is the test of the two at once.
    const uintptr_t base = hi ? lo - bytes + 1 : 0;
    const PieceAt at{frames, done, offset, static_cast<ptrdiff_t>(done) - offset, base, hi ? hi - base : 0, timed_end};
    if (first_piece)
        timed ? Inputs<true, true>(at) : Inputs<true, false>(at);
    else
        timed ? Inputs<false, true>(at) : Inputs<false, false>(at);
    next_timed_ = timed_end;
    told_any_ = true;
    const CallResult result = FinishCall();
    for (Out& o : outs_) {
        if (result == CallResult::Slept) {
            if (o.samples)
                Fill(o.samples + done, o.held, frames);
        } else {
            o.held = o.samples ? o.samples[done + static_cast<uint32_t>(frames) - 1] : buffer(o.pin)[offset + frames - 1];
        }
    }
}

// Every input's piece, in pin order. kFirst: the run's first piece (a moved control is snapped and a
// value told); kTimed: changes are timed inside the piece.
template <bool kFirst, bool kTimed>
void Bridge::Inputs(const PieceAt& at)
{
    In* const begin = ins_.data();
    In* const end = begin + ins_.size();
    for (In* in = begin; in != end; ++in) {
        if (kFirst && Bits(*in->control) != in->snapped_from) {   // snapped again only when it moved
            Resnap(*in);
            if (in->mode == Mode::Value)
                TellValue(*in, clock());
        }
        if (in->mode == Mode::InPlace) {
            const float* src = in->signal + at.done;
            if (reinterpret_cast<uintptr_t>(src) - at.base >= at.width || !UnderAnOutput(src, at.frames, at.done)) {
                // The signal alone, in memory no output overwrites: the module reads it where it is
                // (placed as the output buffers are, element `offset` at the piece's first sample).
                SetBuffer(in->pin, const_cast<float*>(in->signal) + at.placed);
                if (!Moving(*in, src, at.frames))
                    TellStill(*in, src[0], at.frames);
            } else {
                CopyInput(*in, src, at.frames, at.offset);
            }
        } else if (in->mode == Mode::Copy) {
            CopyInput(*in, in->signal ? in->signal + at.done : nullptr, at.frames, at.offset);
        }
        if (kTimed) {   // the changes at their own samples
            float* samples = in->mode == Mode::Copy && !in->signal ? buffer(in->pin) + at.offset : nullptr;
            TimedChanges(static_cast<size_t>(in - begin), at.done, at.timed_end, samples, at.frames);
        }
    }
}

// An audio input's piece in the core's own buffer: control / 10 + signal, the signal alone (in
// memory an output writes over), or the control alone (no signal).
void Bridge::CopyInput(In& in, const float* src, int frames, int offset)
{
    SetBuffer(in.pin, nullptr);
    float* dst = buffer(in.pin) + offset;
    const float c = in.sample;
    if (!src)
        Fill(dst, c, frames);
    else if (in.mode == Mode::InPlace)
        std::memmove(dst, src, static_cast<size_t>(frames) * sizeof(float));
    else
        Sum(dst, src, c, frames);
    if (!src || !Moving(in, src, frames))
        TellStill(in, dst[0], frames);
}

// The timed changes of input k inside the piece that starts at `done` (timed_[next_timed_ .. end)).
// An audio input without a signal (`samples`, the piece's buffer) takes each value from its sample
// on, told as an event there; a list is told at its sample; a connected signal keeps the value for
// when it goes.
void Bridge::TimedChanges(size_t k, uint32_t done, size_t end, float* samples, int frames)
{
    In& in = ins_[k];
    for (size_t t = next_timed_; t < end; ++t) {
        if (timed_[t].in != static_cast<int>(k))
            continue;
        in.own = timed_[t].value;
        Resnap(in);
        const uint32_t at = timed_[t].offset - done;
        if (in.kind == Kind::AudioIn) {
            if (!samples)
                continue;
            const float v = in.sample;
            Fill(samples + at, v, frames - static_cast<int>(at));
            if (!SameBits(v, in.told)) {
                QueuePinEvent(clock() + at, in.pin, StatusChanged, v);
                in.told = v;
            }
        } else {
            TellValue(in, clock() + at);
        }
    }
}

// Whether an output of the piece that starts at `done` writes into [samples, samples + frames).
bool Bridge::UnderAnOutput(const float* samples, int frames, uint32_t done) const
{
    const auto a = reinterpret_cast<uintptr_t>(samples), a_end = a + static_cast<size_t>(frames) * sizeof(float);
    for (const Out& o : outs_) {
        if (!o.samples)
            continue;
        const auto b = reinterpret_cast<uintptr_t>(o.samples + done), b_end = b + static_cast<size_t>(frames) * sizeof(float);
        if (a < b_end && b < a_end)
            return true;
    }
    return false;
}

// A list's or another value's change, at `at`: told when it differs from what the module last heard
// (every value in the first run after Activate).
void Bridge::TellValue(In& in, uint32_t at)
{
    if (!told_any_ || in.list != in.told_list)
        QueuePinEvent(at, in.pin, StatusChanged, in.list);
    in.told_list = in.list;
}

// An audio input's piece. Its signal moves when it varies within the piece or differs from the
// signal's sample before it (0 before the first run): the input then streams, and Moving says so. It
// is told as a static value again (TellStill) once its signal has been still for a block (so that a
// still input lets the module sleep), and whenever a change of the control alone moves it (a control
// change is one event, at the piece's first sample).
inline bool Bridge::Moving(In& in, const float* signal, int frames)
{
    const float last = signal[frames - 1];
    int i = frames - 1;   // signal[i ..] equals the last sample (a moving signal: seen at its last two)
    if (i > 0 && SameBits(signal[i - 1], last))
        i = StillFrom(signal, i - 1, Bits(last));
    const bool moving = i > 0 || !SameBits(signal[0], in.last_signal);
    in.last_signal = last;
    if (!moving)
        return false;
    in.still = static_cast<uint32_t>(frames - i);
    if (!in.streaming) {   // after Activate, streaming is false: the first run tells it
        QueuePinEvent(clock(), in.pin, StatusStreaming, 0.0);
        in.streaming = true;
    }
    return true;
}

// An input still over the piece at `value`.
void Bridge::TellStill(In& in, float value, int frames)
{
    const uint32_t block = static_cast<uint32_t>(block_size());
    in.still = in.still + static_cast<uint32_t>(frames) < in.still ? in.still : in.still + static_cast<uint32_t>(frames);
    if (!told_any_ || (in.streaming && in.still >= block) || (!in.streaming && !SameBits(value, in.told))) {
        QueuePinEvent(clock(), in.pin, StatusChanged, value);
        in.streaming = false;
        in.told = value;
    }
}

}  // namespace modhost
