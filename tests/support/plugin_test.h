// What the plug-in tests share: loading a built plug-in and running an instance as a host does.
#pragma once

#include <map>
#include <memory>
#include <string>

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
