#include "plugin/host/command_result.h"

#include "plugin/host/progress.h"

namespace quarn::plugin {

Error FailureOrStderr(const sshsession::RunResult& result) {
  if (!result.Err.ok()) return result.Err;
  if (!result.Stderr.empty()) return Error(result.Stderr);
  return {};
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
