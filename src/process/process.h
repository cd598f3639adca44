#pragma once

#include <string>
#include <vector>

#include "error/error.h"

namespace quarn::process {

// Runs program with args and waits for it to end. A program name without "/"
// is looked up in the directories of PATH (a match in a relative directory is
// refused); one with "/" is used as a path.
// The program reads nothing (its standard input is /dev/null) and writes to
// this process's standard output and error.
//
// Errors: a program that ran but did not succeed gives Error::Process with
// "exit status N" and status N, or "signal: NAME" (Go-style signal names)
// and status 255; a program that cannot be found or started gives a plain
// error such as `exec: "NAME": executable file not found in $PATH`.
Error Run(const std::string& program, const std::vector<std::string>& args);

}  // namespace quarn::process
