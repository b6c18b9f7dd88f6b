// The module frame driven as a host drives it: a small test module, a fake host behind the callback,
// and every call going through the record's dispatcher and process entry. Built once per variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "se_sdk/SEModule_base.h"

namespace {

// --- the fake host ------------------------------------------------------------------------------

struct FakeHost {
    uint32_t clock = 0;
    uint32_t block_start = 0;
    int pin_count = 0;
    std::vector<std::vector<float>> buffers = std::vector<std::vector<float>>(16, std::vector<float>(64, 0.0f));
    struct Call { int opcode, index, value; intptr_t ptr; };
    std::vector<Call> calls;
    int connected = 0;
};
FakeHost host;

intptr_t SE_CDECL HostCallbackFn(ModuleRecord*, int32_t opcode, int32_t index, int32_t value, void* ptr, float)
{
    host.calls.push_back({opcode, index, value, reinterpret_cast<intptr_t>(ptr)});
    switch (opcode) {
    case HostGetSampleClock: return host.clock;
    case HostGetPinCount: return host.pin_count;
    case HostGetPinBuffer: return reinterpret_cast<intptr_t>(host.buffers.at(index).data());
    case HostGetBlockStartClock: return host.block_start;
    case HostIsPinConnected: return host.connected;
    default: return 0;
    }
}

// --- the test module ----------------------------------------------------------------------------

struct PinSpec {
    int datatype;
    bool bound;   // described with a module variable
    int flags;
};
std::vector<PinSpec> described_pins;
std::vector<int> describe_requests;
std::vector<std::string> journal;   // what the module saw, in order

class TestModule : public SEModule_base {
public:
    explicit TestModule(HostCallback cb) : SEModule_base(cb) {}
    ~TestModule() override { journal.push_back("destroyed"); }

    bool DescribePin(int32_t index, PinProperties* p) override
    {
        describe_requests.push_back(index);
        if (index < 0 || index >= static_cast<int>(described_pins.size()))
            return false;
        const PinSpec& s = described_pins[index];
        p->datatype = s.datatype;
        p->direction = DirIn;
        p->name = "pin";
        p->flags = s.flags;
        if (s.bound)
            p->variable = Variable(index, s.datatype);
        return true;
    }
    void* Variable(int index, int datatype)
    {
        switch (datatype) {
        case TypeEnum: return &enum_vars[index];
        case TypeBool: return &bool_vars[index];
        case TypeWord32: return &word_vars[index];
        default: return &audio_vars[index];
        }
    }
    void OnPinStatusChange(SEPin* pin) override
    {
        seen_status = pin->status;
        journal.push_back("pin " + std::to_string(pin->index) + " @" + std::to_string(SampleClock()));
        if (switch_on_event)
            SetProcessFunction(&TestModule::ProcessOther);
    }
    void Close() override { journal.push_back("close"); }
    void OnDataEvent(uint32_t time_stamp, int32_t value1, int16_t value2) override
    {
        journal.push_back("data @" + std::to_string(time_stamp) + " " + std::to_string(value1) + " " +
                          std::to_string(value2));
    }
    void ProcessLog(int32_t offset, int32_t frames)
    {
        journal.push_back("(" + std::to_string(offset) + ", " + std::to_string(frames) + ") @" +
                          std::to_string(SampleClock()));
    }
    void ProcessOther(int32_t offset, int32_t frames)
    {
        journal.push_back("other (" + std::to_string(offset) + ", " + std::to_string(frames) + ")");
    }
    void Deferred() { journal.push_back("deferred @" + std::to_string(SampleClock())); }

