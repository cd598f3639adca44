#pragma once

#include <functional>
#include <string>
#include <vector>

#include "error/error.h"
#include "sshsession/connect/connect.h"
#include "sshsession/settings/config.h"

namespace quarn::sshsession {

// What one remote command gave back.
struct RunResult {
  std::string Stdout;  // every non-empty line of standard output, each ended by "\n"
  std::string Stderr;  // the same for standard error
  bool Done = false;   // false when the time limit ran out first or the command never started
  Error Err;           // empty when the command ended with exit status 0
};

// Runs one command on the host over a connection of its own. The first of
// `limits` is the command's time limit; with none, 60 seconds apply.
RunResult Run(MakeConfig& config, const std::string& command,
              const std::vector<Duration>& limits = {});

// Is handed each non-empty line of a command's output as it comes, from
// standard error when `from_stderr`; the line has no line end.
using LineSink = std::function<void(bool from_stderr, const std::string& line)>;

// The same on the channel that `open` gives; with `on_line`, each line also
// goes there as it comes, before the command has ended.
RunResult Run(const ChannelSource& open, const std::string& command,
              const std::vector<Duration>& limits = {}, const LineSink& on_line = nullptr);

}  // namespace quarn::sshsession
