// se_lv2_ttl: writes a bundle's manifest.ttl and NAME.ttl from the bundle's own binary (the module it
// links, through extension_data), and checks its ports against the frozen ones.
//
//   se_lv2_ttl BUNDLE/NAME.so              write BUNDLE/manifest.ttl and BUNDLE/NAME.ttl
//   se_lv2_ttl --check BUNDLE/NAME.so      exit 1, naming each, when a port is not what is frozen
//   se_lv2_ttl --freeze BUNDLE/NAME.so     print the frozen form of the ports (modules/NAME/lv2.json)
//   --hard-rt                              claim lv2:hardRTCapable
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <lv2/core/lv2.h>

#include "lv2/ttl.h"

namespace {

// Writes to a sibling .part file and renames it over the target, so a failed write leaves the old
// target intact and a reader never meets half a file. False means that the target was not
// replaced.
bool WriteFile(const std::string& path, const std::string& text)
{
    const std::string part = path + ".part";
    {
        // The inner block closes the stream before the rename. The explicit flush is what reports
        // a full disk, since the destructor cannot; a failed open also ends there, because the
        // stream stays in its failed state.
        std::ofstream f(part, std::ios::binary);
        f << text;
        if (!f.flush())
            return false;
    }
    return std::rename(part.c_str(), path.c_str()) == 0;
}

// Returns 2, which keeps a bad command line apart from the 1 of a failed check, load or write.
int Usage()
{
    std::fprintf(stderr, "usage: se_lv2_ttl [--check | --freeze] [--hard-rt] BUNDLE/NAME.so\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string mode = "write", so;
    se_lv2::TtlOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Dropping the two dashes gives the mode, "--check" becoming "check"; if both are given,
        // the last one wins. A second path is a usage error.
        if (a == "--check" || a == "--freeze")
            mode = a.substr(2);
        else if (a == "--hard-rt")
            options.hard_rt = true;
        else if (!a.empty() && a[0] != '-' && so.empty())
            so = a;
        else
            return Usage();
    }
    if (so.empty())
        return Usage();
    void* handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "se_lv2_ttl: %s\n", dlerror());
        return 1;
    }
    auto descriptor_of = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
    const LV2_Descriptor* d = descriptor_of ? descriptor_of(0) : nullptr;
    // No instance is needed for this call. The record lies inside the loaded binary, so the handle
    // must stay open for as long as self is used.
    const auto* self = d && d->extension_data ? static_cast<const se_lv2::Self*>(d->extension_data(se_lv2::kSelfUri)) : nullptr;
    if (!self) {
        std::fprintf(stderr, "se_lv2_ttl: %s is not a bundle binary of this tree (no lv2_descriptor or no %s)\n",
                     so.c_str(), se_lv2::kSelfUri);
        return 1;
    }
    try {
        auto library = modhost::Library::FromEntry(self->entry, self->name);
        const se_lv2::Layout layout =
            se_lv2::MakeLayout(library->info(), self->name, self->frozen_uri, self->frozen, self->frozen_count);
        if (mode == "freeze") {
            std::fputs(se_lv2::FrozenJson(layout).c_str(), stdout);
            return 0;
        }
        if (mode == "check") {
            // A plug-in with nothing frozen passes the check with exit 0.
            if (self->frozen_count == 0) {
                std::printf("%s: no frozen ports yet (unpublished); to publish them, save as its lv2.json:\n%s",
                            self->name, se_lv2::FrozenJson(layout).c_str());
                return 0;
            }
            for (const std::string& p : layout.problems)
                std::printf("%s: %s\n", self->name, p.c_str());
            if (!layout.problems.empty())
                return 1;
            std::printf("%s: %zu ports as frozen\n", self->name, layout.ports.size());
            return 0;
        }
        // "out/x.so" gives "out", a bare "x.so" gives ".", and "/x.so" gives an empty string,
        // which still yields "/manifest.ttl" below.
        const size_t slash = so.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : so.substr(0, slash);
        // The manifest goes first, and if it fails the second file is not tried. The second file
        // is named after the module, not after the path given.
        if (!WriteFile(dir + "/manifest.ttl", se_lv2::ManifestTtl(layout, self->name)) ||
            !WriteFile(dir + "/" + self->name + ".ttl", se_lv2::PluginTtl(library->info(), layout, options))) {
            std::fprintf(stderr, "se_lv2_ttl: cannot write the TTL into %s\n", dir.c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "se_lv2_ttl: %s: %s\n", so.c_str(), e.what());
        return 1;
    }
}
