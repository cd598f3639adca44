#include "sshsession/exec/side_command.h"

#include <utility>

#include "sshsession/channel/exit_report.h"
#include "sshsession/channel/start_command.h"
#include "sshsession/exec/stream.h"

namespace quarn::sshsession {

std::unique_ptr<SideCommand> SideCommand::Start(const Client& connection,
                                                const std::string& command,
                                                const std::vector<Duration>& limits) {
  std::unique_ptr<Client> client;
  if (!connection.TakePreparedChannel(/*request_pty=*/false, &client).ok()) return nullptr;
  ssh_session session = client->session();
  ssh_channel channel = client->channel();
  if (channel == nullptr || session == nullptr) return nullptr;
  // The watch goes on before the request goes out, so that an early end counts.
  auto side = std::make_unique<SideCommand>(std::move(client), command, TimeLimit(limits));
  const int rc = WithoutBlocking(
      session, [&] { return ssh_channel_request_exec(channel, side->command_.c_str()); });
  if (rc == SSH_ERROR) return nullptr;
  side->accepted_ = rc == SSH_OK;
  return side;
}

SideCommand::SideCommand(std::unique_ptr<Client> client, const std::string& command, Duration limit)
    : client_(std::move(client)),
      command_(command),
      deadline_(Deadline::After(limit)),
      watch_(client_->channel(), this) {}

SideCommand::~SideCommand() {
  watch_.Detach();
  client_->CloseChannel();
  client_->Close();
}

void SideCommand::Output(int stream, std::string_view bytes) {
  scanners_[stream].Feed(bytes);
  TakeLines(stream);
}

void SideCommand::OutputEnded() {
  for (int stream = 0; stream < 2; ++stream) {
    scanners_[stream].Finish();
    TakeLines(stream);
  }
}

// As Run keeps them: every non-empty line, each ended by a line feed.
void SideCommand::TakeLines(int stream) {
  std::string& text = stream == 0 ? result_.Stdout : result_.Stderr;
  std::string line;
  while (scanners_[stream].Take(&line) == LineScanner::Next::kLine) {
    if (line.empty()) continue;
    text += line;
    text += '\n';
  }
}

std::optional<RunResult> SideCommand::Finish() {
  SessionEvents events(client_->connection());
  if (!accepted_) {
    Error started = StartCommand(events, client_->channel(), command_);
    if (!started.ok()) {
      if (!ssh_is_connected(events.session()) || !client_->PeerLost().ok()) return std::nullopt;
      RunResult refused;  // as Run gives a command that did not start
      refused.Err = started;
      return refused;
    }
  }
  if (!watch_.closed()) ssh_channel_send_eof(client_->channel());
  return Ended(events);
}

// The command's end as Stream's supervisor reads it: the server closed the
// channel; or the connection ended, which counts only once the command's
// exit had been reported; or the time limit passed first.
std::optional<RunResult> SideCommand::Ended(SessionEvents& events) {
  while (!watch_.closed()) {
    if (deadline_.passed()) {
      result_.Err = Error("Run Command Timeout");
      return std::move(result_);
    }
    if (!events.Poll(deadline_.PollMillis())) {
      const ExitReport& end = watch_.report();
      if (!end.status && end.signal.empty()) return std::nullopt;
      break;
    }
  }
  OutputEnded();
  Error lost = client_->PeerLost();
  result_.Err = lost.ok() ? ExitError(watch_.report()) : lost;
  result_.Done = true;
  return std::move(result_);
}

}  // namespace quarn::sshsession
