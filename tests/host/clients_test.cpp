// Every host in the tree is a client of the host core; here each of them drives the recorder fixture
// through one scenario, and the recorder's journal (the event records it was sent, its process calls
// and the clocks the host answered) must be the same for all: modhost's Instance (render), the
// validator's guarded driver, the benchmarks' runner and the fuzzer.
//
// The scenario: 44.1 kHz, block 16, start clock 0, both inputs at 0; three calls of 16 samples;
// "Mode" to 2 at clock 5, "In" to 0.5 at clock 20, "Mode" to 0.99999994 (a list value computed in
// single precision) at clock 40, which every host sends as the entry 1.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "host/modhost.h"
#include "host/validate/driver.h"
#include "tests/host/fixtures/recorder.h"
#include "tests/support/bits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);   // tests/fuzz/plugin_fuzz.cpp

namespace {

using test::Bits;

const std::string kFixtures = SE_HOST_FIXTURES;
const std::string kRecorder = kFixtures + "/recorder.so";
const float kLastMode = 0.99999994f;

struct Journal {
    void* handle = dlopen(kRecorder.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Read = const RecorderEntry* (*)(int*);
    using Clear = void (*)();

    std::vector<RecorderEntry> Take()
    {
        int n = 0;
        const RecorderEntry* e = reinterpret_cast<Read>(dlsym(handle, "recorder_journal"))(&n);
        std::vector<RecorderEntry> entries(e, e + n);
        reinterpret_cast<Clear>(dlsym(handle, "recorder_clear"))();
        return entries;
    }
};

std::string Text(const std::vector<RecorderEntry>& entries)
{
    std::string text;
    char line[160];
    for (const RecorderEntry& e : entries) {
        if (e.what == 0)
            std::snprintf(line, sizeof(line), "event @%u kind %d status %d value 0x%08x pin %ld\n",
                          e.event.time_stamp, e.event.kind, e.event.value1, static_cast<unsigned>(e.event.value2),
                          static_cast<long>(e.event.ptr));
        else if (e.what == 1)
            std::snprintf(line, sizeof(line), "resume @%u\n", e.sample_clock);
        else
            std::snprintf(line, sizeof(line), "process (%d, %d) clock %u block %u\n", e.offset, e.frames,
                          e.sample_clock, e.block_start);
        text += line;
    }
    return text;
}


const std::string kExpected = [] {
    char half[16];
    std::snprintf(half, sizeof(half), "0x%08x", Bits(0.5f));
    return std::string("event @0 kind 0 status 1 value 0x00000000 pin 0\n"
                       "event @0 kind 0 status 1 value 0x00000000 pin 1\n"
                       "event @5 kind 0 status 1 value 0x00000002 pin 1\n"
                       "process (0, 16) clock 0 block 0\n"
                       "event @20 kind 0 status 1 value ") + half + " pin 0\n"
                       "process (0, 16) clock 16 block 16\n"
                       "event @40 kind 0 status 1 value 0x00000001 pin 1\n"
                       "process (0, 16) clock 32 block 32\n";
}();

enum { In = 0, Mode = 1 };

TEST(HostClients, EverySendsTheSameEventsForOneScenario)
{
    Journal journal;
    ASSERT_NE(journal.handle, nullptr) << dlerror();
    auto lib = modhost::Library::Load(kRecorder);
    journal.Take();

    {   // modhost's Instance, as render drives it
        modhost::Instance inst(lib);
        inst.SetSampleRate(44100.0f);
        inst.SetBlockSize(16);
        inst.SetInitial(In, 0.0);
        inst.SetInitial(Mode, 0.0);
        inst.Open();
        inst.ScheduleValue(Mode, 5, 2.0);
        inst.ScheduleValue(In, 20, 0.5);
        inst.ScheduleValue(Mode, 40, kLastMode);
        inst.Run(48, 16);
    }
    EXPECT_EQ(Text(journal.Take()), kExpected) << "modhost::Instance";

    {   // the validator's guarded driver
        using namespace modhost::validate;
        const ModuleModel model = MakeModel(lib->info(), Rules());
        Tally tally;
        DriverOptions options;
        Driver d(lib, model, tally, 44100.0f, 16, options);
        Change c;
        c.pin = In;
        d.SetInput(c);
        c.pin = Mode;
        d.SetInput(c);
        d.Open();
        auto change = [](uint32_t clock, int pin, float value) {
            Change x;
            x.clock = clock;
            x.pin = pin;
            x.value = value;
            return std::vector<Change>{x};
        };
        d.Call(16, change(5, Mode, 2.0f));
        d.Call(16, change(20, In, 0.5f));
        d.Call(16, change(40, Mode, kLastMode));
        for (int k = 0; k < CheckCount(); ++k)
            EXPECT_EQ(tally.count[static_cast<size_t>(k)], 0) << CheckName(k);
    }
    EXPECT_EQ(Text(journal.Take()), kExpected) << "validate's Driver";

    {   // the benchmarks' runner: "Mode" steps through a wave of the period, "In" as well
        bench::SetPluginDir(kFixtures);
        bench::Wave mode = bench::Constant(0.0f), in = bench::Constant(0.0f);
        std::fill(mode.begin() + 5, mode.begin() + 40, 2.0f);
        std::fill(mode.begin() + 40, mode.end(), kLastMode);
        std::fill(in.begin() + 20, in.end(), 0.5f);
        bench::PluginCase c{"recorder", "journal", "scenario", {bench::Steps("In", in), bench::Steps("Mode", mode)}, {}};
        bench::Row row = bench::MakePluginRow(c);
        ASSERT_TRUE(row.make) << row.missing;
        auto runner = row.make(16);
        for (int k = 0; k < 3; ++k)
            runner->Block();
    }
    EXPECT_EQ(Text(journal.Take()), kExpected) << "bench's PluginRunner";

    {   // the fuzzer, from bytes: block 1 + 15, rate 44100, clock 0; its events carry raw values
        setenv("FUZZ_PLUGIN", kRecorder.c_str(), 1);
        std::vector<uint8_t> bytes = {15, 0, 3, 0, 0, 0, 0};
        auto event = [&](uint8_t ahead, uint32_t value, uint8_t pin) {
            const uint8_t e[] = {0, ahead, 2, StatusChanged, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                 static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24), pin};
            bytes.insert(bytes.end(), std::begin(e), std::end(e));
        };
        auto call = [&] {
            const uint8_t e[] = {2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0};   // 16 frames, two inputs of 0
            bytes.insert(bytes.end(), std::begin(e), std::end(e));
        };
        event(5, 2, Mode);
        call();
        event(4, Bits(0.5f), In);
        call();
        event(8, 1, Mode);
        call();
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    EXPECT_EQ(Text(journal.Take()), kExpected) << "the fuzzer";
}

// A list value becomes the nearest integer, halves away from zero, saturated; NaN is 0.
TEST(HostClients, ListValueRoundsToTheNearestEntry)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        int32_t expect;
    } cases[] = {{2.0, 2},   {2.4, 2},   {2.5, 3},        {-2.5, -3},      {kLastMode, 1},        {-0.4, 0},
                 {65538, 65538}, {nan, 0}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {2147483647.6, INT32_MAX},
                 {std::numeric_limits<double>::infinity(), INT32_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(modhost::ListValue(c.value), c.expect) << c.value;
}

// The sleep rule: no call while asleep without an event; the first call with one sends OpResume first
// and the module sees the host's clock again.
TEST(HostClients, ASleepingInstanceIsWokenByTheFirstEventAndResumed)
{
    Journal journal;
    auto lib = modhost::Library::Load(kRecorder);
    struct Sleepy : modhost::HostCore {
        using HostCore::HostCore;
        intptr_t OnHostCall(int opcode, int index, int value, void* ptr, float opt) override
        {
            const intptr_t r = HostAnswer(opcode, index, value, ptr, opt);
            if (opcode == HostGetBlockStartClock && sleep_next)   // the recorder asks in every call
                HostAnswer(HostSleep, 0, 0, nullptr, 0.0f);
            return r;
        }
        bool sleep_next = true;
    } core(lib);
    core.Create();
    core.SetBlockSize(16);
    core.Open(100);
    journal.Take();
    const auto call = [&](int frames) { core.BeginCall(frames); return core.FinishCall(); };
    EXPECT_EQ(call(8), modhost::HostCore::CallResult::Called);   // asks for sleep in this call
    EXPECT_TRUE(core.asleep());
    EXPECT_EQ(call(8), modhost::HostCore::CallResult::Slept);
    EXPECT_EQ(call(8), modhost::HostCore::CallResult::Slept);
    core.sleep_next = false;
    core.BeginCall(8);
    core.QueuePinEvent(core.clock() + 3, Mode, StatusChanged, 2.0);
    EXPECT_EQ(core.FinishCall(), modhost::HostCore::CallResult::Woke);
    EXPECT_EQ(call(8), modhost::HostCore::CallResult::Called);
    EXPECT_EQ(Text(journal.Take()), "process (0, 8) clock 100 block 100\n"
                                    "event @127 kind 0 status 1 value 0x00000002 pin 1\n"
                                    "resume @124\n"
                                    "process (8, 8) clock 124 block 116\n"
                                    "process (0, 8) clock 132 block 132\n");
    EXPECT_EQ(core.process_calls(), 3);
}

}  // namespace