    int16_t enum_vars[16] = {};
    bool bool_vars[16] = {};
    int32_t word_vars[16] = {};
    float* audio_vars[16] = {};
    int seen_status = -1;
    bool switch_on_event = false;
};

class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = FakeHost();
        described_pins = {{TypeAudio, true, 0}, {TypeEnum, true, 0}, {TypeBool, true, 0}, {TypeWord32, true, 0}};
        describe_requests.clear();
        journal.clear();
    }
    void TearDown() override
    {
        if (record)
            Dispatch(OpClose);
    }
    void Create()
    {
        module = new TestModule(&HostCallbackFn);
        module->SetProcessFunction(&TestModule::ProcessLog);
        record = &module->record;
    }
    void Open(uint32_t clock = 0, int pins = -1)
    {
        Create();
        host.clock = clock;
        host.pin_count = pins < 0 ? static_cast<int>(described_pins.size()) : pins;
        Dispatch(OpOpen);
    }
    int Dispatch(int opcode, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        int r = record->dispatch_entry(record, opcode, index, value, ptr, opt);
        if (opcode == OpClose)
            record = nullptr;
        return r;
    }
    void Event(uint32_t clock, int kind, int value1, int value2, intptr_t ptr)
    {
        HostEventRecord e{clock, kind, value1, value2, ptr};
        Dispatch(OpAddEvent, 0, 0, &e);
    }
    void PinEvent(uint32_t clock, int pin, int status = StatusChanged, int value = 0)
    {
        Event(clock, EventPinStatus, status, value, pin);
    }
    void Process(int offset, int frames) { record->process_entry(record, offset, frames); }
    std::vector<std::string> Journal() { return std::exchange(journal, {}); }

    TestModule* module = nullptr;
    ModuleRecord* record = nullptr;
};

using Lines = std::vector<std::string>;

// --- the record and the dispatcher --------------------------------------------------------------

TEST_F(Frame, RecordCarriesMagicFormatAndItsObject)
{
    Create();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
    EXPECT_EQ(bytes[0], 0x7B);
    EXPECT_EQ(bytes[1], 0x50);
    EXPECT_EQ(bytes[2], 0x45);
    EXPECT_EQ(bytes[3], 0x53);
    EXPECT_EQ(record->module_object, static_cast<void*>(static_cast<SEModule_base*>(module)));
    EXPECT_EQ(record->record_format, 1);
    EXPECT_NE(record->process_entry, nullptr);
    for (int w : record->reserved1) EXPECT_EQ(w, 0);
    for (unsigned char b : record->reserved3) EXPECT_EQ(b, 0);
}

TEST_F(Frame, DispatchCodes)
{
    Create();
    EXPECT_FLOAT_EQ(module->SampleRate(), 44100.0f);
    EXPECT_EQ(module->BlockSize(), 1024);
    EXPECT_EQ(Dispatch(OpIsIdle), 1);
#if SE_FRAME_EARLIER
    EXPECT_EQ(Dispatch(OpFrameVersion), 0);   // the earlier revision does not know the code
#else
    EXPECT_EQ(Dispatch(OpFrameVersion), 1000);
#endif
    EXPECT_EQ(Dispatch(12), 0);
    EXPECT_EQ(Dispatch(-1), 0);
    EXPECT_EQ(Dispatch(OpSetSampleRate, 0, 0, nullptr, 96000.0f), 0);
    EXPECT_EQ(Dispatch(OpSetBlockSize, 0, 64), 0);
    EXPECT_FLOAT_EQ(module->SampleRate(), 96000.0f);
    EXPECT_EQ(module->BlockSize(), 64);
    EXPECT_EQ(Dispatch(OpQuery4), 0);
    EXPECT_EQ(Dispatch(OpQuery5), 0);
    PinProperties p;
    std::memset(&p, 0xAB, sizeof(p));
    EXPECT_EQ(Dispatch(OpDescribeModule, 0, 0, &p), 0);   // the base describes nothing
    PinEvent(10, 0);
    EXPECT_EQ(Dispatch(OpIsIdle), 0);
    EXPECT_EQ(Dispatch(OpClose), 1);
    EXPECT_EQ(Journal(), (Lines{"close", "destroyed"}));   // Close before the destructor
}

// --- pins -----------------------------------------------------------------------------------------

TEST_F(Frame, PinUpdateRulesPerDatatype)
{
    described_pins.push_back({TypeHostValue, false, 0});
    Open();
    struct Case { int pin; int value; int status; };
    const Case cases[] = {{2, 5, StatusChanged}, {1, 65538, StatusChanged}, {3, -7, StatusStreaming},
                          {0, 123, StatusChanged}, {4, 99, StatusChanged}};
    for (const Case& c : cases)
        PinEvent(0, c.pin, c.status, c.value);
    host.calls.clear();
    Process(0, 1);
    EXPECT_EQ(module->bool_vars[2], true);           // any non-zero value stores 1
    EXPECT_EQ(module->enum_vars[1], 2);              // the low 16 bits
    EXPECT_EQ(module->word_vars[3], -7);             // all 32 bits as they are
    EXPECT_EQ(module->audio_vars[0], nullptr);       // an audio value travels in the buffer
    ASSERT_GE(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, HostApplyPinValue);   // a host-held value goes back to the host
    EXPECT_EQ(host.calls[0].index, 4);
    EXPECT_EQ(host.calls[0].value, 99);
    EXPECT_EQ(module->Pin(3)->status, StatusStreaming);   // streaming stays
    EXPECT_EQ(module->Pin(2)->status, StatusStatic);      // changed is reset after notification

    PinEvent(1, 2, StatusChanged, 0);
    Process(1, 1);
    EXPECT_EQ(module->bool_vars[2], false);
    EXPECT_EQ(module->seen_status, StatusChanged);         // ... but the module saw it arrive
}

