// libFuzzer target: decodes bytes into host actions (open at a rate and block size, pin events with raw
// values and stray pin indexes, process calls with raw input samples, resume after a skipped stretch,
// re-open, description queries with any index, unknown operation codes, close) and drives one plug-in
// through its binary interface, as a host that keeps the frame's preconditions would.
//   FUZZ_PLUGIN=build/fuzz/plugins/rbj_coeff.so plugin_fuzz CORPUS_DIR
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dlfcn.h>

#include "se_sdk/host_interface.h"

namespace {

struct Bytes {
    const uint8_t* p;
    size_t n;
    uint8_t U8() { return n ? (--n, *p++) : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    float F32()
    {
        const uint32_t u = U32();
        float f;
        std::memcpy(&f, &u, sizeof(f));
        return f;
    }
};

struct Host {
    ModuleRecord* record = nullptr;
    std::vector<std::vector<float>> buffers;
    std::vector<PinProperties> pins;
    uint32_t clock = 0, block_start = 0;
    int block = 1024, fill = 0;
};
Host* g_host = nullptr;

intptr_t SE_CDECL Callback(ModuleRecord*, int32_t opcode, int32_t index, int32_t, void*, float)
{
    Host& h = *g_host;
    const bool valid = index >= 0 && index < static_cast<int32_t>(h.pins.size());
    switch (opcode) {
    case HostIsPinConnected: return index & 1;
    case HostGetSampleClock: return static_cast<intptr_t>(h.clock);
    case HostGetPinBuffer: return valid ? reinterpret_cast<intptr_t>(h.buffers[static_cast<size_t>(index)].data()) : 0;
    case HostGetBlockStartClock: return static_cast<intptr_t>(h.block_start);
    case HostGetPinCount: return static_cast<intptr_t>(h.pins.size());
    default: return 0;
    }
}

MainEntry Entry()
{
    static MainEntry entry = [] {
        const char* path = std::getenv("FUZZ_PLUGIN");
        void* lib = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!lib) {
            std::fprintf(stderr, "plugin_fuzz: set FUZZ_PLUGIN to a plug-in library (%s)\n", path ? dlerror() : "unset");
            std::abort();
        }
        return reinterpret_cast<MainEntry>(dlsym(lib, "main"));
    }();
    return entry;
}

int Dispatch(Host& h, int opcode, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f)
{
    return h.record->dispatch_entry(h.record, opcode, index, value, ptr, opt);
}

void Bind(Host& h)
{
    for (size_t i = 0; i < h.pins.size(); ++i)
        if (h.pins[i].datatype == TypeAudio && h.pins[i].variable)
            *static_cast<float**>(h.pins[i].variable) = h.buffers[i].data();
}

void Open(Host& h)
{
    for (auto& b : h.buffers)
        b.assign(static_cast<size_t>(h.block), 0.0f);
    h.fill = h.block;
    Bind(h);
    Dispatch(h, OpOpen);
    for (size_t i = 0; i < h.pins.size(); ++i)
        if (h.pins[i].direction != DirOut) {
            HostEventRecord e{h.clock, EventPinStatus, StatusChanged, 0, static_cast<intptr_t>(i)};
            Dispatch(h, OpAddEvent, 0, 0, &e);
        }
}

const float kRates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 1, 0.5f, 1e9f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in{data, size};
    Host h;
    g_host = &h;
    h.record = Entry()(&Callback);
    if (!h.record)
        return 0;
    for (int i = 0; i < 256; ++i) {
        PinProperties pp;
        std::memset(&pp, 0, sizeof(pp));
        if (!Dispatch(h, OpDescribePin, i, 0, &pp))
            break;
        h.pins.push_back(pp);
    }
    h.buffers.resize(h.pins.size());
    h.block = 1 + in.U16() % 4096;
    Dispatch(h, OpSetBlockSize, 0, h.block);
    Dispatch(h, OpSetSampleRate, 0, 0, nullptr, kRates[in.U8() % 10]);
    h.clock = in.U32() & 0xffff;
    Open(h);
    const int n_pins = static_cast<int>(h.pins.size());
    for (int step = 0; step < 512 && in.n; ++step) {
        switch (in.U8() % 8) {
        case 0:
        case 1: {   // a pin event at or after the clock, any status and value, sometimes a stray index
            HostEventRecord e;
            e.time_stamp = h.clock + in.U8();
            const uint8_t kind = in.U8() & 7;
            e.kind = kind == 0 ? EventData : kind == 1 ? EventCall : EventPinStatus;
            e.value1 = in.U8() % 4;
            e.value2 = static_cast<int32_t>(in.U32());
            const int pin = in.U8();
            e.ptr = e.kind == EventCall ? 0 : pin % (n_pins + 2);   // an EventCall without its record
            Dispatch(h, OpAddEvent, 0, 0, &e);
            break;
        }
        case 2:
        case 3: {   // a process call with raw input samples
            const int frames = 1 + in.U16() % h.block;
            if (h.fill + frames > h.block) {
                h.block_start = h.clock;
                h.fill = 0;
            }
            for (int i = 0; i < n_pins; ++i)
                if (h.pins[static_cast<size_t>(i)].direction != DirOut) {
                    const float v = in.F32();
                    for (int k = 0; k < frames; ++k)
                        h.buffers[static_cast<size_t>(i)][static_cast<size_t>(h.fill + k)] = v;
                }
            Bind(h);
            h.record->process_entry(h.record, h.fill, frames);
            h.clock += static_cast<uint32_t>(frames);
            h.fill += frames;
            break;
        }
        case 4:   // the host skipped a stretch while the module slept, then resumes it
            h.clock += in.U16();
            h.fill = h.block;
            Dispatch(h, OpResume);
            break;
        case 5:   // re-open at another rate
            Dispatch(h, OpSetSampleRate, 0, 0, nullptr, kRates[in.U8() % 10]);
            Open(h);
            break;
        case 6: {   // descriptions with any index
            PinProperties pp;
            std::memset(&pp, 0, sizeof(pp));
            Dispatch(h, OpDescribePin, static_cast<int32_t>(in.U32()), 0, &pp);
            ModuleProperties mp;
            Dispatch(h, OpDescribeModule, 0, 0, &mp);
            break;
        }
        default: {   // codes a module ignores, and the harmless queries
            const int32_t codes[] = {OpIsIdle, OpFrameVersion, OpQuery4, OpQuery5, 12, -1, 0x7fffffff};
            uint8_t scratch[256] = {};
            Dispatch(h, codes[in.U8() % 7], 0, 0, scratch);
            break;
        }
        }
    }
    h.record->dispatch_entry(h.record, OpClose, 0, 0, nullptr, 0.0f);
    return 0;
}
