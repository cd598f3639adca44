#include "sshsession/settings/key_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "sshsession/settings/key_cache.h"
#include "sshsession/settings/private_key.h"

namespace quarn::sshsession {
namespace {

// The forms a public key is handed around in: an authorized_keys or .pub
// line, the RFC 4716 block some tools export, a PEM public key. The parser
// says "ssh: no key found" or "ssh: unsupported key type" of each.
bool IsPublicKey(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  for (std::string_view prefix :
       {"ssh-", "ecdsa-sha2-", "sk-ssh-", "sk-ecdsa-", "---- BEGIN SSH2 PUBLIC KEY",
        "-----BEGIN PUBLIC KEY-----", "-----BEGIN RSA PUBLIC KEY-----"}) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

KeyCheck CheckKeyText(std::string_view text, const std::string& passphrase) {
  Key key;
  Error error = ParsePrivateKeyOnce(text, passphrase, &key);
  if (error.ok()) return {};
  if (IsPublicKey(text)) return {KeyFault::kPublicKey};
  const std::string& why = error.text();
  if (why == kWrongPassphrase) return {KeyFault::kWrongPassphrase};
  if (why == kPassphraseProtected) return {KeyFault::kNeedsPassphrase};
  if (why == kNotEncrypted || why == kNotPassphraseProtected) return {KeyFault::kNotEncrypted};
  return {KeyFault::kUnusable, why};
}

KeyCheck CheckKeyFile(const std::string& path, const std::string& passphrase) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
    return {missing ? KeyFault::kMissing : KeyFault::kNone};
  }
  std::string text;
  if (!ReadRegularKeyFile(path, &text)) return {};
  return CheckKeyText(text, passphrase);
}

}  // namespace quarn::sshsession
