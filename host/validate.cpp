// modhost validate: drives plug-ins through their binary interface with its own small host, which owns
// guarded buffers, and checks what a module must never do whatever the host throws at it.
//
// Everything the validator knows about a module comes from its description (pin directions and types,
// default texts, range texts "max,min,max,min", enumeration lists). What a description cannot tell
// (which outputs a mode may leave unwritten, how exactly two cuttings of a call must agree, ...) comes
// from a small table of rules by module id; a module not in the table gets the strictest rules.
#include "host/validate.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/modhost.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

// --- the probe: heap calls, locks and sleeps made while a module runs -------------------------------
//
// The flag is raised only around process calls; the host callback lowers it while the host answers.
// Under AddressSanitizer the allocator's hooks count; elsewhere on Linux this executable interposes the
// C allocator and the locking and sleeping calls (the plug-ins' references bind to these definitions).

namespace {

struct Probe {
    volatile int active = 0;
    volatile long mallocs = 0;
    volatile long frees = 0;
    volatile long locks = 0;
    volatile long sleeps = 0;
};
Probe g_probe;

// Whether the probe sees the module's calls in this build and under this runner (valgrind, for one,
// replaces the allocator itself); found out by a self-test before the first check.
bool g_counts_heap = false;
bool g_counts_locks = false;

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
static void ProbeMallocHook(const volatile void*, size_t)
{
    if (g_probe.active) g_probe.mallocs = g_probe.mallocs + 1;
}
static void ProbeFreeHook(const volatile void*)
{
    if (g_probe.active) g_probe.frees = g_probe.frees + 1;
}
static void InstallHooks() { __sanitizer_install_malloc_and_free_hooks(ProbeMallocHook, ProbeFreeHook); }
#elif defined(__linux__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    if (g_probe.active) g_probe.mallocs = g_probe.mallocs + 1;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    if (g_probe.active) g_probe.mallocs = g_probe.mallocs + 1;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    if (g_probe.active) g_probe.mallocs = g_probe.mallocs + 1;
    return __libc_realloc(p, n);
}
void free(void* p)
{
    if (p && g_probe.active) g_probe.frees = g_probe.frees + 1;
    __libc_free(p);
}
}
static void InstallHooks() {}
#else
static void InstallHooks() {}
#endif

#if defined(__linux__)
// Locks and sleeps: counted, then passed on to the next definition (the C library's).
#define SE_PROBE_FORWARD(ret, name, params, args)                                         \
    extern "C" ret name params                                                            \
    {                                                                                     \
        typedef ret(*Fn) params;                                                          \
        static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name));                   \
        if (g_probe.active) g_probe.locks = g_probe.locks + 1;                            \
        return next args;                                                                 \
    }
#define SE_PROBE_SLEEP(ret, name, params, args)                                           \
    extern "C" ret name params                                                            \
    {                                                                                     \
        typedef ret(*Fn) params;                                                          \
        static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name));                   \
        if (g_probe.active) g_probe.sleeps = g_probe.sleeps + 1;                          \
        return next args;                                                                 \
    }
