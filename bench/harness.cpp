// Test signals and the host side of a plug-in case.
#include "bench/harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

namespace bench {

// --- signals --------------------------------------------------------------------------------------

Wave Constant(float value) { return Wave(kPeriod, value); }

// A wave that is 1 for the first `high` samples of each cycle and 0 for the rest, moved later by
// `start`. Adding `cycle` before the subtraction keeps the left side of the remainder from going
// negative. With cycle 8, high 3 and start 2, sample 2 gives 8 % 8 = 0 and is high, while sample 0
// gives 6 and is low.
Wave GatePattern(int cycle, int high, int start)
{
    Wave w(kPeriod);
    for (int i = 0; i < kPeriod; ++i)
        w[i] = ((i + cycle - start % cycle) % cycle) < high ? 1.0f : 0.0f;
    return w;
}

// A raised cosine that begins at `low` and reaches `high` half a cycle later. For 0.3 to 0.5 over
// 4096, sample 0 is 0.3, sample 1024 is 0.4 and sample 2048 is 0.5. The runner repeats the wave
// every kPeriod samples, so the join is smooth only if `cycle` divides kPeriod.
Wave SineBetween(float low, float high, int cycle)
{
    Wave w(kPeriod);
    for (int i = 0; i < kPeriod; ++i)
        w[i] = static_cast<float>(low + (high - low) * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / cycle)));
    return w;
}

Wave TriangleBetween(float low, float high, int cycle)
{
    Wave w(kPeriod);
    for (int i = 0; i < kPeriod; ++i) {
        double t = static_cast<double>(i % cycle) / cycle;
        // Rises from 0 to 1 over the first half of the cycle and falls back over the second: t =
        // 0.25 gives 0.5, and so does t = 0.75.
        double up = t < 0.5 ? 2.0 * t : 2.0 - 2.0 * t;
        w[i] = static_cast<float>(low + (high - low) * up);
    }
    return w;
}

Wave WhiteNoise(float amplitude, uint32_t seed)
{
    Wave w(kPeriod);
    uint32_t s = seed;
    for (int i = 0; i < kPeriod; ++i) {
        // A linear congruential generator that relies on unsigned arithmetic wrapping modulo 2^32.
        // The next line keeps the upper 24 bits, which a float holds exactly, and maps them to -1
        // up to just below 1 before scaling. The same seed gives the same wave.
        s = s * 1664525u + 1013904223u;
        w[i] = amplitude * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
    }
    return w;
}

Wave Square(float amplitude, int cycle)
{
    Wave w(kPeriod);
    // Integer division gives an odd cycle the longer low half: a cycle of 5 is 2 samples high and
    // 3 low.
    for (int i = 0; i < kPeriod; ++i)
        w[i] = (i % cycle) < cycle / 2 ? amplitude : -amplitude;
    return w;
}

// Time pins take seconds / 10 as their sample value, so one second's worth of samples becomes 0.1.
float SamplesToTimeValue(double samples) { return static_cast<float>(samples / kSampleRate / 10.0); }

// The wave stays empty; PluginRunner fills in a constant one if the pin turns out to be audio.
Input Value(const std::string& pin, double value)
{
    Input in;
    in.pin = pin;
    in.mode = Input::Held;
    in.value = value;
    return in;
}

// The wave must cover a full period of kPeriod samples, because the runner hands out pointers into
// it at any block position.
Input Stream(const std::string& pin, Wave wave)
{
    Input in;
    in.pin = pin;
    in.mode = Input::Streamed;
    in.wave = std::move(wave);
    return in;
}

// Takes a full wave like Stream, but the runner scans it for changes and sends those as events.
Input Steps(const std::string& pin, Wave wave)
{
    Input in;
    in.pin = pin;
    in.mode = Input::Stepped;
    in.wave = std::move(wave);
    return in;
}

// --- the host -------------------------------------------------------------------------------------

static std::string g_plugin_dir = SE_PLUGIN_DIR;
// Applies to plug-ins not asked for yet, since LoadPlugin keeps its earlier results. It has to run
// before the rows are built.
void SetPluginDir(const std::string& dir) { g_plugin_dir = dir; }

