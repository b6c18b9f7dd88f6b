// The module frame: SEModule_base (the host's view of an instance), SEPin (one pin), SeEvent (one queued
// event) and DeferredCall. One source, three variants chosen by compile definitions:
//   SE_ASSERTIONS=1/0     precondition checks that print and end the process / no checks
//   SE_FRAME_EARLIER=1    the earlier revision: pins without storage, its own Open, no OpFrameVersion
#pragma once

#include "host_interface.h"

#ifndef SE_ASSERTIONS
#define SE_ASSERTIONS 1
#endif
#ifndef SE_FRAME_EARLIER
#define SE_FRAME_EARLIER 0
#endif

class SEModule_base;

typedef void (SEModule_base::*ProcessFunction)(int32_t bufferOffset, int32_t sampleFrames);

// One queued event; owned by the module from AddEvent until Process has applied it. The module keeps
// its records in a pool of its own (see SEModule_base), so queuing and applying an event allocate nothing.
struct SeEvent {
    uint32_t time_stamp;
    int32_t kind;     // EventKind
    int32_t value1;
    int32_t value2;
    intptr_t ptr;     // pin index or DeferredCall*, by kind
    SeEvent* next;
};

// A member function of a module to be called, with no arguments, when an EventCall event is applied.
struct DeferredCall {
    SEModule_base* object;
    void (SEModule_base::*function)();
};

class SEPin {
public:
    SEPin();
    virtual ~SEPin() {}

    void Init(SEModule_base* module, int32_t index, int32_t datatype, void* variable);
    void TransmitStatus(uint32_t time_stamp, int32_t status);
    float GetValue();
    void OnStatusUpdate(int32_t status, int32_t value);
    bool IsConnected();

    void* variable;          // the module's member, the pin's storage, or null
    SEModule_base* module;   // null for a pin that Open left uninitialised (and for the detached pin)
    int32_t index;
    int32_t status;          // PinStatus
    int32_t datatype;        // PinDatatype
#if !SE_FRAME_EARLIER
    union {
        int16_t as_enum;
        bool as_bool;
        int32_t as_word;
        float* as_buffer;
    } storage;               // the pin's own variable when the description names none
#endif

private:
    friend class SEModule_base;
    void ApplyStatus(int32_t status, int32_t value);   // OnStatusUpdate's body, inline for HandleEvent
};

class SEModule_base {
public:
    explicit SEModule_base(HostCallback callback);

    // Virtual operations, in slot order.
    virtual void OnPinStatusChange(SEPin* pin);
    virtual ~SEModule_base();
    virtual void Process(int32_t bufferOffset, int32_t sampleFrames);
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    virtual void Open();
    virtual void Close();
    virtual void SpareOperation(int32_t, int32_t);
    virtual void SetSampleRate(float rate);
    virtual void SetBlockSize(int32_t size);
    virtual float SampleRate();
    virtual int32_t BlockSize();
    virtual void HandleEvent(SeEvent* e);
    virtual bool DescribeModule(ModuleProperties* properties);
    virtual bool DescribePin(int32_t index, PinProperties* properties);
    virtual bool OnQuery5(void* ptr);
    virtual bool OnQuery4(void* ptr);
    virtual void Resume();
    virtual void OnDataEvent(uint32_t time_stamp, int32_t value1, int16_t value2);

    intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    uint32_t SampleClock() const { return sample_clock; }
    // The pin with this index. An index outside the pins that Open created (a host that reports fewer
    // pins than the module describes, or a stray event) gives the detached pin: status static, no
    // variable, and it sends nothing to the host. So a module never reaches past m_pins.
    SEPin* Pin(int32_t index)
    {
        if (static_cast<uint32_t>(index) < static_cast<uint32_t>(pin_count))   // pin_count is 0 without pins
            return &m_pins[index];
        return OtherPin();
    }
    int32_t PinCount() const { return pin_count; }
    // Queues an event: O(1) when its stamp is not before the last queued one (the common case, a host
    // queuing in clock order), otherwise a walk from the head; either way it lands behind every queued
    // event of the same stamp. A record given here directly must come from `new SeEvent`; it joins
    // the pool.
    void AddEvent(SeEvent* p_event);
    bool EventQueueEmpty() const { return event_queue == nullptr; }
    // The pool of event records: filled at Open (kEventsAtOpen plus one per pin), kept at the most the
    // instance has ever needed. A host that queues more events than the pool holds makes OpAddEvent
    // grow it (by as many records again): the one allocation left on a host's audio path, counted here.
    static constexpr int32_t kEventsAtOpen = 64;
    int32_t EventPoolCapacity() const { return event_capacity; }
    int32_t EventPoolGrowths() const { return event_pool_growths; }

    // Installs a process function of the derived module.
    template <class M>
    void SetProcessFunction(void (M::*function)(int32_t, int32_t))
    {
        process_function = static_cast<ProcessFunction>(function);
    }
    void ProcessNothing(int32_t bufferOffset, int32_t sampleFrames);

    HostCallback host_callback;
    ModuleRecord record;
    float sample_rate;
    int32_t block_size;
    SEPin* m_pins;
    uint32_t sample_clock;
    ProcessFunction process_function;
    SeEvent* event_queue;

private:
    struct EventBlock;
    SEPin* OtherPin();                   // checks that the pins exist; the detached pin
    SeEvent* NewEvent()                  // a record from the pool; null only if the pool cannot grow
    {
        SeEvent* e = free_events;
        if (!e)
            return GrowPool();
        free_events = e->next;
        return e;
    }
    SeEvent* GrowPool();                 // NewEvent with the pool empty
    void ReleaseEvent(SeEvent* e)        // back to the pool (an EventCall's record is freed)
    {
        if (e->kind == EventCall)
            ReleaseCall(e);
        e->next = free_events;
        free_events = e;
    }
    static void ReleaseCall(SeEvent* e);
    void QueueRecord(SeEvent* p_event);  // AddEvent's body, inline for OpAddEvent
    bool ReserveEvents(int32_t count);   // grows the pool to at least `count` records
    bool InPool(const SeEvent* e) const;
    void ReleasePins();

    int32_t pin_count;
    SEPin detached_pin;
    SeEvent* event_tail;         // the last queued event (null when the queue is empty)
    SeEvent* free_events;        // records ready for the next events
    EventBlock* event_blocks;    // the pool's storage
    int32_t event_capacity;      // records in event_blocks
    int32_t event_pool_growths;  // times a queued event found the pool empty and grew it
};
