#pragma once

#include <string_view>

namespace quarn::sshsession {

// Whether `name` is the host that a hashed known_hosts name stands for, as
// ssh-keygen -H writes them: "|1|" + Base64(salt) + "|" + Base64(HMAC-SHA1
// of the name, keyed with the 20-byte salt). `name` must be in lower case,
// as OpenSSH hashes it (see LowerAscii). kMalformed: `hashed` starts with "|" but is
// not of that form (another version, a salt that does not decode to 20
// bytes), which makes OpenSSH skip its line.
enum class HashedMatch { kNo, kYes, kMalformed };
HashedMatch MatchHashedName(std::string_view name, std::string_view hashed);

}  // namespace quarn::sshsession
