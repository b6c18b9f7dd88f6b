// What the plug-in tests share: loading a built plug-in and running an instance as a host does.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/modhost.h"

namespace test {

// The built plug-in NAME from the build tree (loaded once per test process).
inline std::shared_ptr<modhost::Library> Plugin(const std::string& name)
{
    static std::map<std::string, std::shared_ptr<modhost::Library>> loaded;
    auto& lib = loaded[name];
    if (!lib)
        lib = modhost::Library::Load(modhost::Library::PluginFile(SE_PLUGIN_DIR, name));
    return lib;
}

#if defined(SE_PLUGIN_NAMES)
// Every plug-in of the build, for a test added with se_add_test(... ALL_PLUGINS).
inline std::vector<std::string> PluginNames()
{
    std::vector<std::string> names;
    const std::string list = SE_PLUGIN_NAMES;
    for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        names.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}
#endif

// An instance at a sample rate and block size, with initial values set by the caller before Open.
inline std::unique_ptr<modhost::Instance> MakeInstance(const std::string& name, float rate = 44100.0f,
                                                       int block_size = 1024)
{
    std::unique_ptr<modhost::Instance> inst(new modhost::Instance(Plugin(name)));
    inst->SetSampleRate(rate);
    inst->SetBlockSize(block_size);
    return inst;
}

}  // namespace test
