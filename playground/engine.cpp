// The playground's engine: modhost's patch engine with every plug-in linked in, behind a small C
// API for the page and its AudioWorklet. Each plug-in is reached through its own entry and driven
// through its record, as modhost drives a DLL.
//
// The page pulls samples in quanta (128 frames in a worklet); the engine runs the patch in its own
// calls (call_size, or whole blocks), as `modhost render` does, and keeps what is ahead in a FIFO.
// Everything is allocated by pg_load: rendering, pin changes and the log allocate nothing.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#if defined(__EMSCRIPTEN__)
#include <emscripten/emscripten.h>
#else
#define EMSCRIPTEN_KEEPALIVE   // the native build of the engine, for engine_bench beside the browser
#endif

#include "host/patch.h"

using modhost::Patch;

// Allocations, counted so that a test can see that playing allocates nothing on the host's side. The
// host's containers allocate through the throwing operator new; the frame allocates its event records
// with new (std::nothrow), as the shipped DLLs do, and those are counted apart.
static std::atomic<unsigned> g_allocations{0};
static std::atomic<unsigned> g_nothrow_allocations{0};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"   // these operators are malloc and free
#endif

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    g_nothrow_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#if defined(__EMSCRIPTEN__)
#define SE_LINKED(name) extern "C" ModuleRecord* name##_main(HostCallback);
#include "linked_plugins.inc"   // every plug-in of the build, generated from the build's list
#undef SE_LINKED
#endif

