// The one reader of range texts (describe, the validator, the playground and the docs see its answer):
// four decimal numbers, upper and lower bound twice; the span comes from the first pair.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/core/library.h"

using modhost::PinInfo;
using modhost::ReadRange;
using modhost::Span;

namespace {

struct Case {
    const char* text;
    bool range;
    double lo, hi;
};

const Case kCases[] = {
    // well formed, as the plug-ins write them and as a new module might
    {"20,0,20,0", true, 0.0, 20.0},
    {"20000,0,20000,0", true, 0.0, 20000.0},
    {"2.5,-2.5,2.5,-2.5", true, -2.5, 2.5},
    {"+1e1,.5,10.,0.5", true, 0.5, 10.0},
    {"20,0,10,0", true, 0.0, 20.0},      // the pairs differ: the first one is the span
    // reversed: the lower bound first is the same span
    {"0,20,0,20", true, 0.0, 20.0},
    {"-2,-8,-8,-2", true, -8.0, -2.0},
    // another count of numbers
    {"20,0", false, 0, 0},
    {"20,0,20", false, 0, 0},
    {"20,0,20,0,20", false, 0, 0},
    {"20,0,20,0,", false, 0, 0},
    {"20,,20,0", false, 0, 0},
    {"20", false, 0, 0},
    // junk: words, blanks, numbers the format does not have, a bound beyond a double
    {"abc", false, 0, 0},
    {"20,0,20,x", false, 0, 0},
    {"20V,0,20,0", false, 0, 0},
    {" 20,0,20,0", false, 0, 0},
    {"20 ,0,20,0", false, 0, 0},
    {"20;0;20;0", false, 0, 0},
    {"inf,0,inf,0", false, 0, 0},
    {"nan,0,nan,0", false, 0, 0},
    {"0x14,0,0x14,0", false, 0, 0},
    {"1e999,0,1e999,0", false, 0, 0},
    {"1e,0,1e,0", false, 0, 0},
    {".,0,.,0", false, 0, 0},
    {"--1,0,1,0", false, 0, 0},
    // ends that are equal say nothing about where a control moves
    {"5,5,5,5", false, 0, 0},
    {"0,-0,0,-0", false, 0, 0},
    // empty
    {"", false, 0, 0},
    {",,,", false, 0, 0},
};

}  // namespace

TEST(RangeText, TableOfTexts)
{
    for (const Case& c : kCases) {
        const std::optional<Span> span = ReadRange(c.text);
        ASSERT_EQ(span.has_value(), c.range) << '"' << c.text << '"';
        if (c.range) {
            EXPECT_EQ(span->lo, c.lo) << '"' << c.text << '"';
            EXPECT_EQ(span->hi, c.hi) << '"' << c.text << '"';
        }
    }
}

// A pin has a range only when it is an audio pin with a range text: an enumeration whose list happens
// to read as four numbers is a list.
TEST(RangeText, OnlyAudioPinsWithATextHaveARange)
{
    PinInfo pin;
    pin.datatype = TypeAudio;
    EXPECT_FALSE(pin.Range());
    pin.has_extra = true;
    pin.extra_text = "10,0,10,0";
    ASSERT_TRUE(pin.Range());
    EXPECT_EQ(pin.Range()->hi, 10.0);
    pin.datatype = TypeEnum;
    EXPECT_FALSE(pin.Range());
    EXPECT_EQ(pin.EnumEntries().size(), 4u);
}
