// One row of a module's pin table, and the description a host asks for filled from it.
#pragma once

#include "host_interface.h"

struct PinRow {
    const char* name;
    int32_t direction;      // PinDirection
    int32_t datatype;       // PinDatatype
    const char* default_text;   // or null
    const char* extra_text;     // range or enumeration list, or null
};

// Fills the record for one pin; the texts a row leaves null keep what the caller put there.
inline void FillPinProperties(const PinRow& row, void* variable, PinProperties* properties)
{
    properties->variable = variable;
    properties->direction = row.direction;
    properties->datatype = row.datatype;
    properties->name = row.name;
    if (row.default_text)
        properties->default_text = row.default_text;
    if (row.extra_text)
        properties->extra_text = row.extra_text;
}
