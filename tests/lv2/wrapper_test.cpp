// The LV2 bundles as a careless host drives them: bad rates, ports never connected, run(0), values
// out of range and NaN, runs longer than the block, in-place and shared buffers, activate again. Each
// bundle is loaded as a host loads it (dlopen, lv2_descriptor) and driven through the descriptor.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include "support/plugin_test.h"

namespace {


const LV2_Descriptor* Descriptor(const std::string& name)
{
    static std::map<std::string, const LV2_Descriptor*> loaded;
    auto it = loaded.find(name);
    if (it != loaded.end())
        return it->second;
    const std::string so = std::string(SE_LV2_DIR) + "/" + name + ".lv2/" + name + ".so";
    void* handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        ADD_FAILURE() << dlerror();
    auto entry = handle ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor")) : nullptr;
    const LV2_Descriptor* d = entry ? entry(0) : nullptr;
    EXPECT_EQ(entry ? entry(1) : nullptr, nullptr);
    return loaded[name] = d;
}

// One instance with a buffer per port (controls at the values given, audio inputs silent).
struct Plugin {
    const LV2_Descriptor* d;
    LV2_Handle h;
    std::vector<std::vector<float>> ports;
    Plugin(const std::string& name, uint32_t ports_count, size_t frames, double rate = 44100.0)
        : d(Descriptor(name)), h(d ? d->instantiate(d, rate, "", nullptr) : nullptr),
          ports(ports_count, std::vector<float>(frames, 0.0f))
    {
    }
    ~Plugin()
    {
        if (h)
            d->cleanup(h);
    }
    void ConnectAll()
    {
        for (uint32_t i = 0; i < ports.size(); ++i)
            d->connect_port(h, i, ports[i].data());
    }
};

// rbj_coeff's ports: 0 Cutoff (signal), 1 Cutoff (V), 2 Q (signal), 3 Q (V), 4–8 a0…b2, 9 Freq Scale, 10 Filter Type.
constexpr uint32_t kRbjPorts = 11;

std::vector<float> RbjRender(float cutoff_volts, float filter_type, size_t frames = 2048, uint32_t run = 512)
{
    Plugin p("rbj_coeff", kRbjPorts, frames);
    p.ConnectAll();
    p.ports[1][0] = cutoff_volts;
    p.ports[3][0] = 2.0f;
    p.ports[9][0] = 0.0f;
    p.ports[10][0] = filter_type;
    // Controls are single floats: connect them to their own first element.
    p.d->activate(p.h);
    std::vector<float> out;
    for (size_t done = 0; done < frames; done += run) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(run, frames - done));
        for (uint32_t i = 0; i < kRbjPorts; ++i)
            if (i == 0 || i == 2 || (i >= 4 && i <= 8))
                p.d->connect_port(p.h, i, p.ports[i].data() + done);
        p.d->run(p.h, n);
    }
    for (uint32_t i = 4; i <= 8; ++i)
        out.insert(out.end(), p.ports[i].begin(), p.ports[i].end());
    return out;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Lv2Wrapper, InstantiateRefusesRatesModhostRefuses)
{
    for (const std::string& name : test::PluginNames()) {
        const LV2_Descriptor* d = Descriptor(name);
        ASSERT_NE(d, nullptr) << name;
        for (double rate : {0.0, -44100.0, 999.0, 768001.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()})
            EXPECT_EQ(d->instantiate(d, rate, "", nullptr), nullptr) << name << " at " << rate;
        for (double rate : {1000.0, 44100.0, 768000.0}) {
            LV2_Handle h = d->instantiate(d, rate, "", nullptr);
            EXPECT_NE(h, nullptr) << name << " at " << rate;
            if (h)
                d->cleanup(h);
        }
    }
}

// A host that never connects a port, runs before activating, runs 0 frames, connects NULL.
TEST(Lv2Wrapper, UnconnectedPortsAndEmptyRunsDoNotCrash)
{
    for (const std::string& name : test::PluginNames()) {
        const LV2_Descriptor* d = Descriptor(name);
        LV2_Handle h = d->instantiate(d, 48000.0, "", nullptr);
        ASSERT_NE(h, nullptr);
        d->run(h, 64);   // before activate: nothing connected, nothing written
        d->activate(h);
        d->run(h, 0);
        d->run(h, 1);
        d->run(h, 5000);   // longer than the block, nothing connected
        for (uint32_t i = 0; i < 64; ++i)
            d->connect_port(h, i, nullptr);   // past the last port too
        d->run(h, 700);
        d->deactivate(h);
        d->cleanup(h);
    }
}

