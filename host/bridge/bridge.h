// The bridge: one plug-in instance as a foreign host drives it, on top of the host core. A foreign host
// (an LV2 host, Pure Data) knows nothing of pin events, statuses or sleep: it has controls it sets now
// and then, audio buffers it hands over for a run of any length, and outputs it expects filled every
// time. The bridge turns the one into the other, written once for every such host; each host's own
// wrapper (lv2/, later pd/) only maps its ports or inlets onto the bridge's pins.
//
// What the bridge does, in order:
//   1. Create(library, rate, block): nullptr for a sample rate modhost refuses (Limits). Otherwise
//      `main`, OpSetSampleRate and OpSetBlockSize with `block` (the longest call the module will see).
//   2. The host connects, at any time between runs (nullptr is always allowed):
//        ConnectControl(pin, const float*)  an input's control value, read at the start of every run:
//                                           volts for an audio input, the entry value for a list;
//        SetControl(pin, value)             the same for a host that sends messages (the bridge keeps
//                                           the value; ConnectControl(pin, nullptr) goes back to it);
//        SetControlAt(pin, value, offset)   the same at sample `offset` of the next run: an audio input
//                                           without a signal takes the value from that sample on, a
//                                           list there, each as an event at its sample (a host whose
//                                           messages carry a time: Pure Data's scheduler);
//        ConnectInput(pin, const float*)    an audio input's signal, in samples (1.0 = 10 V);
//        AddControl(pin, bool)              whether the control is added to a connected signal (the
//                                           default, an LV2 knob beside its port) or the signal alone
//                                           counts while one is connected (a Pd signal inlet);
//        ConnectOutput(pin, float*)         an audio output's buffer.
//   3. Activate(): OpOpen (allocates; not on the audio thread). Deactivate() then Activate() opens
//      the module again from clock 0.
//   4. Run(frames), on the audio thread, any length including 0, in pieces of at most `block` samples:
//        - an audio input's samples are control / 10 + signal (the signal only, bit for bit, when the
//          control is 0; the control alone when no signal is connected). The module reads a signal
//          alone where the host keeps it, unless an output is written over it (in place): then it is
//          copied into the core's buffer first, as every sum is;
//        - a control is snapped when its value moves (at a run's start, or at a timed change; Snap):
//          NaN gives the pin's default, a value outside the pin's range or list the nearest end, a
//          list value the nearest entry;
//        - an input whose signal moves (varies within the piece, or differs from its sample before;
//          0 before the first run)
//          is told as streaming (StatusStreaming, once); one whose signal has been still for a block,
//          or has none, as a static value (StatusChanged with the sample) whenever that value differs
//          from what the module last heard: a changed control reaches the module as one event at the
//          first sample of the run. Events are stamped at the piece's first sample. The first run
//          after Activate tells every input, in pin order, as the host core's initial events do;
//        - after HostSleep the host core stops calling the module until an event is queued (the sleep
//          rule of host_core.h); meanwhile each output is filled with its held value, the last sample
//          the module wrote;
//        - the module writes straight into the host's output buffers (no copy); a NULL output gets
//          the core's own buffer, a NULL input reads as silence, a run before Activate writes silence.
//      Nothing in Run allocates, locks or makes a system call on the bridge's side.
//   5. The destructor closes the instance (OpClose).
//
// What the host needs to describe its ports is here too: Pins() lists the inputs and outputs with
// their kind (Kind), default, range (volts, or the list's lowest and highest value) and list entries.
//
// Threads: one instance is driven from one thread at a time (the host core's rule).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/library.h"

namespace modhost {

class Bridge : private HostCore {
public:
    // What a foreign host shows for a pin.
    enum class Kind {
        AudioIn,    // a signal and a control in volts beside it, added
        AudioOut,   // a signal
        List,       // an integer choice among the entries (an input)
        Mode,       // the same, for a pin that sets a mode of the module (not automated)
        Other,      // a pin the bridge does not carry (a type no foreign host has); left at its default
    };
    struct PinView {
        int pin = 0;
        Kind kind = Kind::Other;
        std::string name;
        double default_value = 0.0;   // volts for audio inputs, the entry value for lists
        double minimum = 0.0, maximum = 0.0;   // a control's ends: the pin's range, or ±10 V around the
        bool has_range = false;                // default when it has none (has_range false: not enforced)
        std::vector<std::pair<std::string, int>> entries;   // lists: label, value
    };
    static std::vector<PinView> Pins(const ModuleInfo& info);
    static Kind KindOf(const PinInfo& pin);
    // A name a foreign host can use for a pin, from its name: lower case letters, digits and single
    // underscores ("Hold1 (s)" → "hold1_s"), never starting with a digit (LV2 port symbols, Pd messages).
    static std::string Symbol(const std::string& pin_name);
    // A list's entry by its label, as written or as its Symbol ("Band Pass", "band_pass"); nullopt if none.
    static std::optional<int> EntryByLabel(const PinView& view, const std::string& label);

