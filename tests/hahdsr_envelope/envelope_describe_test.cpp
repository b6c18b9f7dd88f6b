// What the host reads before it runs anything: display name, identifier, about text and pin table.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "envelope_test_support.h"
#include "support/pin_table.h"

using namespace envtest;

// Holds the module's self-description to literal expectations, so a changed name, text line or pin
// row fails here. Two tests compare the info record of the loaded plug-in, one for its texts and
// one for its pin table. The third creates an instance and sends it the describe request directly,
// with indexes that have no pin.
TEST(EnvelopeDescribe, ModuleTexts)
{
    const modhost::ModuleInfo& info = test::Plugin("hahdsr_envelope")->info();
    EXPECT_EQ(info.name, "QX_ENV_HAHDSR");
    EXPECT_EQ(info.id, "ENV_HAHDSR_QX2003a_PRO");

    std::vector<std::string> lines;
    std::stringstream about(info.about);
    for (std::string line; std::getline(about, line);)
        lines.push_back(line);
    // Checked on the raw text because std::getline drops the line feed: a text with one at its end
    // would split into the same lines.
    ASSERT_NE(info.about.back(), '\n');   // no line feed after the last line
    const char* expect[] = {
        "Envelope HAHDSR",
        "Hold, Attack, Hold, Decay, Sustain, Release",
        nullptr,   // version line: starts with "Ver:1.01"
        "",
        "Features:",
        "Times set in Seconds(s): Absolute 0.0 Time supported",
        "Output Contours:",
        "    Linear, Exp, Inv.Exp, Exp2, Root, Inv.Root,",
        "    Exp.Root, S_Curve, Inv.S_Curve, S_Curve2",
        "    *Lin+Exp, *Exp2+Exp, *Inv.Exp+Exp",
        "Linear Volume: Applied AFTER contouring to maintain Env shape",
        "Re_Trigger Modes: ReStart (0 Level), PickUp (Last Level)",
        "Time Scaling input (Ratio: 0.5= x1/2, 1.0= x1, 2.0= x2)",
        "FAST GATE Mode:-",
        "  Allows Audio(Osc) Rate Re-Triggering without CPU Penalty",
        "  (for Shaped-Gating / Granular - Type FX)",
        "",
        "*1st Attack Contour : 2nd Decay + Release Contour",
        "",
    };
    const size_t count = sizeof(expect) / sizeof(expect[0]);
    // Stops the test on a mismatch, since the loop below indexes lines up to count - 1. With 19
    // entries in the table, the text must have exactly 20 lines.
    ASSERT_EQ(lines.size(), count + 1);   // and the authorship notice
    for (size_t i = 0; i < count; ++i) {
        if (expect[i]) {
            EXPECT_EQ(lines[i], expect[i]) << "line " << i;
        } else {
            // rfind with position 0 can match only at the start, so this is a prefix test and the
            // rest of the version line may vary.
            EXPECT_EQ(lines[i].rfind("Ver:1.01", 0), 0u) << lines[i];
        }
    }
    EXPECT_FALSE(lines.back().empty());
}

TEST(EnvelopeDescribe, PinTable)
{
    // Rows stand in pin index order, from Gate/Trigger at 0 through Out at 8 to Time Scaler at 12.
    test::ExpectPinTable(test::Plugin("hahdsr_envelope")->info(), {
        {"Gate/Trigger", DirIn, TypeAudio, "0", nullptr},
        {"Hold1 (s)", DirIn, TypeAudio, "0.00", "20,0,20,0"},
        {"Attack (s)", DirIn, TypeAudio, "0.00", "20,0,20,0"},
        {"Hold2 (s)", DirIn, TypeAudio, "0.00", "20,0,20,0"},
        {"Decay (s)", DirIn, TypeAudio, "0.00", "20,0,20,0"},
        {"Sustain (0/10+)", DirIn, TypeAudio, "10.00", "10,0,10,0"},
        {"Release (s)", DirIn, TypeAudio, "0.00", "20,0,20,0"},
        {"Volume +/-10", DirIn, TypeAudio, "10.00", "10,0,10,0"},
        {"Out", DirOut, TypeAudio, nullptr, nullptr},
        {"Output Contour", DirIn, TypeEnum, "0",
         "Linear,Exp,Inv.Exp,Exp2,Root,Inv.Root,Exp.Root,S_Crv,Inv.S_Crv,S_Crv2,Lin+Exp,Exp2+Exp,I.Exp+Exp"},
        {"ReTrigger Mode", DirIn, TypeEnum, "0", "ReStart,PickUp"},
        {"Fast Gate", DirIn, TypeEnum, "0", "OFF,ON"},
        {"Time Scaler (Ratio)", DirIn, TypeAudio, "1.00", "2,0,2,0"},
    });
}

// Past the last pin (and before the first) the record stays exactly as the host filled it.
TEST(EnvelopeDescribe, NoPinPastTheTable)
{
    auto inst = test::MakeInstance("hahdsr_envelope");
    // 13 is the first index after the last pin, 12; the others lie before the table and far beyond
    // it.
    for (int index : {13, -1, 1000}) {
        PinProperties record;
        // A nonzero fill makes even a stored zero or null pointer show up as a change.
        std::memset(&record, 0xA5, sizeof(record));
        PinProperties before = record;
        EXPECT_EQ(inst->Dispatch(OpDescribePin, index, 0, &record), 0);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof(record)), 0) << "index " << index;
    }
}
