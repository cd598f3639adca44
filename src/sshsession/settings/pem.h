#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::sshsession {

// One PEM block (RFC 7468, with the RFC 1421 headers of legacy encrypted keys).
struct PemBlock {
  std::string type;  // the label of the BEGIN line, e.g. "RSA PRIVATE KEY"
  std::vector<std::pair<std::string, std::string>> headers;  // in their order
  std::string bytes;                                         // the decoded body

  // The value of the header of that name; empty if absent.
  std::string Header(std::string_view name) const;
};

// The first well-formed block of text: a block whose BEGIN and END lines do
// not match or whose body is not Base64 is skipped, as is anything around it.
std::optional<PemBlock> DecodeFirstPemBlock(std::string_view text);

// The block written out in its canonical form, with 64-column body lines.
std::string EncodePem(const PemBlock& block);

// Standard Base64 (RFC 4648, "+" and "/"). Decoding skips white space and
// accepts the text with or without "=" padding.
std::string EncodeBase64(std::string_view bytes, bool pad);
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace quarn::sshsession