SE_PROBE_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
SE_PROBE_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
SE_PROBE_FORWARD(int, pthread_spin_lock, (pthread_spinlock_t * s), (s))
SE_PROBE_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
SE_PROBE_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
SE_PROBE_SLEEP(int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
SE_PROBE_SLEEP(int, clock_nanosleep, (clockid_t c, int f, const struct timespec* a, struct timespec* b), (c, f, a, b))
SE_PROBE_SLEEP(int, usleep, (useconds_t u), (u))
SE_PROBE_SLEEP(unsigned, sleep, (unsigned s), (s))
SE_PROBE_SLEEP(int, sched_yield, (void), ())
#endif

static void InstallProbe()
{
    InstallHooks();
    void* (*volatile allocate)(size_t) = &std::malloc;   // through a pointer: the pair must really run
    void (*volatile release)(void*) = &std::free;
    g_probe.mallocs = g_probe.frees = g_probe.locks = 0;
    g_probe.active = 1;
    release(allocate(24));
    g_probe.active = 0;
    g_counts_heap = g_probe.mallocs == 1 && g_probe.frees == 1;
#if defined(__linux__)
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    int (*volatile lock)(pthread_mutex_t*) = &pthread_mutex_lock;
    g_probe.active = 1;
    lock(&m);
    g_probe.active = 0;
    pthread_mutex_unlock(&m);
    g_counts_locks = g_probe.locks == 1;
#endif
    g_probe.mallocs = g_probe.frees = g_probe.locks = 0;
}

namespace modhost {
namespace {

// --- checks and rules -----------------------------------------------------------------------------

enum Check {
    CheckCrash,      // crash, sanitizer report, or a session that never ends
    CheckHang,       // a call slower than 100 × the median per sample
    CheckBuffers,    // guard zones, unwritten samples, inputs changed
    CheckHeap,       // heap calls inside a process call (beyond freeing the applied events)
    CheckLocks,      // locks and sleeps inside a process call
    CheckFinite,     // NaN or inf out of finite, in-range inputs
    CheckRecover,    // outputs not finite again within a block of the inputs turning finite
    CheckCutting,    // calls of 1, of 4096 and of random sizes disagree
    CheckSleep,      // HostSleep while an event is queued, while an output streams, or late
    CheckStatus,     // StatusStatic on an output, a status for an input, or a status at a wrong clock
    CheckInstances,  // the last of 64 interleaved instances differs from a lone one
    CheckLeak,       // heap blocks left behind by open/close cycles
    CheckCount
};

const char* const kCheckNames[CheckCount] = {"crash",  "hang",    "buffers", "heap",   "locks",     "finite",
                                             "recover", "cutting", "sleep",   "status", "instances", "leak"};

// What the description cannot tell, by module id.
struct PinRange {
    const char* pin;
    float lo, hi;   // sample values (1.0 = 10 V)
};

struct Rules {
    const char* id = "";
    double cut_tolerance = 0.0;               // 0: calls of any size agree bit for bit
    std::vector<const char*> cut_varying;     // inputs that may change from sample to sample in that check
    std::vector<const char*> cut_in_range;    // inputs that get no hostile values in that check
    bool static_permitted = false;            // the module sends StatusStatic on its outputs by design
    bool sleep_deadline = true;               // it must sleep within BlockSize + one call once outputs hold
    int min_countdown = 0;                    // ... or within this many samples + one call, if longer
    bool overflow_permitted = false;          // in-range settings may overflow a float (and make NaN in that call)
    bool sleep_while_streaming = false;       // it may sleep while an output's last status is streaming
    bool sleep_holds_settled = true;          // what it holds asleep is what it would output awake
    const char* known_unsettled = nullptr;    // a reported fault of the module: it may sleep unsettled
    bool outputs_may_skip = false;            // a mode may leave an output unwritten for a whole piece
    int recovery_window = 0;                  // samples beyond one block a recovery may take
    const char* retrigger_pin = nullptr;      // recovery waits for a new note on this pin (0 then 10 V)
    std::vector<PinRange> ranges;             // documented ranges of inputs whose description has none
    std::vector<std::vector<const char*>> connection_sets;   // outputs connected, drawn half the time
};

std::vector<Rules> MakeRules()
{
    std::vector<Rules> all;
    {
        // Coefficients are recomputed on one sample in 5 (17), counting across calls; the sleep
        // countdown is one block but never shorter than that cycle, so that the module has computed
        // the new coefficients before it sleeps.
        Rules r;
        r.id = "RBJ_LP_BP_HP_Filter_Coefficients";
        r.cut_varying = {"Cutoff", "Q"};
        r.recovery_window = 5;
        r.min_countdown = 5;
        r.ranges = {{"Cutoff", -1.0f, 1.0f}, {"Q", -1.0f, 1.0f}};
        all.push_back(r);
        r.id = "Quellmar_Analogue_Lowpass_Coeff";
        r.recovery_window = 17;
        r.min_countdown = 17;
        all.push_back(r);
    }
    {
        // Fast gate keeps the output declared streaming even while idle, where the module may sleep;
        // Hold1 and Hold2 hold without sleeping.
        Rules r;
        r.id = "ENV_HAHDSR_QX2003a_PRO";
        // Level, rate and counter are floats within a call as between calls: calls of any size agree
        // bit for bit.
        r.cut_varying = {"Gate/Trigger", "Volume +/-10", "Sustain (0/10+)"};
        r.sleep_deadline = false;
        r.sleep_while_streaming = true;
        r.retrigger_pin = "Gate/Trigger";
        all.push_back(r);
    }
    {
        // The phase is reduced at the end of each call; waveform Off writes nothing. A Pitch far out of
        // range (1e30 or FLT_MAX, or an infinite 1 V/oct Pitch, clamped to the top of the pitch table
        // at 2^31 × 13.75 Hz) drives the phase, which runs on unwrapped within a call, past the
        // precision of a double within a few samples, so what is left of its fraction depends on where
        // the calls end: the cutting check keeps the Pitch in range. (A NaN or infinite 1 V/kHz Pitch
        // stands the phase still.)
        Rules r;
        r.id = "Mod_Osc_QX2003a";
        r.cut_tolerance = 1e-6;
        r.cut_varying = {"Sync"};
        r.cut_in_range = {"Pitch"};
        r.outputs_may_skip = true;
        all.push_back(r);
    }
    {
        // Outputs that were not connected at Open are not written while active. The Pitch is the
        // oscillator's, and so is its range in the cutting check.
        Rules r;
        r.id = "Chorus_Driver6_QX2004";
        r.cut_tolerance = 1e-6;
        r.cut_varying = {"Sync"};
        r.cut_in_range = {"Pitch"};
        r.outputs_may_skip = true;
        r.connection_sets = {{"Out 1"}, {"Out 5"}, {"Out 6"}, {"Out 3", "Out 6"}, {},
                             {"Out 1", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6"}};
        all.push_back(r);
    }
    {
        // Custom coefficients are taken as they come; inside these ranges the cascade is stable.
        Rules r;
        r.id = "torvane MultiFilter";
        r.cut_varying = {"Input"};
        r.sleep_holds_settled = false;   // it sleeps one block after the inputs hold, tail or not
        // Eight resonant stages in series can overflow a float on in-range settings; a stage whose
        // state is no longer finite starts again from 0 at the end of the call, so where a call ends
        // decides when an overflowed output comes back.
        r.overflow_permitted = true;
        // A band much narrower than half an octave gives each stage a resonance gain in the
        // thousands (the bandwidth is clamped to 1e-6 octaves, a Q near a million), and eight of
        // them in series overflow a float on any input: that is the filter as asked, not a fault.
        // (In Volts mode 10 V means no bandwidth at all; 8 V is about 0.44 octave.)
        r.ranges = {{"Bandwidth", 0.05f, 0.8f},
                    {"a0", -1.0f, 1.0f}, {"a1", -1.0f, 1.0f}, {"a2", -1.0f, 1.0f},
                    {"b1", -0.05f, 0.05f}, {"b2", -0.04f, 0.05f}};   // |b1| < 1 + b2: every pole inside the circle
        all.push_back(r);
    }
    return all;
}

Rules RulesFor(const std::string& id)
{
    for (const Rules& r : MakeRules())
        if (id == r.id)
            return r;
    return Rules();
}

// --- tiers ------------------------------------------------------------------------------------------

struct Tier {
    int sessions = 200;
    int calls = 100;
    int max_instances = 4;
    int max_events = 8;
    int cycles = 100;
    int cut_scenarios = 12;
    int cut_frames = 12000;
    int instance_runs = 1;
    int instance_calls = 24;
    double hang_floor_ms = 50.0;   // CPU time; shorter outliers are page faults and sanitizer work
                                   // (AddressSanitizer recycles its quarantine inside a free)
    int session_timeout_s = 120;
    int only_session = -1;   // replay one session alone (and nothing else)
};

// --- random draws -------------------------------------------------------------------------------------

struct Rng {
    explicit Rng(uint64_t seed) : g(seed) {}
    std::mt19937_64 g;
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
    double Uni() { return std::uniform_real_distribution<double>(0.0, 1.0)(g); }
    bool Chance(double p) { return Uni() < p; }
    template <class T>
    const T& Pick(const std::vector<T>& v) { return v[static_cast<size_t>(Int(0, static_cast<int>(v.size()) - 1))]; }
};

uint64_t Mix(uint64_t a, uint64_t b)
{
    uint64_t z = a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

uint64_t HashText(const std::string& s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// --- what the description tells about each pin -------------------------------------------------------

struct PinModel {
    int index = 0;
    std::string name;
    bool input = false;
    bool audio = false;
    float lo = -1.0f, hi = 1.0f;   // documented range, sample values
    float def = 0.0f;
    std::vector<int> list;         // enumeration values
    std::vector<float> finite, hostile;
    std::vector<int> enum_hostile;
};

struct ModuleModel {
    ModuleInfo info;
    Rules rules;
    std::vector<PinModel> pins;
    std::vector<int> inputs, outputs, audio_inputs;

    int Find(const char* name) const { return info.FindPin(name); }
};

bool ParseRange(const std::string& text, float* lo, float* hi)
{
    double v[4];
    if (std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3]) < 2)
        return false;
    *hi = static_cast<float>(std::max(v[0], v[1]) / 10.0);
    *lo = static_cast<float>(std::min(v[0], v[1]) / 10.0);
    return true;
}

ModuleModel MakeModel(const ModuleInfo& info)
{
    ModuleModel m;
    m.info = info;
    m.rules = RulesFor(info.id);
    for (const PinInfo& p : info.pins) {
        PinModel pm;
        pm.index = p.index;
        pm.name = p.name;
        pm.input = p.IsInput();
        pm.audio = p.IsAudio();
        pm.def = static_cast<float>(p.DefaultValue());
        if (pm.audio && pm.input) {
            if (!(p.has_extra && ParseRange(p.extra_text, &pm.lo, &pm.hi))) {
                pm.lo = -1.0f;   // a signal without a documented range: ±10 V
                pm.hi = 1.0f;
            }
            for (const PinRange& r : m.rules.ranges)
                if (info.FindPin(r.pin) == p.index) {
                    pm.lo = r.lo;
                    pm.hi = r.hi;
                }
            for (int k = 0; k <= 8; ++k)
                pm.finite.push_back(pm.lo + (pm.hi - pm.lo) * static_cast<float>(k) / 8.0f);
            if (pm.def >= pm.lo && pm.def <= pm.hi)
                pm.finite.push_back(pm.def);
            if (pm.lo <= 0.0f && pm.hi >= 0.0f) {
                pm.finite.push_back(0.0f);
                pm.finite.push_back(-0.0f);
            }
            const float span = std::max(pm.hi - pm.lo, 0.01f);
            pm.hostile = {pm.hi + 0.01f * span,
                          pm.lo - 0.01f * span,
                          std::nextafter(pm.hi, std::numeric_limits<float>::infinity()),
                          std::nextafter(pm.lo, -std::numeric_limits<float>::infinity()),
                          1e30f, -1e30f, FLT_MAX, -FLT_MAX, 0.0f, -0.0f,
                          std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                          1e-40f, -3e-39f,
                          std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        }
        if (!pm.audio && pm.input) {
            for (const auto& e : p.EnumEntries())
                pm.list.push_back(e.second);
            if (pm.list.empty())
                pm.list.push_back(static_cast<int>(pm.def));
            pm.enum_hostile = pm.list;
            const int extra[] = {-1, static_cast<int>(pm.list.size()), 32767, -32768,
                                 *std::max_element(pm.list.begin(), pm.list.end()) + 1};
            pm.enum_hostile.insert(pm.enum_hostile.end(), std::begin(extra), std::end(extra));
        }
        m.pins.push_back(pm);
        if (pm.input) {
            m.inputs.push_back(p.index);
            if (pm.audio) m.audio_inputs.push_back(p.index);
        } else if (pm.audio) {
            m.outputs.push_back(p.index);
        }
    }
    return m;
}

// A streaming input's samples, a function of the clock alone, so that every cutting of the calls sees
// the same signal.
struct Stream {
    int kind = 0;   // 0 constant a; 1 ramp from a to b; 2 draws from a palette; 3 uniform in [a, b]
    float a = 0.0f, b = 0.0f;
    uint32_t period = 64;
    uint64_t seed = 0;
    const std::vector<float>* palette = nullptr;

    float At(uint32_t t) const
    {
        switch (kind) {
        case 1: return a + (b - a) * static_cast<float>(t % period) / static_cast<float>(period);
        case 2: return (*palette)[Mix(seed, t) % palette->size()];
        case 3: return a + (b - a) * static_cast<float>(static_cast<double>(Mix(seed, t) >> 11) * 0x1.0p-53);
        default: return a;
        }
    }
};

// One change of an input, at a clock.
struct Change {
    uint32_t clock = 0;
    int pin = 0;
    int status = StatusChanged;
    float value = 0.0f;   // audio: the held value; enum: the entry value
    bool streaming = false;
    Stream stream;
};

// What the run exercised, so that a clean table can be told from a run that never got there.
struct Coverage {
    long calls = 0, skipped = 0, events = 0, sleeps = 0, resumes = 0, reopens = 0, finite_samples = 0;
};

struct Tally {
    Coverage seen;
    std::string where;   // the session or scenario that is running, for the notes
    long count[CheckCount] = {};
    long permitted[CheckCount] = {};
    int notes[CheckCount] = {};
    std::string name;

    void Fail(Check c, const char* fmt, ...)
    {
        ++count[c];
        if (notes[c]++ >= 3)
            return;
        char text[512];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof(text), fmt, args);
        va_end(args);
        std::printf("  %s: %s: %s: %s\n", name.c_str(), kCheckNames[c], where.c_str(), text);
        std::fflush(stdout);
    }
};

const uint32_t kSentinelBits = 0x7fe1deadu;   // a quiet NaN no arithmetic produces
const uint32_t kInputGuardBits = 0x4640e400u;   // 12345.0f
const int kGuard = 16;

inline uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}
inline float FromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}

// --- the host: one instance with guarded buffers ------------------------------------------------------

// The time a process call takes: the thread's CPU time where there is one, so that the machine's
// stalls (another job, the scheduler) are not taken for a slow module.
double CallClockNs()
{
#if defined(__linux__)
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
#else
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

class Driver;
Driver* g_current = nullptr;   // every callback comes while the host is inside a call of this instance

intptr_t SE_CDECL DriverCallback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt);

struct DriverOptions {
    bool guarded = true;        // fill outputs with NaN, fence the buffers, and check after every call
    bool honour_sleep = true;   // stop calling after HostSleep until an event falls inside a call
    bool record = false;        // keep every output sample
    bool finite_checks = false;
};

class Driver {
public:
    struct PinState {
        std::vector<float> memory;   // guard, block, guard
        float* buffer = nullptr;
        void* variable = nullptr;
        int status = StatusChanged;
        float value = 0.0f;
        bool streaming = false;
        Stream stream;
        bool connected = true;
        int last_status = -1;   // outputs: the last status the module sent
        std::vector<float> recorded;
    };

    Driver(std::shared_ptr<Library> lib, const ModuleModel& model, Tally& tally, float rate, int block,
           DriverOptions options)
        : lib_(std::move(lib)), model_(model), tally_(tally), rate_(rate), block_(block), opt_(options)
    {
        pins_.resize(model_.pins.size());
        for (size_t i = 0; i < pins_.size(); ++i) {
            PinState& p = pins_[i];
            p.memory.assign(static_cast<size_t>(block_ + 2 * kGuard), 0.0f);
            p.buffer = p.memory.data() + kGuard;
            p.value = model_.pins[i].def;
        }
        statuses_.reserve(4096);
        InModule([&] { record_ = lib_->entry()(&DriverCallback); });
        if (!record_)
            throw Error(lib_->path() + ": main returned no module record");
        for (size_t i = 0; i < pins_.size(); ++i) {
            PinProperties pp;
            std::memset(&pp, 0, sizeof(pp));
            Dispatch(OpDescribePin, static_cast<int>(i), 0, &pp);
            pins_[i].variable = pp.variable;
        }
        Dispatch(OpSetSampleRate, 0, 0, nullptr, rate_);
        Dispatch(OpSetBlockSize, 0, block_);
    }

    ~Driver() { Close(); }

    void Close()
    {
        if (!record_)
            return;
        Dispatch(OpClose);
        record_ = nullptr;
    }

    PinState& pin(int i) { return pins_[static_cast<size_t>(i)]; }
    int block() const { return block_; }
    uint32_t clock() const { return clock_; }
    bool asleep() const { return asleep_; }
    ModuleRecord* record() const { return record_; }
    long heap_net() const { return heap_net_; }

    // Sets an input's state before Open (or between calls, with the event sent at the next Open).
    void SetInput(const Change& c)
    {
        PinState& p = pin(c.pin);
        p.value = c.value;
        p.streaming = c.streaming;
        p.stream = c.stream;
        p.status = c.streaming ? StatusStreaming : StatusChanged;
    }

    // OpOpen at the current clock (again, for a re-open), then the initial event of every input.
    void Open(float rate = 0.0f)
    {
        if (rate > 0.0f) {
            rate_ = rate;
            Dispatch(OpSetSampleRate, 0, 0, nullptr, rate_);
        }
        block_start_ = clock_;
        block_fill_ = block_;   // the first call starts a block
        Bind();
        Dispatch(OpOpen);
        asleep_ = false;
        for (int i : model_.inputs) {
            PinState& p = pin(i);
            Queue(clock_, i, p.streaming ? StatusStreaming : StatusChanged, p.value);
        }
        hold_since_ = clock_;
        slept_since_hold_ = false;
        late_counted_ = false;
        for (int o : model_.outputs)
            pin(o).last_status = -1;
    }

    // One process call of `frames` samples; `changes` lie inside it (clock order, ties in queue order).
    void Call(int frames, const std::vector<Change>& changes, uint32_t finite_from = UINT32_MAX)
    {
        if (block_fill_ + frames > block_) {
            block_start_ = clock_;
            block_fill_ = 0;
        }
        const int offset = block_fill_;
        const uint32_t start = clock_, end = clock_ + static_cast<uint32_t>(frames);
        call_start_ = start;
        call_end_ = end;

        for (const Change& c : changes)
            Queue(c.clock, c.pin, c.status, c.value);
        tally_.seen.events += static_cast<long>(changes.size());
        if (!changes.empty())
            hold_since_ = std::max(hold_since_, changes.back().clock), slept_since_hold_ = false, late_counted_ = false;
        FillInputs(start, offset, frames, changes);

        const bool wake = pending_events_ > 0;
        if (asleep_ && !wake) {
            // A sleeping module's outputs hold their last value.
            if (opt_.record) {
                for (int o : model_.outputs) {
                    PinState& p = pin(o);
                    const float last = p.recorded.empty() ? 0.0f : p.recorded.back();
                    p.recorded.insert(p.recorded.end(), static_cast<size_t>(frames), last);
                }
                held.insert(held.end(), static_cast<size_t>(frames), 1);
            }
            clock_ = end;
            block_fill_ += frames;
            ++tally_.seen.skipped;
            return;
        }
        if (asleep_) {
            asleep_ = false;
            ++tally_.seen.resumes;
            Dispatch(OpResume);
        }
        ++tally_.seen.calls;

        if (opt_.guarded) {
            for (int o : model_.outputs) {
                PinState& p = pin(o);
                std::fill(p.memory.begin(), p.memory.end(), FromBits(kSentinelBits));
            }
            for (int i : model_.audio_inputs) {
                PinState& p = pin(i);
                std::fill(p.memory.begin(), p.memory.begin() + kGuard, FromBits(kInputGuardBits));
                std::fill(p.memory.begin() + kGuard + block_, p.memory.end(), FromBits(kInputGuardBits));
                snapshot_.resize(pins_.size());
                snapshot_[static_cast<size_t>(i)] = p.memory;
            }
        }
        Bind();
        statuses_before_ = statuses_.size();

        const long allowed_frees = pending_events_;
        const long m0 = g_probe.mallocs, f0 = g_probe.frees, l0 = g_probe.locks, s0 = g_probe.sleeps;
        double t0 = 0.0, t1 = 0.0;
        InModule([&] {
            t0 = CallClockNs();
            record_->process_entry(record_, offset, frames);
            t1 = CallClockNs();
        });
        pending_events_ = 0;
        timings.push_back({t1 - t0, frames});
        const long mallocs = g_probe.mallocs - m0, frees = g_probe.frees - f0;
        const long locks = g_probe.locks - l0, sleeps = g_probe.sleeps - s0;
        if (g_counts_heap && (mallocs > 0 || frees > allowed_frees))
            tally_.Fail(CheckHeap, "%ld allocations and %ld frees (%ld events applied) in a call of %d at clock %u",
                        mallocs, frees, allowed_frees, frames, start);
        if (g_counts_locks && (locks > 0 || sleeps > 0))
            tally_.Fail(CheckLocks, "%ld locks and %ld sleeps in a call of %d at clock %u", locks, sleeps, frames,
                        start);

        if (opt_.guarded)
            CheckBuffersAfter(offset, frames, start, changes, finite_from);
        CheckStatusesAfter();
        if (opt_.record) {
            for (int o : model_.outputs) {
                PinState& p = pin(o);
                p.recorded.insert(p.recorded.end(), p.buffer + offset, p.buffer + offset + frames);
            }
            held.insert(held.end(), static_cast<size_t>(frames), 0);
        }
        CheckSleepDeadline();
        clock_ = end;
        block_fill_ += frames;
    }

    intptr_t OnHostCall(int opcode, int index, int value, void* ptr)
    {
        const bool valid = index >= 0 && index < static_cast<int>(pins_.size());
        switch (opcode) {
        case HostSetPinStatus: {
            const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr));
            statuses_.push_back({index, value, at});
            return 0;
        }
        case HostIsPinConnected: return valid && pins_[static_cast<size_t>(index)].connected ? 1 : 0;
        case HostGetSampleClock: return static_cast<intptr_t>(clock_);
        case HostGetPinBuffer:
            return valid ? reinterpret_cast<intptr_t>(pins_[static_cast<size_t>(index)].buffer) : 0;
        case HostGetBlockStartClock: return static_cast<intptr_t>(block_start_);
        case HostGetPinCount: return static_cast<intptr_t>(pins_.size());
        case HostSleep: OnSleep(); return 0;
        default: return 0;
        }
    }

    struct Timing {
        double ns;
        int frames;
    };
    std::vector<Timing> timings;
    std::vector<char> held;   // with record: 1 where the host held the outputs of a sleeping module

private:
    struct Status {
        int pin, status;
        uint32_t clock;
    };

    void Enter() { g_current = this; }

    int Dispatch(int opcode, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        int result = 0;
        InModule([&] { result = record_->dispatch_entry(record_, opcode, index, value, ptr, opt); });
        return result;
    }

    // Runs a call into the module with the probe raised; what the module takes from the heap and gives
    // back is kept as a running balance.
    template <class F>
    void InModule(F f)
    {
        const long m0 = g_probe.mallocs, f0 = g_probe.frees;
        const int was = g_probe.active;
        Enter();
        g_probe.active = 1;
        f();
        g_probe.active = was;
        heap_net_ += (g_probe.mallocs - m0) - (g_probe.frees - f0);
    }

    void Bind()
    {
        for (size_t i = 0; i < pins_.size(); ++i)
            if (model_.pins[i].audio && pins_[i].variable)
                *static_cast<float**>(pins_[i].variable) = pins_[i].buffer;
    }

    void Queue(uint32_t clock, int pin, int status, float value)
    {
        HostEventRecord e;
        std::memset(&e, 0, sizeof(e));
        e.time_stamp = clock;
        e.kind = EventPinStatus;
        e.value1 = status;
        if (model_.pins[static_cast<size_t>(pin)].audio)
            std::memcpy(&e.value2, &value, sizeof(value));
        else
            e.value2 = static_cast<int32_t>(value);
        e.ptr = pin;
        Dispatch(OpAddEvent, 0, 0, &e);
        ++pending_events_;
    }

    void FillInputs(uint32_t start, int offset, int frames, const std::vector<Change>& changes)
    {
        size_t next = 0;
        // Enumerations change at their events; audio inputs sample by sample.
        for (int k = 0; k < frames; ++k) {
            const uint32_t t = start + static_cast<uint32_t>(k);
            while (next < changes.size() && changes[next].clock <= t)
                SetInput(changes[next++]);
            for (int i : model_.audio_inputs) {
                PinState& p = pin(i);
                p.buffer[offset + k] = p.streaming ? p.stream.At(t) : p.value;
            }
        }
        while (next < changes.size())
            SetInput(changes[next++]);
    }

    void CheckBuffersAfter(int offset, int frames, uint32_t start, const std::vector<Change>& changes,
                           uint32_t finite_from)
    {
        // The frame cuts the call at every event stamp inside it: each piece is written whole or (where
        // the rules allow) not at all.
        std::vector<int>& cuts = cuts_;
        cuts.clear();
        cuts.push_back(0);
        for (const Change& c : changes) {
            const int at = static_cast<int>(c.clock - start);
            if (at > cuts.back()) cuts.push_back(at);
        }
        cuts.push_back(frames);
        for (int o : model_.outputs) {
            PinState& p = pin(o);
            const float* m = p.memory.data();
            for (int k = 0; k < static_cast<int>(p.memory.size()); ++k) {
                const int pos = k - kGuard;
                if (pos >= offset && pos < offset + frames)
                    continue;
                if (Bits(m[k]) != kSentinelBits) {
                    tally_.Fail(CheckBuffers, "output \"%s\" changed at buffer position %d outside the call "
                                              "[%d, %d) (block %d)",
                                model_.pins[static_cast<size_t>(o)].name.c_str(), pos, offset, offset + frames, block_);
                    break;
                }
            }
            for (size_t s = 0; s + 1 < cuts.size(); ++s) {
                int written = 0;
                for (int k = cuts[s]; k < cuts[s + 1]; ++k)
                    written += Bits(p.buffer[offset + k]) != kSentinelBits;
                const int length = cuts[s + 1] - cuts[s];
                if (written == length || (written == 0 && model_.rules.outputs_may_skip))
                    continue;
                tally_.Fail(CheckBuffers, "output \"%s\": %d of %d samples written in the piece [%d, %d) of a call "
                                          "at offset %d (clock %u)",
                            model_.pins[static_cast<size_t>(o)].name.c_str(), written, length, offset + cuts[s],
                            offset + cuts[s + 1], offset, start);
                break;
            }
            if (opt_.finite_checks)
                for (int k = 0; k < frames; ++k) {
                    const float v = p.buffer[offset + k];
                    if (Bits(v) == kSentinelBits || start + static_cast<uint32_t>(k) < finite_from)
                        continue;
                    ++tally_.seen.finite_samples;
                    if (std::isfinite(v))
                        continue;
                    if (model_.rules.overflow_permitted) {   // an overflow, or the NaN it made in its call
                        ++tally_.permitted[finite_from == open_finite_ ? CheckFinite : CheckRecover];
                        break;
                    }
                    if (finite_from != open_finite_ && model_.rules.known_unsettled &&
                        block_ < model_.rules.recovery_window) {
                        ++tally_.permitted[CheckRecover];   // the same known fault: asleep before recomputing
                        break;
                    }
                    tally_.Fail(finite_from == open_finite_ ? CheckFinite : CheckRecover,
                                "output \"%s\" is %g at clock %u (rate %g, block %d%s)",
                                model_.pins[static_cast<size_t>(o)].name.c_str(), static_cast<double>(v),
                                start + static_cast<uint32_t>(k), static_cast<double>(rate_), block_,
                                finite_from == open_finite_ ? "" : ", after recovery");
                    break;
                }
        }
        for (int i : model_.audio_inputs) {
            PinState& p = pin(i);
            if (std::memcmp(p.memory.data(), snapshot_[static_cast<size_t>(i)].data(), p.memory.size() * sizeof(float)))
                tally_.Fail(CheckBuffers, "input \"%s\" was changed by the module",
                            model_.pins[static_cast<size_t>(i)].name.c_str());
        }
    }

    void CheckStatusesAfter()
    {
        for (size_t s = statuses_before_; s < statuses_.size(); ++s) {
            const Status& st = statuses_[s];
            const bool is_output = st.pin >= 0 && st.pin < static_cast<int>(pins_.size()) &&
                                   !model_.pins[static_cast<size_t>(st.pin)].input;
            if (!is_output) {
                tally_.Fail(CheckStatus, "status %d sent for pin %d, which is not an output", st.status, st.pin);
                continue;
            }
            if (st.clock < call_start_ || st.clock >= call_end_)
                tally_.Fail(CheckStatus, "status for \"%s\" stamped %u in a call of [%u, %u)",
                            model_.pins[static_cast<size_t>(st.pin)].name.c_str(), st.clock, call_start_, call_end_);
            if (st.status == StatusStatic) {
                if (model_.rules.static_permitted)
                    ++tally_.permitted[CheckStatus];
                else
                    tally_.Fail(CheckStatus, "StatusStatic sent for \"%s\" at clock %u",
                                model_.pins[static_cast<size_t>(st.pin)].name.c_str(), st.clock);
            } else if (st.status != StatusChanged && st.status != StatusStreaming) {
                tally_.Fail(CheckStatus, "status %d sent for \"%s\"", st.status,
                            model_.pins[static_cast<size_t>(st.pin)].name.c_str());
            }
            pin(st.pin).last_status = st.status;
            hold_since_ = std::max(hold_since_, st.clock);
            slept_since_hold_ = false;
            late_counted_ = false;
        }
        statuses_.clear();
        statuses_before_ = 0;
    }

    bool OutputsHold()
    {
        bool any = false;
        for (int o : model_.outputs) {
            const int s = pin(o).last_status;
            if (s == StatusStreaming) return false;
            any = any || s >= 0;
        }
        if (!any)
            return false;
        for (int i : model_.audio_inputs)
            if (pin(i).streaming) return false;
        return true;
    }

    void OnSleep()
    {
        // Asking the module itself whether its queue is empty: the frame answers without side effects.
        const int idle = record_->dispatch_entry(record_, OpIsIdle, 0, 0, nullptr, 0.0f);
        if (!idle)
            tally_.Fail(CheckSleep, "HostSleep while an event is queued (call at clock %u)", call_start_);
        for (int o : model_.outputs)
            if (pin(o).last_status == StatusStreaming && !model_.rules.sleep_while_streaming) {
                bool changed_now = false;
                for (size_t s = statuses_before_; s < statuses_.size(); ++s)
                    changed_now = changed_now || (statuses_[s].pin == o && statuses_[s].status != StatusStreaming);
                if (!changed_now)
                    tally_.Fail(CheckSleep, "HostSleep while output \"%s\" streams (call at clock %u)",
                                model_.pins[static_cast<size_t>(o)].name.c_str(), call_start_);
                break;
            }
        slept_since_hold_ = true;
        ++tally_.seen.sleeps;
        if (opt_.honour_sleep)
            asleep_ = true;
    }

    void CheckSleepDeadline()
    {
        if (!model_.rules.sleep_deadline || slept_since_hold_ || late_counted_ || !OutputsHold())
            return;
        const int deadline = block_ > model_.rules.min_countdown ? block_ : model_.rules.min_countdown;
        if (call_end_ - hold_since_ > static_cast<uint32_t>(deadline)) {
            late_counted_ = true;
            tally_.Fail(CheckSleep, "no HostSleep by clock %u: outputs hold and inputs are static since %u "
                                    "(block %d)", call_end_, hold_since_, block_);
        }
    }

    std::shared_ptr<Library> lib_;
    const ModuleModel& model_;
    Tally& tally_;
    float rate_;
    int block_;
    DriverOptions opt_;
    ModuleRecord* record_ = nullptr;
    std::vector<PinState> pins_;
    std::vector<std::vector<float>> snapshot_;
    std::vector<Status> statuses_;
    std::vector<int> cuts_;
    size_t statuses_before_ = 0;
    uint32_t clock_ = 0, block_start_ = 0, call_start_ = 0, call_end_ = 0;
    int block_fill_ = 0;
    long pending_events_ = 0;
    long heap_net_ = 0;
    bool asleep_ = false;
    uint32_t hold_since_ = 0;
    bool slept_since_hold_ = false, late_counted_ = false;

public:
    uint32_t open_finite_ = 0;   // the clock from which a finite session's outputs must be finite
};

intptr_t SE_CDECL DriverCallback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float)
{
    const int was = g_probe.active;
    g_probe.active = 0;
    intptr_t result = 0;
    Driver* d = g_current;
    if (d && (d->record() == record || d->record() == nullptr))
        result = d->OnHostCall(opcode, index, value, ptr);
    g_probe.active = was;
    return result;
}

