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
// that the program reads as a setting or GITHUB_STEP_SUMMARY, with HOME set
// to KnownHostsHome(), plus `env` ("NAME=value" entries, which may set
// another HOME); standard output and error apart.
// Kills it after two minutes, so a hang fails the test instead of stalling it.
ProgramRun RunQuarn(const std::string& cwd, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {});

// RunQuarn through `/bin/sh -c shell`, in which "$@" stands for the program
// and its arguments: for what a pipeline's shell puts around it, such as
// `"$@" >&-` or `"$@" | head -n 3`.
ProgramRun RunQuarnThrough(const std::string& shell, const std::string& cwd,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {});

// RunQuarn in two halves, so that a test can act on the program while it
// runs (signal it by its PID, say).
// A home directory of this process's own, whose .ssh/known_hosts lists the
// host keys that TrustHostKeys was given: the hosts a test starts are
// verified there as a runner's known_hosts would vouch for them.
const std::string& KnownHostsHome();
// Appends known_hosts lines to that file. Any thread.
void TrustHostKeys(const std::string& entries);

class StartedProgram : public support::StartedProgram {
 public:
  StartedProgram(const std::string& cwd, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {});
};

}  // namespace quarn::e2e
