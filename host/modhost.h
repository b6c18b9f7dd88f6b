// modhost's library: loads plug-in libraries through their exported `main`, describes them, and drives
// instances the way a host does (buffers, time-stamped pin events, status messages, sleep), alone or
// wired into a patch. It is an outside client of the binary interface: it includes host_interface.h
// and nothing else of the frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "se_sdk/host_interface.h"

namespace modhost {

// Every failure the host reports names what is at fault; the command line prints what() and exits 1.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A library that did not load or is not a plug-in: the message names the cause and the fix.
struct LoadError : Error {
    using Error::Error;
};

struct PinInfo {
    int index = 0;
    std::string name;
    int direction = 0;
    int datatype = 0;
    bool has_default = false;
    std::string default_text;
    bool has_extra = false;
    std::string extra_text;
    int flags = 0;

    bool IsInput() const { return direction != DirOut; }
    bool IsAudio() const { return datatype == TypeAudio; }
    // The entries of an enumeration list with their values ("Off,2P,4P", "2=2,3=3"); empty otherwise.
    std::vector<std::pair<std::string, int>> EnumEntries() const;
    // The value of the default text: volts / 10 for audio pins, the entry value for enumerations.
    double DefaultValue() const;
};

struct ModuleInfo {
    std::string name;
    std::string id;
    std::string about;
    std::vector<PinInfo> pins;

    // Index of the pin with this display name (exact, then ignoring case and surrounding spaces); -1 if none.
    int FindPin(const std::string& name) const;
};

const char* DirectionName(int direction);
const char* DatatypeName(int datatype);
const char* StatusName(int status);

// A loaded plug-in library (or an entry point linked into the caller, for white-box tests).
class Library {
public:
    // Loads the library, finds `main`, creates one probe instance to check the record (magic,
    // record_format) and to read the description, and closes it. Throws Error naming the file.
    static std::shared_ptr<Library> Load(const std::string& path);
    static std::shared_ptr<Library> FromEntry(MainEntry entry, const std::string& name);
    ~Library();

    MainEntry entry() const { return entry_; }
    const ModuleInfo& info() const { return info_; }
    const std::string& path() const { return path_; }

    // The file name of a plug-in in a folder: DIR/NAME.so, or DIR/NAME.dll on Windows.
    static std::string PluginFile(const std::string& dir, const std::string& name);

private:
    Library() = default;
    void Probe();

    void* handle_ = nullptr;
    MainEntry entry_ = nullptr;
    std::string path_;
    ModuleInfo info_;
};

// Describes an instance's record through its dispatcher (used by Library::Probe and by tests).
ModuleInfo DescribeRecord(ModuleRecord* record);

struct StatusMessage {
    int pin;
    int status;
    uint32_t clock;
    bool operator==(const StatusMessage& o) const { return pin == o.pin && status == o.status && clock == o.clock; }
};

struct SleepRequest {
    uint32_t call_start;    // host clock of the first sample of the process call that asked
    int call_frames;        // length of that call
};

// Every host callback an instance made, in order (for tests of exact call sequences).
struct HostCall {
    int opcode;
    int index;
    int value;
    intptr_t ptr;
};

// A streaming source for an input: the sample at a given clock.
using Signal = std::function<float(uint32_t clock)>;

// One instance, driven as a host drives it. The instance's life: construct (main), set rate / block
// size / pin count / connections / initial values, Open (OpOpen, then the initial event for every
// input), then Run or Process calls, then Close (or destruction).
class Instance {
public:
    explicit Instance(std::shared_ptr<Library> library);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const ModuleInfo& info() const { return library_->info(); }
    ModuleRecord* record() const { return record_; }
    int Pin(const std::string& name) const;   // throws Error("no pin named ...")

    // --- before Open -------------------------------------------------------------------------
    void SetSampleRate(float rate);               // sends OpSetSampleRate (also allowed later)
    void SetBlockSize(int block_size);            // sends OpSetBlockSize; sizes the host's buffers
    void SetReportedPinCount(int count);          // what HostGetPinCount answers (default: described)
    void SetConnected(int pin, bool connected);   // what HostIsPinConnected answers (default: outputs
                                                  // connected, inputs connected when they stream)
    void SetInitial(int pin, double value);       // initial value instead of the default text
                                                  // (audio: sample value, 1.0 = 10 V; enum: entry value)
    void SetInitialStream(int pin, Signal signal);   // the input streams from the start
    void SetStartClock(uint32_t clock);           // HostGetSampleClock at Open (default 0)
    void SetSendInitialEvents(bool send);         // default true; false for frame tests