// --- drawing sessions -----------------------------------------------------------------------------------

const float kRates[] = {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
const int kBlocks[] = {1, 2, 3, 7, 64, 1024, 4096};

float DrawRate(Rng& rng)
{
    if (rng.Chance(0.7))
        return kRates[rng.Int(0, 9)];
    return static_cast<float>(rng.Int(8000, 192000));
}

int DrawBlock(Rng& rng, int session)
{
    if (session < 7)
        return kBlocks[session];
    if (rng.Chance(0.3))
        return kBlocks[rng.Int(0, 6)];
    return std::max(1, std::min(4096, static_cast<int>(std::exp(rng.Uni() * std::log(4096.0)))));
}

enum Mood { MoodHostile, MoodFinite, MoodRecovery };

float DrawAudio(Rng& rng, const PinModel& p, bool hostile)
{
    if (hostile && rng.Chance(0.5))
        return rng.Pick(p.hostile);
    if (rng.Chance(0.7))
        return rng.Pick(p.finite);
    return p.lo + (p.hi - p.lo) * static_cast<float>(rng.Uni());
}

Change DrawChange(Rng& rng, const ModuleModel& m, int pin, uint32_t clock, bool hostile, bool may_vary = true)
{
    const PinModel& p = m.pins[static_cast<size_t>(pin)];
    Change c;
    c.clock = clock;
    c.pin = pin;
    if (!p.audio) {
        c.value = static_cast<float>(hostile && rng.Chance(0.4) ? rng.Pick(p.enum_hostile) : rng.Pick(p.list));
        return c;
    }
    c.value = DrawAudio(rng, p, hostile);
    if (rng.Chance(0.4)) {
        c.streaming = true;
        c.status = StatusStreaming;
        c.stream.a = c.value;
        c.stream.b = DrawAudio(rng, p, hostile);
        c.stream.seed = rng.g();
        c.stream.period = static_cast<uint32_t>(rng.Int(2, 5000));
        c.stream.palette = hostile ? &p.hostile : &p.finite;
        c.stream.kind = may_vary ? rng.Int(0, 3) : 0;
        if (c.stream.kind == 3) {
            c.stream.a = p.lo;
            c.stream.b = p.hi;
        }
        if (c.stream.kind == 2 && !hostile && rng.Chance(0.5))
            c.stream.palette = &p.finite;
    }
    return c;
}

// Events inside a call of `frames` samples from `start`: at offset 0, at the last sample, in runs of equal
// stamps, and anywhere.
std::vector<Change> DrawCall(Rng& rng, const ModuleModel& m, uint32_t start, int frames, int count, bool hostile)
{
    std::vector<Change> changes;
    if (m.inputs.empty())
        return changes;
    int last = 0;
    for (int e = 0; e < count; ++e) {
        int at;
        const double r = rng.Uni();
        if (r < 0.25) at = 0;
        else if (r < 0.4) at = frames - 1;
        else if (r < 0.6 && e > 0) at = last;
        else at = rng.Int(0, frames - 1);
        last = at;
        changes.push_back(DrawChange(rng, m, rng.Pick(m.inputs), start + static_cast<uint32_t>(at), hostile));
    }
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.clock < b.clock; });
    return changes;
}

