#pragma once

#include <string>

#include "error/error.h"
#include "sshsession/config.h"

namespace quarn::sshsession {

// Uploads the local file to remote_path on the host with the SCP sink protocol.
Error Scp(MakeConfig& config, const std::string& local_path, const std::string& remote_path);

}  // namespace quarn::sshsession
