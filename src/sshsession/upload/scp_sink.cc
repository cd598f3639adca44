#include "sshsession/upload/scp_sink.h"

#include <utility>

#include "sshsession/channel/start_command.h"

namespace quarn::sshsession {

ScpSink::ScpSink(std::unique_ptr<Client> client, const command::Word& remote_path)
    : client_(std::move(client)),
      remote_path_(remote_path),
      command_(command::ScpSinkCommand(remote_path)),
      watch_(client_->channel(), &replies_) {}

ScpSink::~ScpSink() { Close(); }

std::unique_ptr<ScpSink> ScpSink::StartAhead(const Client& connection,
                                             const command::Word& remote_path) {
  std::unique_ptr<Client> client;
  if (!connection.TakePreparedChannel(/*request_pty=*/false, &client).ok()) return nullptr;
  ssh_session session = client->session();
  ssh_channel channel = client->channel();
  if (channel == nullptr || session == nullptr) return nullptr;
  auto sink = std::make_unique<ScpSink>(std::move(client), remote_path);
  const int rc = WithoutBlocking(
      session, [&] { return ssh_channel_request_exec(channel, sink->command_.c_str()); });
  if (rc == SSH_ERROR) return nullptr;
  sink->accepted_ = rc == SSH_OK;
  return sink;
}

Error ScpSink::Start(SessionEvents& events) {
  if (accepted_) return Error();
  return StartCommand(events, client_->channel(), command_);
}

void ScpSink::Close() {
  watch_.Detach();
  if (client_ == nullptr) return;
  client_->CloseChannel();
  client_->Close();
}

}  // namespace quarn::sshsession
