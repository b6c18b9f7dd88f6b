// Leaks: open/close cycles give back every heap block.
#include "host/validate/runner.h"

#include <algorithm>

#include "host/validate/draw.h"

namespace modhost::validate {

namespace {
const bool registered = RegisterSuite("cycles", 40, [](Runner& r) { r.Cycles(); });
}  // namespace

// Open, a few calls, close: every heap block the module takes in a cycle must come back (the first
// cycle may build what the library keeps for good).
void Runner::Cycles()
{
    for (int c = 0; c < tier.cycles; ++c) {
        if (c % 100 == 0) Progress("cycle", c);
        tally.where = "open/close cycle " + std::to_string(c);
        Rng rng(Mix(seed, 5000 + static_cast<uint64_t>(c)));
        DriverOptions o;
        o.guarded = false;
        const int block = DrawBlock(rng, c % 7 == 0 ? rng.Int(0, 6) : 99);
        long net = 0;
        {
            Driver d(lib, model, tally, DrawRate(rng), block, o);
            DrawConnections(rng, model, d);
            DrawInitial(rng, model, d, rng.Chance(0.5));
            d.Open();
            const int calls = rng.Int(0, 3);
            for (int k = 0; k < calls; ++k) {
                const int frames = rng.Int(1, d.block());
                d.Call(frames, DrawCall(rng, model, d.clock(), frames, rng.Int(0, 3), true));
            }
            d.Close();
            net = d.heap_net();
        }
        if (c > 0 && net > 0)
            tally.Fail(CheckLeak, "cycle %d kept %ld heap blocks after close", c, net);
    }
}

}  // namespace modhost::validate
