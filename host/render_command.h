// `modhost render`: a patch file, or one plug-in with pin values from the command line, rendered to WAV,
// CSV and a log.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace modhost {

// Registers the render subcommand; RunRender runs it once the command line is parsed. `plugin_dir` is
// where plug-in names are looked up unless --plugins names another folder. RunRender gives the exit
// code (0, 1 for a failure, 128 + the signal that stopped it) and throws UsageError for a command line
// that cannot run as given.
CLI::App* AddRenderCommand(CLI::App& app, std::string* plugin_dir);
int RunRender(const std::string& plugin_dir);

}  // namespace modhost