TEST_F(Frame, UnboundPinsUseTheirStorage)
{
    described_pins = {{TypeAudio, false, 0}, {TypeEnum, false, 0}};
    Open();
    SEPin* audio = module->Pin(0);
    SEPin* choice = module->Pin(1);
#if SE_FRAME_EARLIER
    EXPECT_EQ(audio->variable, nullptr);   // no storage: the variable stays null
    EXPECT_EQ(choice->variable, nullptr);
    for (const auto& c : host.calls) EXPECT_NE(c.opcode, HostGetPinBuffer);
    PinEvent(0, 1, StatusChanged, 3);      // stores nothing, still notifies
    Process(0, 1);
    EXPECT_EQ(Journal(), (Lines{"pin 1 @0", "(0, 1) @0"}));
#else
    EXPECT_EQ(*static_cast<float**>(audio->variable), host.buffers[0].data());
    PinEvent(0, 1, StatusChanged, 3);
    Process(0, 1);
    EXPECT_EQ(*static_cast<int16_t*>(choice->variable), 3);
#endif
}

TEST_F(Frame, GetValueReadsTheSampleAtTheCurrentClock)
{
    Open(100);
    host.block_start = 96;
    host.buffers[0][12] = 0.75f;   // clock 108
    module->audio_vars[0] = host.buffers[0].data();
    Process(4, 8);   // the block started at 96; this call covers offsets 4 to 11 (clocks 100 to 107)
    EXPECT_FLOAT_EQ(module->Pin(0)->GetValue(), 0.75f);   // the clock is now 108: element 12
}

TEST_F(Frame, TransmitStatusAndIsConnectedReachTheHost)
{
    Open();
    host.calls.clear();
    module->Pin(3)->TransmitStatus(1234, StatusStreaming);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, HostSetPinStatus);
    EXPECT_EQ(host.calls[0].index, 3);
    EXPECT_EQ(host.calls[0].value, StatusStreaming);
    EXPECT_EQ(host.calls[0].ptr, 1234);
    host.connected = 1;
    EXPECT_TRUE(module->Pin(2)->IsConnected());
    host.connected = 0;
    EXPECT_FALSE(module->Pin(2)->IsConnected());
}

TEST_F(Frame, PinCountFromHostAndDescription)
{
    described_pins.assign(9, PinSpec{TypeAudio, true, 0});
    struct Case { int reported; int expect_pins; bool asks_index_7; };
#if SE_FRAME_EARLIER
    const Case cases[] = {{9, 9, true}, {7, 9, true}, {12, 12, true}};   // the larger of the two counts
#else
    const Case cases[] = {{9, 9, true}, {7, 7, true}, {12, 12, true}};
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        describe_requests.clear();
        Open(0, c.reported);
        EXPECT_EQ(module->PinCount(), c.expect_pins);
        bool asked = false;
        for (int i : describe_requests) asked |= i == 7;
        EXPECT_EQ(asked, c.asks_index_7);
        Dispatch(OpClose);
    }
}

TEST_F(Frame, FewerPinsThanDescribedNeverReachPastThePins)
{
    described_pins.assign(9, PinSpec{TypeAudio, true, 0});
    Open(0, 7);
#if !SE_FRAME_EARLIER
    SEPin* missing = module->Pin(8);   // the host reported 7: pin 8 is the detached pin
    EXPECT_EQ(missing->status, StatusStatic);
    host.calls.clear();
    missing->TransmitStatus(0, StatusStreaming);
    EXPECT_FALSE(missing->IsConnected());
    EXPECT_FLOAT_EQ(missing->GetValue(), 0.0f);
    EXPECT_TRUE(host.calls.empty());   // it sends nothing
    PinEvent(0, 8);                    // and an event for it is dropped
    Process(0, 1);
    EXPECT_EQ(Journal(), (Lines{"(0, 1) @0"}));
#endif
}

