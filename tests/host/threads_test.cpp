// Hosts create instances on one thread, run them on another and run many at once: the host core must
// route every callback to its own instance whatever thread it comes from. Every plug-in, in two
// settings each, is rendered once on this thread alone (the reference); then each instance is created
// on a thread of its own (all at once), opened here (one library's instances share tables that Open
// rebuilds), run on another thread than the one that made it (all at once, while one more thread
// keeps creating, opening, running and closing instances and calling a record from outside the core),
// and closed on a third. Every output is compared bit for bit with the reference. The tsan preset
// builds this test with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/plugin_test.h"

namespace {

const std::vector<std::string> kPlugins = test::PluginNames();
const int kVariants = 2;
const int kFrames = 6000;
const int kBlock = 256;
const int kCall = 100;   // calls that cross blocks

struct Setting {
    std::string plugin;
    int variant;
};

std::vector<Setting> Settings()
{
    std::vector<Setting> settings;
    for (const std::string& p : kPlugins)
        for (int v = 0; v < kVariants; ++v)
            settings.push_back({p, v});
    return settings;
}

// Every audio input streams a sine of its own; every list input takes an entry chosen by the variant
// (never a waveform drawn from the library-wide random sequences), and changes entry half-way.
struct Render {
    std::unique_ptr<modhost::Instance> inst;
    std::vector<int> outputs;

    explicit Render(const Setting& s) : inst(test::MakeInstance(s.plugin, 44100.0f, kBlock))
    {
        const modhost::ModuleInfo& info = inst->info();
        for (const modhost::PinInfo& p : info.pins) {
            if (!p.IsInput()) {
                if (p.IsAudio())
                    outputs.push_back(p.index);
                continue;
            }
            if (p.IsAudio()) {
                const double period = 150.0 + 37.0 * p.index + 53.0 * s.variant;
                const double level = 0.1 * (p.index % 3) + 0.05 * s.variant;
                inst->SetInitialStream(p.index, [=](uint32_t clock) {
                    return static_cast<float>(level + 0.3 * std::sin(6.283185307179586 * clock / period));
                });
                continue;
            }
            std::vector<std::pair<std::string, int>> entries = p.EnumEntries();
            for (size_t i = 0; i < entries.size();)
                if (entries[i].first.rfind("Rnd", 0) == 0)
                    entries.erase(entries.begin() + static_cast<long>(i));
                else
                    ++i;
            if (entries.size() < 2)
                continue;
            const size_t first = static_cast<size_t>(s.variant + p.index) % entries.size();
            inst->SetInitial(p.index, entries[first].second);
            inst->ScheduleValue(p.index, kFrames / 2 + p.index, entries[(first + 1) % entries.size()].second);
        }
        inst->SetLogHostCalls(false);
    }
    void Run() { inst->Run(kFrames, kCall); }
    std::vector<std::vector<float>> Outputs() const
    {
        std::vector<std::vector<float>> out;
        for (int o : outputs)
            out.push_back(inst->Output(o));
        return out;
    }
};

std::vector<std::vector<float>> RenderAlone(const Setting& s)
{
    Render r(s);
    r.inst->Open();
    r.Run();
    return r.Outputs();
}

bool SameBits(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() || std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(float)) != 0)
            return false;
    return true;
}

template <class F>
void OnThreads(size_t n, F f)
{
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
        threads.emplace_back(f, i);
    for (std::thread& t : threads)
        t.join();
}

TEST(HostThreads, InstancesOnManyThreadsRenderAsAlone)
{
    const std::vector<Setting> settings = Settings();
    const size_t n = settings.size();
    for (const std::string& p : kPlugins)
        test::Plugin(p);   // the loader's cache is the test's, not the core's: fill it here

    std::vector<std::vector<std::vector<float>>> reference;
    for (const Setting& s : settings)
        reference.push_back(RenderAlone(s));
    // The churn thread's instances (libraries without library-wide state: their Open may run at any time).
    const Setting churn_settings[] = {{"rbj_coeff", 1}, {"hahdsr_envelope", 0}};
    std::vector<std::vector<std::vector<float>>> churn_reference;
    for (const Setting& s : churn_settings)
        churn_reference.push_back(RenderAlone(s));

    std::vector<std::unique_ptr<Render>> renders(n);
    OnThreads(n, [&](size_t i) { renders[i].reset(new Render(settings[i])); });   // created at once
    for (auto& r : renders)
        r->inst->Open();

    std::atomic<bool> running{true};
    std::atomic<int> churned{0}, churn_mismatches{0};
    std::thread churn([&] {
        for (int round = 0; running.load() || round < 4; ++round) {
            const Setting& s = churn_settings[round % 2];
            Render r(s);
            // A record called from outside the core: its callbacks are found by the record's address.
            ModuleRecord* rec = r.inst->record();
            rec->dispatch_entry(rec, OpOpen, 0, 0, nullptr, 0.0f);
            r.inst->Open();
            r.Run();
            if (!SameBits(r.Outputs(), churn_reference[static_cast<size_t>(round % 2)]))
                ++churn_mismatches;
            ++churned;
        }
    });
    OnThreads(n, [&](size_t i) { renders[(i + 1) % n]->Run(); });   // each on another thread than its maker
    running = false;
    churn.join();

    for (size_t i = 0; i < n; ++i)
        EXPECT_TRUE(SameBits(renders[i]->Outputs(), reference[i])) << settings[i].plugin << " variant "
                                                                   << settings[i].variant;
    EXPECT_EQ(churn_mismatches.load(), 0);
    EXPECT_GE(churned.load(), 4);
    OnThreads(n, [&](size_t i) { renders[(i + 2) % n].reset(); });   // closed on a third thread
}

}  // namespace
