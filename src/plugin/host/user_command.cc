#include "plugin/host/user_command.h"

#include <cstddef>
#include <sstream>

#include "plugin/host/progress.h"

namespace quarn::plugin {
namespace {

// The standard error lines a failure shows: enough to name the cause, few
// enough for one error line.
constexpr std::size_t kStderrLines = 3;

std::string FirstLines(const std::string& text) {
  std::istringstream lines(text);
  std::string shown;
  std::size_t count = 0;
  for (std::string line; count < kStderrLines && std::getline(lines, line); ++count) {
    shown += (shown.empty() ? "" : "; ") + line;
  }
  return shown;
}

}  // namespace

Error RunUserCommand(const Plugin& job, const std::string& host, sshsession::HostSession& session,
                     std::string_view option, const command::Word& folder,
                     const std::vector<command::CommandVariable>& variables,
                     const std::string& user) {
  const std::string name(option);
  log(job, host, {"run", name, "in", folder.text()});
  const sshsession::RunResult result =
      session.Run(command::UserCommandLine(folder, variables, user), {job.Config.CommandTimeout},
                  [&](bool, const std::string& line) { logOutput(job, host, name + ":", line); });
  if (result.Err.ok()) return {};
  const std::string detail = FirstLines(result.Stderr);
  return Error(name + " failed on " + host + ": " + result.Err.text() +
               (detail.empty() ? "" : ": " + detail));
}

}  // namespace quarn::plugin
