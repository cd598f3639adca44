#include "sshsession/host_session.h"

#include <optional>
#include <utility>

#include "sshsession/upload/scp.h"

namespace quarn::sshsession {

RunResult HostSession::Run(const std::string& command, const std::vector<Duration>& limits,
                           const LineSink& on_line) {
  RunResult result;
  do {
    result = sshsession::Run(channels(), command, limits, on_line);
  } while (RunAgain(&result.Err));
  return result;
}

Error HostSession::Scp(const std::string& local_path, const command::Word& remote_path) {
  Error err;
  do {
    err = UploadOnce(local_path, remote_path);
  } while (RunAgain(&err));
  return err;
}

Error HostSession::ScpBeside(const std::string& local_path, const command::Word& remote_path,
                             const std::string& command, const std::vector<Duration>& limits,
                             RunResult* beside) {
  std::unique_ptr<SideCommand> side = StartBesideUpload(remote_path, command, limits);
  Error err = Scp(local_path, remote_path);
  // Waited for after a failed upload too, so that the host's next command
  // starts once this one has ended.
  std::optional<RunResult> ended;
  if (side != nullptr) ended = side->Finish();
  if (!err.ok()) return err;
  *beside = ended ? *std::move(ended) : Run(command, limits);
  return Error();
}

RunResult HostSession::RunBeside(const std::string& command, const std::string& side,
                                 const std::vector<Duration>& limits,
                                 std::optional<RunResult>* beside) {
  beside->reset();
  std::unique_ptr<SideCommand> started;
  if (!per_step_ && shared_ != nullptr && shared_->PreparedChannels() >= 2) {
    started = SideCommand::Start(*shared_, side, limits);
  }
  RunResult result = Run(command, limits);
  if (started != nullptr) *beside = started->Finish();
  return result;
}

void HostSession::PrepareSteps(std::size_t count) {
  if (!per_step_ && shared_ != nullptr) shared_->PrepareChannels(count);
}

// On the channel asked for while the step before ran, which is ready by now;
// the upload then asks for the next one. Only beside a sink started ahead:
// an upload that opens its sink's channel first takes as many round trips
// as the command does after it.
std::unique_ptr<SideCommand> HostSession::StartBesideUpload(const command::Word& remote_path,
                                                            const std::string& command,
                                                            const std::vector<Duration>& limits) {
  if (per_step_ || shared_ == nullptr || sink_ == nullptr || !sink_->WritesTo(remote_path)) {
    return nullptr;
  }
  return SideCommand::Start(*shared_, command, limits);
}

Error HostSession::UploadOnce(const std::string& local_path, const command::Word& remote_path) {
  // The sink started ahead serves this upload while its connection lasts;
  // otherwise it is closed here, and the upload goes as if none had started.
  if (std::unique_ptr<ScpSink> sink = std::move(sink_);
      sink != nullptr && sink->WritesTo(remote_path)) {
    step_connected_ = false;
    if (Error lost = sink->client().CheckOpen(); !lost.ok()) return Error::Unsent(lost.text());
    shared_->PrepareChannel();  // for the step after, as OpenChannel does
    return SendFile(std::move(sink), config_.Server, local_path);
  }
  // As in sshsession::Scp, a connection is open before the file is, and
  // closes after the transfer; unless each step has its own, it is the
  // shared one from here on.
  std::unique_ptr<Client> first;
  if (per_step_ || shared_ == nullptr) {
    if (Error err = Connected(&first, /*prepare_next=*/false); !err.ok()) return err;
    first->CloseChannel();
    if (!per_step_) shared_ = first->ShareConnection();
  }
  Error err = SendFile(channels(), config_.Server, local_path, remote_path);
  step_connected_ |= first != nullptr;
  return err;
}

bool HostSession::RunAgain(Error* err) {
  if (err->kind() != Error::Kind::kUnsent) return false;
  if (step_connected_) {
    *err = Error(err->text());
    return false;
  }
  LoseSharedConnection();
  return true;
}

void HostSession::LoseSharedConnection() {
  per_step_ = true;
  sink_.reset();
  shared_.reset();
  ahead_path_.reset();
}

Error HostSession::Connected(std::unique_ptr<Client>* client, bool prepare_next) {
  Error err = Connect(config_, client, prepare_next, pause_);
  reached_ |= err.ok();
  return err;
}

// Each step asks for the next step's channel as it starts, so that a step
// waits no round trip for its channel: a deploy of a small file to one host
// 30 ms away took 0.69 s before, 0.55 s after.
Error HostSession::OpenChannel(std::unique_ptr<Client>* client) {
  step_connected_ = true;
  if (per_step_) return Connected(client, /*prepare_next=*/false);
  if (shared_ != nullptr) {
    if (shared_->OpenChannel(config_.RequestPty, client).ok()) {
      step_connected_ = false;
    } else if (!shared_->CheckOpen().ok()) {
      LoseSharedConnection();
      return Connected(client, /*prepare_next=*/false);
    }
  }
  if (step_connected_) {
    shared_.reset();
    if (Error err = Connected(client, /*prepare_next=*/true); !err.ok()) return err;
    shared_ = (*client)->ShareConnection();
  }
  // With the upload's sink started, the channel asked for now serves the
  // step after the upload.
  StartSinkAhead();
  shared_->PrepareChannel();
  return Error();
}

// On the channel asked for ahead (beside the connection's first, when the
// step connects), so that the sink's request goes out with the step's own.
bool HostSession::StartSinkAhead() {
  if (!ahead_path_) return false;
  const command::Word path = *std::exchange(ahead_path_, std::nullopt);
  if (config_.RequestPty) return false;
  sink_ = ScpSink::StartAhead(*shared_, path);
  return sink_ != nullptr;
}

}  // namespace quarn::sshsession
