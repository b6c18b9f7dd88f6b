// The patch reader's parts: patch_read.cpp reads the file's top level and calls, in order, the reader
// of each instance (patch_instances.cpp), of the wires (patch_wires.cpp) and of the outputs
// (patch_outputs.cpp); pin values and signals are read where those name them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "host/patch.h"
#include "host/patch_fields.h"

namespace modhost {

// instances[k] of the file, created and set up (rate, block size, values, signals, events) but not
// opened; `patch` holds the instances before it and the patch's rate and sizes.
// Values outside their pins' ranges go to `warnings`, one per pin.
Patch::Node ReadInstance(const nlohmann::json& spec, int k, const Patch& patch, const std::string& source,
                         const std::string& plugin_dir, std::vector<std::string>* warnings);
// "wires": each connects its input to its source; then the run order.
void ReadWires(const Fields& top, Patch* patch);
// "outputs", or every audio output of every instance.
void ReadOutputs(const Fields& top, Patch* patch);

// The index of the input pin `name` of the instance the user calls `who` (its name in the patch, or the
// library as typed), or an Error at `where` that names it and the nearest pin names.
int InputPin(const ModuleInfo& info, const std::string& who, const std::string& name, const std::string& where);

// A pin value from the file: volts for audio pins (as a sample value, 1.0 = 10 V), an entry label or
// value for enumerations. `where` names the field for the message.
// A value outside the pin's range (an audio pin's range text, a list's entries) is taken as it is, as
// plug-ins define what they do there, and `*outside` says so ("where: ... is outside ..."); it is left
// alone otherwise.
double PinValue(const PinInfo& pin, const nlohmann::json& v, const std::string& where, std::string* outside = nullptr);

// A signal from its description { "shape": ..., "freq": ..., ... } at `path` in the file.
Signal SignalFrom(const nlohmann::json& s, float rate, const std::string& source, const std::string& path);

}  // namespace modhost