    // The sample rates modhost accepts (1000 to 768000 Hz).
    static bool RateAccepted(double rate);
    // nullptr when the rate is refused or the module gives no instance; never throws.
    static std::unique_ptr<Bridge> Create(std::shared_ptr<Library> library, double rate, int block);
    ~Bridge() override;

    using HostCore::info;
    int block() const { return block_size(); }

    void ConnectControl(int pin, const float* value);
    void SetControl(int pin, float value);
    // false when the run's changes are full (kMaxTimed): the value then holds from the next run's
    // start (after the changes queued before it, so that the last one sent wins).
    bool SetControlAt(int pin, float value, uint32_t offset);
    static constexpr size_t kMaxTimed = 256;
    void ConnectInput(int pin, const float* samples);
    void AddControl(int pin, bool added);
    void ConnectOutput(int pin, float* samples);

    void Activate();
    void Deactivate();
    void Run(uint32_t frames);

    // The value a control takes in the module for `value` from the host (the rules in step 4).
    static double Snap(const PinView& view, double value);

    // What the host core saw, for tests and benchmarks.
    using HostCore::asleep;
    using HostCore::clock;
    using HostCore::process_calls;

private:
    explicit Bridge(std::shared_ptr<Library> library);

    enum class Mode : uint8_t {
        Value,     // a list or another value: an event when it changes
        InPlace,   // a signal alone: read where the host has it (unless an output writes over it)
        Copy,      // control / 10 + signal, or the control alone, in the core's buffer
    };
    // One input. The fields a run reads come first: a run walks the inputs once, in pin order.
    struct In {
        const float* control = nullptr;   // the host's, or &own
        const float* signal = nullptr;
        uint64_t snapped_from = kNoValue; // the bits of the host's value the control was snapped from (an
                                          // unmoved control is not snapped again); kNoValue: none yet
        float sample = 0.0f;              // the snapped control as a sample (Resnap)
        float last_signal = 0.0f;         // the signal's last sample
        float told = 0.0f;                // the static value the module was last told
        uint32_t still = 0;               // samples the signal has been still for
        int32_t list = 0;                 // the snapped control's list value
        int32_t told_list = 0;            // the list value the module was last told
        int pin = 0;
        Kind kind = Kind::Other;
        Mode mode = Mode::Value;          // how a run takes the input (Remode)
        bool streaming = false;           // what the module was last told
        bool added = true;                // the control is added to a connected signal
        bool overflow = false;            // a change that found the run's changes full: at the run's end
        float own = 0.0f;
        float default_sample = 0.0f;      // what the host core sends for the default text
        float overflow_value = 0.0f;
        double snapped = 0.0;             // the control, snapped
        const PinView* view = nullptr;
    };
    static constexpr uint64_t kNoValue = uint64_t{1} << 32;   // no float's bits
    struct Timed {   // a control change inside the next run
        uint32_t offset;
        int in;
        float value;
    };
    struct Out {
        int pin;
        float* samples = nullptr;
        float* placed = nullptr;   // the buffer the core has for the pin (SetBuffer only when it moves)
        float held = 0.0f;
    };

    In* InOf(int pin);
    void Piece(int frames, uint32_t done, bool first_piece);
    void CopyInput(In& in, const float* src, int frames, int offset);
    struct PieceAt {   // a piece, as its inputs see it
        int frames;
        uint32_t done;       // samples of the run before it
        int offset;          // in the core's buffers
        ptrdiff_t placed;    // done - offset: a signal read in place is the core's buffer there
        uintptr_t base, width;   // an input at `at` may lie under an output when at - base < width
        size_t timed_end;    // its timed changes end there
    };
    template <bool kFirst, bool kTimed>
    void Inputs(const PieceAt& at);
    [[gnu::always_inline]] bool Moving(In& in, const float* signal, int frames);
    void TellStill(In& in, float value, int frames);
    void TellValue(In& in, uint32_t at);
    void Remode(In& in);
    bool UnderAnOutput(const float* samples, int frames, uint32_t done) const;
    void TimedChanges(size_t k, uint32_t done, size_t end, float* samples, int frames);
    void Resnap(In& in);
    void ApplyOverflow();

    std::vector<Timed> timed_;   // in offset order; capacity kMaxTimed, reserved at construction
    size_t next_timed_ = 0;
    bool overflowed_ = false;    // an input holds an overflow value
    std::vector<PinView> views_;
    std::vector<In> ins_;
    std::vector<Out> outs_;
    std::vector<int> in_of_pin_, out_of_pin_;   // -1 for pins of the other direction
    bool active_ = false;
    bool told_any_ = false;   // the first run after Activate tells every input
};

}  // namespace modhost
