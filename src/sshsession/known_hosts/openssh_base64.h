#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn::sshsession {

// Base64 as OpenSSH decodes the keys and salts of known_hosts lines (its
// b64_pton), stricter than DecodeBase64: white space (the C locale's) is
// skipped anywhere; a quantum that the text ends in must be padded with "="
// ("Zg==", "Zm8="), and nothing but white space may follow the padding; the
// bits that padding leaves over must be zero ("Zh==" is refused). Empty text
// is zero bytes.
std::optional<std::string> DecodeBase64AsOpenSsh(std::string_view text);

}  // namespace quarn::sshsession