void DrawConnections(Rng& rng, const ModuleModel& m, Driver& d)
{
    std::vector<bool> on(m.pins.size(), true);
    if (!m.rules.connection_sets.empty() && rng.Chance(0.5)) {
        const auto& set = rng.Pick(m.rules.connection_sets);
        for (int o : m.outputs) {
            on[static_cast<size_t>(o)] = false;
            for (const char* name : set)
                if (m.Find(name) == o) on[static_cast<size_t>(o)] = true;
        }
    } else if (rng.Chance(0.5)) {
        for (int o : m.outputs)
            on[static_cast<size_t>(o)] = rng.Chance(0.5);
    }
    for (size_t i = 0; i < on.size(); ++i)
        d.pin(static_cast<int>(i)).connected = on[i];
}

void DrawInitial(Rng& rng, const ModuleModel& m, Driver& d, bool hostile)
{
    for (int i : m.inputs)
        if (rng.Chance(0.6))
            d.SetInput(DrawChange(rng, m, i, 0, hostile));
}

// Every input to a finite, in-range value at `clock` (the start of recovery).
std::vector<Change> CalmChanges(Rng& rng, const ModuleModel& m, uint32_t clock)
{
    std::vector<Change> changes;
    for (int i : m.inputs)
        changes.push_back(DrawChange(rng, m, i, clock, false));
    return changes;
}

