// A held value stored into a block, for the modules whose outputs hold: into the first samples, then
// copied onwards in doubling runs, which the library's memcpy moves in wide stores (a plain store
// loop, not vectorised at -O2, takes about four times as long).
#pragma once

#include <cstdint>
#include <cstring>

namespace fill {

// Stores v into out[0] to out[n − 1].
inline void FillHeld(float* out, int32_t n, float v)
{
    int32_t done = n < 16 ? n : 16;
    for (int32_t i = 0; i < done; ++i)
        out[i] = v;
    while (done < n) {
        const int32_t run = n - done < done ? n - done : done;
        std::memcpy(out + done, out, static_cast<size_t>(run) * sizeof(float));
        done += run;
    }
}

}  // namespace fill
