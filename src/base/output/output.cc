#include "output/output.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace quarn::output {
namespace {

// One lock per stream: a write(2) of a long text may be split by the kernel,
// and the lock keeps the pieces of one text together.
void WriteAll(int fd, std::mutex& lock, std::string_view text) {
  std::lock_guard<std::mutex> guard(lock);
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard stream
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::mutex stdout_lock;
std::mutex stderr_lock;

}  // namespace

void Stdout(std::string_view text) { WriteAll(STDOUT_FILENO, stdout_lock, text); }
void Stderr(std::string_view text) { WriteAll(STDERR_FILENO, stderr_lock, text); }

}  // namespace quarn::output
