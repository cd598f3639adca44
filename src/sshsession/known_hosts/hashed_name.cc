#include "sshsession/known_hosts/hashed_name.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>
#include <string>

#include "sshsession/known_hosts/openssh_base64.h"
#include "sshsession/settings/pem.h"

namespace quarn::sshsession {
namespace {

constexpr std::string_view kMagic = "|1|";
constexpr size_t kSaltBytes = 20;          // SHA-1's digest size
constexpr size_t kLongestSaltText = 1024;  // OpenSSH's sanity bound

std::optional<std::string> Salt(std::string_view hashed) {
  if (!hashed.starts_with(kMagic)) return std::nullopt;
  hashed.remove_prefix(kMagic.size());
  const size_t end = hashed.find('|');
  if (end == std::string_view::npos || end == 0 || end > kLongestSaltText) return std::nullopt;
  std::optional<std::string> salt = DecodeBase64AsOpenSsh(hashed.substr(0, end));
  if (!salt || salt->size() != kSaltBytes) return std::nullopt;
  return salt;
}

std::optional<std::string> HmacSha1(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
           &length) == nullptr) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

HashedMatch MatchHashedName(std::string_view name, std::string_view hashed) {
  std::optional<std::string> salt = Salt(hashed);
  if (!salt) return HashedMatch::kMalformed;
  std::optional<std::string> digest = HmacSha1(*salt, name);
  if (!digest) return HashedMatch::kMalformed;
  // OpenSSH writes the hash out again and compares the texts, so a salt or
  // digest written another way (without its padding, say) never matches.
  const std::string written =
      std::string(kMagic) + EncodeBase64(*salt, true) + "|" + EncodeBase64(*digest, true);
  return written == hashed ? HashedMatch::kYes : HashedMatch::kNo;
}

}  // namespace quarn::sshsession