TEST_F(Frame, RepeatedLastPin)
{
    described_pins = {{TypeEnum, true, 0}, {TypeEnum, true, 0}, {TypeEnum, true, 0}, {TypeAudio, true, FlagRepeatLast}};
    Open(0, 6);
    ASSERT_EQ(module->PinCount(), 6);
    for (int i = 4; i < 6; ++i) {
        EXPECT_EQ(module->Pin(i)->datatype, TypeAudio);
        EXPECT_EQ(module->Pin(i)->index, i);
    }
#if SE_FRAME_EARLIER
    // the same variable as the last described pin, no buffers asked for
    EXPECT_EQ(module->Pin(4)->variable, module->Pin(3)->variable);
    EXPECT_EQ(module->Pin(5)->variable, module->Pin(3)->variable);
#else
    EXPECT_EQ(*static_cast<float**>(module->Pin(4)->variable), host.buffers[4].data());
    EXPECT_EQ(*static_cast<float**>(module->Pin(5)->variable), host.buffers[5].data());
    // without the flag the extra pins stay as the array made them, and their events are dropped
    Dispatch(OpClose);
    Journal();
    described_pins[3].flags = 0;
    Open(0, 6);
    EXPECT_EQ(module->Pin(4)->module, nullptr);
    PinEvent(0, 5);
    Process(0, 1);
    EXPECT_EQ(Journal(), (Lines{"(0, 1) @0"}));
#endif
}

// --- the event queue and cutting ----------------------------------------------------------------