// --- the checks -----------------------------------------------------------------------------------------

struct Runner {
    std::shared_ptr<Library> lib;
    ModuleModel model;
    Tally tally;
    Tier tier;
    uint64_t seed;
    std::vector<Driver::Timing> timings;

    void Progress(const char* what, int n);

    void Sessions()
    {
        for (int s = 0; s < tier.sessions; ++s) {
            if (tier.only_session >= 0 && s != tier.only_session)
                continue;
            Progress("session", s);
            tally.where = "session " + std::to_string(s);
            Rng rng(Mix(seed, 1000 + static_cast<uint64_t>(s)));
            const Mood mood = static_cast<Mood>(rng.Int(0, 9) < 5 ? MoodHostile : rng.Int(0, 1) ? MoodFinite : MoodRecovery);
            const int block = DrawBlock(rng, s);
            const int instances = rng.Int(1, tier.max_instances);
            const double density = rng.Pick(std::vector<double>{0.02, 0.2, 0.6});
            const int call_mode = rng.Int(0, 2);   // whole blocks, one size, a size per call
            const int fixed_call = rng.Int(1, block);
            const int reopen_at = rng.Chance(0.3) ? rng.Int(1, tier.calls - 1) : -1;

            std::vector<std::unique_ptr<Driver>> drivers;
            std::vector<int> calls_done(static_cast<size_t>(instances), 0);
            std::vector<uint32_t> recover_at(static_cast<size_t>(instances), UINT32_MAX);
            std::vector<int> retrigger_call(static_cast<size_t>(instances), -1);
            for (int k = 0; k < instances; ++k) {
                DriverOptions o;
                o.finite_checks = mood != MoodHostile;
                drivers.emplace_back(new Driver(lib, model, tally, DrawRate(rng), block, o));
                DrawConnections(rng, model, *drivers.back());
                DrawInitial(rng, model, *drivers.back(), mood == MoodHostile || mood == MoodRecovery);
                drivers.back()->open_finite_ = mood == MoodFinite ? 0 : UINT32_MAX - 1;
                drivers.back()->Open();
            }
            const int total = tier.calls * instances;
            for (int n = 0; n < total; ++n) {
                const int k = rng.Int(0, instances - 1);
                Driver& d = *drivers[static_cast<size_t>(k)];
                int& done = calls_done[static_cast<size_t>(k)];
                if (done >= tier.calls) continue;
                const int frames = call_mode == 0 ? block : call_mode == 1 ? fixed_call : rng.Int(1, block);
                const bool hostile = mood == MoodHostile || (mood == MoodRecovery && done < tier.calls / 2);
                int count = rng.Chance(density) ? rng.Int(1, tier.max_events) : 0;
                std::vector<Change> changes = DrawCall(rng, model, d.clock(), frames, count, hostile);
                uint32_t finite_from = mood == MoodFinite ? 0 : UINT32_MAX;
                if (mood == MoodRecovery) {
                    if (done == tier.calls / 2) {
                        // From here every input is finite and in range.
                        std::vector<Change> calm = CalmChanges(rng, model, d.clock());
                        const int trig = model.rules.retrigger_pin ? model.Find(model.rules.retrigger_pin) : -1;
                        for (Change& c : calm)
                            if (c.pin == trig) {
                                c.streaming = false;
                                c.status = StatusChanged;
                                c.value = 0.0f;
                            }
                        changes.insert(changes.begin(), calm.begin(), calm.end());
                        if (trig >= 0) {
                            retrigger_call[static_cast<size_t>(k)] = done + 1;
                        } else {
                            recover_at[static_cast<size_t>(k)] =
                                d.clock() + static_cast<uint32_t>(d.block() + model.rules.recovery_window);
                        }
                    }
                    if (done == retrigger_call[static_cast<size_t>(k)]) {
                        // The note must not be undone at its own sample by a drawn change.
                        const int trig = model.Find(model.rules.retrigger_pin);
                        changes.erase(std::remove_if(changes.begin(), changes.end(),
                                                     [&](const Change& c) { return c.pin == trig; }),
                                      changes.end());
                        Change note;
                        note.clock = d.clock();
                        note.pin = model.Find(model.rules.retrigger_pin);
                        note.value = 1.0f;
                        changes.insert(changes.begin(), note);
                        recover_at[static_cast<size_t>(k)] =
                            d.clock() + static_cast<uint32_t>(d.block() + model.rules.recovery_window);
                    }
                    finite_from = recover_at[static_cast<size_t>(k)];
                }
                if (done == reopen_at) {
                    d.Open(DrawRate(rng));
                    ++tally.seen.reopens;
                }
                d.Call(frames, changes, finite_from);
                ++done;
            }
            for (auto& d : drivers) {
                timings.insert(timings.end(), d->timings.begin(), d->timings.end());
                d->Close();
            }
        }
    }

