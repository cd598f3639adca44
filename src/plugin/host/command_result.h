#pragma once

// How the steps on a host read the result of one of their commands.

#include <string>
#include <string_view>

#include "error/error.h"
#include "plugin/job/plugin.h"
#include "sshsession/exec/run.h"

namespace quarn::plugin {

// A command that succeeds but writes to standard error counts as failed.
Error FailureOrStderr(const sshsession::RunResult& result);

// The error of a step's command: its error, else (with stderr_fails) a
// text on standard error, as FailureOrStderr. A failure is said on standard
// error with the host, the step and the first lines of that text
// (LogStepFailure), since its error is often only an exit status.
Error StepError(const std::string& host, std::string_view step, const sshsession::RunResult& result,
                bool stderr_fails);

// A failed command's error with the first line it wrote to standard error.
Error CommandError(const sshsession::RunResult& result);

// With debug, a command that failed shows what it wrote to standard error as
// the host's "error: " line: its error is only its exit status, such as
// "Process exited with status 1", and says nothing of the cause. The line
// goes to `held` as for log.
void ShowFailureOutput(const Plugin& job, const std::string& host,
                       const sshsession::RunResult& result, std::string* held = nullptr);

}  // namespace quarn::plugin
