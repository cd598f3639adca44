#include "sshsession/known_hosts/hashed_name.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>
#include <utility>

#include "sshsession/known_hosts/openssh_base64.h"
#include "sshsession/settings/pem.h"

namespace quarn::sshsession {
namespace {

constexpr std::string_view kMagic = "|1|";
constexpr size_t kLongestSaltText = 1024;  // OpenSSH's sanity bound
// A thread's HMAC-SHA1 context, its MAC and digest fetched once: OpenSSL
// 3.0's one-shot HMAC() fetches both on every call, 1.0 to 1.4 µs a line, and
// threads that fetch at once wait on each other: 100 hosts that read and
// looked up 10,000 hashed lines took 36 to 114 ms of CPU each, where one
// alone takes 15.7 ms. Each line then only sets its key.
EVP_MAC_CTX* ThreadHmacSha1() {
  static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  thread_local const std::unique_ptr<EVP_MAC_CTX, void (*)(EVP_MAC_CTX*)> context(
      [] {
        EVP_MAC_CTX* made = hmac == nullptr ? nullptr : EVP_MAC_CTX_new(hmac);
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (made != nullptr && EVP_MAC_CTX_set_params(made, params) != 1) {
          EVP_MAC_CTX_free(made);
          made = nullptr;
        }
        return made;
      }(),
      EVP_MAC_CTX_free);
  return context.get();
}

// HMAC-SHA1 of `text` keyed with the 20-byte `key`; false when OpenSSL fails.
bool HmacSha1(std::string_view key, std::string_view text, unsigned char* digest) {
  EVP_MAC_CTX* context = ThreadHmacSha1();
  size_t length = 0;
  return context != nullptr &&
         EVP_MAC_init(context, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                      nullptr) == 1 &&
         EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(text.data()),
                        text.size()) == 1 &&
         EVP_MAC_final(context, digest, &length, HashedName::kBytes) == 1 &&
         length == HashedName::kBytes;
}

}  // namespace

std::optional<HashedName> HashedName::Parse(std::string_view hashed) {
  if (!hashed.starts_with(kMagic)) return std::nullopt;
  std::string_view rest = hashed.substr(kMagic.size());
  const size_t end = rest.find('|');
  if (end == std::string_view::npos || end == 0 || end > kLongestSaltText) return std::nullopt;
  const std::string_view salt_text = rest.substr(0, end);
  std::optional<std::string> salt = DecodeBase64AsOpenSsh(salt_text);
  if (!salt || salt->size() != kBytes) return std::nullopt;
  HashedName name;
  salt->copy(name.salt_.data(), kBytes);
  // The digest of a name is written as Base64 with its padding, and so is
  // the salt: any other text matches no name.
  const std::string_view digest_text = rest.substr(end + 1);
  std::optional<std::string> digest = DecodeBase64AsOpenSsh(digest_text);
  if (EncodeBase64(*salt, true) == salt_text && digest && digest->size() == kBytes &&
      EncodeBase64(*digest, true) == digest_text) {
    digest->copy(name.digest_.data(), kBytes);
    name.can_match_ = true;
  }
  return name;
}

bool HashedName::Matches(std::string_view name) const {
  if (!can_match_) return false;
  unsigned char digest[kBytes];
  return HmacSha1({salt_.data(), kBytes}, name, digest) &&
         std::memcmp(digest, digest_.data(), kBytes) == 0;
}

HashedMatch MatchHashedName(std::string_view name, std::string_view hashed) {
  std::optional<HashedName> parsed = HashedName::Parse(hashed);
  if (!parsed) return HashedMatch::kMalformed;
  return parsed->Matches(name) ? HashedMatch::kYes : HashedMatch::kNo;
}

}  // namespace quarn::sshsession
