#include "sshsession/known_hosts/known_hosts_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/quote.h"

namespace quarn::sshsession {
namespace {

// Closes a descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error FileError(const std::string& path, const std::string& why) {
  return Error("ssh: known_hosts file " + text::Quote(path) + ": " + why);
}

Error TooLarge(const std::string& path) {
  return FileError(path, "larger than " + std::to_string(kLargestKnownHostsFile >> 20) + " MiB");
}

// Calls `line` with each line of the regular file behind fd (without its
// line feed), reading it in pieces, so that only the line at hand is held.
// A file that grows past the bound while it is read is refused too.
template <typename OnLine>
Error ForEachLine(int fd, const std::string& path, const OnLine& line) {
  constexpr size_t kPiece = 64 << 10;
  std::string piece(kPiece, '\0');
  std::string partial;
  size_t total = 0;
  for (;;) {
    const ssize_t got = read(fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FileError(path, std::strerror(errno));
    if (got == 0) break;
    total += static_cast<size_t>(got);
    if (total > kLargestKnownHostsFile) return TooLarge(path);
    std::string_view rest(piece.data(), static_cast<size_t>(got));
    for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      if (partial.empty()) {
        line(rest.substr(0, end));
      } else {
        partial.append(rest.substr(0, end));
        line(partial);
        partial.clear();
      }
      rest.remove_prefix(end + 1);
    }
    partial.append(rest);
  }
  if (!partial.empty()) line(partial);
  return Error();
}

// Appends the entries of the known_hosts file at `path`; see
// KnownHostsTable::Read for its rules.
Error ReadFile(const std::string& path, std::vector<KnownHostsEntry>* entries) {
  // Without blocking: opening a FIFO would otherwise wait for a writer.
  Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0 && errno == ENOENT) return Error();
  if (file.get() < 0) return FileError(path, std::strerror(errno));
  struct stat status {};
  if (fstat(file.get(), &status) != 0) return FileError(path, std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return FileError(path, "not a regular file");
  if (static_cast<unsigned long long>(status.st_size) > kLargestKnownHostsFile) {
    return TooLarge(path);
  }
  return ForEachLine(file.get(), path, [&](std::string_view line) {
    if (std::optional<KnownHostsEntry> entry = KnownHostsEntry::Parse(line)) {
      entries->push_back(std::move(*entry));
    }
  });
}

}  // namespace

KnownHostsTable KnownHostsTable::Read(const std::vector<std::string>& paths,
                                      std::string_view text) {
  KnownHostsTable table;
  for (const std::string& path : paths) {
    table.error_ = ReadFile(path, &table.entries_);
    if (!table.error_.ok()) {
      table.entries_.clear();
      return table;
    }
  }
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    if (std::optional<KnownHostsEntry> entry = KnownHostsEntry::Parse(text.substr(0, end))) {
      table.entries_.push_back(std::move(*entry));
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return table;
}

void KnownHostsTable::FindKeys(std::string_view name, std::vector<KnownHostKey>* keys) const {
  for (const KnownHostsEntry& entry : entries_) {
    if (std::optional<KnownHostKey> key = entry.KeyFor(name)) keys->push_back(std::move(*key));
  }
}

const KnownHostsTable& SharedKnownHosts::Get(const std::vector<std::string>& paths,
                                             std::string_view text) {
  std::call_once(read_, [&] { table_ = KnownHostsTable::Read(paths, text); });
  return table_;
}

}  // namespace quarn::sshsession
