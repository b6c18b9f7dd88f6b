// Patches through modhost's engine: the voice of examples/patches beside the same voice fused into one
// Faust program, the plug-ins' own share of it, and a hundred calculators with static inputs asleep
// and kept awake.
//   patch/voice/engine        the patch as modhost renders it: every process call, wire and status
//   patch/voice/plugins       the same run, only the time inside the process calls (ProcessMeter)
//   patch/calculators_100/asleep   100 rbj_coeff with static inputs: asleep after their first block
//   patch/calculators_100/awake    the same, called on as if they had not asked to sleep
// Per sample of the patch (not of one instance); the last two per instance too (ns_per_instance).
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "host/patch.h"

namespace bench {

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a patch one block per Block(), in whole-block calls, keeping no samples: what it costs a live
// host that plays it.
class PatchRunner : public Runner {
public:
    PatchRunner(nlohmann::json patch, int block, bool metered, bool honour_sleep)
    {
        patch["block_size"] = block;
        patch.erase("call_size");
        patch_ = modhost::Patch::FromJsonText(patch.dump(), "bench patch", PluginDir());
        block_ = block;
        meters_.resize(patch_->nodes.size());
        for (size_t i = 0; i < patch_->nodes.size(); ++i) {
            modhost::Instance& inst = *patch_->nodes[i].instance;
            for (const modhost::PinInfo& p : inst.info().pins)
                if (!p.IsInput())
                    inst.SetRecorded(p.index, false);
            inst.SetLogHostCalls(false);
            inst.SetHonourSleep(honour_sleep);
            if (metered)
                inst.SetMeter(&meters_[i]);
        }
        patch_->Open();
    }
    void Block() override
    {
        patch_->Process(block_);
        patch_->ForgetHistory();
    }
    void ResetMeter() override
    {
        for (modhost::ProcessMeter& m : meters_)
            m = modhost::ProcessMeter();
    }
    double MeteredSeconds() const override
    {
        if (meters_.empty() || !patch_->nodes[0].instance)
            return -1.0;
        uint64_t ticks = 0;
        for (const modhost::ProcessMeter& m : meters_)
            ticks += m.ticks;
        return static_cast<double>(ticks) / modhost::TicksPerSecond();
    }

private:
    std::unique_ptr<modhost::Patch> patch_;
    std::vector<modhost::ProcessMeter> meters_;
    int block_ = 64;
};

// The voice: its patch file, through the engine, and only its plug-ins' process calls.
void VoiceRows(std::vector<Row>& rows)
{
    const std::string path = std::string(SE_PATCH_DIR) + "/voice_saw_envelope_lowpass.json";
    for (bool metered : {false, true}) {
        Row r;
        r.group = "patch";
        r.function = "voice";
        r.variant = metered ? "plugins" : "engine";
        r.metered = metered;
        try {
            const nlohmann::json patch = nlohmann::json::parse(ReadFile(path));
            modhost::Patch::FromJsonText(patch.dump(), path, PluginDir());   // every plug-in is built
            r.make = [patch, metered](int block) {
                return std::unique_ptr<Runner>(new PatchRunner(patch, block, metered, true));
            };
        } catch (const std::exception& e) {
            r.missing = e.what();
        }
        rows.push_back(r);
    }
}

const int kCalculators = 100;

void CalculatorRows(std::vector<Row>& rows)
{
    nlohmann::json patch = {{"frames", 44100}, {"instances", nlohmann::json::array()}};
    for (int k = 0; k < kCalculators; ++k)
        patch["instances"].push_back({{"name", "c" + std::to_string(k)}, {"plugin", "rbj_coeff"},
                                      {"pins", {{"Cutoff", 4.0 + k * 0.03}, {"Q", 2.0}}}});
    patch["outputs"] = {"c0.a0"};
    for (bool asleep : {true, false}) {
        Row r;
        r.group = "patch";
        r.function = "calculators_" + std::to_string(kCalculators);
        r.variant = asleep ? "asleep" : "awake";
        r.instances = kCalculators;
        r.outputs = 5 * kCalculators;
        try {
            modhost::Patch::FromJsonText(patch.dump(), "calculators", PluginDir());
            r.make = [patch, asleep](int block) {
                return std::unique_ptr<Runner>(new PatchRunner(patch, block, false, asleep));
            };
        } catch (const std::exception& e) {
            r.missing = e.what();
        }
        rows.push_back(r);
    }
}

}  // namespace

std::vector<Row> PatchRows()
{
    std::vector<Row> rows;
    VoiceRows(rows);
    CalculatorRows(rows);
    return rows;
}

}  // namespace bench
