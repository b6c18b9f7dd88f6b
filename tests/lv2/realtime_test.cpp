// The bundles' run() is real-time safe, as their lv2:hardRTCapable says: after activate(), run() and
// connect_port() (both of LV2's audio class) make no heap call, take no lock, sleep or wait, and map no
// memory, whatever the host does between runs: every control moved (to its ends, between list
// entries, out of range, NaN, infinite), audio inputs still, varying, moved back to still, connected
// and disconnected, runs of 0, 1, 7, 512 and 4096 samples (longer than the block), a module left
// still until it sleeps, then woken. Each bundle is loaded as a host loads it (dlopen, lv2_descriptor);
// the validator's probe counts (its interposed allocator, locks and waits; under AddressSanitizer the
// allocator's hooks, which see operator new and delete too, as they allocate through it).
//
// The same scenario also runs on the bridge directly (the host core of the tests), where the host
// core tells whether the module slept: so the scenario is known to reach sleep and waking.
// The SDK test runs it on the bundle of a module made with tools/new-module (SE_LV2_MODULE_BUNDLE).
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include "host/bridge/bridge.h"
#include "host/validate/probe.h"
#include "lv2/ports.h"
#include "support/plugin_test.h"

namespace {

using modhost::Bridge;
using modhost::validate::g_probe;

struct Loaded {
    const LV2_Descriptor* d = nullptr;
    se_lv2::Layout layout;
    std::vector<Bridge::PinView> views;
};

// SE_LV2_MODULE_BUNDLE=DIR/NAME.lv2 SE_LV2_MODULE_LIBRARY=NAME.so: a module of one's own (a bundle
// built out of tree against the SDK) instead of the six; its library gives its description.
const char* ModuleBundle() { return std::getenv("SE_LV2_MODULE_BUNDLE"); }

std::vector<std::string> Names()
{
    if (const char* bundle = ModuleBundle())
        return {std::filesystem::path(bundle).stem().string()};
    return test::PluginNames();
}

std::shared_ptr<modhost::Library> Described(const std::string& name)
{
    if (ModuleBundle()) {
        const char* library = std::getenv("SE_LV2_MODULE_LIBRARY");
        return modhost::Library::Load(library ? library : "");
    }
    return test::Plugin(name);
}

const Loaded& Bundle(const std::string& name)
{
    static std::map<std::string, Loaded> loaded;
    auto it = loaded.find(name);
    if (it != loaded.end())
        return it->second;
    Loaded& l = loaded[name];
    const std::string so = (ModuleBundle() ? std::string(ModuleBundle()) : std::string(SE_LV2_DIR) + "/" + name + ".lv2") +
                           "/" + name + ".so";
    void* handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        ADD_FAILURE() << dlerror();
        return l;
    }
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
    l.d = entry ? entry(0) : nullptr;
    if (!l.d)
        return l;
    // The bundle's own module and frozen ports give its layout, as its TTL is made.
    const auto* self = static_cast<const se_lv2::Self*>(l.d->extension_data(se_lv2::kSelfUri));
    if (!self) {
        ADD_FAILURE() << name << ": no self description";
        l.d = nullptr;
        return l;
    }
    const std::shared_ptr<modhost::Library> library = Described(name);
    const modhost::ModuleInfo& info = library->info();
    l.layout = se_lv2::MakeLayout(info, name, self->frozen_uri, self->frozen, self->frozen_count);
    l.views = Bridge::Pins(info);
    return l;
}

// A host: connect a port, run. Counting is raised around both (LV2's audio class).
struct Host {
    std::function<void(uint32_t, float*)> connect;
    std::function<void(uint32_t)> run;
};

constexpr uint32_t kLongest = 4096;

// What the host sets a control to, in turn: its ends and beyond, NaN, infinities, and for a list
// each entry and the values between and past them.
std::vector<float> ControlValues(const Bridge::PinView& v)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> values;
    const auto lo = static_cast<float>(v.minimum), hi = static_cast<float>(v.maximum);
    if (v.kind == Bridge::Kind::List || v.kind == Bridge::Kind::Mode) {
        for (const auto& e : v.entries) {
            values.push_back(static_cast<float>(e.second));
            values.push_back(static_cast<float>(e.second) + 0.4f);
        }
        values.insert(values.end(), {lo - 3.0f, hi + 5.0f, nan, 1e30f, -1e30f, static_cast<float>(v.default_value)});
    } else {
        values.insert(values.end(), {static_cast<float>(v.default_value), lo, hi, 0.5f * (lo + hi), hi + 100.0f,
                                     lo - 100.0f, nan, inf, -inf, 0.0f, static_cast<float>(v.default_value)});
    }
    return values;
}

