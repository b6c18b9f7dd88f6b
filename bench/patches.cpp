// Patches through modhost's engine: the voice of examples/patches beside the same voice fused into one
// Faust program, the plug-ins' own share of it, and a hundred calculators with static inputs asleep
// and kept awake.
//   patch/voice/engine        the patch as modhost renders it: every process call, wire and status
//   patch/voice/plugins       the same run, only the time inside the process calls (ProcessMeter)
//   patch/voice/core          the plug-ins' own cost: the same four instances after the same start,
//                             then each block one call of each straight through the host core
//                             (BeginCall, FinishCall), the wires the buffers the engine shares
//                             (the statuses sent after the start are not forwarded)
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

// Runs a patch one block per Block(), in whole-block calls, keeping no samples, as render runs a
// patch into its files: what it costs a host that plays it.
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
        if (!direct_) {
            // As render does: what the instances logged is dropped once per sink block.
            patch_->Process(block_);
            since_forget_ += block_;
            if (since_forget_ >= static_cast<int>(modhost::Patch::kSinkBlock)) {
                patch_->ForgetHistory();
                since_forget_ = 0;
            }
            return;
        }
        for (modhost::HostCore* core : cores_) {
            core->BeginCall(block_);
            core->FinishCall();
        }
    }
    // From now on, Block() calls the instances through the host core alone, in the patch's order.
    void CallCoresDirectly()
    {
        direct_ = true;
        for (int i : patch_->order)
            cores_.push_back(&patch_->nodes[static_cast<size_t>(i)].instance->core());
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
    int since_forget_ = 0;
    bool direct_ = false;
    std::vector<modhost::HostCore*> cores_;
};

// The voice: its patch file, through the engine, only its plug-ins' process calls, and the same
// instances called through the host core alone after a start through the engine (the wires' initial
// statuses delivered: every input streams or holds as in the engine's run).
const int kStartBlocks = 8;

void VoiceRows(std::vector<Row>& rows)
{
    const std::string path = std::string(SE_PATCH_DIR) + "/voice_saw_envelope_lowpass.json";
    for (const char* variant : {"engine", "plugins", "core"}) {
        Row r;
        r.group = "patch";
        r.function = "voice";
        r.variant = variant;
        const bool metered = r.variant == "plugins";
        const bool direct = r.variant == "core";
        r.metered = metered;
        try {
            const nlohmann::json patch = nlohmann::json::parse(ReadFile(path));
            modhost::Patch::FromJsonText(patch.dump(), path, PluginDir());   // every plug-in is built
            r.make = [patch, metered, direct](int block) {
                auto runner = std::make_unique<PatchRunner>(patch, block, metered, true);
                if (direct) {
                    for (int k = 0; k < kStartBlocks; ++k)
                        runner->Block();
                    runner->CallCoresDirectly();
                }
                return std::unique_ptr<Runner>(std::move(runner));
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
