// modhost bench: the patch engine's render, timed per instance with the time-stamp counter.
#include "host/bench_command.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "host/patch.h"
#include "host/terminal.h"

namespace modhost {

// Measures what rendering a patch costs and prints it as a table or as JSON. AddBenchCommand only
// binds command-line options to the caller's variables; RunBench later reads those, loads the
// patch and hands each instance a meter before rendering. The first render callback takes a
// snapshot of the meters and the counter, and the later figures are differences from it. Time
// inside process calls goes to the plug-ins, and the rest of the span goes to the engine.
CLI::App* AddBenchCommand(CLI::App& app, BenchOptions* o, std::string* plugin_dir)
{
    CLI::App* bench = app.add_subcommand(
        "bench", "Render a patch without writing files and show what it costs: per instance, the engine, voices per core");
    // CLI11 writes through these references when the command line is parsed, after this function
    // has returned, so o and plugin_dir must outlive the app.
    bench->add_option("PATCH", o->patch, "a patch file (.json)")->required();
    bench->add_option("--block", o->overrides.block, "block size instead of the patch's, 1 to 65536");
    bench->add_option("--call", o->overrides.call, "samples per process call instead of the patch's; 0: whole blocks");
    bench->add_flag("--json", o->json, "print the figures as JSON");
    bench->add_option("--plugins", *plugin_dir, "folder in which plug-in names in a patch are looked up");
    bench->footer("Example:\n  modhost bench examples/patches/voice_saw_envelope_lowpass.json --block 64\n");
    return bench;
}

namespace {

// Formats v with the given number of decimals, so that the table can pad numbers as strings; a
// text longer than 31 characters is cut.
std::string Fixed(double v, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

}  // namespace

int RunBench(const BenchOptions& o, const std::string& plugin_dir)
{
    std::unique_ptr<Patch> patch = Patch::FromFile(o.patch, plugin_dir, o.overrides);
    // Sized once and never resized: each instance is given the address of its element, which
    // growth would invalidate.
    std::vector<ProcessMeter> meters(patch->nodes.size());
    for (size_t i = 0; i < patch->nodes.size(); ++i)
        patch->nodes[i].instance->SetMeter(&meters[i]);
    patch->outputs.clear();   // nothing is written: no output is kept

    const double tick_rate = TicksPerSecond();
    // What the meter itself costs: the two counter reads around every process call fall partly outside
    // the metered span and so into the engine's figure. Their cost, read the same way in a loop, is
    // shown beside it (an estimate: the reads overlap other work differently inside the render).
    uint64_t pair_ticks = ~uint64_t{0};
    // Takes the cheapest of 16 rounds, so that a round slowed by an interruption doesn't count. A
    // round of 40,000 ticks gives 40 ticks per pair, loop overhead included.
    for (int round = 0; round < 16; ++round) {
        const uint64_t r0 = Ticks();
        uint64_t sink = 0;
        for (int k = 0; k < 1000; ++k) {
            const uint64_t a = Ticks();
            sink += Ticks() - a;
        }
        pair_ticks = std::min(pair_ticks, (Ticks() - r0) / 1000);
        // Uses sink, so that the compiler can't drop the sum as unused.
        if (sink == ~uint64_t{0})
            std::fprintf(stderr, " ");
    }
    const bool tty = !o.json && StderrIsTerminal();
    const auto started = std::chrono::steady_clock::now();
    // -1 means that no progress has been printed yet; it makes 0% count as a change and later
    // decides whether the line needs ending.
    int shown = -1;
    // The figures start after the first call: Open (the modules' tables) and the initial events are
    // what a host pays once, not per sample.
    uint64_t t0 = 0;
    // 0 also marks that the callback hasn't run yet, so the first call must report a non-zero
    // done.
    unsigned first = 0;
    std::vector<ProcessMeter> at_first;
    patch->Render([&](unsigned done, unsigned total) {
        if (first == 0) {
            first = done;
            at_first = meters;
            t0 = Ticks();
        }
        if (!tty || std::chrono::steady_clock::now() - started < std::chrono::seconds(1))
            return;
        const int percent = static_cast<int>(100.0 * done / total);
        // Prints only when the whole percentage changes, as time spent here falls inside
        // total_ticks.
        if (percent != shown) {
            std::fprintf(stderr, "\rbench %s: %3d%%", o.patch.c_str(), percent);
            shown = percent;
        }
    }, [](const std::vector<const float*>&, size_t) {});
    const uint64_t total_ticks = Ticks() - t0;
    if (shown >= 0)
        std::fprintf(stderr, "\n");

    // Only ticks are reduced in place; calls still include the first call and are corrected where
    // they are summed.
    for (size_t i = 0; i < meters.size(); ++i)
        meters[i].ticks -= at_first[i].ticks;
    const double frames = std::max(1.0, static_cast<double>(patch->frames - first));   // a one-call patch: no figures
    const double ns_per_tick = 1e9 / tick_rate;
    // With 3e9 ticks per second, 9,000,000 ticks over 48,000 frames are 3,000,000 ns, or 62.5 ns
    // per sample.
    auto per_sample = [&](uint64_t ticks) { return static_cast<double>(ticks) * ns_per_tick / frames; };
    nlohmann::json instances = nlohmann::json::array();
    uint64_t inside = 0;
    long metered_calls = 0;
    for (size_t i = 0; i < patch->nodes.size(); ++i) {
        const Instance& inst = *patch->nodes[i].instance;
        inside += meters[i].ticks;
        metered_calls += meters[i].calls - at_first[i].calls;
        // These counts come from the instance and cover the whole render, first call included.
        // With 200 calls of which 50 were processed, asleep is 0.75.
        const long calls = inst.calls();
        instances.push_back({{"name", patch->nodes[i].name},
                             {"plugin", std::filesystem::path(inst.library()->path()).stem().string()},
                             {"ns_per_sample", per_sample(meters[i].ticks)},
                             {"calls", calls},
                             {"process_calls", inst.process_calls()},
                             {"asleep", calls > 0 ? 1.0 - static_cast<double>(inst.process_calls()) / calls : 0.0},
                             {"events", inst.events()}});
    }
    // The ticks are unsigned, so a plain subtraction would wrap to a huge value if the meters
    // summed to more than the total.
    const uint64_t engine = total_ticks > inside ? total_ticks - inside : 0;
    const double total_ns = per_sample(total_ticks);
    // Voices per core is audio time over render time: 1 s of audio rendered in 0.01 s gives 100.
    const double seconds_of_audio = frames / patch->sample_rate;
    const double render_seconds = static_cast<double>(total_ticks) / tick_rate;
    // Both output forms read this object, so the table and the JSON show the same measurements.
    // engine_share is relative to the plug-ins, not to the total: 5 ns against 20 ns gives 0.25.
    nlohmann::json out = {
        {"patch", o.patch},
        {"sample_rate", patch->sample_rate},
        {"block_size", patch->block_size},
        {"call_size", patch->CallFrames()},
        {"frames", patch->frames},
        {"instances", instances},
        {"plugins_ns_per_sample", per_sample(inside)},
        {"engine_ns_per_sample", per_sample(engine)},
        {"engine_share", inside > 0 ? static_cast<double>(engine) / static_cast<double>(inside) : 0.0},
        {"meter_ns_per_sample", per_sample(pair_ticks * static_cast<uint64_t>(metered_calls))},
        {"ns_per_sample", total_ns},
        {"voices_per_core", render_seconds > 0 ? seconds_of_audio / render_seconds : 0.0}};
    if (o.json) {
        std::printf("%s\n", out.dump(1).c_str());
        return 0;
    }
    std::printf("%s: %u samples at %d Hz, blocks of %d, calls of %d\n", o.patch.c_str(), patch->frames,
                patch->sample_rate, patch->block_size, patch->CallFrames());
    std::printf("%-20s %-24s %10s %8s %8s\n", "instance", "plug-in", "ns/sample", "asleep", "events");
    for (const nlohmann::json& i : instances)
        std::printf("%-20s %-24s %10s %7s%% %8ld\n", i["name"].get<std::string>().c_str(),
                    i["plugin"].get<std::string>().c_str(), Fixed(i["ns_per_sample"].get<double>(), 2).c_str(),
                    Fixed(100.0 * i["asleep"].get<double>(), 1).c_str(), i["events"].get<long>());
    std::printf("%-45s %10s\n", "plug-ins (inside process calls)", Fixed(out["plugins_ns_per_sample"].get<double>(), 2).c_str());
    std::printf("%-45s %10s  (%s%% of the plug-ins)\n", "engine (everything else, the meter included)",
                Fixed(out["engine_ns_per_sample"].get<double>(), 2).c_str(),
                Fixed(100.0 * out["engine_share"].get<double>(), 1).c_str());
    // Already part of the engine's line above, so it must not be added again when checking the
    // total.
    std::printf("%-45s %10s  (two counter reads per process call, timed alone)\n", "  of which the meter, about",
                Fixed(out["meter_ns_per_sample"].get<double>(), 2).c_str());
    std::printf("%-45s %10s  %s voices per core at %d Hz\n", "total", Fixed(total_ns, 2).c_str(),
                Fixed(out["voices_per_core"].get<double>(), 0).c_str(), patch->sample_rate);
    return 0;
}

}  // namespace modhost
