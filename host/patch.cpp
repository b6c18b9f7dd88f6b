// The patch engine: the ends of wires and outputs, the run order, rendering, and the log.
#include "host/patch.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "host/did_you_mean.h"
#include "host/patch_fields.h"

namespace modhost {

using nlohmann::json;

namespace {

using Word = Instance::VisitWord;
constexpr size_t kBits = Instance::kVisitBits;
int Lowest(Word bits) { return sizeof(Word) == 8 ? __builtin_ctzll(bits) : __builtin_ctz(static_cast<unsigned>(bits)); }

}  // namespace

static std::vector<std::string> InstanceNames(const std::vector<Patch::Node>& nodes)
{
    std::vector<std::string> names;
    for (const Patch::Node& n : nodes)
        names.push_back(n.name);
    return names;
}

// "instance.pin": the instance and the pin it names, or an Error naming what is not there.
void Patch::ResolveEnd(const std::string& ref, const std::string& where, int* node, int* pin) const
{
    const size_t dot = ref.find('.');
    if (dot == std::string::npos)
        throw Error(where + ": \"" + ref + "\" is not \"instance.pin\"");
    const std::string name = ref.substr(0, dot);
    *node = -1;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].name == name)
            *node = static_cast<int>(i);
    if (*node < 0)
        throw Error(where + ": no instance named \"" + name + "\"" + DidYouMean(name, InstanceNames(nodes)) +
                    " (the instances: " + JoinNames(InstanceNames(nodes)) + ")");
    const ModuleInfo& info = nodes[*node].library->info();
    *pin = info.FindPin(ref.substr(dot + 1));
    if (*pin < 0)
        throw Error(where + ": " + name + " has no pin named \"" + ref.substr(dot + 1) + "\"" +
                    DidYouMean(ref.substr(dot + 1), PinNames(info)) + " (modhost describe lists them)");
}

// "instance.pin" at one end of a wire: an audio output for "from", an audio input for "to".
void Patch::ResolveWireEnd(const std::string& ref, bool input, const std::string& where, int* node, int* pin) const
{
    ResolveEnd(ref, where, node, pin);
    const PinInfo& p = nodes[*node].library->info().pins[*pin];
    if (p.IsInput() != input)
        throw Error(where + ": \"" + ref + "\" is an " + (p.IsInput() ? "input" : "output") + "; a wire runs from an output to an input");
    if (!p.IsAudio())
        throw Error(where + ": \"" + ref + "\" is not an audio pin; wires carry audio");
}

// Sources before the instances they feed, otherwise file order; a cycle is named and refused.
std::vector<int> Patch::RunOrder(const std::string& source) const
{
    const int n = static_cast<int>(nodes.size());
    std::vector<int> waiting(n, 0);   // wires into each node from nodes not yet placed
    for (const Wire& w : wires)
        ++waiting[w.to_node];
    std::vector<int> order;
    std::vector<bool> placed(n, false);
    while (static_cast<int>(order.size()) < n) {
        int next = -1;
        for (int i = 0; i < n && next < 0; ++i)
            if (!placed[i] && waiting[i] == 0)
                next = i;
        if (next < 0)
            break;
        placed[next] = true;
        order.push_back(next);
        for (const Wire& w : wires)
            if (w.from_node == next)
                --waiting[w.to_node];
    }
    if (static_cast<int>(order.size()) == n)
        return order;
    // Every node left has a wire from another node left: walk those wires backwards until a node
    // repeats; the walk between the repeats is a cycle.
    int at = 0;
    while (placed[at])
        ++at;
    std::vector<int> walk;
    std::vector<int> seen(n, -1);
    while (seen[at] < 0) {
        seen[at] = static_cast<int>(walk.size());
        walk.push_back(at);
        for (const Wire& w : wires)
            if (w.to_node == at && !placed[w.from_node]) {
                at = w.from_node;
                break;
            }
    }
    std::string cycle = nodes[at].name;
    for (int k = static_cast<int>(walk.size()) - 1; k >= seen[at]; --k)
        cycle += " -> " + nodes[walk[k]].name;
    throw Error(Where(source, "wires") + ": the wires form a cycle (" + cycle +
                "); every source must run before the instances it feeds");
}

Patch::Node& Patch::Find(const std::string& name)
{
    for (Node& n : nodes)
        if (n.name == name)
            return n;
    throw Error("no instance named \"" + name + "\"");
}

Patch::~Patch()
{
    for (Node& n : nodes)
        if (n.instance)
            n.instance->LeaveLockstep();
}

void Patch::Open()
{
    for (Node& n : nodes)
        n.instance->Open();
    if (order.size() != nodes.size())
        order = RunOrder("patch");
    // Every instance stands where the first one does (Rest checks it at every call).
    lockstep_ = Instance::Lockstep();
    if (!order.empty())
        lockstep_.at = nodes[order[0]].instance->position();
    const size_t words = (order.size() + Instance::kVisitBits - 1) / Instance::kVisitBits;
    visit_.assign(words, 0);
    forget_.assign(words, 0);
    run_.assign(words * kBits, nullptr);
    wake_clock_ = std::numeric_limits<uint32_t>::max();
    for (size_t k = 0; k < order.size(); ++k) {   // sources first: a wire's source is in the lockstep
        run_[k] = nodes[order[k]].instance.get();
        visit_[k / kBits] |= Word{1} << (k % kBits);
        run_[k]->SetLockstep(&lockstep_, &visit_[k / kBits], Word{1} << (k % kBits));
    }
}

