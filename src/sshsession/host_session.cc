#include "sshsession/host_session.h"

#include "sshsession/upload/scp.h"

namespace quarn::sshsession {

RunResult HostSession::Run(const std::string& command, const std::vector<Duration>& limits) {
  return sshsession::Run(channels(), command, limits);
}

Error HostSession::Scp(const std::string& local_path, const std::string& remote_path) {
  if (shared_ == nullptr) {
    // As in sshsession::Scp, a connection is open before the file is.
    std::unique_ptr<Client> first;
    if (Error err = Connect(config_, &first); !err.ok()) return err;
    first->CloseChannel();
    shared_ = first->ShareConnection();
  }
  return SendFile(channels(), config_.Server, local_path, remote_path);
}

// Each step asks for the next step's channel as it starts, so that a step
// waits no round trip for its channel: a deploy of a small file to one host
// 30 ms away took 0.69 s before, 0.55 s after.
Error HostSession::OpenChannel(std::unique_ptr<Client>* client) {
  if (shared_ == nullptr || !shared_->OpenChannel(config_.RequestPty, client).ok()) {
    shared_.reset();
    if (Error err = Connect(config_, client); !err.ok()) return err;
    shared_ = (*client)->ShareConnection();
  }
  shared_->PrepareChannel();
  return Error();
}

}  // namespace quarn::sshsession
