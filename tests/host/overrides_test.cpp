// The command line's --rate, --block, --call and --frames take the place of a patch's keys (render and
// bench read them the same way): each case gives the patch's keys, the options, and the settings read
// or the usage error.
#include <gtest/gtest.h>

#include <string>

#include "host/limits.h"
#include "host/patch.h"

using modhost::Overrides;
using modhost::Patch;

// Each row's keys are spliced into a one-instance patch, which is parsed with the options but
// never opened or rendered, so only the settings read are under test.
TEST(Overrides, TakeThePlaceOfThePatchKeys)
{
    struct Case {
        const char* name;
        // Either empty or ending in a comma, because the "instances" key is glued on right after
        // it.
        const char* keys;   // the patch's own, before "instances"
        // Texts as typed, in the order rate, block, call, frames; an empty one leaves the patch's
        // key or the default in force.
        Overrides options;
        // A call of 0 means whole blocks. Rows that expect an error put 0 in all four numbers,
        // which are then not compared.
        int rate, block, call;
        // With "seconds" 0.5 and a rate of 8000 this is 0.5 * 8000 = 4000.
        unsigned frames;
        // Looked for anywhere in the message, so a row may give just a part of it.
        const char* usage_error;   // nullptr: read
    };
    const Case kCases[] = {
        {"none: the patch's", R"("sample_rate": 48000, "block_size": 256, "call_size": 64, "frames": 1000,)", {},
         48000, 256, 64, 1000, nullptr},
        {"none and no keys: the defaults", "", {}, 44100, 1024, 0, 44100, nullptr},
        {"all four", R"("sample_rate": 48000, "block_size": 256, "call_size": 64, "frames": 1000,)",
         {"8000", "32", "7", "70"}, 8000, 32, 7, 70, nullptr},
        {"seconds are counted at the rate given", R"("seconds": 0.5,)", {"8000", "", "", ""}, 8000, 1024, 0, 4000, nullptr},
        {"--frames in place of seconds", R"("seconds": 0.5,)", {"", "", "", "100"}, 44100, 1024, 0, 100, nullptr},
        {"--block keeps a call_size that fits", R"("call_size": 16,)", {"", "32", "", ""}, 44100, 32, 16, 44100, nullptr},
        {"--block below the patch's call_size", R"("call_size": 128,)", {"", "64", "", ""}, 0, 0, 0, 0,
         "--block 64: the patch's call_size 128 is not 0"},
        {"--call past the patch's block", R"("block_size": 64,)", {"", "", "65", ""}, 0, 0, 0, 0,
         "--call 65 is not 0 (whole blocks) or a call size from 1 to the block size (64)"},
        {"--rate not a number", "", {"fast", "", "", ""}, 0, 0, 0, 0, "--rate fast is not a number"},
        {"--rate nan", "", {"nan", "", "", ""}, 0, 0, 0, 0, "--rate nan is not a number"},
        {"--frames 0", "", {"", "", "", "0"}, 0, 0, 0, 0, "--frames 0 is not a count of samples"},
        {"--frames past the clock", "", {"", "", "", "4294967296"}, 0, 0, 0, 0, "--frames 4294967296 is not a count"},
        {"--block 1.5", "", {"", "1.5", "", ""}, 0, 0, 0, 0, "--block 1.5 is not a block size"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string("{ ") + c.keys + R"( "instances": [ { "plugin": "rbj_coeff" } ] })";
        try {
            auto patch = Patch::FromJsonText(text, "test.json", SE_PLUGIN_DIR, c.options);
            // Reached only when the patch was read, so a row that expected a refusal fails here.
            EXPECT_EQ(c.usage_error, nullptr);
            EXPECT_EQ(patch->sample_rate, c.rate);
            EXPECT_EQ(patch->block_size, c.block);
            EXPECT_EQ(patch->call_size, c.call);
            EXPECT_EQ(patch->frames, c.frames);
        } catch (const modhost::UsageError& e) {
            // Must stop the test on nullptr, since the search below would read through it.
            ASSERT_NE(c.usage_error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.usage_error), std::string::npos) << e.what();
        }
    }
}
