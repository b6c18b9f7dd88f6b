// The module frame: the record and its trampolines, the dispatcher, pins, and the event queue that cuts
// every process call at the events' sample clocks.
#include "SEModule_base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Precondition checks. The texts, paths and line numbers are what module developers and hosts have long
// seen in these messages; the earlier revision reports its own path and lines.
#if SE_FRAME_EARLIER
#define SE_ASSERT_FILE "..\\..\\se_sdk\\SEModule_base"
#define SE_LINE(current, earlier) (earlier)
#else
#define SE_ASSERT_FILE "..\\se_sdk\\SEModule_base"
#define SE_LINE(current, earlier) (current)
#endif

#if SE_ASSERTIONS
[[noreturn]] static void AssertionFailed(const char* expression, const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::fprintf(stderr, "Abnormal program termination\n");
    std::fflush(stderr);
    std::_Exit(3);
}
#define SE_ASSERT(expression, line) \
    ((expression) ? (void)0 : AssertionFailed(#expression, SE_ASSERT_FILE, line))
#else
#define SE_ASSERT(expression, line) ((void)0)
#endif

// --- the record's entries: the host reaches the object only through these -------------------------

static int32_t SE_CDECL DispatchEntryPoint(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                           void* ptr, float opt)
{
    SEModule_base* module = static_cast<SEModule_base*>(record->module_object);
    int32_t result = module->Dispatch(opcode, index, value, ptr, opt);
    if (opcode == OpClose) {
        delete module;   // the record goes with it
        return 1;
    }
    return result;
}

static void SE_CDECL ProcessEntryPoint(ModuleRecord* record, int32_t bufferOffset, int32_t sampleFrames)
{
    static_cast<SEModule_base*>(record->module_object)->Process(bufferOffset, sampleFrames);
}

// --- SEPin ------------------------------------------------------------------------------------------

SEPin::SEPin() : variable(nullptr), module(nullptr), index(-1), status(StatusStatic), datatype(-1)
{
#if !SE_FRAME_EARLIER
    storage.as_buffer = nullptr;
#endif
}

void SEPin::Init(SEModule_base* owner, int32_t pin_index, int32_t type, void* pin_variable)
{
    module = owner;
    index = pin_index;
    datatype = type;
    variable = pin_variable;
    status = StatusStatic;
#if !SE_FRAME_EARLIER
    storage.as_buffer = nullptr;
    if (pin_variable)
        return;
    switch (type) {
    case TypeEnum: storage.as_enum = 0; variable = &storage; break;
    case TypeBool: storage.as_bool = false; variable = &storage; break;
    case TypeWord32: storage.as_word = 0; variable = &storage; break;
    case TypeAudio:
        storage.as_buffer = reinterpret_cast<float*>(owner->CallHost(HostGetPinBuffer, pin_index));
        variable = &storage;
        break;
    default: break;   // TypeHostValue and unknown types keep no value here
    }
#endif
}

void SEPin::TransmitStatus(uint32_t time_stamp, int32_t new_status)
{
    if (!module)
        return;   // the detached pin: the host knows no such pin
    // The host callback itself, not CallHost: the calculators send five of these at every change.
    if (module->host_callback)
        module->host_callback(&module->record, HostSetPinStatus, index, new_status,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(time_stamp)), 0.0f);
}

float SEPin::GetValue()
{
    if (!module || datatype != TypeAudio || !variable)
        return 0.0f;
    const float* buffer = *static_cast<float* const*>(variable);
    if (!buffer)
        return 0.0f;
    uint32_t block_start = static_cast<uint32_t>(module->CallHost(HostGetBlockStartClock, index));
    return buffer[module->SampleClock() - block_start];
}

void SEPin::OnStatusUpdate(int32_t new_status, int32_t value) { ApplyStatus(new_status, value); }

// OnStatusUpdate's body, inline for the frame's own HandleEvent.
inline void SEPin::ApplyStatus(int32_t new_status, int32_t value)
{
    status = new_status;
    switch (datatype) {
    case TypeEnum:
        if (variable) *static_cast<int16_t*>(variable) = static_cast<int16_t>(value & 0xFFFF);
        break;
    case TypeBool:
        if (variable) *static_cast<bool*>(variable) = (value != 0);
        break;
    case TypeWord32:
        if (variable) *static_cast<int32_t*>(variable) = value;
        break;
    case TypeHostValue:
        module->CallHost(HostApplyPinValue, index, value);
        break;
    default:   // TypeAudio: the value travels in the buffer
        break;
    }
    module->OnPinStatusChange(this);
    if (status == StatusChanged)
        status = StatusStatic;
}

bool SEPin::IsConnected()
{
    return module && module->CallHost(HostIsPinConnected, index) != 0;
}

// --- SEModule_base ----------------------------------------------------------------------------------

SEModule_base::SEModule_base(HostCallback callback)
    : host_callback(callback), sample_rate(44100.0f), block_size(1024), m_pins(nullptr), sample_clock(0),
      process_function(&SEModule_base::ProcessNothing), event_queue(nullptr), pin_count(0), event_tail(nullptr),
      free_events(nullptr), event_blocks(nullptr), event_capacity(0), event_pool_growths(0)
{
    std::memset(&record, 0, sizeof(record));
    record.magic = kModuleMagic;
    record.dispatch_entry = &DispatchEntryPoint;
    record.reserved1[3] = record.reserved1[4] = record.reserved1[5] = 0;   // the words at 20, 24 and 28
    record.module_object = this;
    record.reserved2 = 0;
    record.record_format = kRecordFormat;
    record.process_entry = &ProcessEntryPoint;
}

// --- the pool of event records ------------------------------------------------------------------------
//
// Every record the instance owns is in the queue or on the free list. The pool is filled at Open and
// never shrinks, so once an instance has seen its host's deepest queue, queuing and applying events
// allocate nothing. Only a host that queues more events at once than the instance has ever held makes
// OpAddEvent allocate (the pool doubles), and only an allocation that fails drops an event.

struct SEModule_base::EventBlock {
    EventBlock* next;
    int32_t count;
    SeEvent* records;
};

bool SEModule_base::ReserveEvents(int32_t count)
{
    if (count <= event_capacity)
        return true;
    const int32_t more = count - event_capacity;
    EventBlock* block = new (std::nothrow) EventBlock;
    SeEvent* records = block ? new (std::nothrow) SeEvent[static_cast<size_t>(more)] : nullptr;
    if (!records) {
        delete block;
        return false;
    }
    block->next = event_blocks;
    block->count = more;
    block->records = records;
    event_blocks = block;
    for (int32_t i = more - 1; i >= 0; --i) {   // the free list takes them in address order
        records[i].next = free_events;
        free_events = &records[i];
    }
    event_capacity = count;
    return true;
}

SeEvent* SEModule_base::GrowPool()
{
    ++event_pool_growths;
    if (!ReserveEvents(event_capacity > 0 ? 2 * event_capacity : kEventsAtOpen))
        return nullptr;
    SeEvent* e = free_events;
    free_events = e->next;
    return e;
}

void SEModule_base::ReleaseCall(SeEvent* e)
{
    if (e->ptr)
        delete reinterpret_cast<DeferredCall*>(e->ptr);
}

bool SEModule_base::InPool(const SeEvent* e) const
{
    for (const EventBlock* b = event_blocks; b; b = b->next)
        if (e >= b->records && e < b->records + b->count)
            return true;
    return false;
}

SEModule_base::~SEModule_base()
{
    // Events still queued belong to the module; the host cannot take them back.
    while (event_queue) {
        SeEvent* e = event_queue;
        event_queue = e->next;
        ReleaseEvent(e);
    }
    // Records a module queued with AddEvent itself came from `new`; the pool's go with their blocks.
    while (free_events) {
        SeEvent* e = free_events;
        free_events = e->next;
        if (!InPool(e))
            delete e;
    }
    while (event_blocks) {
        EventBlock* b = event_blocks;
        event_blocks = b->next;
        delete[] b->records;
        delete b;
    }
    ReleasePins();
}

void SEModule_base::ReleasePins()
{
    delete[] m_pins;
    m_pins = nullptr;
    pin_count = 0;
}

void SEModule_base::OnPinStatusChange(SEPin*) {}
void SEModule_base::Close() {}
void SEModule_base::SpareOperation(int32_t, int32_t) {}
void SEModule_base::SetSampleRate(float rate) { sample_rate = rate; }
void SEModule_base::SetBlockSize(int32_t size) { block_size = size; }
float SEModule_base::SampleRate() { return sample_rate; }
int32_t SEModule_base::BlockSize() { return block_size; }
bool SEModule_base::DescribeModule(ModuleProperties*) { return false; }
bool SEModule_base::DescribePin(int32_t, PinProperties*) { return false; }
bool SEModule_base::OnQuery5(void*) { return false; }
bool SEModule_base::OnQuery4(void*) { return false; }
void SEModule_base::OnDataEvent(uint32_t, int32_t, int16_t) {}
void SEModule_base::ProcessNothing(int32_t, int32_t) {}

intptr_t SEModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt)
{
    if (!host_callback)
        return 0;
    return host_callback(&record, opcode, index, value, ptr, opt);
}

