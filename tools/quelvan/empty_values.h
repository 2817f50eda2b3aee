#pragma once
// CLI11 reads an empty value as the type's default: `--timeout ''` would be a 0 ms time-out
// and `--echo=5` a plain --echo. No option of the tool has a meaning for either.

#include <set>
#include <string>

#include <CLI/CLI.hpp>

namespace quelvan::cli {

// For App and every subcommand under it, declared so far: an option that takes a value refuses
// an empty one (except the options named in OwnMessage, whose code says more), and a flag
// refuses a value.
void RefuseEmptyValues(CLI::App& App, const std::set<std::string>& OwnMessage);

}  // namespace quelvan::cli
