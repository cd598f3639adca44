#include "plugin/host/command_result.h"

#include "plugin/host/progress.h"
#include "plugin/host/step_failure.h"

namespace quarn::plugin {

Error FailureOrStderr(const sshsession::RunResult& result) {
  if (!result.Err.ok()) return result.Err;
  if (!result.Stderr.empty()) return Error(result.Stderr);
  return {};
}

Error StepError(const std::string& host, std::string_view step, const sshsession::RunResult& result,
                bool stderr_fails) {
  Error err = stderr_fails ? FailureOrStderr(result) : result.Err;
  if (err.ok()) return err;
  LogStepFailure(
      host, step,
      result.Err.ok() ? "exited with status 0 but wrote to standard error" : result.Err.text(),
      result.Stderr);
  return err;
}

Error CommandError(const sshsession::RunResult& result) {
  if (result.Err.ok()) return {};
  const std::string detail = result.Stderr.substr(0, result.Stderr.find('\n'));
  return Error(detail.empty() ? result.Err.text() : result.Err.text() + ": " + detail);
}

void ShowFailureOutput(const Plugin& job, const std::string& host,
                       const sshsession::RunResult& result, std::string* held) {
  if (job.Config.Debug && !result.Err.ok() && !result.Stderr.empty()) {
    logOutput(job, host, "error: ", result.Stderr, held);
  }
}

}  // namespace quarn::plugin