int32_t SEModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt)
{
    switch (static_cast<uint32_t>(opcode)) {   // unsigned: negative codes are unknown
    case OpOpen: Open(); return 0;
    case OpClose: Close(); return 0;
    case OpSetSampleRate: SetSampleRate(opt); return 0;
    case OpSetBlockSize: SetBlockSize(value); return 0;
    case OpQuery4: return OnQuery4(ptr) ? 1 : 0;
    case OpQuery5: return OnQuery5(ptr) ? 1 : 0;
    case OpDescribePin:
        return (ptr && DescribePin(index, static_cast<PinProperties*>(ptr))) ? 1 : 0;
    case OpAddEvent: {
        if (!ptr)
            return 0;
        const HostEventRecord* source = static_cast<const HostEventRecord*>(ptr);
        SeEvent* e = NewEvent();
        if (!e)
            return 0;   // no record and no memory to grow the pool: the event is dropped
        e->time_stamp = source->time_stamp;
        e->kind = source->kind;
        e->value1 = source->value1;
        e->value2 = source->value2;
        e->ptr = source->ptr;
        QueueRecord(e);
        return 0;
    }
    case OpResume: Resume(); return 0;
    case OpDescribeModule:
        return (ptr && DescribeModule(static_cast<ModuleProperties*>(ptr))) ? 1 : 0;
    case OpIsIdle: return event_queue == nullptr ? 1 : 0;
#if !SE_FRAME_EARLIER
    case OpFrameVersion: return kFrameVersion;
#endif
    default: return 0;
    }
}