    // Renders one scenario cut into calls by `cut` (0: calls of 1; 1: whole blocks of 4096; 2: random).
    // With `sleeping`, in a block of `block` samples whose host honours HostSleep.
    std::vector<std::vector<float>> Render(float rate, int frames, const std::vector<Change>& initial,
                                           const std::vector<Change>& changes, int cut, Rng& cuts,
                                           bool sleeping = false, int block = 4096,
                                           std::vector<char>* held = nullptr)
    {
        DriverOptions o;
        o.guarded = false;
        o.honour_sleep = sleeping;   // otherwise a host that keeps calling: update cycles run on unbroken
        o.record = true;
        Driver d(lib, model, tally, rate, block, o);
        for (const Change& c : initial)
            d.SetInput(c);
        d.Open();
        size_t next = 0;
        std::vector<Change> in_call;
        int done = 0;
        while (done < frames) {
            int n = cut == 0 ? 1 : cut == 1 ? block : cuts.Int(1, block);
            n = std::min(n, frames - done);
            in_call.clear();
            const uint32_t end = d.clock() + static_cast<uint32_t>(n);
            while (next < changes.size() && changes[next].clock < end)
                in_call.push_back(changes[next++]);
            d.Call(n, in_call);
            done += n;
        }
        std::vector<std::vector<float>> out;
        for (int o2 : model.outputs)
            out.push_back(d.pin(o2).recorded);
        if (held)
            *held = d.held;
        return out;
    }

    void Cutting()
    {
        for (int s = 0; s < tier.cut_scenarios; ++s) {
            Progress("cutting", s);
            tally.where = "cutting scenario " + std::to_string(s);
            Rng rng(Mix(seed, 2000 + static_cast<uint64_t>(s)));
            const float rate = DrawRate(rng);
            const int frames = rng.Int(tier.cut_frames / 4, tier.cut_frames);
            // Inputs read once per call are held between events; the listed ones may vary per sample.
            auto varies = [&](int pin) {
                for (const char* name : model.rules.cut_varying)
                    if (model.Find(name) == pin) return true;
                return false;
            };
            auto in_range = [&](int pin) {
                for (const char* name : model.rules.cut_in_range)
                    if (model.Find(name) == pin) return true;
                return false;
            };
            std::vector<Change> initial, changes;
            for (int i : model.inputs)
                initial.push_back(DrawChange(rng, model, i, 0, false, varies(i)));
            const int count = rng.Int(0, 40);
            bool hostile_seen = false;   // values outside the lists make results depend on update phases
            for (int e = 0; e < count; ++e) {
                const int pin = rng.Pick(model.inputs);
                uint32_t at = static_cast<uint32_t>(rng.Int(0, frames - 1));
                if (e > 0 && rng.Chance(0.2)) at = changes.back().clock;
                const bool hostile = s % 2 == 0 && rng.Chance(0.2) && !in_range(pin);   // odd scenarios stay in range
                hostile_seen = hostile_seen || hostile;
                changes.push_back(DrawChange(rng, model, pin, at, hostile, varies(pin)));
            }
            std::stable_sort(changes.begin(), changes.end(),
                             [](const Change& a, const Change& b) { return a.clock < b.clock; });
            Rng cuts(Mix(seed, 3000 + static_cast<uint64_t>(s)));
            const auto ones = Render(rate, frames, initial, changes, 0, cuts);
            for (int cut = 1; cut <= 2; ++cut) {
                const auto other = Render(rate, frames, initial, changes, cut, cuts);
                bool differs = false;
                for (size_t o = 0; o < ones.size() && !differs; ++o)
                    for (size_t k = 0; k < ones[o].size(); ++k) {
                        const float a = ones[o][k], b = other[o][k];
                        if (Same(a, b, model.rules.cut_tolerance))
                            continue;
                        if (model.rules.overflow_permitted && (!std::isfinite(a) || !std::isfinite(b))) {
                            ++tally.permitted[CheckCutting];   // an overflowed stage restarts at a call's end
                            break;
                        }
                        tally.Fail(CheckCutting, "scenario %d (rate %g): \"%s\" at sample %zu is %.9g in calls of 1, "
                                                 "%.9g in %s",
                                   s, static_cast<double>(rate),
                                   model.pins[static_cast<size_t>(model.outputs[o])].name.c_str(), k,
                                   static_cast<double>(a), static_cast<double>(b),
                                   cut == 1 ? "calls of 4096" : "calls of random sizes");
                        differs = true;
                        break;
                    }
            }
            if (model.rules.sleep_holds_settled && !hostile_seen)
                CompareAsleep(s, rate, frames, initial, changes, ones, cuts);
        }
    }

