/*
 * Reads PEM text into a PemBlock and writes it back. DecodeFirstPemBlock finds a BEGIN line and
 * hands its label and the text after it to ParseBlock, which takes the headers, looks for the
 * matching END line and decodes what lies between; a failure there sends the search on to the next
 * BEGIN. EncodePem builds its text from the block's fields alone, so nothing of the source's line
 * layout carries over.
 */
#include "sshsession/settings/pem.h"

#include <cctype>

namespace quarn::sshsession {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view TrimRight(std::string_view text) {
  // isspace is undefined for negative values, which a plain char above 0x7f can be.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::string_view Trim(std::string_view text) {
  text = TrimRight(text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  return text;
}

// Splits off the first line of *rest (without its line break).
std::string_view NextLine(std::string_view* rest) {
  size_t end = rest->find('\n');
  std::string_view line = rest->substr(0, end);
  // Without a line break the whole rest is the line and *rest becomes empty, which ends the header
  // loop in ParseBlock.
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Parses a block whose BEGIN line has been read already; rest starts with the
// line after it.
std::optional<PemBlock> ParseBlock(std::string type, std::string_view rest) {
  PemBlock block;
  block.type = std::move(type);
  // Headers "Name: value" run up to a blank line; without a colon in the first
  // line there are none.
  std::string_view probe = rest;
  // probe is a copy, so rest still starts at the line looked at. A colon is not a Base64 letter
  // and cannot come from the body.
  if (NextLine(&probe).find(':') != std::string_view::npos) {
    for (;;) {
      if (rest.empty()) return std::nullopt;
      std::string_view line = NextLine(&rest);
      if (Trim(line).empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      block.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                 std::string(Trim(line.substr(colon + 1))));
    }
  }
  std::string end_line = std::string(kEnd) + block.type + std::string(kDashes);
  size_t end = rest.find(end_line);
  // An END right at the start is allowed and gives an empty body.
  if (end == std::string_view::npos || (end > 0 && rest[end - 1] != '\n')) return std::nullopt;
  std::optional<std::string> bytes = DecodeBase64(rest.substr(0, end));
  if (!bytes) return std::nullopt;
  block.bytes = std::move(*bytes);
  return block;
}

}  // namespace

std::string PemBlock::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return "";
}

std::optional<PemBlock> DecodeFirstPemBlock(std::string_view text) {
  size_t from = 0;
  while (true) {
    size_t begin = text.find(kBegin, from);
    if (begin == std::string_view::npos) return std::nullopt;
    // Moved on before the checks, so that a good block beginning inside a broken one is still
    // found.
    from = begin + kBegin.size();
    if (begin > 0 && text[begin - 1] != '\n') continue;  // BEGIN must open a line
    std::string_view rest = text.substr(from);
    std::string_view label = TrimRight(NextLine(&rest));
    if (!label.ends_with(kDashes)) continue;
    label.remove_suffix(kDashes.size());
    if (std::optional<PemBlock> block = ParseBlock(std::string(label), rest)) return block;
  }
}

std::string EncodePem(const PemBlock& block) {
  std::string text = std::string(kBegin) + block.type + std::string(kDashes) + "\n";
  for (const auto& [key, value] : block.headers) text += key + ": " + value + "\n";
  if (!block.headers.empty()) text += "\n";
  std::string body = EncodeBase64(block.bytes, true);
  for (size_t at = 0; at < body.size(); at += 64) text += body.substr(at, 64) + "\n";
  return text + std::string(kEnd) + block.type + std::string(kDashes) + "\n";
}

std::string EncodeBase64(std::string_view bytes, bool pad) {
  std::string text;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char byte : bytes) {
    // Old bits fall off the top; at most 12 are still to be written.
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += kAlphabet[(bits >> count) & 0x3f];
    }
  }
  // The 2 or 4 bits left are filled up with zeros: "f" is 01100110, giving 011001 (Z) and 10 plus
  // 0000 (g).
  if (count > 0) text += kAlphabet[(bits << (6 - count)) & 0x3f];
  while (pad && text.size() % 4 != 0) text += '=';
  return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  size_t letters = 0;
  size_t padding = 0;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos || padding > 0) return std::nullopt;
    ++letters;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xff);
    }
  }
  // One letter beyond a group of four holds six bits, too few for a byte. Padding may be left out,
  // but if present it must complete the group: "Zg==" and "Zg" pass, "Zg=" does not.
  if (letters % 4 == 1 || padding > 2 || (padding > 0 && (letters + padding) % 4 != 0)) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace quarn::sshsession
