// The LV2 wrapper: one plug-in as an LV2 plug-in, through the bridge and the host core. The bundle
// links the module (its entry named se_lv2_entry), the frame, the host core, the bridge and this file,
// and exports lv2_descriptor alone. The ports are the layout of ports.h; TTL describing them is made
// from this same binary by se_lv2_ttl (through extension_data(kSelfUri)).
//
// An LV2 host's block length: the nominal one when the host offers it (options feature, optional),
// else 512 samples; any run() is cut into pieces of that length by the bridge.
#include <cstring>
#include <memory>
#include <string>

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "host/bridge/bridge.h"
#include "lv2/ports.h"

extern "C" ModuleRecord* SE_CDECL se_lv2_entry(HostCallback callback);

namespace se_lv2 {
// The bundle's frozen ports (generated from modules/NAME/lv2.json).
extern const char* const kFrozenUri;
extern const FrozenPort kFrozenPorts[];
extern const int kFrozenPortCount;
}  // namespace se_lv2

namespace {

using modhost::Bridge;
using se_lv2::Role;

#ifndef SE_LV2_NAME
#error "the build names the plug-in (SE_LV2_NAME)"
#endif

constexpr int kDefaultBlock = 512;

const se_lv2::Self kSelf{&se_lv2_entry, SE_LV2_NAME, se_lv2::kFrozenUri, se_lv2::kFrozenPorts,
                         se_lv2::kFrozenPortCount};

// Made once, on the first instantiate (the module's description and the port layout).
struct Plugin {
    std::shared_ptr<modhost::Library> library;
    se_lv2::Layout layout;
};

const Plugin& ThePlugin()
{
    static const Plugin plugin = [] {
        Plugin p;
        p.library = modhost::Library::FromEntry(&se_lv2_entry, SE_LV2_NAME);
        p.layout = se_lv2::MakeLayout(p.library->info(), SE_LV2_NAME, kSelf.frozen_uri, kSelf.frozen, kSelf.frozen_count);
        return p;
    }();
    return plugin;
}

int BlockFromOptions(const LV2_Feature* const* features)
{
    const LV2_Options_Option* options = nullptr;
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
    }
    if (!options || !map)
        return kDefaultBlock;
    const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID atom_int = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Int");
    for (const LV2_Options_Option* o = options; o->key || o->value; ++o) {
        if (o->key == nominal && o->type == atom_int && o->size == sizeof(int32_t) && o->value) {
            const int32_t n = *static_cast<const int32_t*>(o->value);
            if (n >= 1 && n <= 65536)
                return n;
        }
    }
    return kDefaultBlock;
}

struct Instance {
    std::unique_ptr<Bridge> bridge;
    const se_lv2::Layout* layout;
};

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    try {
        const Plugin& plugin = ThePlugin();
        std::unique_ptr<Bridge> bridge = Bridge::Create(plugin.library, rate, BlockFromOptions(features));
        if (!bridge)
            return nullptr;   // a rate the module is not made for, or no instance
        return new Instance{std::move(bridge), &plugin.layout};
    } catch (...) {   // nothing crosses the C interface
        return nullptr;
    }
}

void ConnectPort(LV2_Handle handle, uint32_t index, void* data)
{
    Instance* in = static_cast<Instance*>(handle);
    if (index >= in->layout->ports.size())
        return;
    const se_lv2::Port& port = in->layout->ports[index];
    Bridge& b = *in->bridge;
    float* samples = static_cast<float*>(data);
    if (port.role == Role::Control)
        b.ConnectControl(port.pin, samples);
    else if (port.input)
        b.ConnectInput(port.pin, samples);
    else
        b.ConnectOutput(port.pin, samples);
}

void Activate(LV2_Handle handle) { static_cast<Instance*>(handle)->bridge->Activate(); }
void Run(LV2_Handle handle, uint32_t frames) { static_cast<Instance*>(handle)->bridge->Run(frames); }
void Deactivate(LV2_Handle handle) { static_cast<Instance*>(handle)->bridge->Deactivate(); }
void Cleanup(LV2_Handle handle) { delete static_cast<Instance*>(handle); }

const void* ExtensionData(const char* uri)
{
    return uri && std::strcmp(uri, se_lv2::kSelfUri) == 0 ? &kSelf : nullptr;
}

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const std::string uri = [] {
        try {
            return ThePlugin().layout.uri;
        } catch (...) {
            return se_lv2::DefaultUri(SE_LV2_NAME);
        }
    }();
    static const LV2_Descriptor descriptor{uri.c_str(), Instantiate, ConnectPort, Activate,
                                           Run,         Deactivate,  Cleanup,     ExtensionData};
    return &descriptor;
}
