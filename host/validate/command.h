// `modhost validate LIB…`: stresses plug-ins the way a careful host and a validator do (sample rates,
// block sizes, call sizes, event schedules, hostile pin values, many instances, reopening, open/close
// cycles) through the binary interface alone, and prints a table of failures per plug-in and check.
// Seeded and reproducible: the seed is printed, --seed replays it.
#pragma once

namespace CLI {
class App;
}

namespace modhost {

// Registers the validate subcommand on the command line; it runs when parsed and ends the program
// with exit code 1 when any check failed.
void AddValidateCommand(CLI::App& app);

}  // namespace modhost
