#pragma once

#include <libssh/libssh.h>

#include <string>

#include "error/error.h"
#include "sshsession/connect/session_events.h"

namespace quarn::sshsession {

// Sends the "exec" request for `command` and waits for the answer. A refusal
// by the server gives "ssh: command COMMAND failed"; a peer that stopped
// answering its PeerWatch text; any other failure the library's own text,
// as an Unsent error when the request could not go out at all (the
// connection had ended), since then the command cannot have run.
Error StartCommand(SessionEvents& events, ssh_channel channel, const std::string& command);

}  // namespace quarn::sshsession