#if !SE_FRAME_EARLIER
void SEModule_base::Open()
{
    sample_clock = static_cast<uint32_t>(CallHost(HostGetSampleClock));
    int32_t count = static_cast<int32_t>(CallHost(HostGetPinCount));
    if (count < 0)
        count = 0;
    ReleasePins();   // a second Open starts from fresh pins
    m_pins = new (std::nothrow) SEPin[count];
    pin_count = m_pins ? count : 0;
    ReserveEvents(kEventsAtOpen + pin_count);   // the host's initial events and the first calls' changes

    // The module is asked for pin i before i is compared with the count, so with fewer pins than it
    // describes the pin at index count is described but not created.
    PinProperties properties;
    int32_t i = 0;
    for (;; ++i) {
        std::memset(&properties, 0, sizeof(properties));
        if (!DescribePin(i, &properties) || i >= pin_count)
            break;
        m_pins[i].Init(this, i, properties.datatype, properties.variable);
    }

    std::memset(&properties, 0, sizeof(properties));
    DescribePin(i - 1, &properties);
    if (properties.flags & FlagRepeatLast) {
        for (int32_t j = i; j < pin_count; ++j)
            m_pins[j].Init(this, j, properties.datatype, nullptr);
    }
}
#else
void SEModule_base::Open()
{
    sample_clock = static_cast<uint32_t>(CallHost(HostGetSampleClock));

    // Count the described pins; the record is not cleared between the calls.
    PinProperties properties;
    std::memset(&properties, 0, sizeof(properties));
    int32_t described = 0;
    while (DescribePin(described, &properties))
        ++described;
    int32_t count = static_cast<int32_t>(CallHost(HostGetPinCount));
    if (count < described)
        count = described;

    ReleasePins();
    m_pins = new (std::nothrow) SEPin[count];
    ReserveEvents(kEventsAtOpen + (m_pins ? count : 0));   // the host's initial events and the first calls' changes
    if (!m_pins)
        return;
    pin_count = count;
    for (int32_t i = 0; i < described; ++i) {
        DescribePin(i, &properties);
        m_pins[i].Init(this, i, properties.datatype, properties.variable);
    }
    // Further pins repeat the last described one, variable and all.
    if (described > 0 && described < count) {
        DescribePin(described - 1, &properties);
        for (int32_t i = described; i < count; ++i)
            m_pins[i].Init(this, i, properties.datatype, properties.variable);
    }
}
#endif

