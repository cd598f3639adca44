#include "sshsession/known_hosts/hashed_name.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <utility>

#include "sshsession/known_hosts/openssh_base64.h"
#include "sshsession/settings/pem.h"

namespace quarn::sshsession {
namespace {

constexpr std::string_view kMagic = "|1|";
constexpr size_t kLongestSaltText = 1024;  // OpenSSH's sanity bound
constexpr size_t kSha1Block = 64;

// SHA-1 of the 64-byte block that `key` (at most 64 bytes) XOR `pad` makes,
// then of `text`, into `digest`; false when OpenSSL fails.
bool Sha1OfPaddedKey(EVP_MD_CTX* context, const EVP_MD* sha1, std::string_view key,
                     unsigned char pad, std::string_view text, unsigned char* digest) {
  unsigned char block[kSha1Block];
  for (size_t i = 0; i < kSha1Block; ++i) {
    block[i] = static_cast<unsigned char>((i < key.size() ? key[i] : 0) ^ pad);
  }
  unsigned int length = 0;
  return EVP_DigestInit_ex2(context, sha1, nullptr) == 1 &&
         EVP_DigestUpdate(context, block, sizeof block) == 1 &&
         EVP_DigestUpdate(context, text.data(), text.size()) == 1 &&
         EVP_DigestFinal_ex(context, digest, &length) == 1;
}

// HMAC-SHA1 (RFC 2104) of `text` keyed with the 20-byte `key`. By hand, with
// SHA-1 fetched once and one digest context per thread: OpenSSL 3.0's HMAC()
// fetches the MAC and the digest on every call, 1.0 to 1.4 µs where this
// takes 0.22 µs, and threads that fetch at once wait on each other: 100
// hosts that read and looked up 10,000 hashed lines took 36 to 114 ms of
// CPU each, where one alone takes 15.7 ms.
bool HmacSha1(std::string_view key, std::string_view text, unsigned char* digest) {
  static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                                EVP_MD_CTX_free);
  if (sha1 == nullptr || context == nullptr) return false;
  unsigned char inner[HashedName::kBytes];
  const std::string_view inner_text(reinterpret_cast<const char*>(inner), sizeof inner);
  return Sha1OfPaddedKey(context.get(), sha1, key, 0x36, text, inner) &&
         Sha1OfPaddedKey(context.get(), sha1, key, 0x5c, inner_text, digest);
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
