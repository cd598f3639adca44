#include "sshsession/connect/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace quarn::sshsession {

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

}  // namespace quarn::sshsession
