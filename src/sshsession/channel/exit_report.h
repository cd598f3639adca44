#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error/error.h"

namespace quarn::sshsession {

// What the server reported about the end of a remote command before it
// closed the channel ("exit-status" and "exit-signal" requests).
struct ExitReport {
  std::optional<std::uint32_t> status;
  std::string signal;   // signal name as sent, e.g. "KILL"; empty when none
  std::string message;  // the error message of the exit signal
};

// The error value of a command that ended as reported: empty for exit status
// 0, else "Process exited with status ..." or the missing-status text.
Error ExitError(const ExitReport& report);

}  // namespace quarn::sshsession
