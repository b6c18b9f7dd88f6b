// A render that streams its outputs to a sink gives the samples a render held in memory gives, across
// wires and block edges, while the instances keep only the last block; the files of a render pick RF64
// when the data passes what a WAV can hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/patch.h"
#include "host/wav.h"

using modhost::Patch;

namespace {

// rbj_coeff's coefficients through wires into multi_filter, which filters a saw: 200,000 samples in
// calls of 100 (no call ends on a sink block edge).
const char* const kPatch = R"({ "sample_rate": 44100, "block_size": 300, "call_size": 100, "frames": 200000,
    "instances": [
      { "name": "rbj", "plugin": "rbj_coeff", "signals": { "Cutoff": { "shape": "triangle", "freq": 3, "amp": 3, "offset": 5 } } },
      { "name": "mf", "plugin": "multi_filter", "pins": { "Filter Type": "Custom", "Filter Stages": 2 },
        "signals": { "Input": { "shape": "saw", "freq": 220, "amp": 4 } } } ],
    "wires": [ { "from": "rbj.a0", "to": "mf.a0" }, { "from": "rbj.a1", "to": "mf.a1" }, { "from": "rbj.a2", "to": "mf.a2" },
               { "from": "rbj.b1", "to": "mf.b1" }, { "from": "rbj.b2", "to": "mf.b2" } ],
    "outputs": [ "mf.  Output", "rbj.a0" ] })";

}  // namespace

TEST(RenderStream, SinkGetsTheSamplesOfAHeldRenderInConstantMemory)
{
    auto held = Patch::FromJsonText(kPatch, "held.json", SE_PLUGIN_DIR);
    held->Render();
    auto streamed = Patch::FromJsonText(kPatch, "streamed.json", SE_PLUGIN_DIR);
    std::vector<std::vector<float>> got(2);
    size_t largest_block = 0;
    streamed->Render(nullptr, [&](const std::vector<const float*>& block, size_t n) {
        ASSERT_EQ(block.size(), 2u);
        for (size_t k = 0; k < 2; ++k)
            got[k].insert(got[k].end(), block[k], block[k] + n);
        largest_block = std::max(largest_block, n);
    });
    for (size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(got[k].size(), 200000u);
        EXPECT_EQ(got[k], held->OutputSamples(k)) << held->OutputNames()[k];
    }
    EXPECT_NE(got[0][1000], got[0][150000]);   // the filter moved
    EXPECT_LE(largest_block, Patch::kSinkBlock + 100u);
    // What the instances still hold: the last samples, not the render.
    EXPECT_LT(streamed->OutputSamples(0).size(), 1000u);
    EXPECT_TRUE(streamed->nodes[0].instance->host_calls().empty());
    EXPECT_EQ(streamed->LogJson(), held->LogJson());   // the --log keeps every status and sleep
}

#if defined(MODHOST_HAVE_SNDFILE)
// A render whose data passes 4 GB is written as RF64 (a WAV's sizes are 32 bits); a shorter one as WAV.
TEST(RenderStream, FilesPickRf64PastFourGigabytes)
{
    const std::string dir = testing::TempDir();
    for (const auto& [frames, rf64] : {std::pair<uint64_t, bool>{44100, false}, {600000000ull, true}}) {
        const std::string path = dir + "/render_stream_" + std::to_string(frames) + ".wav";
        {
            modhost::RenderFiles files({path, "", ""}, {"a", "b"}, 44100, frames);
            EXPECT_EQ(files.rf64(), rf64);
            const std::vector<float> samples(64, 0.25f);
            files.WriteBlock({samples.data(), samples.data()}, samples.size());
            files.Commit();
        }
        std::ifstream in(path, std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4), rf64 ? "RF64" : "RIFF") << path;
        std::remove(path.c_str());
    }
}
#endif
