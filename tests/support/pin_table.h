// The golden test of a plug-in's pin table: every pin as the host reads it, against a table of rows.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "host/modhost.h"

namespace test {

struct PinRow {
    const char* name;
    int direction;
    int datatype;
    const char* default_text;   // nullptr: the pin gives none
    const char* extra_text;     // range or list; nullptr: none
};

// The module describes exactly these pins, in this order, with no flags.
inline void ExpectPinTable(const modhost::ModuleInfo& info, const std::vector<PinRow>& rows)
{
    ASSERT_EQ(info.pins.size(), rows.size());   // the next index answers false
    for (size_t i = 0; i < rows.size(); ++i) {
        const modhost::PinInfo& p = info.pins[i];
        const PinRow& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(p.name, row.name);
        EXPECT_EQ(p.direction, row.direction);
        EXPECT_EQ(p.datatype, row.datatype);
        EXPECT_EQ(p.has_default, row.default_text != nullptr);
        if (row.default_text) {
            EXPECT_EQ(p.default_text, row.default_text);
        }
        EXPECT_EQ(p.has_extra, row.extra_text != nullptr);
        if (row.extra_text) {
            EXPECT_EQ(p.extra_text, row.extra_text);
        }
        EXPECT_EQ(p.flags, 0);
    }
}

}  // namespace test
