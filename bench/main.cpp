// The benchmark binary: every row of the case table (plug-in cases, peers, floors) at blocks of 1024
// and 64, reported as ns per sample and instances per core at 44.1 kHz.
//
//   se_bench [google benchmark flags] [--plugins DIR]
//   se_bench --instructions [--filter REGEX] [--plugins DIR]
//       runs each row for a fixed number of blocks with callgrind's collection switched on only
//       around them, and dumps callgrind's counters per row (run it under
//       valgrind --tool=callgrind --collect-atstart=no; tools/bench-report does)
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define SE_BENCH_HAVE_MXCSR 1
#endif

#include <cstdio>
#include <cstring>
#include <exception>
#include <regex>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/run_registered.h"

namespace {

const int kBlocks[] = {1024, 64};

// Tail rows run with the calling thread's flush-to-zero (bit 15) and denormals-are-zero (bit 6) off,
// as a host may leave them, so that subnormal arithmetic costs what it costs there. Returns the two
// bits as they were (0 when both were off); -1 where there is no MXCSR.
const unsigned kFtzDaz = 0x8040;

int ClearFtzDaz()
{
#if defined(SE_BENCH_HAVE_MXCSR)
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr & ~kFtzDaz);
    return static_cast<int>(csr & kFtzDaz);
#else
    return -1;
#endif
}

int FtzDazBits()
{
#if defined(SE_BENCH_HAVE_MXCSR)
    return static_cast<int>(_mm_getcsr() & kFtzDaz);
#else
    return -1;
#endif
}

// The counters every row reports, for `samples` processed per iteration. Rates are per CPU second:
// ns/sample is the inverse rate of samples × 1e-9.
void SetRateCounters(benchmark::State& state, const bench::Row& row, double samples, int block)
{
    using benchmark::Counter;
    state.counters["ns_per_sample"] = Counter(samples * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["ns_per_output"] =
        Counter(samples * row.outputs * 1e-9, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["instances_per_core"] = Counter(samples / bench::kSampleRate, Counter::kIsIterationInvariantRate);
    state.counters["outputs"] = row.outputs;
    state.counters["block"] = block;
}

// A tail row: the lead-in untimed, then the tail; FTZ/DAZ are cleared before every iteration and
// checked after the last (a plug-in that set them would show as ftz_daz_after_tail = 1).
void RunTailRow(benchmark::State& state, const bench::Row& row, std::unique_ptr<bench::Runner> r, int block)
{
    ClearFtzDaz();
    long samples = 0;
    long sleeps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ClearFtzDaz();
        r->LeadIn();
        const long before = r->HostSleeps();
        state.ResumeTiming();
        samples = r->Tail();
        sleeps += r->HostSleeps() - before;
    }
    const int after = FtzDazBits();
    const double s = static_cast<double>(samples);
    SetRateCounters(state, row, s, block);
    state.counters["tail_samples"] = s;
    state.counters["ftz_daz_cleared"] = after >= 0 ? 1 : 0;
    state.counters["ftz_daz_after_tail"] = after > 0 ? 1 : 0;
    const double calls = static_cast<double>(state.iterations()) * s / block;
    state.counters["sleep_requests_per_call"] = calls > 0 ? static_cast<double>(sleeps) / calls : 0.0;
}

// Enough blocks that the initial events are applied and an idle case is past its sleep countdown.
void WarmUp(bench::Runner& r, int block)
{
    for (int i = 0, n = 8192 / block + 2; i < n; ++i)
        r.Block();
}

void RunRow(benchmark::State& state, const bench::Row& row, int block)
{
    std::unique_ptr<bench::Runner> r;
    try {
        r = row.make(block);   // a case naming a pin the plug-in lacks fails here
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (row.tail) {
        RunTailRow(state, row, std::move(r), block);
        return;
    }
    WarmUp(*r, block);
    const long sleeps_before = r->HostSleeps();
    for (auto _ : state)
        r->Block();
    SetRateCounters(state, row, static_cast<double>(block), block);
    state.counters["sleep_requests_per_call"] =
        state.iterations() ? static_cast<double>(r->HostSleeps() - sleeps_before) / static_cast<double>(state.iterations()) : 0.0;
}

int Instructions(const std::vector<bench::Row>& rows, const std::string& filter)
{
    const std::regex re(filter.empty() ? ".*" : filter);
    for (const bench::Row& row : rows) {
        for (int block : kBlocks) {
            const std::string name = row.Name() + "/" + std::to_string(block);
            if (!row.make || !std::regex_search(name, re))
                continue;
            std::unique_ptr<bench::Runner> r;
            try {
                r = row.make(block);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
                continue;
            }
            long samples = 0;
            if (row.tail) {
                // Callgrind counts instructions only: it shows a slower code path on the tail, not
                // the microcode assists that subnormal operands cost on the processor itself.
                ClearFtzDaz();
                r->LeadIn();
                CALLGRIND_ZERO_STATS;
                CALLGRIND_TOGGLE_COLLECT;
                samples = r->Tail();
                CALLGRIND_TOGGLE_COLLECT;
            } else {
                WarmUp(*r, block);
                const int calls = 32768 / block;
                CALLGRIND_ZERO_STATS;
                CALLGRIND_TOGGLE_COLLECT;
                for (int i = 0; i < calls; ++i)
                    r->Block();
                CALLGRIND_TOGGLE_COLLECT;
                samples = static_cast<long>(calls) * block;
            }
            CALLGRIND_DUMP_STATS_AT(name.c_str());
            std::printf("%s\t%ld\n", name.c_str(), samples);
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bench::Options options = bench::ReadOptions(argc, argv);
    std::vector<bench::Row> rows = bench::PluginRows();
    std::vector<bench::Row> peers = bench::PeerRows();
    rows.insert(rows.end(), peers.begin(), peers.end());

    if (options.instructions)
        return Instructions(rows, options.filter);

    int skipped = 0;
    for (const bench::Row& row : rows) {
        if (!row.make) {
            ++skipped;
            continue;
        }
        for (int block : kBlocks)
            benchmark::RegisterBenchmark((row.Name() + "/" + std::to_string(block)).c_str(),
                                         [row, block](benchmark::State& s) { RunRow(s, row, block); });
    }
    benchmark::AddCustomContext("se_build", SE_BENCH_BUILD);
    benchmark::AddCustomContext("se_skipped_rows", std::to_string(skipped));
    benchmark::AddCustomContext("se_tail_mxcsr", FtzDazBits() < 0 ? "no MXCSR: FTZ/DAZ not set by the harness"
                                                                  : "FTZ and DAZ cleared before every tail iteration");
    std::fprintf(stderr, "se_bench: %d rows skipped (plug-in or peer not built)\n", skipped);

    return bench::RunRegistered(options.rest);
}
