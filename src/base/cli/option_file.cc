#include "cli/option_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error/system_error.h"

namespace quarn::cli {
namespace {

// What a file that is not a regular one is.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

Error NotRegular(const char* kind) {
  return Error(std::string("it is ") + kind + ", not a regular file");
}

Error TooLarge() {
  return Error("it is larger than " + std::to_string(kLargestOptionFile >> 20) + " MiB");
}

// Up to one byte more than the bound from fd, so that a file that grew
// after its size was looked at is still caught.
Error ReadBounded(int fd, std::string* content) {
  std::string text;
  char buf[8192];
  while (text.size() <= kLargestOptionFile) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(SystemErrorText(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.size() > kLargestOptionFile) return TooLarge();
  *content = std::move(text);
  return {};
}

}  // namespace

Error ReadOptionFile(const std::string& path, std::optional<std::string>* content) {
  // The type is that of what was opened (fstat), so nothing can be swapped
  // in between the check and the read.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    *content = std::nullopt;
    return {};
  }
  if (fd < 0 && errno == ELOOP) return NotRegular("a symbolic link");
  if (fd < 0) return Error(SystemErrorText(errno));
  struct stat info {};
  Error err;
  std::string text;
  if (fstat(fd, &info) != 0) {
    err = Error(SystemErrorText(errno));
  } else if (!S_ISREG(info.st_mode)) {
    err = NotRegular(KindOf(info.st_mode));
  } else if (static_cast<unsigned long long>(info.st_size) > kLargestOptionFile) {
    err = TooLarge();
  } else {
    err = ReadBounded(fd, &text);
  }
  close(fd);
  if (err.ok()) *content = std::move(text);
  return err;
}

}  // namespace quarn::cli
