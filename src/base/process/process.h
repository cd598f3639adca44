#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "error/error.h"

namespace quarn::process {

// The first directory of PATH that holds an executable file named name, joined
// with it, in *path. A match in a relative directory (an empty entry means the
// current one) is refused, so that a file in the working directory, such as a
// checked-out "tar", cannot run in place of the system's program.
Error LookPath(const std::string& name, std::string* path);

// What a program that Run starts gets of this process's environment: all of
// it but the variables `withheld` names (where secrets are, which the
// program and what it starts have no use for), with `path_first`, when not
// empty, put in front of PATH (the program itself is still looked up in ours).
struct ChildEnvironment {
  std::string path_first = {};
  std::vector<std::string> withheld = {};
};

// Runs program with args and waits for it to end. A program name without "/"
// is looked up with LookPath; one with "/" is used as a path.
// The program reads nothing (its standard input is /dev/null) and writes to
// this process's standard output and error. It gets the environment `env`
// says. It runs in a process group of
// its own, so that a signal meant for this process alone (a CI runner's
// SIGTERM to our PID) does not reach it; EndAll ends it instead. It starts
// with no signal blocked and SIGPIPE at its default action, whatever this
// process has done with them.
//
// Errors: a program that ran but did not succeed gives Error::Process with
// "exit status N" and status N, or "signal: NAME" (Go-style signal names)
// and status 255; a program that cannot be found or started gives a plain
// error such as `exec: "NAME": executable file not found in $PATH`.
Error Run(const std::string& program, const std::vector<std::string>& args,
          const ChildEnvironment& env = {});

// Ends every program that Run waits for in any thread, and from now on Run
// refuses to start one ("fork/exec PATH: the program is ending"): SIGTERM to
// each program's process group, then SIGKILL to the groups whose program has
// not ended within `grace`. Returns once every such program has ended and
// been reaped, or after `grace` once more. Thread-safe.
void EndAll(std::chrono::milliseconds grace);

}  // namespace quarn::process
