#pragma once

#include <string>

#include "error/error.h"
#include "sshsession/connect/deadline.h"
#include "sshsession/settings/config.h"

namespace quarn::sshsession {

// "host:port", or "[host]:port" when host contains a ':'.
std::string JoinHostPort(const std::string& host, const std::string& port);

// Splits "host:port" or "[host]:port" back; fails on anything else with
// "address <address>: <reason>".
Error SplitHostPort(const std::string& address, std::string* host, std::string* port);

// Opens a TCP connection to address over network "tcp", "tcp4" or "tcp6",
// trying each address the name resolves to, all by the deadline. On success
// *fd is a blocking socket that the caller owns. A host that was not reached
// (refused, reset, unreachable, no answer by the deadline) fails with a
// transient error; a name that does not resolve, or a bad address, does not.
Error DialTcp(const std::string& network, const std::string& address, const Deadline& deadline,
              int* fd);

}  // namespace quarn::sshsession
