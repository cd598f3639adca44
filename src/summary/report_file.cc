#include "summary/report_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "error/system_error.h"

namespace quarn::summary {
namespace {

// The folder that holds path, and the new file's name pattern there.
struct Beside {
  std::string folder;
  std::string pattern;
};

Beside BesidePath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", "." + path + ".XXXXXX"};
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  return {folder, path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX"};
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The rename is on disk only once the folder is; a folder that cannot be
// opened or synced (some file systems refuse) leaves the file in place all
// the same.
void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

Error ReplaceFile(const std::string& path, std::string_view text) {
  const Beside beside = BesidePath(path);
  std::vector<char> name(beside.pattern.begin(), beside.pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Error("write " + path + ": " + SystemErrorText(errno));
  // mkostemp makes the file for its owner only; a report is for the
  // pipeline's later steps, such as an artifact upload run as another user.
  bool written = fchmod(fd, 0644) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  int err = written ? 0 : errno;
  if (close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (written && rename(name.data(), path.c_str()) != 0) {
    written = false;
    err = errno;
  }
  if (!written) {
    unlink(name.data());
    return Error("write " + path + ": " + SystemErrorText(err));
  }
  SyncFolder(beside.folder);
  return {};
}

}  // namespace quarn::summary