Options ReadOptions(int argc, char** argv)
{
    Options o;
    // argv[0] and whatever is not recognised go to `rest` in their order. An option that needs a
    // value but comes last is not recognised either, and ends up there too.
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--plugins") == 0 && i + 1 < argc)
            SetPluginDir(argv[++i]);
        else if (i > 0 && std::strcmp(argv[i], "--instructions") == 0)
            o.instructions = true;
        else if (i > 0 && std::strcmp(argv[i], "--filter") == 0 && i + 1 < argc)
            o.filter = argv[++i];
        else
            o.rest.push_back(argv[i]);
    }
    return o;
}

std::shared_ptr<modhost::Library> LoadPlugin(const std::string& name, std::string* why)
{
    // One library per name, shared by all its rows and by the runners made from them.
    static std::map<std::string, std::shared_ptr<modhost::Library>> loaded;
    auto it = loaded.find(name);
    if (it != loaded.end())
        return it->second;
    std::shared_ptr<modhost::Library> lib;
    try {
        lib = modhost::Library::Load(modhost::Library::PluginFile(g_plugin_dir, name));
    } catch (const std::exception& e) {
        *why = e.what();
    }
    loaded[name] = lib;
    return lib;
}

// Drives one instance through the host core: one process call per block at offset 0, the inputs read
// from windows of the case's arrays, the way a host hands a module its buffers. Unlike modhost::Instance,
// which stops calling an instance that asked to sleep, this host keeps calling, so that a case of an
// idle process function measures what the module costs per call while it is ready to sleep.
class PluginRunner : public Runner, private modhost::HostCore {
public:
    // Settles everything about the pins first, then creates and opens the module. A pin name the
    // plug-in lacks, or one of the wrong direction, throws before any module is created. `tail` is
    // read only during construction.
    PluginRunner(std::shared_ptr<modhost::Library> lib, const PluginCase& c, int block,
                 const std::vector<Input>* tail = nullptr, double tail_seconds = 0.0)
        : HostCore(std::move(lib)), block_(block)
    {
        const modhost::ModuleInfo& info = this->info();
        const int count = static_cast<int>(info.pins.size());
        pins_.resize(count);
        for (int i = 0; i < count; ++i) {
            const modhost::PinInfo& p = info.pins[i];
            Pin& pin = pins_[i];
            pin.input = p.IsInput();
            pin.audio = p.IsAudio();
            pin.value = p.DefaultValue();
            if (pin.audio && !pin.input) {
                pin.output.assign(block, 0.0f);
                pin.connected = true;
            }
        }
        for (const Input& in : c.inputs) {
            int i = info.FindPin(in.pin);
            if (i < 0 || !info.pins[i].IsInput())
                throw std::runtime_error(c.plugin + ": no input named \"" + in.pin + "\"");
            Pin& pin = pins_[i];
            pin.mode = in.mode;
            // A stepped input counts as connected, like a streamed one, although its changes
            // travel as events.
            pin.connected = in.mode != Input::Held;
            if (in.mode == Input::Held)
                pin.value = in.value;
            else
                pin.wave = in.wave;
        }
        for (const std::string& name : c.unconnected) {
            int i = info.FindPin(name);
            if (i < 0 || info.pins[i].IsInput())
                throw std::runtime_error(c.plugin + ": no output named \"" + name + "\"");
            pins_[i].connected = false;
        }
        for (int i = 0; i < count; ++i) {
            Pin& pin = pins_[i];
            // A held audio input needs a buffer as well, so its value is spread over a whole
            // period. From here on each audio input has a wave.
            if (pin.input && pin.audio && pin.wave.empty())
                pin.wave = Constant(static_cast<float>(pin.value));
            if (pin.input && pin.mode == Input::Stepped) {
                // Compares each sample with its predecessor, and sample 0 with the last one, so a
                // change across the period's end becomes a step at offset 0.
                for (int k = 0; k < kPeriod; ++k)
                    if (pin.wave[k] != pin.wave[(k + kPeriod - 1) % kPeriod])
                        steps_.push_back(Step{k, i, pin.wave[k]});
            }
        }
        // Block walks this list with a single index, so the steps of all pins must be in time
        // order. Steps at the same offset stay in pin order.
        std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) { return a.offset < b.offset; });
        if (tail) {
            // The tail is rounded to whole blocks, and to at least one. Ten seconds at 44100 Hz
            // with a block of 64 are 6890.6 blocks, so 6891 blocks or 441024 samples.
            const long blocks = std::lround(tail_seconds * kSampleRate / block);
            tail_samples_ = std::max(1L, blocks) * block;
            for (const Input& in : *tail) {
                const int i = info.FindPin(in.pin);
                if (i < 0 || !info.pins[i].IsInput())
                    throw std::runtime_error(c.plugin + ": no input named \"" + in.pin + "\"");
                Pin& pin = pins_[i];
                // A tail swaps the buffer of a streamed input or sends an event for a held one.
                // Neither announces a new streaming status, so the mode has to stay the same.
                if (in.mode != pin.mode || in.mode == Input::Stepped)
                    throw std::runtime_error(c.plugin + ": the tail of \"" + in.pin +
                                             "\" must be streamed or held as its active input is, not stepped");
                pin.has_tail = true;
                pin.tail_value = in.value;
                if (pin.audio)
                    pin.tail_wave = in.mode == Input::Held ? Constant(static_cast<float>(in.value)) : in.wave;
            }
        }

        // Connections and buffers are set before Open, which asks InitialInput for values taken
        // from the finished pins. SetBuffers needs audio_inputs_, so it follows the loop that
        // fills it.
        Create();
        SetSampleRate(kSampleRate);
        SetBlockSize(block);
        SetHonourSleep(false);
        for (int i = 0; i < count; ++i) {
            SetConnected(i, pins_[i].connected);
            if (pins_[i].audio && !pins_[i].input)
                SetBuffer(i, pins_[i].output.data());
            if (pins_[i].audio && pins_[i].input)
                audio_inputs_.push_back(i);
        }
        SetBuffers(0);
        Open(0);   // every input's initial status and value, at clock 0 (InitialInput)
        // The first steps at offset 0 were announced by the initial events.
        while (next_step_ < steps_.size() && steps_[next_step_].offset == 0)
            ++next_step_;
    }

    ~PluginRunner() override { Close(); }

    void Block() override
    {
        // The block size must divide kPeriod: the buffers start at `pos` inside waves of kPeriod
        // samples, and a block that crossed the end would read past them.
        const int pos = static_cast<int>(clock() % kPeriod);
        // A new period starts the step list over. At clock 0 this is left out, because the
        // constructor has already passed the steps at offset 0.
        if (pos == 0 && clock() != 0)
            next_step_ = 0;
        BeginCall(block_);
        SetBuffers(pos);
        // Sends the steps that fall in this block, stamped with their exact time. At pos 1024 with
        // a block of 1024, a step at offset 1280 is queued for clock + 256.
        while (next_step_ < steps_.size() && steps_[next_step_].offset < pos + block_) {
            const Step& s = steps_[next_step_++];
            QueuePinEvent(clock() + static_cast<uint32_t>(s.offset - pos), s.pin, StatusChanged, s.value);
        }
        FinishCall();
    }

    long HostSleeps() const override { return sleeps_; }

    void LeadIn() override
    {
        // After a tail, the held inputs are sent their active values again; streamed ones go back
        // by themselves, since SetBuffers looks at in_tail_.
        if (in_tail_) {
            in_tail_ = false;
            QueueHeldSwitch();
        }
        long run = 0;
        // Runs for at least kLeadIn samples and then on to kTailStart, so every tail starts at the
        // same point of the period. The clock moves in whole blocks, so kTailStart must be a
        // multiple of the block size or the loop would not end.
        while (run < kLeadIn || clock() % kPeriod != static_cast<uint32_t>(kTailStart)) {
            Block();
            run += block_;
        }
    }

    // Follows LeadIn and returns the number of samples processed, which is 0 for a runner built
    // without a tail.
    long Tail() override
    {
        in_tail_ = true;
        QueueHeldSwitch();
        for (long run = 0; run < tail_samples_; run += block_)
            Block();
        return tail_samples_;
    }