SEPin* SEModule_base::OtherPin()
{
    SE_ASSERT(m_pins != 0, SE_LINE(133, 124));
    return &detached_pin;
}

void SEModule_base::AddEvent(SeEvent* p_event) { QueueRecord(p_event); }

inline void SEModule_base::QueueRecord(SeEvent* p_event)
{
    SE_ASSERT(p_event->time_stamp >= SampleClock(), SE_LINE(287, 273));
    p_event->next = nullptr;
    if (!event_queue) {
        event_queue = event_tail = p_event;
        return;
    }
    if (event_tail->time_stamp <= p_event->time_stamp) {   // not before the last: append
        event_tail->next = p_event;
        event_tail = p_event;
        return;
    }
    // Before the last event: walk from the head past every event of a stamp not after it (so it goes
    // behind all events of an equal stamp); it cannot reach the end.
    SeEvent** link = &event_queue;
    while ((*link)->time_stamp <= p_event->time_stamp)
        link = &(*link)->next;
    p_event->next = *link;
    *link = p_event;
}

void SEModule_base::Process(int32_t bufferOffset, int32_t sampleFrames)
{
    SE_ASSERT(sampleFrames > 0, SE_LINE(190, 179));
    if (sampleFrames <= 0)
        return;   // without assertions a bad length does nothing

    uint32_t current_sample_clock = sample_clock;
    const uint32_t end = current_sample_clock + static_cast<uint32_t>(sampleFrames);

    //   clock:   1000 ........ 1010 ............ 1064
    //   calls:   (0, 10)      event      (10, 54)
    while (event_queue) {
        SeEvent* next_event = event_queue;
        SE_ASSERT(next_event->time_stamp >= current_sample_clock, SE_LINE(209, 198));
        if (next_event->time_stamp < current_sample_clock)
            next_event->time_stamp = current_sample_clock;   // stale: applied at the start of the call

        int32_t piece = sampleFrames;
        if (next_event->time_stamp < end)
            piece = static_cast<int32_t>(next_event->time_stamp - current_sample_clock);

        if (piece != 0) {
            (this->*process_function)(bufferOffset, piece);
            current_sample_clock += static_cast<uint32_t>(piece);
            sample_clock = current_sample_clock;
            sampleFrames -= piece;
            if (sampleFrames == 0)
                return;   // the event stays queued for a later call
            bufferOffset += piece;
        }

        event_queue = next_event->next;
        if (!event_queue)
            event_tail = nullptr;
        HandleEvent(next_event);
        ReleaseEvent(next_event);
    }

    SE_ASSERT(sampleFrames > 0, SE_LINE(199, 188));
    (this->*process_function)(bufferOffset, sampleFrames);
    sample_clock = end;
}

void SEModule_base::HandleEvent(SeEvent* e)
{
    SE_ASSERT(e->time_stamp == SampleClock(), SE_LINE(242, 231));
    switch (e->kind) {
    case EventPinStatus: {
        // A pin index the instance does not have, or a pin Open left uninitialised, drops the event.
        const intptr_t index = e->ptr;
        if (index < 0 || index >= static_cast<intptr_t>(pin_count)) {
            OtherPin();   // still checks that the pins exist
            break;
        }
        SEPin* pin = Pin(static_cast<int32_t>(index));
        if (pin->module)
            pin->ApplyStatus(e->value1, e->value2);
        break;
    }
    case EventData:
        OnDataEvent(e->time_stamp, e->value1, static_cast<int16_t>(e->value2 & 0xFFFF));
        break;
    case EventCall: {
        DeferredCall* call = reinterpret_cast<DeferredCall*>(e->ptr);
        if (call) {   // an EventCall without a record is dropped
            (call->object->*call->function)();
            delete call;
            e->ptr = 0;
        }
        break;
    }
    default:
        break;
    }
}

void SEModule_base::Resume()
{
    sample_clock = static_cast<uint32_t>(CallHost(HostGetSampleClock));
    for (SeEvent* e = event_queue; e; e = e->next) {
        if (e->time_stamp < sample_clock)
            e->time_stamp = sample_clock;
    }
}
