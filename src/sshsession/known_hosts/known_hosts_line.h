#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sshsession/known_hosts/hashed_name.h"

namespace quarn::sshsession {

// What a known_hosts line says of its key: "@cert-authority" lines name a
// certificate authority (which libssh 0.10 cannot check host certificates
// against, so they vouch for no key here), "@revoked" lines a key that must
// be refused.
enum class KnownHostMarker { kNone, kCertAuthority, kRevoked };

// A key that a known_hosts line lists for a host.
struct KnownHostKey {
  KnownHostMarker marker = KnownHostMarker::kNone;
  // The key type its wire encoding names: "ssh-rsa" for a line that says
  // "rsa-sha2-256", "ssh-ed25519-cert-v01@openssh.com" for a certificate.
  std::string type;
  // The key in its wire encoding (RFC 4253); for the key types libssh
  // implements, as libssh writes it, so that equal keys have equal blobs.
  std::string blob;

  bool operator==(const KnownHostKey&) const = default;
};

// The key that one line of a known_hosts file (without its line feed) lists
// for `name` (see KnownHostsName), read as OpenSSH's ssh reads it
// (sshd(8), "SSH_KNOWN_HOSTS FILE FORMAT"); none when the line is blank, a
// comment, about other hosts, or one that ssh skips as malformed:
//  - The line ends at a NUL byte, and one carriage return before its end
//    is dropped. Fields are separated by runs of blanks (spaces or tabs).
//  - An optional marker, "@cert-authority" or "@revoked"; another word
//    that starts with "@", a second marker or a marker alone make the line
//    malformed. (OpenSSH ends a marker at the first space if the line has
//    one, else at the first tab, and so skips "@revoked<TAB>name key
//    comment" as malformed; here the first blank of either kind ends it, and
//    the key is revoked.)
//  - The names: a hashed name ("|1|salt|hash", see MatchHashedName; one
//    that is malformed makes the line so), or a pattern list (see
//    MatchHostPatterns) that must match positively.
//  - The key type, one OpenSSH knows ("ssh-ed25519", "rsa-sha2-512",
//    "ecdsa-sha2-nistp256", certificate types ...), followed by a blank;
//    the key in Base64 (see DecodeBase64AsOpenSsh), whose encoding must
//    name the same type ("ssh-rsa" for the RSA signature names) and, for
//    RSA, ECDSA and Ed25519, hold a key that libssh can read; then an
//    optional comment.
std::optional<KnownHostKey> ParseKnownHostsLine(std::string_view line, std::string_view name);

// One line of a known_hosts file read once, for all the names it may be
// looked up for: ParseKnownHostsLine is Parse, then KeyFor.
class KnownHostsEntry {
 public:
  // None when the line lists no key for any name: blank, a comment, a
  // malformed marker or hash, a hash that no name matches, a pattern list
  // that none does (see MatchHostPatterns), nothing after the names.
  static std::optional<KnownHostsEntry> Parse(std::string_view line);

  // The key the line lists for `name`: none when its names do not list it,
  // or when the key is malformed (which is seen only then, as reading a key
  // through libssh costs more than the names do).
  std::optional<KnownHostKey> KeyFor(std::string_view name) const;

 private:
  KnownHostMarker marker_ = KnownHostMarker::kNone;
  std::optional<HashedName> hashed_;  // the names when hashed
  std::string patterns_;              // else their pattern list
  std::string key_;                   // "type base64 [comment]"
};

// The key type that a key's wire encoding names; empty if it names none.
std::string BlobType(std::string_view blob);

}  // namespace quarn::sshsession
