// lv2_cost: what the LV2 wrapper adds to a plug-in's own cost, at 512-sample blocks.
//   lv2_cost [--hot] PLUGIN_DIR LV2_DIR [NAME...]     (a benchmark build: the bench preset)
// For each plug-in, the same inputs (every audio input streaming a slow sine around its default) are
// processed twice: by the plug-in library driven straight through the host core, reading its inputs
// where they are (the module's own cost, with nothing of a host's around it), and by its bundle
// through lv2_descriptor (run(512): the bridge's scans, statuses and snapping included). The best of
// several rounds of each is printed in ns per sample, with the wrapper's share.
// The inputs of a round are 2000 blocks long, each input 4 MB, so each block's samples come from
// main memory, first read by whoever looks at them first (the bridge's stillness scan, before the
// module). --hot: every block reads the same few blocks' memory (a ring of kHotBlocks), in the cache
// as a host's own buffers are, so that both sides read warm samples.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>

#include "host/bridge/bridge.h"
#include "lv2/ports.h"

namespace {

constexpr int kBlock = 512;
constexpr int kBlocks = 2000;   // about 23 s of audio per round
constexpr int kRounds = 5;
constexpr int kHotBlocks = 8;   // --hot: 16 KB per input
int ring = kBlocks;             // block b reads the inputs' block b % ring

using Clock = std::chrono::steady_clock;

// The input of pin k at sample t (1.0 = 10 V): the default plus a slow sine.
std::vector<std::vector<float>> Inputs(const modhost::ModuleInfo& info)
{
    std::vector<std::vector<float>> in(info.pins.size());
    for (const modhost::PinInfo& p : info.pins) {
        if (!p.IsAudio() || !p.IsInput())
            continue;
        auto& v = in[static_cast<size_t>(p.index)];
        v.resize(static_cast<size_t>(kBlock) * kBlocks);
        for (size_t t = 0; t < v.size(); ++t)
            v[t] = static_cast<float>(p.DefaultValue() + 0.05 * std::sin(6.283185307 * (3.0 + p.index) * t / 44100.0));
    }
    return in;
}

struct Direct : modhost::HostCore {
    explicit Direct(std::shared_ptr<modhost::Library> lib) : HostCore(std::move(lib)) { Create(); }
    ~Direct() override { Close(); }
    Initial InitialInput(int pin) override
    {
        return info().pins[static_cast<size_t>(pin)].IsAudio() ? Initial{StatusStreaming, 0.0} : HostCore::InitialInput(pin);
    }
};

double DirectNs(const std::shared_ptr<modhost::Library>& lib, const std::vector<std::vector<float>>& in)
{
    Direct d(lib);
    d.SetSampleRate(44100.0f);
    d.SetBlockSize(kBlock);
    for (const auto& p : lib->info().pins)
        d.SetConnected(p.index, true);
    d.Open(0);
    const auto start = Clock::now();
    for (int b = 0; b < kBlocks; ++b) {
        const size_t at = static_cast<size_t>(b % ring) * kBlock;
        const int offset = d.BeginCall(kBlock);
        for (size_t k = 0; k < in.size(); ++k)   // the module reads the inputs where they are: its own cost alone
            if (!in[k].empty())
                d.SetBuffer(static_cast<int>(k), const_cast<float*>(in[k].data()) + at - offset);
        d.FinishCall();
    }
    if (d.process_calls() != kBlocks)
        std::fprintf(stderr, "lv2_cost: %s slept through %d of %d blocks\n", lib->info().name.c_str(),
                     kBlocks - d.process_calls(), kBlocks);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (double(kBlock) * kBlocks);
}

double Lv2Ns(const LV2_Descriptor* desc, const modhost::ModuleInfo& info, const se_lv2::Layout& layout,
             const std::vector<std::vector<float>>& in)
{
    LV2_Handle h = desc->instantiate(desc, 44100.0, "", nullptr);
    // Volt controls at 0 (the signal carries the whole value), lists at their defaults.
    const auto views = modhost::Bridge::Pins(info);
    std::vector<float> controls(layout.ports.size(), 0.0f);
    std::vector<std::vector<float>> outs(layout.ports.size());
    for (const se_lv2::Port& p : layout.ports) {
        const auto& view = views[static_cast<size_t>(p.pin)];
        if (p.role == se_lv2::Role::Control && view.kind != modhost::Bridge::Kind::AudioIn)
            controls[static_cast<size_t>(p.index)] = static_cast<float>(view.default_value);
        if (p.role == se_lv2::Role::Control)
            desc->connect_port(h, static_cast<uint32_t>(p.index), &controls[static_cast<size_t>(p.index)]);
        else if (p.input)   // connected before activate(), as a host does: the module sees its inputs connected
            desc->connect_port(h, static_cast<uint32_t>(p.index), const_cast<float*>(in[static_cast<size_t>(p.pin)].data()));
        else {
            outs[static_cast<size_t>(p.index)].resize(kBlock);
            desc->connect_port(h, static_cast<uint32_t>(p.index), outs[static_cast<size_t>(p.index)].data());
        }
    }
    desc->activate(h);
    const auto start = Clock::now();
    for (int b = 0; b < kBlocks; ++b) {
        const size_t at = static_cast<size_t>(b % ring) * kBlock;
        for (const se_lv2::Port& p : layout.ports)
            if (p.role == se_lv2::Role::Audio && p.input)
                desc->connect_port(h, static_cast<uint32_t>(p.index), const_cast<float*>(in[static_cast<size_t>(p.pin)].data() + at));
        desc->run(h, kBlock);
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (double(kBlock) * kBlocks);
    desc->cleanup(h);
    return ns;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--hot") {
        ring = kHotBlocks;
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: lv2_cost [--hot] PLUGIN_DIR LV2_DIR [NAME...]\n");
        return 2;
    }
    std::vector<std::string> names(argv + 3, argv + argc);
    if (names.empty()) {   // every bundle in LV2_DIR
        for (const auto& entry : std::filesystem::directory_iterator(argv[2]))
            if (entry.path().extension() == ".lv2")
                names.push_back(entry.path().stem().string());
        std::sort(names.begin(), names.end());
    }
    std::printf("%-16s %12s %12s %9s   (ns per sample at block %d, best of %d rounds, inputs %s)\n", "plug-in", "own", "LV2",
                "wrapper", kBlock, kRounds, ring == kBlocks ? "from memory" : "in the cache (--hot)");
    for (const std::string& name : names) {
        auto lib = modhost::Library::Load(modhost::Library::PluginFile(argv[1], name));
        const std::string so = std::string(argv[2]) + "/" + name + ".lv2/" + name + ".so";
        void* handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry = handle ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor")) : nullptr;
        const LV2_Descriptor* desc = entry ? entry(0) : nullptr;
        const auto* self = desc ? static_cast<const se_lv2::Self*>(desc->extension_data(se_lv2::kSelfUri)) : nullptr;
        if (!self) {
            std::fprintf(stderr, "lv2_cost: %s is no bundle binary\n", so.c_str());
            return 1;
        }
        const se_lv2::Layout layout = se_lv2::MakeLayout(lib->info(), name, self->frozen_uri, self->frozen, self->frozen_count);
        const auto in = Inputs(lib->info());
        double own = 1e30, lv2 = 1e30;
        for (int r = 0; r < kRounds; ++r) {   // interleaved, so that both see the same machine
            own = std::min(own, DirectNs(lib, in));
            lv2 = std::min(lv2, Lv2Ns(desc, lib->info(), layout, in));
        }
        std::printf("%-16s %12.2f %12.2f %+8.1f %%\n", name.c_str(), own, lv2, 100.0 * (lv2 / own - 1.0));
    }
    return 0;
}
