#pragma once

#include <string>
#include <vector>

#include "support/program.h"
#include "support/temp_dir.h"

namespace quarn::e2e {

using support::ProgramRun;
using support::TempDir;

// Runs the quarn-scp binary with `args` in the directory `cwd`, as a pipeline
// step would: no standard input, the test's environment without any variable
// that the program reads as a setting or GITHUB_STEP_SUMMARY, plus `env`
// ("NAME=value" entries); standard output and error apart.
// Kills it after two minutes, so a hang fails the test instead of stalling it.
ProgramRun RunQuarn(const std::string& cwd, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {});

// RunQuarn in two halves, so that a test can act on the program while it
// runs (signal it by its PID, say).
class StartedProgram : public support::StartedProgram {
 public:
  StartedProgram(const std::string& cwd, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {});
};

}  // namespace quarn::e2e
