#include "sshsession/channel/start_command.h"

namespace quarn::sshsession {

Error StartCommand(SessionEvents& events, ssh_channel channel, const std::string& command) {
  ssh_session session = events.session();
  bool sent = false;
  if (events.Retry([&] {
        int rc = ssh_channel_request_exec(channel, command.c_str());
        sent |= rc != SSH_ERROR;
        return rc;
      }) == SSH_OK) {
    return Error();
  }
  if (events.watch().lost()) return events.watch().LostError();
  if (ssh_get_error_code(session) == SSH_REQUEST_DENIED) {
    return Error("ssh: command " + command + " failed");
  }
  if (!sent && !ssh_is_connected(session)) return Error::Unsent(ssh_get_error(session));
  return Error(ssh_get_error(session));
}

}  // namespace quarn::sshsession
