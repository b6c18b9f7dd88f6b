// se_bench_events: what a pin event costs, per plug-in, through the host core as a host sends it.
//
// Each plug-in runs one case twice: without events, and with a StatusChanged event every 16 samples
// on one of its held inputs, re-sending the value it holds (so the outputs are the same; the cost is
// the event's: the host building and queuing it, the frame queuing, cutting and applying it, the
// module's reaction and the extra process call). The cost of one event is
//     (ns_per_sample(every_16) - ns_per_sample(none)) x 16.
// The every_1 rows send an event at every sample at blocks of 1024 to 65,536: block_ns_per_event (the
// block's time over its events) must stay flat as the block (and so the queue) grows.
//
//   se_bench_events [google benchmark flags] [--plugins DIR]
//   se_bench_events --instructions [--filter REGEX] [--plugins DIR]   (under callgrind, as se_bench)
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <regex>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/run_registered.h"

namespace {

using bench::Input;

struct EventCase {
    std::string plugin;
    std::vector<Input> inputs;   // held or streamed; the others keep their default text
    std::string event_pin;       // a held input
};

// One input streamed per plug-in where it has one that keeps the module processing, and the event
// on the control a patch most often changes.
std::vector<EventCase> Cases()
{
    using bench::Stream;
    using bench::Value;
    const bench::Wave pitch = bench::SineBetween(0.3f, 0.5f, 4096);
    return {
        {"hahdsr_envelope", {Stream("Gate/Trigger", bench::GatePattern(4096, 2048)), Value("Sustain (0/10+)", 0.5)},
         "Sustain (0/10+)"},
        {"mod_oscillator", {Value("Pitch", 0.4), Value("Waveform", 7)}, "Pitch"},
        {"chorus_driver", {Value("Pitch", 0.4)}, "Pitch"},
        {"multi_filter", {Stream("Input", bench::WhiteNoise(0.5f, 12345u)), Value("Center Freq", 0.1)}, "Center Freq"},
        {"analog_lp_coeff", {Value("Cutoff", 0.5), Stream("Q", bench::SineBetween(0.0f, 0.5f, 4096))}, "Cutoff"},
        {"rbj_coeff", {Value("Cutoff", 0.5), Stream("Q", bench::SineBetween(0.0f, 0.5f, 4096))}, "Cutoff"},
    };
}

// The host: one call per block at offset 0, in the core's own buffers; streamed inputs are copied in
// per block, held audio inputs hold their value in the buffer. The host ignores sleep requests, so
// that both runs of a case call the module in every block.
class EventRunner : private modhost::HostCore {
public:
    EventRunner(std::shared_ptr<modhost::Library> lib, const EventCase& c, int block, int every)
        : HostCore(std::move(lib)), block_(block), every_(every)
    {
        const modhost::ModuleInfo& info = this->info();
        pins_.resize(info.pins.size());
        for (size_t i = 0; i < info.pins.size(); ++i)
            pins_[i].value = info.pins[i].DefaultValue();
        for (const Input& in : c.inputs) {
            const int i = Find(in.pin);
            pins_[i].value = in.value;
            pins_[i].wave = in.mode == Input::Streamed ? in.wave : bench::Wave();
        }
        event_pin_ = Find(c.event_pin);
        if (!pins_[event_pin_].wave.empty())
            throw std::runtime_error(c.plugin + ": the event pin must be held");
        Create();
        SetSampleRate(bench::kSampleRate);
        SetBlockSize(block);
        SetHonourSleep(false);
        for (size_t i = 0; i < info.pins.size(); ++i)
            SetConnected(static_cast<int>(i), !info.pins[i].IsInput() || !pins_[i].wave.empty());
        Open(0);
        for (size_t i = 0; i < info.pins.size(); ++i)
            if (info.pins[i].IsInput() && info.pins[i].IsAudio() && pins_[i].wave.empty()) {
                float* b = buffer(static_cast<int>(i));
                std::fill(b, b + block, static_cast<float>(pins_[i].value));
            }
    }
    ~EventRunner() override { Close(); }

