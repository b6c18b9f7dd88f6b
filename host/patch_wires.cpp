// Reading a patch's wires: each runs from an audio output to an audio input.
#include "host/patch_read.h"

namespace modhost {

using nlohmann::json;

// Reads the wires one by one, resolving both ends to node and pin, connecting them and recording
// the wire, then works out the run order. The instances must already be in patch->nodes. The order
// is computed last, and also when the patch has no wires.
void ReadWires(const Fields& top, Patch* patch)
{
    if (top.Has("wires")) {
        if (!top["wires"].is_array())
            throw Error(top.At("wires") + ": a list of { \"from\": \"instance.pin\", \"to\": \"instance.pin\" }");
        int k = 0;
        for (const json& w : top["wires"]) {
            const Fields wf(w, top.source(), "wires[" + std::to_string(k++) + "]", "a wire", {"from", "to"});
            const std::string from = wf.String("from", "a wire needs \"from\": \"instance.pin\" (an output)");
            const std::string to = wf.String("to", "a wire needs \"to\": \"instance.pin\" (an input)");
            Patch::Wire wire;
            // The flag says which side is wanted: false for an output, true for an input.
            patch->ResolveWireEnd(from, false, wf.At("from"), &wire.from_node, &wire.from_pin);
            patch->ResolveWireEnd(to, true, wf.At("to"), &wire.to_node, &wire.to_pin);
            Instance& destination = *patch->nodes[wire.to_node].instance;
            try {
                // The connection is made on the receiving instance, which is handed a plain
                // pointer to its source; the node keeps ownership.
                destination.ConnectInput(wire.to_pin, patch->nodes[wire.from_node].instance.get(), wire.from_pin);
            } catch (const Error& e) {
                // The error is thrown again with the wire's place in the file and the pin as typed
                // in front.
                throw Error(wf.At("to") + ": " + to + ": " + e.what());
            }
            patch->wires.push_back(wire);
        }
    }
    patch->order = patch->RunOrder(top.source());
}

}  // namespace modhost
