#pragma once

#include <functional>
#include <string_view>

#include "cli/parser.h"
#include "dump/dump.h"
#include "error/error.h"
#include "plugin/job/config.h"
#include "plugin/job/plugin.h"

namespace quarn::app {

// The transfer job the action hands the Plugin to; the program's is plugin::Exec.
using Job = std::function<Error(plugin::Plugin&)>;

// Standard output, written in whole pieces.
using Writer = std::function<void(std::string_view)>;

// Every settings option copied into its field of a fresh Config.
plugin::Config ConfigFromOptions(const cli::Values& values);

// The Plugin as the debug dump shows it: every field, the secrets masked.
dump::Node DescribePlugin(const plugin::Plugin& plugin);

// The action: builds the Plugin from the options (with what an empty
// variable gave, for the settings checks' errors), writes the debug dump when
// debug is on (in dump_colour), then runs the job and returns its error
// unchanged.
Error RunAction(const cli::Values& values, const Writer& out, const Job& job,
                dump::Colour dump_colour);

}  // namespace quarn::app
