// The binary contract between a host and a plug-in library: the record that `main` hands out, the
// dispatcher and process-entry signatures, the operation codes in both directions, the description
// records and the host's event record. Shared by the frame and by modhost; includes nothing of the frame.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__) || defined(_M_IX86)
#define SE_CDECL __attribute__((cdecl))
#define SE_32BIT 1
#elif defined(__wasm32__)
// wasm32 has 4-byte pointers: the record, the pins and the events keep the i686 layout; there is one
// calling convention.
#define SE_CDECL
#define SE_32BIT 1
#else
#define SE_CDECL
#define SE_32BIT 0
#endif

#if defined(_WIN32)
#define SE_EXPORT __declspec(dllexport)
#else
#define SE_EXPORT __attribute__((visibility("default")))
#endif

struct ModuleRecord;

// Every function crossing the boundary is cdecl. The host callback returns an int32 on 32-bit builds;
// on 64-bit builds it is pointer-sized so that HostGetPinBuffer can carry an address.
typedef intptr_t(SE_CDECL* HostCallback)(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                          void* ptr, float opt);
typedef int32_t(SE_CDECL* DispatchEntry)(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                         void* ptr, float opt);
typedef void(SE_CDECL* ProcessEntry)(ModuleRecord* record, int32_t bufferOffset, int32_t sampleFrames);
typedef ModuleRecord*(SE_CDECL* MainEntry)(HostCallback callback);

static const int32_t kModuleMagic = 0x5345507b;   // bytes 7B 50 45 53 in memory
static const int32_t kRecordFormat = 1;
static const int32_t kFrameVersion = 1000;

// 108 bytes on 32-bit builds; 64-bit builds keep the field order with pointer-sized addresses.
struct ModuleRecord {
    int32_t magic;
    DispatchEntry dispatch_entry;
    int32_t reserved1[6];
    void* module_object;
    int32_t reserved2;
    int32_t record_format;
    ProcessEntry process_entry;
    uint8_t reserved3[60];
};

enum DispatchOp : int32_t {
    OpOpen = 0,
    OpClose = 1,
    OpSetSampleRate = 2,
    OpSetBlockSize = 3,
    OpQuery4 = 4,
    OpQuery5 = 5,
    OpDescribePin = 6,
    OpAddEvent = 7,
    OpResume = 8,
    OpDescribeModule = 9,
    OpIsIdle = 10,
    OpFrameVersion = 11,
};

enum HostOp : int32_t {
    HostSetPinStatus = 0,        // index = pin, value = PinStatus, ptr = sample clock (unsigned 32-bit)
    HostIsPinConnected = 1,      // index = pin; non-zero = connected
    HostApplyPinValue = 2,       // index = pin, value = the event's value
    HostGetSampleClock = 3,      // result = the instance's sample clock
    HostGetPinBuffer = 7,        // index = pin; result = address of its float buffer
    HostGetBlockStartClock = 8,  // index = pin; result = clock of element 0 of that pin's buffer
    HostSleep = 10,
    HostQuery11 = 11,            // ptr = a 100-byte scratch buffer of the caller
    HostGetPinCount = 14,
};

enum PinDatatype : int32_t {
    TypeEnum = 0,
    TypeHostValue = 1,
    TypeBool = 4,
    TypeAudio = 5,
    TypeWord32 = 6,
};

enum PinStatus : int32_t {
    StatusStatic = 0,
    StatusChanged = 1,     // changed once at this sample, constant from here on
    StatusStreaming = 2,   // may differ from sample to sample
};

enum PinDirection : int32_t {
    DirIn = 0,
    DirOut = 1,
    DirMode = 3,
};

enum EventKind : int32_t {
    EventPinStatus = 0,   // ptr = pin index, value1 = PinStatus, value2 = value
    EventData = 2,        // value1, low 16 bits of value2
    EventCall = 3,        // ptr = a DeferredCall record owned by the event
};

static const int32_t FlagRepeatLast = 8;

struct ModuleProperties {
    const char* name;
    const char* id;
    const char* about;
};

struct PinProperties {
    void* variable;
    int32_t direction;
    int32_t datatype;
    const char* name;
    const char* default_text;
    const char* extra_text;
    int32_t flags;
    int32_t reserved;
};

// The host's event record: the frame reads these five fields (20 bytes on 32-bit builds).
struct HostEventRecord {
    uint32_t time_stamp;
    int32_t kind;
    int32_t value1;
    int32_t value2;
    intptr_t ptr;
};

#if SE_32BIT
static_assert(sizeof(void*) == 4, "32-bit layout");
static_assert(sizeof(ModuleRecord) == 108, "ModuleRecord is 108 bytes");
static_assert(offsetof(ModuleRecord, magic) == 0, "magic at 0");
static_assert(offsetof(ModuleRecord, dispatch_entry) == 4, "dispatch_entry at 4");
static_assert(offsetof(ModuleRecord, reserved1) == 8, "six reserved words at 8");
static_assert(offsetof(ModuleRecord, module_object) == 32, "module_object at 32");
static_assert(offsetof(ModuleRecord, reserved2) == 36, "reserved word at 36");
static_assert(offsetof(ModuleRecord, record_format) == 40, "record_format at 40");
static_assert(offsetof(ModuleRecord, process_entry) == 44, "process_entry at 44");
static_assert(offsetof(ModuleRecord, reserved3) == 48, "reserved tail at 48");
static_assert(sizeof(PinProperties) == 32, "PinProperties is 32 bytes");
static_assert(offsetof(PinProperties, variable) == 0, "variable at 0");
static_assert(offsetof(PinProperties, direction) == 4, "direction at 4");
static_assert(offsetof(PinProperties, datatype) == 8, "datatype at 8");
static_assert(offsetof(PinProperties, name) == 12, "name at 12");
static_assert(offsetof(PinProperties, default_text) == 16, "default_text at 16");
static_assert(offsetof(PinProperties, extra_text) == 20, "extra_text at 20");
static_assert(offsetof(PinProperties, flags) == 24, "flags at 24");
static_assert(offsetof(PinProperties, reserved) == 28, "reserved at 28");
static_assert(sizeof(ModuleProperties) == 12, "ModuleProperties is 12 bytes");
static_assert(offsetof(ModuleProperties, id) == 4, "id at 4");
static_assert(offsetof(ModuleProperties, about) == 8, "about at 8");
static_assert(sizeof(HostEventRecord) == 20, "the host's event record is 20 bytes");
static_assert(offsetof(HostEventRecord, kind) == 4, "kind at 4");
static_assert(offsetof(HostEventRecord, value1) == 8, "value1 at 8");
static_assert(offsetof(HostEventRecord, value2) == 12, "value2 at 12");
static_assert(offsetof(HostEventRecord, ptr) == 16, "ptr at 16");
#endif
