#include "sshsession/known_hosts/openssh_base64.h"

namespace quarn::sshsession {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether only white space is left from `at` on.
bool OnlySpaceFrom(std::string_view text, size_t at) {
  for (; at < text.size(); ++at) {
    if (!IsCSpace(text[at])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> DecodeBase64AsOpenSsh(std::string_view text) {
  std::string bytes;
  unsigned bits = 0;  // the bits read so far that make no whole byte yet
  int state = 0;      // how many characters of the current quantum were read
  size_t at = 0;
  for (; at < text.size() && text[at] != '='; ++at) {
    if (IsCSpace(text[at])) continue;
    const size_t value = kAlphabet.find(text[at]);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    if (state > 0) bytes.push_back(static_cast<char>(bits >> (6 - 2 * state)));
    bits &= (1u << (6 - 2 * state)) - 1;
    state = (state + 1) % 4;
  }
  if (at == text.size()) {
    if (state != 0) return std::nullopt;  // a quantum cut short without padding
    return bytes;
  }
  // Padding: after two characters of a quantum "==", after three "=".
  if (state < 2) return std::nullopt;
  ++at;
  if (state == 2) {
    while (at < text.size() && IsCSpace(text[at])) ++at;
    if (at == text.size() || text[at] != '=') return std::nullopt;
    ++at;
  }
  if (!OnlySpaceFrom(text, at) || bits != 0) return std::nullopt;
  return bytes;
}

}  // namespace quarn::sshsession