// Out-of-range and NaN controls are snapped: a list value to the nearest entry (NaN: the default),
// a volt control without a range to its value, NaN to the default.
TEST(Lv2Wrapper, ControlsOutOfRangeAndNaNAreSnapped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        float cutoff, type;        // what the host sends
        float as_cutoff, as_type;  // what it must render like
    } rows[] = {
        {5.0f, 7.0f, 5.0f, 2.0f},      // past the list's end: its last entry
        {5.0f, -3.0f, 5.0f, 0.0f},     // before its start: the first
        {5.0f, 1.4f, 5.0f, 1.0f},      // between entries: the nearest
        {5.0f, 1.5f, 5.0f, 2.0f},      // a half: away from zero
        {5.0f, nan, 5.0f, 0.0f},       // NaN: the default entry (Lowpass)
        {nan, 1.0f, 5.0f, 1.0f},       // NaN volts: the default (5 V)
        {std::numeric_limits<float>::infinity(), 1.0f, 5.0f, 1.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "cutoff " << r.cutoff << ", type " << r.type);
        EXPECT_TRUE(SameBits(RbjRender(r.cutoff, r.type), RbjRender(r.as_cutoff, r.as_type)));
    }
    EXPECT_FALSE(SameBits(RbjRender(5.0f, 1.0f), RbjRender(5.0f, 2.0f)));   // the comparison can fail
}

// A range is enforced: multi_filter's Center Freq (0 to 20000 V) at 30000 renders as at 20000.
TEST(Lv2Wrapper, VoltsOutsideTheRangeAreTheNearestEnd)
{
    // multi_filter: 0 Input, 1 Input (V), 2 Center Freq, 3 Center Freq (V), ..., 17 "  Output"
    auto render = [](float centre) {
        Plugin p("multi_filter", 20, 1024);
        p.ConnectAll();
        for (size_t i = 0; i < 1024; ++i)
            p.ports[0][i] = static_cast<float>((i * 7919u) % 101u) / 101.0f - 0.5f;
        p.ports[3][0] = centre;
        p.d->activate(p.h);
        p.d->run(p.h, 1024);
        return p.ports[17];   // "  Output"
    };
    EXPECT_TRUE(SameBits(render(30000.0f), render(20000.0f)));
    EXPECT_TRUE(SameBits(render(-5.0f), render(0.0f)));
    EXPECT_FALSE(SameBits(render(20000.0f), render(1000.0f)));
}

// run() longer than the block is cut into blocks: one run of 4096 is eight runs of 512.
TEST(Lv2Wrapper, LongRunsAreCutIntoBlocks)
{
    EXPECT_TRUE(SameBits(RbjRender(5.0f, 0.0f, 4096, 4096), RbjRender(5.0f, 0.0f, 4096, 512)));
}

// In place: the output written over the input (the input is copied first) renders as apart.
TEST(Lv2Wrapper, InPlaceBuffersRenderAsSeparateOnes)
{
    auto render = [](bool in_place) {
        Plugin p("multi_filter", 20, 2048);
        p.ConnectAll();
        std::vector<float> io(2048);
        for (size_t i = 0; i < io.size(); ++i)
            io[i] = std::sin(0.05f * static_cast<float>(i)) * 0.5f;
        p.ports[0] = io;
        p.d->connect_port(p.h, 0, in_place ? io.data() : p.ports[0].data());
        p.d->connect_port(p.h, 17, in_place ? io.data() : p.ports[17].data());
        p.d->activate(p.h);
        p.d->run(p.h, 2048);
        return in_place ? io : p.ports[17];
    };
    EXPECT_TRUE(SameBits(render(true), render(false)));
}

// Two instances on the same buffers, run in turn: each writes the outputs as it would alone.
TEST(Lv2Wrapper, TwoInstancesSharingBuffers)
{
    const std::vector<float> alone = RbjRender(6.0f, 1.0f, 512, 512);
    Plugin a("rbj_coeff", kRbjPorts, 512), b("rbj_coeff", kRbjPorts, 512);
    a.ConnectAll();
    for (uint32_t i = 0; i < kRbjPorts; ++i)
        b.d->connect_port(b.h, i, a.ports[i].data());
    a.ports[1][0] = 6.0f;
    a.ports[3][0] = 2.0f;
    a.ports[10][0] = 1.0f;
    a.d->activate(a.h);
    b.d->activate(b.h);
    for (int k = 0; k < 3; ++k) {
        a.d->run(a.h, 512);
        b.d->run(b.h, 512);
    }
    std::vector<float> out;
    for (uint32_t i = 4; i <= 8; ++i)
        out.insert(out.end(), a.ports[i].begin(), a.ports[i].end());
    EXPECT_TRUE(SameBits(out, alone));   // static inputs: the coefficients hold from the first sample
}

// Deactivate and activate again: the instance starts over as a new one would.
TEST(Lv2Wrapper, ActivateAgainStartsOver)
{
    Plugin p("mod_oscillator", 12, 1024);
    p.ConnectAll();
    p.ports[1][0] = 5.0f;   // Pitch (V)
    p.d->activate(p.h);
    p.d->run(p.h, 1024);
    const std::vector<float> first = p.ports[7];   // Mod.Out
    p.d->run(p.h, 1024);
    p.d->deactivate(p.h);
    p.d->activate(p.h);
    p.d->run(p.h, 1024);
    EXPECT_TRUE(SameBits(p.ports[7], first));
}

}  // namespace
