#include "summary/json.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "text/utf8.h"

namespace quarn::summary {
namespace {

constexpr std::string_view kNull = "null";

// A control character as JSON writes it.
std::string Escaped(unsigned char c) {
  switch (c) {
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", c);
  return text;
}

// Host entries and error texts are bytes as they came (a host's standard
// error, a checkout's names), so a byte outside valid UTF-8 is written as
// U+FFFD: a report with it raw is no JSON, and readers refuse the file.
std::string String(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t rune = 0;
    const std::size_t length = text::DecodeRune(text, &rune);
    const auto byte = static_cast<unsigned char>(text.front());
    if (rune == text::kInvalidRune && length == 1) {
      out += "\\ufffd";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += Escaped(byte);
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out + "\"";
}

std::string StringOrNull(std::string_view text) {
  return text.empty() ? std::string(kNull) : String(text);
}

std::string Seconds(std::optional<double> seconds) {
  if (!seconds) return std::string(kNull);
  char text[64];
  auto [end, err] = std::to_chars(text, text + sizeof text, *seconds, std::chars_format::fixed, 3);
  return err == std::errc() ? std::string(text, end) : std::string(kNull);
}

std::string Host(const HostRow& row, bool dry_run) {
  return "{\"host\": " + String(row.host) + ", \"os_type\": " + StringOrNull(row.os_type) +
         ", \"result\": " + String(ResultWord(row, dry_run)) + ", \"error\": " +
         (row.result == Result::kFailed ? String(row.error) : std::string(kNull)) +
         ", \"seconds\": " + Seconds(row.seconds) +
         ", \"release\": " + StringOrNull(row.release.value_or("")) + "}";
}

}  // namespace

std::string Json(const RunReport& run) {
  std::string json = "{\n  \"hosts\": [";
  for (std::size_t i = 0; i < run.hosts.size(); ++i) {
    json += (i == 0 ? "\n    " : ",\n    ") + Host(run.hosts[i], run.dry_run);
  }
  json += run.hosts.empty() ? "],\n" : "\n  ],\n";
  json += "  \"archive_bytes\": " +
          (run.archive_bytes ? std::to_string(*run.archive_bytes) : std::string(kNull)) + ",\n";
  json += "  \"seconds\": " + Seconds(run.seconds) + ",\n";
  json += "  \"error\": " + StringOrNull(run.error) + "\n}\n";
  return json;
}

}  // namespace quarn::summary