TEST_F(Frame, ProcessIsCutAtEventTimeStamps)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> events;   // pin-0 events, queued in this order
        Lines expect;
        bool still_queued;
    };
    const Case cases[] = {
        {"no events", {}, {"(0, 64) @1000"}, false},
        {"event inside", {1010}, {"(0, 10) @1000", "pin 0 @1010", "(10, 54) @1010"}, false},
        {"event at the start", {1000}, {"pin 0 @1000", "(0, 64) @1000"}, false},
        {"event at the end", {1064}, {"(0, 64) @1000"}, true},
        {"equal stamps", {1010, 1010}, {"(0, 10) @1000", "pin 0 @1010", "pin 0 @1010", "(10, 54) @1010"}, false},
        {"last sample", {1063}, {"(0, 63) @1000", "pin 0 @1063", "(63, 1) @1063"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(1000);
        for (uint32_t t : c.events)
            PinEvent(t, 0);
        Process(0, 64);
        EXPECT_EQ(Journal(), c.expect);
        EXPECT_EQ(module->SampleClock(), 1064u);
        EXPECT_EQ(Dispatch(OpIsIdle), c.still_queued ? 0 : 1);
        if (c.still_queued) {   // applied before any processing of the next call
            Process(0, 8);
            EXPECT_EQ(Journal(), (Lines{"pin 0 @1064", "(0, 8) @1064"}));
        }
        Dispatch(OpClose);
        Journal();
    }
}

TEST_F(Frame, EqualStampsKeepTheirQueueOrder)
{
    Open(1000);
    PinEvent(1005, 1);
    PinEvent(1020, 2);
    PinEvent(1005, 3);   // lands behind the first 1005 and before 1020
    Process(0, 64);
    EXPECT_EQ(Journal(), (Lines{"(0, 5) @1000", "pin 1 @1005", "pin 3 @1005", "(5, 15) @1005", "pin 2 @1020",
                                "(20, 44) @1020"}));
}

TEST_F(Frame, NewProcessFunctionRunsFromTheNextPiece)
{
    Open(0);
    module->switch_on_event = true;
    PinEvent(10, 0);
    Process(0, 32);
    EXPECT_EQ(Journal(), (Lines{"(0, 10) @0", "pin 0 @10", "other (10, 22)"}));
}

TEST_F(Frame, ResumeRaisesStaleEvents)
{
    Open(4000);
    PinEvent(4990, 0);
    PinEvent(5010, 1);
    host.clock = 5000;   // the host let the instance sleep and now wakes it
    Dispatch(OpResume);
    EXPECT_EQ(module->SampleClock(), 5000u);
    Process(0, 64);
    EXPECT_EQ(Journal(), (Lines{"pin 0 @5000", "(0, 10) @5000", "pin 1 @5010", "(10, 54) @5010"}));
}

TEST_F(Frame, DataAndCallEvents)
{
    Open(0);
    Event(3, EventData, 7, 0x12345, 0);
    DeferredCall* call = new DeferredCall{module, static_cast<void (SEModule_base::*)()>(&TestModule::Deferred)};
    Event(5, EventCall, 0, 0, reinterpret_cast<intptr_t>(call));   // the event owns the record
    Event(6, EventCall, 0, 0, 0);                                  // no record: dropped
    Event(7, 1, 0, 0, 0);                                          // unknown kinds: removed
    Event(7, 9, 0, 0, 0);
    PinEvent(8, 99);                                               // no such pin: dropped
    PinEvent(8, -1);
    Process(0, 16);
    EXPECT_EQ(Journal(), (Lines{"(0, 3) @0", "data @3 7 9029", "(3, 2) @3", "deferred @5", "(5, 1) @5",
                                "(6, 1) @6", "(7, 1) @7", "(8, 8) @8"}));
    EXPECT_EQ(Dispatch(OpIsIdle), 1);
}

TEST_F(Frame, EventsStillQueuedAreFreedWithTheModule)
{
    Open(0);
    PinEvent(100, 0);
    Event(200, EventCall, 0, 0,
          reinterpret_cast<intptr_t>(new DeferredCall{module, static_cast<void (SEModule_base::*)()>(&TestModule::Deferred)}));
    EXPECT_EQ(Dispatch(OpClose), 1);   // the leak checker of the sanitizer build fails the run otherwise
    EXPECT_EQ(Journal(), (Lines{"close", "destroyed"}));
}

// --- the pool of event records ---------------------------------------------------------------------

// Stamps queued in any order come out in clock order, ties in the order they were queued: appends
// behind the last event, inserts before it, and both mixed with applying.
TEST_F(Frame, QueueOrderForAnyInsertionOrder)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> stamps;   // pin = position in this list
    };
    const Case cases[] = {
        {"ascending", {1, 2, 2, 3, 7, 7, 7, 30}},
        {"descending", {30, 20, 10, 5, 1, 0}},
        {"ties behind a later stamp", {9, 4, 9, 4, 0, 9, 4}},
        {"equal to the last, then before it", {5, 5, 3, 5, 3, 6, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        described_pins.assign(c.stamps.size(), PinSpec{TypeEnum, true, 0});
        Open(0);
        for (size_t i = 0; i < c.stamps.size(); ++i)
            PinEvent(c.stamps[i], static_cast<int>(i));
        std::vector<size_t> order(c.stamps.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return c.stamps[a] < c.stamps[b]; });
        Lines expect;
        for (size_t i : order)
            expect.push_back("pin " + std::to_string(i) + " @" + std::to_string(c.stamps[i]));
        Process(0, 64);
        Lines applied;
        for (const std::string& line : Journal())
            if (line.rfind("pin ", 0) == 0) applied.push_back(line);
        EXPECT_EQ(applied, expect);
        Dispatch(OpClose);
        Journal();
    }
    // Queued while others are applied: an event queued after a call lands behind the ones still queued.
    described_pins.assign(4, PinSpec{TypeEnum, true, 0});
    Open(0);
    PinEvent(10, 0);
    PinEvent(20, 1);
    Process(0, 15);      // applies pin 0; pin 1 stays
    PinEvent(20, 2);     // behind pin 1 (equal stamp)
    PinEvent(16, 3);     // before pin 1
    Process(15, 10);
    EXPECT_EQ(Journal(), (Lines{"(0, 10) @0", "pin 0 @10", "(10, 5) @10", "(15, 1) @15", "pin 3 @16", "(16, 4) @16",
                                "pin 1 @20", "pin 2 @20", "(20, 5) @20"}));
}