private:
    struct Pin {
        bool input = false;
        bool audio = false;
        bool connected = false;
        Input::Mode mode = Input::Held;
        double value = 0.0;
        Wave wave;
        std::vector<float> output;
        bool has_tail = false;     // a tail row switches this input
        double tail_value = 0.0;
        Wave tail_wave;
    };
    struct Step {
        int offset;   // within the period
        int pin;
        float value;
    };

    // Every audio input's buffer for the block at period position `pos`.
    void SetBuffers(int pos)
    {
        // Only the pointers move from block to block; no samples are copied.
        for (int i : audio_inputs_) {
            Pin& pin = pins_[i];
            SetBuffer(i, (in_tail_ && pin.has_tail ? pin.tail_wave : pin.wave).data() + pos);
        }
    }

    Initial InitialInput(int i) override
    {
        const Pin& pin = pins_[i];
        // The value of a streamed pin is in its buffer, so the 0.0 only fills the field.
        if (pin.mode == Input::Streamed)
            return Initial{StatusStreaming, 0.0};
        return Initial{StatusChanged, pin.wave.empty() ? pin.value : pin.wave[0]};   // a stepped list too
    }

    // A held input that a tail switches: its tail value (or its active value back) from this clock on.
    void QueueHeldSwitch()
    {
        for (int i = 0; i < static_cast<int>(pins_.size()); ++i) {
            const Pin& pin = pins_[i];
            // Streamed inputs need no event, as SetBuffers swaps their wave.
            if (!pin.has_tail || pin.mode != Input::Held)
                continue;
            const double v = in_tail_ ? pin.tail_value : (pin.audio ? pin.wave[0] : pin.value);
            // Runs between blocks, so the event carries the time at which the next block starts
            // and takes effect together with the new buffers.
            QueuePinEvent(clock(), i, StatusChanged, static_cast<float>(v));
        }
    }

    void OnStatus(int, int, uint32_t) override { ++statuses_; }
    void OnSleep() override { ++sleeps_; }

    int block_;
    std::vector<Pin> pins_;
    std::vector<int> audio_inputs_;
    std::vector<Step> steps_;
    size_t next_step_ = 0;
    long sleeps_ = 0;
    long statuses_ = 0;
    long tail_samples_ = 0;
    bool in_tail_ = false;
};

