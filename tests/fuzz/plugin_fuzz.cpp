// libFuzzer target: decodes bytes into host actions (open at a rate and block size, pin events with raw
// values and stray pin indexes, process calls with raw input samples, resume after a skipped stretch,
// re-open, description queries with any index, unknown operation codes, close) and drives one plug-in
// through the host core, as a host that keeps the frame's preconditions would.
//   FUZZ_PLUGIN=build/fuzz/plugins/rbj_coeff.so plugin_fuzz CORPUS_DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/core/host_core.h"

namespace {

struct Bytes {
    const uint8_t* p;
    size_t n;
    uint8_t U8() { return n ? (--n, *p++) : 0; }
    // Little-endian, the low part read first (sequenced: the operands of | are not).
    uint16_t U16()
    {
        const uint16_t low = U8();
        return static_cast<uint16_t>(low | (U8() << 8));
    }
    uint32_t U32()
    {
        const uint32_t low = U16();
        return low | (static_cast<uint32_t>(U16()) << 16);
    }
    float F32()
    {
        const uint32_t u = U32();
        float f;
        std::memcpy(&f, &u, sizeof(f));
        return f;
    }
};

// The fuzzer's host: the host core, calling on whatever the module asks (a sleep request is not
// honoured), with every pin of odd index connected and every input's initial value 0.
class FuzzHost : public modhost::HostCore {
public:
    explicit FuzzHost(std::shared_ptr<modhost::Library> library) : HostCore(std::move(library))
    {
        Create();
        SetHonourSleep(false);
        for (int i = 0; i < pin_count(); ++i)
            SetConnected(i, (i & 1) != 0);
    }
    ~FuzzHost() override { Close(); }

private:
    Initial InitialInput(int) override { return Initial{StatusChanged, 0.0}; }
};

std::shared_ptr<modhost::Library> Plugin()
{
    static std::shared_ptr<modhost::Library> library = [] {
        const char* path = std::getenv("FUZZ_PLUGIN");
        if (!path) {
            std::fprintf(stderr, "plugin_fuzz: set FUZZ_PLUGIN to a plug-in library\n");
            std::abort();
        }
        try {
            return modhost::Library::Load(path);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plugin_fuzz: %s\n", e.what());
            std::abort();
        }
    }();
    return library;
}

const float kRates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 1, 0.5f, 1e9f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in{data, size};
    FuzzHost h(Plugin());
    h.SetBlockSize(1 + in.U16() % 4096);
    h.SetSampleRate(kRates[in.U8() % 10]);
    h.Open(in.U32() & 0xffff);
    const int n_pins = h.described();
    for (int step = 0; step < 512 && in.n; ++step) {
        switch (in.U8() % 8) {
        case 0:
        case 1: {   // a pin event at or after the clock, any status and value, sometimes a stray index
            HostEventRecord e;
            e.time_stamp = h.clock() + in.U8();
            const uint8_t kind = in.U8() & 7;
            e.kind = kind == 0 ? EventData : kind == 1 ? EventCall : EventPinStatus;
            e.value1 = in.U8() % 4;
            e.value2 = static_cast<int32_t>(in.U32());
            const int pin = in.U8();
            e.ptr = e.kind == EventCall ? 0 : pin % (n_pins + 2);   // an EventCall without its record
            h.QueueEvent(e);
            break;
        }
        case 2:
        case 3: {   // a process call with raw input samples
            const int frames = 1 + in.U16() % h.block_size();
            const int offset = h.BeginCall(frames);
            for (int i = 0; i < n_pins; ++i)
                if (h.info().pins[static_cast<size_t>(i)].IsInput()) {
                    const float v = in.F32();
                    if (float* b = h.buffer(i))   // audio pins only: a list pin has no buffer
                        std::fill(b + offset, b + offset + frames, v);
                }
            h.FinishCall();
            break;
        }
        case 4:   // the host skipped a stretch while the module slept, then resumes it
            h.Skip(in.U16());
            h.Resume();
            break;
        case 5:   // re-open at another rate
            h.SetSampleRate(kRates[in.U8() % 10]);
            h.Open(h.clock());
            break;
        case 6: {   // descriptions with any index
            PinProperties pp;
            std::memset(&pp, 0, sizeof(pp));
            h.Dispatch(OpDescribePin, static_cast<int32_t>(in.U32()), 0, &pp);
            ModuleProperties mp;
            h.Dispatch(OpDescribeModule, 0, 0, &mp);
            break;
        }
        default: {   // codes a module ignores, and the harmless queries
            const int32_t codes[] = {OpIsIdle, OpFrameVersion, OpQuery4, OpQuery5, 12, -1, 0x7fffffff};
            uint8_t scratch[256] = {};
            h.Dispatch(codes[in.U8() % 7], 0, 0, scratch);
            break;
        }
        }
    }
    h.Close();
    return 0;
}