void Patch::Process(int count)
{
    HostCore::Position after = lockstep_.at;
    HostCore::StartCall(after, count, block_size);
    HostCore::EndCall(after, count);
    if (wake_clock_ < after.clock)   // a change scheduled for a resting instance falls in this call
        WakeDue(after.clock);
    // The instances to call, in run order. A status sent during the call wakes an instance the source
    // feeds, which comes later in the order, so the word is read again after every call.
    for (size_t w = 0; w < visit_.size(); ++w) {
        Instance* const* run = &run_[w * kBits];
        Word passed = 0;   // this position and those before it
        Word ran = 0;
        for (Word bits; (bits = visit_[w] & ~passed) != 0;) {
            const int b = Lowest(bits);
            const Word bit = Word{1} << b;
            passed = (bit << 1) - 1;
            ran |= bit;
            Instance& inst = *run[b];
            inst.Process(count);
            if (inst.Rest(after)) {
                visit_[w] &= ~bit;
                wake_clock_ = std::min(wake_clock_, inst.next_due());
            }
        }
        forget_[w] |= ran;
    }
    lockstep_.at = after;
    ++lockstep_.calls;
}

// The resting instances with a change before `end` run again; the watch moves to the next change.
void Patch::WakeDue(uint32_t end)
{
    wake_clock_ = std::numeric_limits<uint32_t>::max();
    for (size_t k = 0; k < order.size(); ++k) {
        Instance& inst = *run_[k];
        if (!inst.resting())
            continue;
        if (inst.next_due() < end)
            visit_[k / kBits] |= Word{1} << (k % kBits);
        else
            wake_clock_ = std::min(wake_clock_, inst.next_due());
    }
}

void Patch::ForgetHistory(bool keep_logs)
{
    for (size_t w = 0; w < forget_.size(); ++w) {
        for (Word bits = forget_[w]; bits != 0; bits &= bits - 1)
            run_[w * kBits + static_cast<size_t>(Lowest(bits))]->ForgetHistory(keep_logs);
        forget_[w] = 0;
    }
}

void Patch::Render(const std::function<void(unsigned done, unsigned total)>& progress, const Sink& sink)
{
    for (Node& n : nodes)
        n.instance->SetLogHostCalls(!sink);
    if (sink) {
        // Only the outputs the sink takes are kept (until each flush); the others reach their wires
        // from the buffers of the call just made, so a long chain holds no samples.
        for (Node& n : nodes)
            for (const PinInfo& p : n.library->info().pins)
                if (!p.IsInput() && p.IsAudio())
                    n.instance->SetRecorded(p.index, false);
        for (const OutputRef& o : outputs)
            nodes[o.node].instance->SetRecorded(o.pin, true);
    }
    Open();
    const int step = CallFrames();
    unsigned left = frames;
    unsigned sent = 0;   // samples handed to the sink
    std::vector<const float*> block(outputs.size());
    auto flush = [&](unsigned done) {
        for (size_t k = 0; k < outputs.size(); ++k) {
            const Instance& inst = *nodes[outputs[k].node].instance;
            block[k] = inst.Output(outputs[k].pin).data() + (sent - inst.recorded_start());
        }
        sink(block, done - sent);
        sent = done;
        ForgetHistory(true);
    };
    while (left > 0) {
        int count = static_cast<int>(std::min<unsigned>(left, static_cast<unsigned>(step)));
        Process(count);
        left -= static_cast<unsigned>(count);
        if (sink && (frames - left - sent >= kSinkBlock || left == 0))
            flush(frames - left);
        if (progress)
            progress(frames - left, frames);
    }
}

std::vector<Channel> Patch::Channels() const
{
    std::vector<Channel> channels;
    for (const OutputRef& o : outputs) {
        const Node& n = nodes[o.node];
        channels.push_back(Channel{n.name + "." + n.library->info().pins[o.pin].name, n.instance->Output(o.pin)});
    }
    return channels;
}

std::vector<std::string> Patch::OutputNames() const
{
    std::vector<std::string> names;
    for (const OutputRef& o : outputs)
        names.push_back(nodes[o.node].name + "." + nodes[o.node].library->info().pins[o.pin].name);
    return names;
}

const std::vector<float>& Patch::OutputSamples(size_t k) const
{
    return nodes[outputs.at(k).node].instance->Output(outputs.at(k).pin);
}

std::string Patch::LogJson() const
{
    json log = json::object();
    for (const Node& n : nodes) {
        json statuses = json::array();
        for (const StatusMessage& s : n.instance->statuses())
            statuses.push_back({{"pin", s.pin},
                                {"pin_name", s.pin >= 0 && s.pin < static_cast<int>(n.library->info().pins.size())
                                                 ? nlohmann::json(n.library->info().pins[s.pin].name)
                                                 : nlohmann::json(nullptr)},
                                {"status", std::string(StatusName(s.status)) == "?" ? nlohmann::json(s.status)
                                                                                    : nlohmann::json(StatusName(s.status))},
                                {"clock", s.clock}});
        json sleeps = json::array();
        for (const SleepRequest& s : n.instance->sleeps())
            sleeps.push_back({{"call_start", s.call_start}, {"call_frames", s.call_frames}});
        log[n.name] = {{"statuses", statuses}, {"sleeps", sleeps}, {"process_calls", n.instance->process_calls()}};
    }
    return log.dump(1) + "\n";
}

}  // namespace modhost
