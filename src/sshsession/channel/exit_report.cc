#include "sshsession/channel/exit_report.h"

#include <array>
#include <string_view>
#include <utility>

namespace quarn::sshsession {
namespace {

// Signals whose number is added to 128 when no exit status came with them.
int SignalNumber(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, int>, 11> kSignals{{
      {"ABRT", 6},
      {"ALRM", 14},
      {"FPE", 8},
      {"HUP", 1},
      {"ILL", 4},
      {"INT", 2},
      {"KILL", 9},
      {"PIPE", 13},
      {"QUIT", 3},
      {"SEGV", 11},
      {"TERM", 15},
  }};
  for (const auto& [known, number] : kSignals) {
    if (known == name) return number;
  }
  return 0;
}

}  // namespace

Error ExitError(const ExitReport& report) {
  if (report.status == 0u) return Error();
  if (!report.status && report.signal.empty()) {
    return Error("wait: remote command exited without exit status or exit signal");
  }
  std::int64_t status = report.status ? *report.status : 128 + SignalNumber(report.signal);
  std::string text = "Process exited with status " + std::to_string(status);
  if (!report.signal.empty()) text += " from signal " + report.signal;
  if (!report.message.empty()) text += ". Reason was: " + report.message;
  return Error(text);
}

}  // namespace quarn::sshsession
