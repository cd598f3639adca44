#include "sshsession/known_hosts/known_hosts.h"

#include <algorithm>
#include <charconv>

#include "sshsession/known_hosts/host_patterns.h"
#include "sshsession/settings/pem.h"

namespace quarn::sshsession {

std::string KnownHostsName(std::string_view host, std::string_view port) {
  std::string name = LowerAscii(host);
  int number = 0;
  const auto [end, fault] = std::from_chars(port.data(), port.data() + port.size(), number);
  const bool default_port =
      port.empty() || (fault == std::errc() && end == port.data() + port.size() && number == 22);
  if (default_port) return name;
  return "[" + name + "]:" + std::string(port);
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