    // A module that sleeps holds its outputs: once a stretch without events has lasted 64 samples, what
    // it holds must be what it outputs when the host keeps calling it.
    void CompareAsleep(int s, float rate, int frames, const std::vector<Change>& initial,
                       const std::vector<Change>& changes, const std::vector<std::vector<float>>& awake, Rng& cuts)
    {
        const int block = kBlocks[cuts.Int(0, 6)];
        std::vector<char> held;
        const auto asleep = Render(rate, frames, initial, changes, 2, cuts, true, block, &held);
        std::vector<int> checkpoints;
        uint32_t previous = 0;
        // Only where the host was holding the outputs of the sleeping instance.
        auto checkpoint = [&](int k) {
            if (k >= 0 && k < static_cast<int>(held.size()) && held[static_cast<size_t>(k)]) checkpoints.push_back(k);
        };
        for (const Change& c : changes) {
            if (c.clock >= previous + 64) checkpoint(static_cast<int>(c.clock) - 1);
            previous = c.clock;
        }
        if (static_cast<uint32_t>(frames) >= previous + 64) checkpoint(frames - 1);
        for (size_t o = 0; o < awake.size(); ++o)
            for (int k : checkpoints) {
                const float a = awake[o][static_cast<size_t>(k)], b = asleep[o][static_cast<size_t>(k)];
                if (Same(a, b, model.rules.cut_tolerance))
                    continue;
                if (model.rules.known_unsettled) {
                    ++tally.permitted[CheckSleep];
                    if (tally.notes[CheckSleep]++ < 3)
                        std::printf("  %s: sleep (known: %s): scenario %d, block %d, \"%s\" at sample %d holds "
                                    "%.9g asleep, %.9g awake\n",
                                    tally.name.c_str(), model.rules.known_unsettled, s, block,
                                    model.pins[static_cast<size_t>(model.outputs[o])].name.c_str(), k,
                                    static_cast<double>(b), static_cast<double>(a));
                    return;
                }
                tally.Fail(CheckSleep, "scenario %d (rate %g, block %d): \"%s\" at sample %d holds %.9g asleep, "
                                       "%.9g awake",
                           s, static_cast<double>(rate), block,
                           model.pins[static_cast<size_t>(model.outputs[o])].name.c_str(), k,
                           static_cast<double>(b), static_cast<double>(a));
                return;
            }
    }

    static bool Same(float a, float b, double tolerance)
    {
        if (std::isnan(a) || std::isnan(b))
            return std::isnan(a) && std::isnan(b);
        if (tolerance == 0.0)
            return Bits(a) == Bits(b) || (a == 0.0f && b == 0.0f);
        if (a == b)
            return true;
        if (!std::isfinite(a) || !std::isfinite(b))
            return false;
        const double scale = std::max(1.0, std::max(std::fabs(static_cast<double>(a)), std::fabs(static_cast<double>(b))));
        return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= tolerance * scale;
    }

    // 64 instances opened at different rates and called interleaved; the last one opened must match a
    // lone instance at its rate, sample for sample. The others keep their lists at the defaults, so that
    // library-wide state that instances share by design (random seeds) is left to the last one.
    void Instances()
    {
        for (int run = 0; run < tier.instance_runs; ++run) {
            Progress("instances", run);
            tally.where = "instances run " + std::to_string(run);
            Rng rng(Mix(seed, 4000 + static_cast<uint64_t>(run)));
            const int count = 64;
            const float rate = DrawRate(rng);
            const int block = std::min(256, kBlocks[rng.Int(0, 6)]);
            std::vector<Change> initial;
            for (int i : model.inputs)
                initial.push_back(DrawChange(rng, model, i, 0, false));
            std::vector<std::vector<Change>> script;
            std::vector<int> sizes;
            for (int c = 0; c < tier.instance_calls; ++c) {
                sizes.push_back(rng.Int(1, block));
                script.push_back({});
            }
            uint32_t clock = 0;
            for (int c = 0; c < tier.instance_calls; ++c) {
                script[static_cast<size_t>(c)] = DrawCall(rng, model, clock, sizes[static_cast<size_t>(c)],
                                                          rng.Chance(0.3) ? rng.Int(1, 4) : 0, false);
                clock += static_cast<uint32_t>(sizes[static_cast<size_t>(c)]);
            }
            DriverOptions o;
            o.guarded = false;
            o.record = true;

            std::vector<std::unique_ptr<Driver>> crowd;
            std::vector<Rng> crowd_rng;
            for (int k = 0; k < count - 1; ++k) {
                crowd.emplace_back(new Driver(lib, model, tally, DrawRate(rng), rng.Int(1, 512), o));
                crowd_rng.emplace_back(rng.g());
                for (int i : model.audio_inputs)
                    crowd.back()->SetInput(DrawChange(rng, model, i, 0, rng.Chance(0.5)));
                crowd.back()->Open();
            }
            Driver last(lib, model, tally, rate, block, o);
            for (const Change& c : initial)
                last.SetInput(c);
            last.Open();
            size_t next = 0;
            while (next < script.size()) {
                const int k = rng.Int(0, count - 1);
                if (k == count - 1) {
                    last.Call(sizes[next], script[next]);
                    ++next;
                    continue;
                }
                Driver& d = *crowd[static_cast<size_t>(k)];
                Rng& r = crowd_rng[static_cast<size_t>(k)];
                const int frames = r.Int(1, d.block());
                std::vector<Change> changes = DrawCall(r, model, d.clock(), frames, r.Chance(0.3) ? r.Int(1, 4) : 0, true);
                changes.erase(std::remove_if(changes.begin(), changes.end(),
                                             [&](const Change& c) { return !model.pins[static_cast<size_t>(c.pin)].audio; }),
                              changes.end());
                d.Call(frames, changes);
            }
            std::vector<std::vector<float>> together;
            for (int out : model.outputs)
                together.push_back(last.pin(out).recorded);
            last.Close();
            crowd.clear();

            Driver lone(lib, model, tally, rate, block, o);
            for (const Change& c : initial)
                lone.SetInput(c);
            lone.Open();
            for (size_t c = 0; c < script.size(); ++c)
                lone.Call(sizes[c], script[c]);
            for (size_t o2 = 0; o2 < together.size(); ++o2) {
                const auto& alone = lone.pin(model.outputs[o2]).recorded;
                for (size_t k = 0; k < alone.size(); ++k)
                    if (!Same(alone[k], together[o2][k], 0.0)) {
                        tally.Fail(CheckInstances, "run %d: \"%s\" at sample %zu is %.9g alone, %.9g among 64", run,
                                   model.pins[static_cast<size_t>(model.outputs[o2])].name.c_str(), k,
                                   static_cast<double>(alone[k]), static_cast<double>(together[o2][k]));
                        break;
                    }
            }
        }
    }

    // Open, a few calls, close: every heap block the module takes in a cycle must come back (the first
    // cycle may build what the library keeps for good).
    void Cycles()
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

    void Hangs()
    {
        if (timings.empty())
            return;
        std::vector<double> per_sample;
        per_sample.reserve(timings.size());
        for (const auto& t : timings)
            per_sample.push_back(t.ns / t.frames);
        std::nth_element(per_sample.begin(), per_sample.begin() + static_cast<long>(per_sample.size() / 2), per_sample.end());
        const double median = per_sample[per_sample.size() / 2];
        tally.where = "all calls";
        for (const auto& t : timings)
            if (t.ns > 100.0 * median * t.frames && t.ns > tier.hang_floor_ms * 1e6)
                tally.Fail(CheckHang, "a call of %d samples took %.1f ms (median %.1f ns per sample)", t.frames,
                           t.ns / 1e6, median);
    }
};

// --- running one plug-in, in a child process where there is fork --------------------------------------

#if !defined(_WIN32)
int g_report_fd = -1;   // the child's pipe to the parent: progress, then the counts
#endif

void Runner::Progress(const char* what, int n)
{
#if !defined(_WIN32)
    if (g_report_fd >= 0) {
        char line[128];
        const int len = std::snprintf(line, sizeof(line), "at %s %d\n", what, n);
        if (write(g_report_fd, line, static_cast<size_t>(len)) < 0) {
        }
        alarm(static_cast<unsigned>(tier.session_timeout_s));
    }
#else
    (void)what;
    (void)n;
#endif
}

struct Outcome {
    std::string name;
    long count[CheckCount] = {};
    long permitted[CheckCount] = {};
    double seconds = 0.0;
    std::string died;   // where a crash or hang ended the run
};