    // The input takes its samples from `source`'s output `source_pin`, as through a wire: every call
    // copies the samples the source produced for the same clocks (so the source must have run them
    // first), and every status the source sends for that output reaches this input as a pin event at
    // its clock. The wired input counts as connected; it takes no value, stream or scheduled change
    // of its own. Both pins are audio pins.
    void ConnectInput(int pin, const Instance* source, int source_pin);
    bool IsWired(int pin) const;

    void Open();                                  // OpOpen, binds buffers, queues initial events

    // --- scheduling inputs (clocks are absolute; queued to the module in the call that spans them) --
    void ScheduleValue(int pin, uint32_t clock, double value, int status = StatusChanged);
    void ScheduleStream(int pin, uint32_t clock, Signal signal);   // status StatusStreaming from clock
    void QueueEventNow(const HostEventRecord& event);   // OpAddEvent at once (frame tests)

    // --- processing ----------------------------------------------------------------------------
    // One process call of `frames` samples from the current clock. The host keeps blocks of
    // block_size samples: a call continues the current block at its offset, or starts a new block
    // when it would not fit. A sleeping instance is not called (its outputs hold) unless an event
    // falls inside the call, in which case the host queues it, sends OpResume and calls.
    void Process(int frames);
    // Runs `frames` samples in calls of at most `call_size` samples (default: the block size).
    void Run(int frames, int call_size = 0);

    int Dispatch(int opcode, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f);
    void Close();   // OpClose; the instance is unusable afterwards
    bool IsOpen() const { return open_; }

    // --- what the host saw ---------------------------------------------------------------------
    uint32_t clock() const { return clock_; }
    bool asleep() const { return asleep_; }
    // Every sample of the pin since Open, or since the clock KeepRecordedFrom last kept.
    const std::vector<float>& Output(int pin) const;
    // Forgets the recorded output samples before `clock` (keeping at least the last one, which a
    // sleeping instance holds), so that a long render streams to its files in constant memory.
    void KeepRecordedFrom(uint32_t clock);
    uint32_t recorded_start() const { return recorded_start_; }   // the clock of Output(pin)[0]
    void SetLogHostCalls(bool log) { log_host_calls_ = log; }    // default true; a long render says false
    const std::vector<StatusMessage>& statuses() const { return statuses_; }
    const std::vector<SleepRequest>& sleeps() const { return sleeps_; }
    const std::vector<HostCall>& host_calls() const { return host_calls_; }
    int process_calls() const { return process_calls_; }   // process_entry calls actually made
    void ClearLogs();
    float* Buffer(int pin);   // the host's buffer for a pin (block_size floats)

    // Called back after each process call or skipped call with the call's start clock, block offset
    // and length (patches use it to carry samples along wires).
    intptr_t OnHostCall(int opcode, int index, int value, void* ptr, float opt);

private:
    struct Change {
        uint32_t clock;
        double value;
        int status;
        Signal signal;   // set for a stream
    };
    struct PinState {
        std::vector<float> buffer;
        void* variable = nullptr;   // the module member this instance described for the pin
        bool connected = false;
        bool connection_set = false;
        bool has_initial = false;
        double initial = 0.0;
        Signal initial_signal;
        std::vector<Change> pending;   // ordered by clock
        size_t next_pending = 0;
        double value = 0.0;            // current constant value
        Signal signal;                 // current stream, if any
        std::vector<float> recorded;
        const Instance* wire_source = nullptr;   // set for a wired input
        int wire_pin = -1;
        size_t wire_next_status = 0;             // the next of the source's status messages to forward
    };

    void BindBuffers();
    void QueuePinEvent(uint32_t clock, int pin, int status, double value);
    void FillInputs(uint32_t start, int offset, int frames);
    void RecordOutputs(int offset, int frames);
    bool WireHasEvent(const PinState& p, uint32_t end) const;
    float SourceSample(const PinState& p, uint32_t clock) const;

    std::shared_ptr<Library> library_;
    ModuleRecord* record_ = nullptr;
    std::vector<PinState> pins_;
    int described_ = 0;
    int reported_pins_ = -1;
    int block_size_ = 1024;
    uint32_t start_clock_ = 0;
    bool send_initial_ = true;
    bool open_ = false;
    bool closed_ = false;
    bool asleep_ = false;
    uint32_t clock_ = 0;        // host clock: the next sample to process
    uint32_t block_start_ = 0;  // clock of element 0 of the buffers
    int block_fill_ = 0;        // samples of the current block already used
    uint32_t call_start_ = 0;
    int call_frames_ = 0;
    int process_calls_ = 0;
    std::vector<StatusMessage> statuses_;
    std::vector<StatusMessage> status_history_;   // like statuses_, but kept by ClearLogs (for wires)
    std::vector<SleepRequest> sleeps_;
    std::vector<HostCall> host_calls_;
    uint32_t recorded_start_ = 0;
    bool log_host_calls_ = true;
};

}  // namespace modhost
