#include "sshsession/connect/session_events.h"

#include <poll.h>
#include <unistd.h>

#include <cstdint>

namespace quarn::sshsession {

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