namespace {

constexpr int kMaxRender = 8192;        // frames of one pg_render
constexpr int kReservedEntries = 1024;  // scheduled changes and log entries between two calls
constexpr size_t kLogBytes = 64 * 1024;

struct Engine {
    std::unique_ptr<Patch> patch;
    bool finite = false;           // stop after the patch's frames (offline renders); otherwise play on
    unsigned done = 0;             // patch frames rendered
    int channels = 0;
    std::vector<float> fifo;       // channels × fifo_capacity: rendered, not yet handed out
    int fifo_capacity = 0;
    int fifo_fill = 0;
    std::vector<float> out;        // channels × kMaxRender: the last pg_render
    uint32_t delivered = 0;        // clock of the next sample pg_render hands out
    std::vector<size_t> status_seen;
    char log[kLogBytes];
    size_t log_used = 0;
    unsigned log_dropped = 0;
    std::string error;
    std::string description;
};

// The page's one engine, for as long as the module lives; nothing is gained by tearing it down at exit.
Engine& g = *new Engine;

// The wasm build links its plug-ins; the native one loads them from PG_PLUGINS.
void RegisterPlugins()
{
#if defined(__EMSCRIPTEN__)
    static bool done = false;
    if (done)
        return;
    done = true;
#define SE_LINKED(name) modhost::Library::AddLinked(#name, &name##_main);
#include "linked_plugins.inc"
#undef SE_LINKED
#endif
}

const char* PluginDir()
{
    const char* dir = std::getenv("PG_PLUGINS");
    return dir ? dir : "";
}

// One log line into the fixed buffer; lines that do not fit are counted instead.
void LogLine(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t len = std::min(static_cast<size_t>(n), sizeof(line) - 1);
    if (g.log_used + len + 2 > kLogBytes) {
        ++g.log_dropped;
        return;
    }
    std::memcpy(g.log + g.log_used, line, len);
    g.log_used += len;
    g.log[g.log_used++] = '\n';
    g.log[g.log_used] = '\0';
}

std::string Describe(const Patch& patch)
{
    using nlohmann::json;
    json instances = json::array();
    for (const Patch::Node& n : patch.nodes) {
        const modhost::ModuleInfo& info = n.library->info();
        json pins = json::array();
        for (const modhost::PinInfo& p : info.pins) {
            json j = {{"index", p.index}, {"name", p.name}, {"direction", modhost::DirectionName(p.direction)},
                      {"datatype", modhost::DatatypeName(p.datatype)}, {"wired", n.instance->IsWired(p.index)}};
            j["default"] = p.has_default ? json(p.default_text) : json(nullptr);
            j["extra"] = p.has_extra ? json(p.extra_text) : json(nullptr);
            if (const auto range = p.Range())
                j["range"] = {{"min", range->lo}, {"max", range->hi}, {"unit", "V"}};
            if (p.datatype == TypeEnum) {
                json entries = json::array();
                for (const auto& e : p.EnumEntries())
                    entries.push_back({{"label", e.first}, {"value", e.second}});
                j["entries"] = entries;
            }
            pins.push_back(j);
        }
        instances.push_back({{"name", n.name}, {"plugin", n.library->path()}, {"module", info.name},
                             {"id", info.id}, {"pins", pins}});
    }
    json outputs = json::array();
    for (const Patch::OutputRef& o : patch.outputs) {
        const Patch::Node& n = patch.nodes[o.node];
        outputs.push_back({{"name", n.name + "." + n.library->info().pins[o.pin].name}, {"instance", o.node},
                           {"pin", o.pin}});
    }
    return json({{"sample_rate", patch.sample_rate}, {"block_size", patch.block_size},
                 {"call_frames", patch.CallFrames()}, {"frames", patch.frames}, {"instances", instances},
                 {"outputs", outputs}})
        .dump();
}

// One process call of the patch into the FIFO, its statuses and sleeps into the log.
void RenderCall()
{
    Patch& patch = *g.patch;
    int count = patch.CallFrames();
    if (g.finite)
        count = static_cast<int>(std::min<unsigned>(static_cast<unsigned>(count), patch.frames - g.done));
    const uint32_t start = patch.nodes[0].instance->clock();
    patch.Process(count);
    g.done += static_cast<unsigned>(count);
    for (int c = 0; c < g.channels; ++c) {
        const Patch::OutputRef& o = patch.outputs[c];
        const modhost::Instance& inst = *patch.nodes[o.node].instance;
        const float* samples = inst.Output(o.pin).data() + (start - inst.recorded_start());
        std::memcpy(&g.fifo[static_cast<size_t>(c) * g.fifo_capacity + g.fifo_fill], samples,
                    sizeof(float) * static_cast<size_t>(count));
    }
    g.fifo_fill += count;
    for (Patch::Node& n : patch.nodes) {
        modhost::Instance& inst = *n.instance;
        for (const modhost::StatusMessage& s : inst.statuses())
            LogLine("%u %s \"%s\" %s", s.clock, n.name.c_str(),
                    s.pin >= 0 && s.pin < static_cast<int>(inst.info().pins.size()) ? inst.info().pins[s.pin].name.c_str() : "?",
                    modhost::StatusName(s.status));
        for (const modhost::SleepRequest& s : inst.sleeps())
            LogLine("%u %s sleeps (call of %d)", s.call_start, n.name.c_str(), s.call_frames);
    }
    for (Patch::Node& n : patch.nodes)
        n.instance->ForgetHistory();
}

}  // namespace