// Open fills the pool; events within it never grow it, however often it is used. A host that queues
// more at once grows it once (the only allocation on its audio path), and it keeps that size.
TEST_F(Frame, EventPoolIsFilledAtOpenAndGrowsOnlyPastItsDeepestQueue)
{
    Open(0);
    const int32_t capacity = module->EventPoolCapacity();
    EXPECT_EQ(capacity, SEModule_base::kEventsAtOpen + module->PinCount());
    for (int round = 0; round < 3; ++round) {
        for (int32_t i = 0; i < capacity; ++i)
            PinEvent(module->SampleClock() + static_cast<uint32_t>(i % 32), i % 4);
        Process(0, 64);
        EXPECT_EQ(Dispatch(OpIsIdle), 1);
    }
    EXPECT_EQ(module->EventPoolGrowths(), 0);
    EXPECT_EQ(module->EventPoolCapacity(), capacity);

    Journal();
    for (int32_t i = 0; i <= capacity; ++i)   // one more than the pool holds
        PinEvent(module->SampleClock() + static_cast<uint32_t>(i), 0);
    EXPECT_EQ(module->EventPoolGrowths(), 1);
    EXPECT_EQ(module->EventPoolCapacity(), 2 * capacity);
    Process(0, capacity + 1);
    int applied = 0;
    for (const std::string& line : Journal()) applied += line.rfind("pin 0 @", 0) == 0;
    EXPECT_EQ(applied, capacity + 1);   // nothing lost
    for (int32_t i = 0; i <= capacity; ++i)
        PinEvent(module->SampleClock(), 1);
    Process(0, 1);
    EXPECT_EQ(module->EventPoolGrowths(), 1);   // the grown pool holds that depth from now on

    // A second Open keeps the pool; events queued before the first Open grow an empty pool.
    Dispatch(OpOpen);
    EXPECT_EQ(module->EventPoolCapacity(), 2 * capacity);
    Dispatch(OpClose);
    Journal();
    Create();
    PinEvent(0, 0);
    EXPECT_EQ(module->EventPoolCapacity(), SEModule_base::kEventsAtOpen);
    host.pin_count = 4;
    Dispatch(OpOpen);
    Process(0, 4);
    EXPECT_EQ(Journal(), (Lines{"pin 0 @0", "(0, 4) @0"}));
}

// A module may queue a record of its own (from new): it is applied, and freed with the module.
TEST_F(Frame, RecordsQueuedByTheModuleJoinThePool)
{
    Open(0);
    SeEvent* own = new SeEvent{3, EventPinStatus, StatusChanged, 1, 2, nullptr};
    module->AddEvent(own);
    PinEvent(1, 0);
    Process(0, 8);
    EXPECT_EQ(Journal(), (Lines{"(0, 1) @0", "pin 0 @1", "(1, 2) @1", "pin 2 @3", "(3, 5) @3"}));
    SeEvent* queued = new SeEvent{20, EventPinStatus, StatusChanged, 1, 2, nullptr};
    module->AddEvent(queued);
    EXPECT_EQ(Dispatch(OpClose), 1);   // the sanitizer build's leak checker fails the run if either leaks
}

// --- broken preconditions --------------------------------------------------------------------------

#if SE_ASSERTIONS
#if SE_FRAME_EARLIER
#define FRAME_FILE "\\.\\.\\\\\\.\\.\\\\se_sdk\\\\SEModule_base"
const int kLinePins = 124, kLineFrames = 179, kLineAddEvent = 273;
#else
#define FRAME_FILE "\\.\\.\\\\se_sdk\\\\SEModule_base"
const int kLinePins = 133, kLineFrames = 190, kLineAddEvent = 287;
#endif

std::string Message(const std::string& expression, int line)
{
    return "Assertion failed: " + expression + ", file " FRAME_FILE ", line " + std::to_string(line) +
           "\nAbnormal program termination";
}

TEST_F(Frame, AssertionsPrintAndExitWithCode3)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({ Open(0); Process(0, 0); }, ::testing::ExitedWithCode(3), Message("sampleFrames > 0", kLineFrames));
    EXPECT_EXIT({ Open(100); PinEvent(99, 0); }, ::testing::ExitedWithCode(3),
                Message("p_event->time_stamp >= SampleClock\\(\\)", kLineAddEvent));
    EXPECT_EXIT({ Create(); PinEvent(0, 0); Process(0, 4); }, ::testing::ExitedWithCode(3),
                Message("m_pins != 0", kLinePins));
}
#else
TEST_F(Frame, WithoutAssertionsBadLengthsDoNothingAndStaleEventsApplyAtOnce)
{
    Open(100);
    Process(0, 0);
    Process(0, -5);
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(module->SampleClock(), 100u);
    PinEvent(90, 1);   // stamped before the clock: applied at the start of the next call
    Process(0, 8);
    EXPECT_EQ(Journal(), (Lines{"pin 1 @100", "(0, 8) @100"}));
    EXPECT_EQ(module->SampleClock(), 108u);
}
#endif

}  // namespace