    void Block()
    {
        const uint32_t start = clock();
        BeginCall(block_);
        for (size_t i = 0; i < pins_.size(); ++i) {
            const bench::Wave& w = pins_[i].wave;
            if (w.empty())
                continue;
            float* b = buffer(static_cast<int>(i));
            for (int k = 0; k < block_; ++k)
                b[k] = w[(start + static_cast<uint32_t>(k)) % bench::kPeriod];
        }
        if (every_ > 0) {
            const double v = pins_[static_cast<size_t>(event_pin_)].value;
            for (int k = static_cast<int>((every_ - start % every_) % every_); k < block_; k += every_)
                QueuePinEvent(start + static_cast<uint32_t>(k), event_pin_, StatusChanged, v);
        }
        FinishCall();
    }

private:
    struct Pin {
        double value = 0.0;
        bench::Wave wave;
    };
    int Find(const std::string& name) const
    {
        const int i = info().FindPin(name);
        if (i < 0 || !info().pins[static_cast<size_t>(i)].IsInput())
            throw std::runtime_error(info().name + ": no input named \"" + name + "\"");
        return i;
    }

    int block_;
    int every_;
    int event_pin_ = 0;
    std::vector<Pin> pins_;
};

std::shared_ptr<modhost::Library> Load(const std::string& name)
{
    std::string why;
    std::shared_ptr<modhost::Library> lib = bench::LoadPlugin(name, &why);
    if (!lib)
        throw std::runtime_error(why);
    return lib;
}

struct Row {
    EventCase c;
    int every;
    int block;
    std::string Name() const
    {
        return "events/" + c.plugin + "/" + (every ? "every_" + std::to_string(every) : std::string("none")) + "/" +
               std::to_string(block);
    }
};

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (const EventCase& c : Cases()) {
        for (int block : {1024, 64})
            for (int every : {0, 16})
                rows.push_back({c, every, block});
        for (int block : {1024, 4096, 16384, 65536})
            rows.push_back({c, 1, block});
    }
    return rows;
}

void Run(benchmark::State& state, const Row& row)
{
    std::unique_ptr<EventRunner> r;
    try {
        r.reset(new EventRunner(Load(row.c.plugin), row.c, row.block, row.every));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (int i = 0; i < 8192 / row.block + 2; ++i)   // past the initial events and any countdown
        r->Block();
    for (auto _ : state)
        r->Block();
    using benchmark::Counter;
    const double samples = row.block;
    state.counters["ns_per_sample"] = Counter(samples * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
    if (row.every > 0)
        state.counters["block_ns_per_event"] =
            Counter(samples / row.every * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["block"] = row.block;
    state.counters["every"] = row.every;
}

int Instructions(const std::vector<Row>& rows, const std::string& filter)
{
    const std::regex re(filter.empty() ? ".*" : filter);
    for (const Row& row : rows) {
        if (!std::regex_search(row.Name(), re))
            continue;
        EventRunner r(Load(row.c.plugin), row.c, row.block, row.every);
        for (int i = 0; i < 8192 / row.block + 2; ++i)
            r.Block();
        const int calls = std::max(1, 65536 / row.block);
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        for (int i = 0; i < calls; ++i)
            r.Block();
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(row.Name().c_str());
        std::printf("%s\t%ld\n", row.Name().c_str(), static_cast<long>(calls) * row.block);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bench::Options options = bench::ReadOptions(argc, argv);
    const std::vector<Row> rows = Rows();
    if (options.instructions)
        return Instructions(rows, options.filter);
    for (const Row& row : rows)
        benchmark::RegisterBenchmark(row.Name().c_str(), [row](benchmark::State& s) { Run(s, row); });
    benchmark::AddCustomContext("se_build", SE_BENCH_BUILD);
    return bench::RunRegistered(options.rest);
}