extern "C" {

// Loads a patch from its JSON text. On success the new patch replaces the old one and the clock
// starts at 0; on failure the old patch stays and pg_error tells why. `finite`: render the patch's
// frames and then silence (offline); otherwise play on.
EMSCRIPTEN_KEEPALIVE int pg_load(const char* json_text, int finite)
{
    RegisterPlugins();
    try {
        std::unique_ptr<Patch> patch = Patch::FromJsonText(json_text, "patch", PluginDir());
        std::string description = Describe(*patch);
        const int channels = static_cast<int>(patch->outputs.size());
        const int capacity = patch->CallFrames() + kMaxRender;
        patch->Open();
        for (Patch::Node& n : patch->nodes)
            n.instance->Reserve(patch->CallFrames(), kReservedEntries);
        g.fifo.assign(static_cast<size_t>(channels) * capacity, 0.0f);
        g.out.assign(static_cast<size_t>(std::max(channels, 1)) * kMaxRender, 0.0f);
        g.patch = std::move(patch);
        g.description = std::move(description);
        g.finite = finite != 0;
        g.done = 0;
        g.channels = channels;
        g.fifo_capacity = capacity;
        g.fifo_fill = 0;
        g.delivered = 0;
        g.log_used = 0;
        g.log[0] = '\0';
        g.log_dropped = 0;
        g.error.clear();
        return 0;
    } catch (const std::exception& e) {
        g.error = e.what();
        return 1;
    }
}

EMSCRIPTEN_KEEPALIVE const char* pg_error() { return g.error.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* pg_describe() { return g.description.c_str(); }
EMSCRIPTEN_KEEPALIVE int pg_output_count() { return g.patch ? g.channels : 0; }
EMSCRIPTEN_KEEPALIVE unsigned pg_clock() { return g.delivered; }
// The clock of the next sample the patch will compute (ahead of pg_clock by what the FIFO holds).
EMSCRIPTEN_KEEPALIVE unsigned pg_render_clock() { return g.patch ? g.patch->nodes[0].instance->clock() : 0; }
EMSCRIPTEN_KEEPALIVE unsigned pg_allocations() { return g_allocations.load(); }
EMSCRIPTEN_KEEPALIVE unsigned pg_nothrow_allocations() { return g_nothrow_allocations.load(); }

// Sets an unwired input of an instance at a clock: volts for audio pins, the entry value for lists. A
// clock the patch has already computed becomes the next one it computes. Returns the clock the change
// takes effect at, or -1 (pg_error says why).
EMSCRIPTEN_KEEPALIVE double pg_set_pin(int instance, int pin, double clock, double value)
{
    if (!g.patch || instance < 0 || instance >= static_cast<int>(g.patch->nodes.size())) {
        g.error = "no instance " + std::to_string(instance);
        return -1;
    }
    modhost::Instance& inst = *g.patch->nodes[instance].instance;
    const auto& pins = inst.info().pins;
    if (pin < 0 || pin >= static_cast<int>(pins.size()) || !pins[pin].IsInput() || inst.IsWired(pin)) {
        g.error = "pin " + std::to_string(pin) + " of " + g.patch->nodes[instance].name + " is not an unwired input";
        return -1;
    }
    const uint32_t at = std::max(static_cast<uint32_t>(std::max(clock, 0.0)), inst.clock());
    inst.ScheduleValue(pin, at, pins[pin].IsAudio() ? value / 10.0 : value);
    return at;
}

// Renders `frames` samples of every output (at most 8192) into the area pg_output points at;
// returns the frames rendered.
EMSCRIPTEN_KEEPALIVE int pg_render(int frames)
{
    if (!g.patch || frames < 0)
        return 0;
    frames = std::min(frames, kMaxRender);
    int have = 0;
    while (have < frames) {
        if (g.fifo_fill == 0) {
            if (g.finite && g.done >= g.patch->frames)
                break;
            RenderCall();
        }
        const int n = std::min(frames - have, g.fifo_fill);
        for (int c = 0; c < g.channels; ++c) {
            float* fifo = &g.fifo[static_cast<size_t>(c) * g.fifo_capacity];
            std::memcpy(&g.out[static_cast<size_t>(c) * kMaxRender + have], fifo, sizeof(float) * n);
            std::memmove(fifo, fifo + n, sizeof(float) * static_cast<size_t>(g.fifo_fill - n));
        }
        g.fifo_fill -= n;
        have += n;
    }
    for (int c = 0; c < g.channels; ++c)   // past the end of a finite patch: silence
        std::fill(&g.out[static_cast<size_t>(c) * kMaxRender + have], &g.out[static_cast<size_t>(c) * kMaxRender + frames], 0.0f);
    g.delivered += static_cast<uint32_t>(frames);
    return frames;
}

EMSCRIPTEN_KEEPALIVE float* pg_output(int channel)
{
    if (channel < 0 || channel >= g.channels)
        return nullptr;
    return &g.out[static_cast<size_t>(channel) * kMaxRender];
}

// The status messages and sleep requests since the last call, one a line; the buffer is emptied.
EMSCRIPTEN_KEEPALIVE const char* pg_take_log()
{
    static char taken[kLogBytes + 64];
    size_t n = g.log_used;
    std::memcpy(taken, g.log, n);
    if (g.log_dropped)
        n += static_cast<size_t>(std::snprintf(taken + n, 64, "(%u lines dropped)\n", g.log_dropped));
    taken[n] = '\0';
    g.log_used = 0;
    g.log[0] = '\0';
    g.log_dropped = 0;
    return taken;
}

}  // extern "C"
