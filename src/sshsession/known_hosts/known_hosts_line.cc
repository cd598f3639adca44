#include "sshsession/known_hosts/known_hosts_line.h"

#include <libssh/libssh.h>

#include <array>
#include <cstring>

#include "sshsession/known_hosts/hashed_name.h"
#include "sshsession/known_hosts/host_patterns.h"
#include "sshsession/known_hosts/openssh_base64.h"
#include "sshsession/settings/libssh_init.h"
#include "sshsession/settings/pem.h"

namespace quarn::sshsession {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

// The text up to the first blank (all of it if there is none), taken off
// the front of `text`.
std::string_view TakeWord(std::string_view& text) {
  size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

// The line's marker, and the text after it and its blanks; none when the
// marker is malformed.
std::optional<KnownHostMarker> TakeMarker(std::string_view& text) {
  if (!text.starts_with('@')) return KnownHostMarker::kNone;
  const std::string_view word = TakeWord(text);
  if (text.empty()) return std::nullopt;  // a marker must be followed by a blank
  SkipBlanks(text);
  if (text.starts_with('@')) return std::nullopt;  // one marker at most
  if (word == "@cert-authority") return KnownHostMarker::kCertAuthority;
  if (word == "@revoked") return KnownHostMarker::kRevoked;
  return std::nullopt;
}

// A key type OpenSSH reads in known_hosts, and the type its wire encoding
// names.
struct KeyTypeName {
  std::string_view name;
  std::string_view blob_type;
  bool read_by_libssh;  // a plain key of a type libssh implements
};

constexpr std::string_view kRsaCertificate = "ssh-rsa-cert-v01@openssh.com";
constexpr std::array<KeyTypeName, 21> kKeyTypes = {{
    {"ssh-ed25519", "ssh-ed25519", true},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256", true},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384", true},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521", true},
    {"ssh-rsa", "ssh-rsa", true},
    {"rsa-sha2-256", "ssh-rsa", true},
    {"rsa-sha2-512", "ssh-rsa", true},
    {"ssh-dss", "ssh-dss", false},
    {"sk-ssh-ed25519@openssh.com", "sk-ssh-ed25519@openssh.com", false},
    {"sk-ecdsa-sha2-nistp256@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com", false},
    {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519-cert-v01@openssh.com", false},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256-cert-v01@openssh.com", false},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384-cert-v01@openssh.com", false},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521-cert-v01@openssh.com", false},
    {"ssh-rsa-cert-v01@openssh.com", kRsaCertificate, false},
    {"rsa-sha2-256-cert-v01@openssh.com", kRsaCertificate, false},
    {"rsa-sha2-512-cert-v01@openssh.com", kRsaCertificate, false},
    {"ssh-dss-cert-v01@openssh.com", "ssh-dss-cert-v01@openssh.com", false},
    {"sk-ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519-cert-v01@openssh.com", false},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com",
     false},
    {"ssh-xmss@openssh.com", "ssh-xmss@openssh.com", false},
}};

const KeyTypeName* FindKeyType(std::string_view name) {
  for (const KeyTypeName& type : kKeyTypes) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

// The blob as libssh writes the key it holds; none when libssh cannot read it.
std::optional<std::string> AsLibsshWritesIt(std::string_view blob, std::string_view type) {
  InitLibssh();
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(EncodeBase64(blob, true).c_str(),
                                   ssh_key_type_from_name(std::string(type).c_str()),
                                   &key) != SSH_OK) {
    return std::nullopt;
  }
  char* written = nullptr;
  std::optional<std::string> result;
  if (ssh_pki_export_pubkey_base64(key, &written) == SSH_OK) result = DecodeBase64(written);
  ssh_string_free_char(written);
  ssh_key_free(key);
  return result;
}

// "type base64 [comment]" as OpenSSH's sshkey_read takes it.
std::optional<KnownHostKey> ParseKey(std::string_view text, KnownHostMarker marker) {
  const KeyTypeName* type = FindKeyType(TakeWord(text));
  if (type == nullptr || text.empty()) return std::nullopt;
  SkipBlanks(text);
  if (text.empty()) return std::nullopt;
  std::optional<std::string> blob = DecodeBase64AsOpenSsh(TakeWord(text));
  if (!blob || BlobType(*blob) != type->blob_type) return std::nullopt;
  // libssh writes what it reads in the one canonical form; OpenSSH compares
  // keys by value, which comes to the same.
  if (type->read_by_libssh && !(blob = AsLibsshWritesIt(*blob, type->blob_type))) {
    return std::nullopt;
  }
  return KnownHostKey{marker, std::string(type->blob_type), std::move(*blob)};
}

}  // namespace

std::string BlobType(std::string_view blob) {
  if (blob.size() < 4) return "";
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(blob[i])); };
  const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  if (length > blob.size() - 4) return "";
  return std::string(blob.substr(4, length));
}

std::optional<KnownHostKey> ParseKnownHostsLine(std::string_view line, std::string_view name) {
  std::optional<KnownHostsEntry> entry = KnownHostsEntry::Parse(line);
  if (!entry) return std::nullopt;
  return entry->KeyFor(name);
}

std::optional<KnownHostsEntry> KnownHostsEntry::Parse(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  SkipBlanks(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  std::optional<KnownHostMarker> marker = TakeMarker(line);
  if (!marker) return std::nullopt;
  KnownHostsEntry entry;
  entry.marker_ = *marker;
  const std::string_view names = TakeWord(line);
  if (names.starts_with('|')) {
    entry.hashed_ = HashedName::Parse(names);
    if (!entry.hashed_ || !entry.hashed_->CanMatch()) return std::nullopt;
  } else if (!PatternsCanMatch(names)) {
    return std::nullopt;
  } else {
    entry.patterns_ = names;
  }
  SkipBlanks(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  entry.key_ = line;
  return entry;
}

std::optional<KnownHostKey> KnownHostsEntry::KeyFor(std::string_view name) const {
  const bool listed = hashed_ ? hashed_->Matches(name)
                              : MatchHostPatterns(name, patterns_) == PatternMatch::kPositive;
  if (!listed) return std::nullopt;
  return ParseKey(key_, marker_);
}

}  // namespace quarn::sshsession
