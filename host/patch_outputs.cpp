// Reading a patch's outputs: the output pins to render, in order (by default every audio output).
#include "host/patch_read.h"

namespace modhost {

using nlohmann::json;

// Fills patch->outputs with pairs of node and pin index, either in the order the file lists them
// or by walking the nodes and their pins. Both ways index patch->nodes, so the instances must be
// read first.
void ReadOutputs(const Fields& top, Patch* patch)
{
    if (!top.Has("outputs")) {
        for (size_t i = 0; i < patch->nodes.size(); ++i)
            for (const PinInfo& p : patch->nodes[i].library->info().pins)
                if (!p.IsInput() && p.IsAudio())
                    patch->outputs.push_back(Patch::OutputRef{static_cast<int>(i), p.index});
        return;
    }
    // An empty list is refused, not taken as the default; only leaving the key out selects every
    // audio output.
    if (!top["outputs"].is_array() || top["outputs"].empty())
        throw Error(top.At("outputs") + ": a list of at least one \"instance.pin\" (leave it out for every output)");
    int k = 0;
    for (const json& o : top["outputs"]) {
        const std::string where = top.At("outputs[" + std::to_string(k++) + "]");
        if (!o.is_string())
            throw Error(where + ": an output is \"instance.pin\", not " + Shown(o));
        int node = -1, pin = -1;
        patch->ResolveEnd(o.get<std::string>(), where, &node, &pin);
        // ResolveEnd is not told which direction is wanted, so an input pin has to be turned away
        // here.
        if (patch->nodes[node].library->info().pins[pin].IsInput())
            throw Error(where + ": \"" + o.get<std::string>() + "\" is an input; outputs name output pins");
        patch->outputs.push_back(Patch::OutputRef{node, pin});
    }
}

}  // namespace modhost
