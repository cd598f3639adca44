#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::sshsession {

// A hashed known_hosts name, as ssh-keygen -H writes them: "|1|" +
// Base64(salt) + "|" + Base64(HMAC-SHA1 of the name, keyed with the 20-byte
// salt). Read once, it is matched against any number of names.
class HashedName {
 public:
  // None when `hashed` starts with "|" but is not of that form (another
  // version, a salt that does not decode to 20 bytes), which makes OpenSSH
  // skip its line.
  static std::optional<HashedName> Parse(std::string_view hashed);

  // Whether `name` is the host it stands for. `name` must be in lower case,
  // as OpenSSH hashes it (see LowerAscii).
  bool Matches(std::string_view name) const;

  // False when no name can match: OpenSSH writes the hash out again and
  // compares the texts, so a salt or digest written another way (without
  // its padding, say) never matches.
  bool CanMatch() const { return can_match_; }

  // The size of the salt and of the digest (SHA-1's).
  static constexpr size_t kBytes = 20;

 private:
  // Held in place, not on the heap: a file may hold 500,000 hashed lines.
  std::array<char, kBytes> salt_{};
  std::array<char, kBytes> digest_{};  // when can_match_
  bool can_match_ = false;
};

// Whether `name` matches `hashed` (see HashedName); kMalformed when
// HashedName::Parse refuses it.
enum class HashedMatch { kNo, kYes, kMalformed };
HashedMatch MatchHashedName(std::string_view name, std::string_view hashed);

}  // namespace quarn::sshsession
