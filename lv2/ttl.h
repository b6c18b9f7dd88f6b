// The TTL of a bundle, made from the module's own description (what `modhost describe --json` prints)
// and the port layout: manifest.ttl and NAME.ttl.
#pragma once

#include <string>

#include "host/core/library.h"
#include "lv2/ports.h"

namespace se_lv2 {

struct TtlOptions {
    bool hard_rt = false;   // claim lv2:hardRTCapable (only once run() neither allocates nor locks)
};

std::string ManifestTtl(const Layout& layout, const std::string& name);
std::string PluginTtl(const modhost::ModuleInfo& info, const Layout& layout, const TtlOptions& options);
// The frozen form of a layout (modules/NAME/lv2.json): the URI and every port's index, symbol, pin and role.
std::string FrozenJson(const Layout& layout);

}  // namespace se_lv2
