#include "sshsession/channel/exit_watch.h"

#include <cstdint>

namespace quarn::sshsession {

ExitWatch::ExitWatch(ssh_channel channel, OutputSink* sink) : channel_(channel), sink_(sink) {
  callbacks_.userdata = this;
  callbacks_.channel_data_function = &ExitWatch::OnOutput;
  callbacks_.channel_eof_function = &ExitWatch::OnEof;
  callbacks_.channel_close_function = &ExitWatch::OnClose;
  callbacks_.channel_exit_status_function = &ExitWatch::OnStatus;
  callbacks_.channel_exit_signal_function = &ExitWatch::OnSignal;
  ssh_callbacks_init(&callbacks_);
  ssh_set_channel_callbacks(channel, &callbacks_);
}

void ExitWatch::Detach() {
  if (channel_ == nullptr) return;
  ssh_remove_channel_callbacks(channel_, &callbacks_);
  channel_ = nullptr;
}

void ExitWatch::OnStatus(ssh_session, ssh_channel, int status, void* self) {
  static_cast<ExitWatch*>(self)->report_.status = static_cast<std::uint32_t>(status);
}

void ExitWatch::OnSignal(ssh_session, ssh_channel, const char* signal, int, const char* message,
                         const char*, void* self) {
  ExitReport& report = static_cast<ExitWatch*>(self)->report_;
  report.signal = signal ? signal : "";
  report.message = message ? message : "";
}

void ExitWatch::OnEof(ssh_session, ssh_channel, void* self) {
  ExitWatch* watch = static_cast<ExitWatch*>(self);
  if (watch->sink_) watch->sink_->OutputEnded();
}

void ExitWatch::OnClose(ssh_session, ssh_channel, void* self) {
  ExitWatch* watch = static_cast<ExitWatch*>(self);
  watch->closed_ = true;
  if (watch->sink_) watch->sink_->OutputEnded();
}

int ExitWatch::OnOutput(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                        void* self) {
  ExitWatch* watch = static_cast<ExitWatch*>(self);
  if (!is_stderr) watch->output_bytes_ += len;
  if (watch->sink_) {
    watch->sink_->Output(is_stderr ? 1 : 0, std::string_view(static_cast<const char*>(data), len));
  }
  return static_cast<int>(len);
}

}  // namespace quarn::sshsession
