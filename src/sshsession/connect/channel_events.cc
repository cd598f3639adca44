#include "sshsession/connect/channel_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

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

Wakeup::Wakeup() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wakeup::~Wakeup() { close(fd_); }

void Wakeup::Signal() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void Wakeup::Wait(int timeout_ms) {
  pollfd entry{fd_, POLLIN, 0};
  if (poll(&entry, 1, timeout_ms) > 0) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = read(fd_, &count, sizeof count);
  }
}

SessionEvents::SessionEvents(Connection& connection, Wakeup* wakeup)
    : connection_(connection),
      event_(ssh_event_new()),
      wakeup_(wakeup),
      was_blocking_(ssh_is_blocking(connection.session())) {
  ssh_set_blocking(session(), 0);
  ssh_event_add_session(event_, session());
  if (wakeup_) ssh_event_add_fd(event_, wakeup_->fd(), POLLIN, &SessionEvents::OnWake, this);
}

SessionEvents::~SessionEvents() {
  WatchReadable(-1, nullptr);
  if (wakeup_) ssh_event_remove_fd(event_, wakeup_->fd());
  ssh_event_remove_session(event_, session());
  ssh_event_free(event_);
  ssh_set_blocking(session(), was_blocking_);
}

bool SessionEvents::Poll(int timeout_ms) {
  ssh_session session = this->session();
  // Once libssh has dropped the socket there is nothing left to wait for.
  if (!ssh_is_connected(session)) return false;
  PeerWatch& watch = connection_.watch();
  watch.Notice();
  int due_ms = watch.MillisUntilDue();
  if (due_ms >= 0 && (timeout_ms < 0 || due_ms < timeout_ms)) timeout_ms = due_ms;
  if (ssh_event_dopoll(event_, timeout_ms) == SSH_ERROR && !ssh_is_connected(session)) {
    return false;
  }
  return watch.Check();
}

bool SessionEvents::AwaitClose(const ExitWatch& watch) {
  while (!watch.closed()) {
    if (!Poll(-1)) return false;
  }
  return true;
}

void SessionEvents::WatchReadable(int fd, bool* readable) {
  if (fd == readable_fd_) return;
  if (readable_fd_ >= 0) ssh_event_remove_fd(event_, readable_fd_);
  readable_fd_ = fd;
  if (fd >= 0) ssh_event_add_fd(event_, fd, POLLIN, &SessionEvents::OnReadable, readable);
}

int SessionEvents::OnReadable(socket_t, int, void* readable) {
  *static_cast<bool*>(readable) = true;
  return 0;
}

int SessionEvents::OnWake(socket_t fd, int, void*) {
  std::uint64_t count;
  [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
  return 0;
}

}  // namespace quarn::sshsession