// The scenario, on one activated instance whose ports are connected through `host`.
// Returns after counting is lowered again; the counters hold what happened inside.
void Drive(const Loaded& l, Host& host, const std::function<void()>& after_run = {})
{
    const size_t ports = l.layout.ports.size();
    std::vector<std::vector<float>> buffers(ports, std::vector<float>(kLongest, 0.0f));
    std::vector<float> controls(ports, 0.0f);
    std::vector<std::vector<float>> values(ports);
    for (size_t i = 0; i < ports; ++i) {
        const se_lv2::Port& p = l.layout.ports[i];
        if (p.role == se_lv2::Role::Control) {
            values[i] = ControlValues(l.views[static_cast<size_t>(p.pin)]);
            controls[i] = static_cast<float>(l.views[static_cast<size_t>(p.pin)].default_value);
        }
    }
    std::vector<float> varying(kLongest), still(kLongest, 0.25f);
    for (uint32_t i = 0; i < kLongest; ++i)
        varying[i] = 0.5f * std::sin(0.013f * static_cast<float>(i)) + 0.1f * std::sin(0.31f * static_cast<float>(i));

    auto connect_all = [&](int pattern) {
        for (uint32_t i = 0; i < ports; ++i) {
            const se_lv2::Port& p = l.layout.ports[i];
            float* where = buffers[i].data();
            if (p.role == se_lv2::Role::Control)
                where = &controls[i];
            else if (p.input) {
                // Audio inputs: varying, still at a value, silent, disconnected, in turn per port.
                switch ((pattern + static_cast<int>(i)) % 4) {
                case 0: where = varying.data(); break;
                case 1: where = still.data(); break;
                case 2: where = buffers[i].data(); break;   // zeros
                default: where = nullptr; break;
                }
            }
            host.connect(i, where);
        }
    };

    const uint32_t lengths[] = {0, 1, 7, 512, 4096, 300, 1, 513};
    g_probe.active = 1;
    connect_all(0);
    // 1. Controls moved, one port at a time through all its values, inputs in changing patterns.
    int step = 0;
    for (size_t i = 0; i < ports; ++i) {
        for (float v : values[i]) {
            controls[i] = v;
            if (step % 5 == 0)
                connect_all(step / 5);
            host.run(lengths[step % (sizeof lengths / sizeof lengths[0])]);
            if (after_run)
                after_run();
            ++step;
        }
        controls[i] = static_cast<float>(l.views[static_cast<size_t>(l.layout.ports[i].pin)].default_value);
    }
    // 2. Every control moved at once, in every run.
    for (int k = 0; k < 24; ++k) {
        for (size_t i = 0; i < ports; ++i)
            if (!values[i].empty())
                controls[i] = values[i][(static_cast<size_t>(k) + i) % values[i].size()];
        host.run(lengths[static_cast<size_t>(k) % (sizeof lengths / sizeof lengths[0])]);
        if (after_run)
            after_run();
    }
    // 3. Still: defaults, every audio input constant, long enough to sleep; then woken by a control,
    //    then by a signal, then still again.
    for (size_t i = 0; i < ports; ++i)
        controls[i] = static_cast<float>(l.views[static_cast<size_t>(l.layout.ports[i].pin)].default_value);
    for (uint32_t i = 0; i < ports; ++i)
        if (l.layout.ports[i].role == se_lv2::Role::Audio && l.layout.ports[i].input)
            host.connect(i, still.data());
    for (int phase = 0; phase < 3; ++phase) {
        for (int k = 0; k < 400; ++k) {
            host.run(k % 3 == 0 ? 4096 : 512);
            if (after_run)
                after_run();
        }
        if (phase == 0) {   // a control moves
            for (size_t i = 0; i < ports; ++i)
                if (values[i].size() > 2)
                    controls[i] = values[i][2];
        } else if (phase == 1) {   // a signal moves
            for (uint32_t i = 0; i < ports; ++i)
                if (l.layout.ports[i].role == se_lv2::Role::Audio && l.layout.ports[i].input)
                    host.connect(i, varying.data());
        }
        for (int k = 0; k < 4; ++k) {
            host.run(512);
            if (after_run)
                after_run();
        }
        for (uint32_t i = 0; i < ports; ++i)
            if (l.layout.ports[i].role == se_lv2::Role::Audio && l.layout.ports[i].input)
                host.connect(i, still.data());
    }
    g_probe.active = 0;
}

