#include "sshsession/known_hosts/known_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "sshsession/known_hosts/host_patterns.h"
#include "sshsession/settings/pem.h"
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

}  // namespace

std::string KnownHostsName(std::string_view host, std::string_view port) {
  std::string name = LowerAscii(host);
  int number = 0;
  const auto [end, fault] = std::from_chars(port.data(), port.data() + port.size(), number);
  const bool default_port =
      port.empty() || (fault == std::errc() && end == port.data() + port.size() && number == 22);
  if (default_port) return name;
  return "[" + name + "]:" + std::string(port);
}

Error FindKeysInFile(const std::string& path, std::string_view name,
                     std::vector<KnownHostKey>* keys) {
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
  std::vector<KnownHostKey> found;
  Error error = ForEachLine(file.get(), path, [&](std::string_view line) {
    if (std::optional<KnownHostKey> key = ParseKnownHostsLine(line, name)) {
      found.push_back(std::move(*key));
    }
  });
  if (!error.ok()) return error;
  keys->insert(keys->end(), found.begin(), found.end());
  return Error();
}

void FindKeysInText(std::string_view text, std::string_view name, std::vector<KnownHostKey>* keys) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    if (std::optional<KnownHostKey> key = ParseKnownHostsLine(text.substr(0, end), name)) {
      keys->push_back(std::move(*key));
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

KnownHostsVerdict JudgeHostKey(const std::vector<KnownHostKey>& listed, std::string_view blob) {
  const std::string type = BlobType(blob);
  bool vouched = false, other_key = false, same_type = false;
  for (const KnownHostKey& key : listed) {
    if (key.marker == KnownHostMarker::kRevoked && key.blob == blob) {
      return KnownHostsVerdict::kRevoked;
    }
    if (key.marker != KnownHostMarker::kNone) continue;
    if (key.blob == blob) {
      vouched = true;
    } else {
      other_key = true;
      same_type = same_type || key.type == type;
    }
  }
  if (vouched) return KnownHostsVerdict::kVouched;
  if (!other_key) return KnownHostsVerdict::kUnlisted;
  return same_type ? KnownHostsVerdict::kChanged : KnownHostsVerdict::kOtherTypes;
}

std::string KeyTypeOfAlgorithm(std::string_view algorithm) {
  if (algorithm == "rsa-sha2-256" || algorithm == "rsa-sha2-512") return "ssh-rsa";
  return std::string(algorithm);
}

std::vector<std::string> ListedAlgorithmsFirst(const std::vector<KnownHostKey>& listed,
                                               const std::vector<std::string>& offer) {
  auto is_listed = [&](const std::string& algorithm) {
    const std::string type = KeyTypeOfAlgorithm(algorithm);
    return std::any_of(listed.begin(), listed.end(), [&](const KnownHostKey& key) {
      return key.marker == KnownHostMarker::kNone && key.type == type;
    });
  };
  std::vector<std::string> ordered = offer;
  std::stable_partition(ordered.begin(), ordered.end(), is_listed);
  return ordered;
}

std::string KnownHostsLine(std::string_view name, std::string_view blob) {
  return std::string(name) + " " + BlobType(blob) + " " + EncodeBase64(blob, true);
}

}  // namespace quarn::sshsession
