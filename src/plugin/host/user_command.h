#pragma once

// A deployer's own command (command.stage, command.after) on one host.

#include <string>
#include <string_view>
#include <vector>

#include "command/user_command.h"
#include "error/error.h"
#include "plugin/job/plugin.h"
#include "sshsession/host_session.h"

namespace quarn::plugin {

// Runs `user`, the value of option `option`, on the host in `folder` with
// `variables` set (command::UserCommandLine), bounded by command.timeout,
// after the line "run OPTION in FOLDER". Each line it writes is shown as it
// comes, as it came (logOutput), as the host's "OPTION: LINE". A failure
// names the option, the host, the exit status (or the time-out) and the
// first lines of its standard error.
Error RunUserCommand(const Plugin& job, const std::string& host, sshsession::HostSession& session,
                     std::string_view option, const command::Word& folder,
                     const std::vector<command::CommandVariable>& variables,
                     const std::string& user);

}  // namespace quarn::plugin