class Lv2Realtime : public testing::Test {
protected:
    void SetUp() override
    {
        static const bool installed = (modhost::validate::InstallProbe(), true);   // once: hooks add up
        (void)installed;
        if (!modhost::validate::g_counts_heap)
            GTEST_SKIP() << "the probe does not see heap calls in this build";
    }
    static void Reset() { g_probe.mallocs = g_probe.frees = g_probe.locks = g_probe.sleeps = g_probe.syscalls = 0; }
    static void ExpectNothingCounted(const std::string& name)
    {
        EXPECT_EQ(g_probe.mallocs, 0) << name << ": heap allocations in run()";
        EXPECT_EQ(g_probe.frees, 0) << name << ": heap frees in run()";
        if (modhost::validate::g_counts_locks) {
            EXPECT_EQ(g_probe.locks, 0) << name << ": locks in run()";
        }
        EXPECT_EQ(g_probe.sleeps, 0) << name << ": sleeps or waits in run()";
        EXPECT_EQ(g_probe.syscalls, 0) << name << ": memory mapped in run()";
    }
};

TEST_F(Lv2Realtime, BundleRunsNeitherAllocateNorLockNorWait)
{
    for (const std::string& name : Names()) {
        SCOPED_TRACE(name);
        const Loaded& l = Bundle(name);
        ASSERT_NE(l.d, nullptr);
        // The probe sees what the bundle allocates: instantiate and activate do.
        Reset();
        g_probe.active = 1;
        LV2_Handle seen = l.d->instantiate(l.d, 48000.0, "", nullptr);
        l.d->activate(seen);
        l.d->cleanup(seen);
        g_probe.active = 0;
        EXPECT_GT(g_probe.mallocs, 0) << "the bundle's allocations are not counted";
        EXPECT_GT(g_probe.frees, 0) << "the bundle's frees are not counted";
        for (double rate : {44100.0, 96000.0}) {
            LV2_Handle h = l.d->instantiate(l.d, rate, "", nullptr);
            ASSERT_NE(h, nullptr);
            for (uint32_t i = 0; i < l.layout.ports.size(); ++i)
                l.d->connect_port(h, i, nullptr);
            l.d->activate(h);
            Host host{[&](uint32_t port, float* data) { l.d->connect_port(h, port, data); },
                      [&](uint32_t frames) { l.d->run(h, frames); }};
            Reset();
            Drive(l, host);
            ExpectNothingCounted(name);
            // Activated again: the same holds from the new start.
            l.d->deactivate(h);
            l.d->activate(h);
            Reset();
            Drive(l, host);
            ExpectNothingCounted(name);
            l.d->deactivate(h);
            l.d->cleanup(h);
        }
    }
}

// The bridge under the same scenario: nothing counted either, and the scenario does put modules to
// sleep and wake them (the host core says so), so that the bundles' runs above went through both.
TEST_F(Lv2Realtime, BridgeRunsNeitherAllocateNorLockNorWaitAndSleep)
{
    int slept_and_woke = 0;
    for (const std::string& name : Names()) {
        SCOPED_TRACE(name);
        const Loaded& l = Bundle(name);
        ASSERT_NE(l.d, nullptr);
        std::unique_ptr<Bridge> b = Bridge::Create(Described(name), 44100.0, 512);
        ASSERT_NE(b, nullptr);
        b->Activate();
        Host host{[&](uint32_t port, float* data) {
                      const se_lv2::Port& p = l.layout.ports[port];
                      if (p.role == se_lv2::Role::Control)
                          b->ConnectControl(p.pin, data);
                      else if (p.input)
                          b->ConnectInput(p.pin, data);
                      else
                          b->ConnectOutput(p.pin, data);
                  },
                  [&](uint32_t frames) { b->Run(frames); }};
        bool slept = false, woke = false;
        Reset();
        Drive(l, host, [&] {
            if (b->asleep())
                slept = true;
            else if (slept)
                woke = true;
        });
        ExpectNothingCounted(name);
        if (slept && woke)
            ++slept_and_woke;
    }
    EXPECT_GT(slept_and_woke, 0) << "no module slept and woke under the scenario";
}

}  // namespace