Row MakePluginRow(const PluginCase& c)
{
    Row row;
    row.group = c.plugin;
    row.function = c.function;
    row.variant = c.variant;
    std::string why;
    std::shared_ptr<modhost::Library> lib = LoadPlugin(c.plugin, &why);
    // The row keeps its labels but gets no `make`, which marks it as one that cannot run.
    if (!lib) {
        row.missing = why;
        return row;
    }
    int outputs = 0;
    for (const modhost::PinInfo& p : lib->info().pins)
        if (!p.IsInput() && p.IsAudio() &&
            std::find(c.unconnected.begin(), c.unconnected.end(), p.name) == c.unconnected.end())
            ++outputs;
    // At least 1, so that a plug-in without connected audio outputs still gives a usable count.
    row.outputs = std::max(outputs, 1);
    // Captures the library and the case by value, so the row stays valid after the case list is
    // gone and keeps the library loaded.
    row.make = [lib, c](int block) { return std::unique_ptr<Runner>(new PluginRunner(lib, c, block)); };
    return row;
}

Row MakeTailRow(const TailCase& c)
{
    Row row = MakePluginRow(c.active);
    row.tail = true;
    if (row.make) {
        const std::shared_ptr<modhost::Library> lib = LoadPlugin(c.active.plugin, &row.missing);
        // Replaces the function set by MakePluginRow. The captured copy of the case owns the tail
        // list, so the pointer to it is valid while the constructor reads it.
        row.make = [lib, c](int block) {
            return std::unique_ptr<Runner>(new PluginRunner(lib, c.active, block, &c.tail, c.seconds));
        };
    }
    return row;
}

}  // namespace bench