void RunChecks(const std::string& path, const Tier& tier, uint64_t seed, Tally& tally, const std::string& name)
{
    Runner r;
    r.tally.name = name;
    r.lib = Library::Load(path);
    r.model = MakeModel(r.lib->info());
    r.tier = tier;
    r.seed = Mix(seed, HashText(name));
    r.Sessions();
    if (tier.only_session < 0) {
        r.Cutting();
        r.Instances();
        r.Cycles();
        r.Hangs();
    }
    tally = r.tally;
    const Coverage& c = tally.seen;
    std::printf("  %s: %ld process calls (%ld skipped asleep), %ld events, %ld sleeps, %ld resumes, %ld re-opens, "
                "%ld samples checked finite\n",
                name.c_str(), c.calls, c.skipped, c.events, c.sleeps, c.resumes, c.reopens, c.finite_samples);
    std::fflush(stdout);
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

Outcome RunPlugin(const std::string& path, const Tier& tier, uint64_t seed, bool fork_child)
{
    Outcome out;
    out.name = BaseName(path);
    const auto t0 = std::chrono::steady_clock::now();
#if !defined(_WIN32)
    if (fork_child) {
        int fds[2];
        if (pipe(fds) != 0)
            throw Error("validate: cannot make a pipe");
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid < 0)
            throw Error("validate: cannot fork");
        if (pid == 0) {
            close(fds[0]);
            g_report_fd = fds[1];
            Tally tally;
            int rc = 0;
            try {
                RunChecks(path, tier, seed, tally, out.name);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "modhost: %s\n", e.what());
                rc = 2;
            }
            std::string text;
            for (int c = 0; c < CheckCount && rc == 0; ++c)
                text += "result " + std::to_string(c) + " " + std::to_string(tally.count[c]) + " " +
                        std::to_string(tally.permitted[c]) + "\n";
            if (rc == 0)
                text += "done\n";
            if (write(g_report_fd, text.data(), text.size()) < 0) {
            }
            close(g_report_fd);
            std::fflush(stdout);
            std::exit(rc);   // leak checking, where the build has it, runs at exit
        }
        close(fds[1]);
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof(buf))) > 0)
            got.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        std::string last_at;
        bool done = false;
        size_t start = 0;
        while (start < got.size()) {
            size_t nl = got.find('\n', start);
            std::string line = got.substr(start, nl - start);
            start = nl == std::string::npos ? got.size() : nl + 1;
            int c;
            long count, permitted;
            if (line.compare(0, 3, "at ") == 0)
                last_at = line.substr(3);
            else if (std::sscanf(line.c_str(), "result %d %ld %ld", &c, &count, &permitted) == 3 && c >= 0 &&
                     c < CheckCount) {
                out.count[c] = count;
                out.permitted[c] = permitted;
            } else if (line == "done")
                done = true;
        }
        const bool clean_exit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!done || !clean_exit) {
            out.count[CheckCrash] += 1;
            char why[256];
            if (WIFSIGNALED(status))
                std::snprintf(why, sizeof(why), "%s (signal %d) during %s", WTERMSIG(status) == SIGALRM ? "hang" : "crash",
                              WTERMSIG(status), last_at.c_str());
            else if (done)
                std::snprintf(why, sizeof(why), "exit code %d after the checks (a sanitizer or leak report)",
                              WEXITSTATUS(status));
            else
                std::snprintf(why, sizeof(why), "exit code %d during %s", WEXITSTATUS(status), last_at.c_str());
            out.died = why;
        }
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return out;
    }
#else
    (void)fork_child;
#endif
    Tally tally;
    RunChecks(path, tier, seed, tally, out.name);
    for (int c = 0; c < CheckCount; ++c) {
        out.count[c] = tally.count[c];
        out.permitted[c] = tally.permitted[c];
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return out;
}

int Validate(const std::vector<std::string>& libs, Tier tier, uint64_t seed, bool soak, bool fork_child)
{
    InstallProbe();
    std::printf("modhost validate: seed %" PRIu64 " (replay with --seed %" PRIu64 "), %s tier: %d sessions x %d calls, "
                "1-%d instances, %d open/close cycles, %d cutting scenarios, %d runs of 64 instances\n",
                seed, seed, soak ? "soak" : "quick", tier.sessions, tier.calls, tier.max_instances, tier.cycles,
                tier.cut_scenarios, tier.instance_runs);
    if (!g_counts_heap || !g_counts_locks)
        std::printf("  (the probe does not see %s here: those columns show -)\n",
                    !g_counts_heap && !g_counts_locks ? "heap calls or locks" : !g_counts_heap ? "heap calls" : "locks");
    std::fflush(stdout);
    std::vector<Outcome> outcomes;
    for (const std::string& path : libs)
        outcomes.push_back(RunPlugin(path, tier, seed, fork_child));

    size_t width = 8;
    for (const Outcome& o : outcomes)
        width = std::max(width, o.name.size() + 1);
    std::printf("\n%-*s", static_cast<int>(width), "plug-in");
    for (int c = 0; c < CheckCount; ++c)
        std::printf(" %9s", kCheckNames[c]);
    std::printf(" %8s\n", "seconds");
    bool failed = false;
    for (const Outcome& o : outcomes) {
        std::printf("%-*s", static_cast<int>(width), o.name.c_str());
        for (int c = 0; c < CheckCount; ++c) {
            const bool counted = !((c == CheckHeap || c == CheckLeak) && !g_counts_heap) && !(c == CheckLocks && !g_counts_locks);
            char cell[32];
            if (!counted)
                std::snprintf(cell, sizeof(cell), "-");
            else if (o.permitted[c])
                std::snprintf(cell, sizeof(cell), "%ld(%ld)", o.count[c], o.permitted[c]);
            else
                std::snprintf(cell, sizeof(cell), "%ld", o.count[c]);
            std::printf(" %9s", cell);
            failed = failed || o.count[c] > 0;
        }
        std::printf(" %8.1f\n", o.seconds);
    }
    std::printf("\n(n) counts cases that a module's rules permit (the rules table in host/validate.cpp says why).\n");
    for (const Outcome& o : outcomes) {
        if (!o.died.empty())
            std::printf("%s: %s\n", o.name.c_str(), o.died.c_str());
        for (int c = 0; c < CheckCount; ++c)
            std::printf("result %s %s %ld%s\n", o.name.c_str(), kCheckNames[c], o.count[c],
                        o.permitted[c] ? (" permitted " + std::to_string(o.permitted[c])).c_str() : "");
    }
    std::printf("%s\n", failed ? "FAILED" : "all checks held");
    std::fflush(stdout);
    return failed ? 1 : 0;
}

}  // namespace

void AddValidateCommand(CLI::App& app)
{
    struct Options {
        std::vector<std::string> libs;
        uint64_t seed = 0;
        bool soak = false;
        int sessions = -1, calls = -1, cycles = -1;
        double scale = 1.0;
        bool no_fork = false;
        int timeout = -1;
        double hang_floor = -1.0;
        int session = -1;
    };
    auto opt = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("validate", "Stress plug-ins through their binary interface and print a table "
                                                   "of failed checks");
    cmd->add_option("LIB", opt->libs, "plug-in library files (.so / .dll)")->required();
    cmd->add_option("--seed", opt->seed, "seed of every random draw (default: from the clock; printed)");
    cmd->add_flag("--soak", opt->soak, "the long tier: 5,000 sessions x 500 calls, 64 instances, 10,000 cycles");
    cmd->add_option("--sessions", opt->sessions, "random sessions per plug-in");
    cmd->add_option("--calls", opt->calls, "process calls per session");
    cmd->add_option("--cycles", opt->cycles, "open/close cycles per plug-in");
    cmd->add_option("--scale", opt->scale, "multiply every count of the tier (e.g. 0.1 under valgrind)");
    cmd->add_option("--timeout", opt->timeout, "seconds one session may take before it counts as a hang");
    cmd->add_option("--hang-floor-ms", opt->hang_floor, "a slow call counts as a hang only above this (ms)");
    cmd->add_option("--session", opt->session, "replay only this session (as the notes name it) with the same seed and tier");
    cmd->add_flag("--no-fork", opt->no_fork, "run in this process (for a debugger); a crash ends the run");
    cmd->footer("Examples:\n  modhost validate build/dev/plugins/rbj_coeff.so\n"
                "  modhost validate build/dev/plugins/*.so --seed 42 --soak");
    cmd->callback([opt]() {
        Tier tier;
        if (opt->soak) {
            tier.sessions = 5000;
            tier.calls = 500;
            tier.max_instances = 4;
            tier.max_events = 32;
            tier.cycles = 10000;
            tier.cut_scenarios = 200;
            tier.instance_runs = 20;
            tier.instance_calls = 200;
        }
        auto scaled = [&](int n) { return std::max(1, static_cast<int>(std::lround(n * opt->scale))); };
        tier.sessions = scaled(tier.sessions);
        tier.cycles = scaled(tier.cycles);
        tier.cut_scenarios = scaled(tier.cut_scenarios);
        tier.cut_frames = scaled(tier.cut_frames);
        tier.instance_calls = std::max(2, scaled(tier.instance_calls));
        if (opt->sessions >= 0) tier.sessions = opt->sessions;
        if (opt->calls > 0) tier.calls = opt->calls;
        if (opt->cycles >= 0) tier.cycles = opt->cycles;
        if (opt->timeout > 0) tier.session_timeout_s = opt->timeout;
        if (opt->hang_floor >= 0) tier.hang_floor_ms = opt->hang_floor;
        tier.only_session = opt->session;
        uint64_t seed = opt->seed;
        if (seed == 0)
            seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007ull;
        int rc = 1;
        try {
            rc = Validate(opt->libs, tier, seed, opt->soak, !opt->no_fork);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "modhost: %s\n", e.what());
            rc = 1;
        }
        if (rc != 0)
            throw CLI::RuntimeError(rc);
    });
}

}  // namespace modhost
