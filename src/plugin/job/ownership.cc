#include "plugin/job/ownership.h"

#include <cstdint>
#include <string_view>

#include "text/quote.h"

namespace quarn::plugin {
namespace {

// uid_t's range, less (uid_t)-1, which chown(2) reads as "leave as it is".
constexpr std::uint64_t kHighestId = 4294967294;
constexpr unsigned kHighestMode = 07777;

bool IsId(std::string_view text) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > kHighestId) return false;
  }
  return true;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._-@$").find(c) != std::string_view::npos;
}

// The names of Unix user databases; a "-" first would read as an option in
// the hosts' own tools, and ":" is the id's separator.
bool IsName(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char c : text) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

// Alone, digits are an id to tar, however many: 4294967295 is no name.
bool IsOwner(std::string_view text) {
  if (text.starts_with('+')) return IsId(text.substr(1));
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    return IsName(text.substr(0, colon)) && IsId(text.substr(colon + 1));
  }
  const bool digits =
      !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  return digits ? IsId(text) : IsName(text);
}

bool IsOctalMode(std::string_view text) {
  if (text.empty()) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return false;
    value = value * 8 + static_cast<unsigned>(c - '0');
    if (value > kHighestMode) return false;
  }
  return true;
}

// One clause of chmod's symbolic form, as GNU tar reads it: [ugoa]*, then one
// or more actions, each an operator of -+= followed by a run of rwxXst or by
// exactly one of ugo (the permissions copied from that class).
bool IsSymbolicClause(std::string_view clause) {
  std::size_t at = clause.find_first_not_of("ugoa");
  if (at == std::string_view::npos) return false;
  while (at < clause.size()) {
    if (std::string_view("-+=").find(clause[at]) == std::string_view::npos) return false;
    ++at;
    if (at < clause.size() && std::string_view("ugo").find(clause[at]) != std::string_view::npos) {
      ++at;
      continue;
    }
    while (at < clause.size() &&
           std::string_view("rwxXst").find(clause[at]) != std::string_view::npos) {
      ++at;
    }
  }
  return true;
}

bool IsSymbolicMode(std::string_view text) {
  for (;;) {
    const std::size_t comma = text.find(',');
    if (!IsSymbolicClause(text.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

Error Refused(const char* option, const std::string& value, const char* rule) {
  return Error(std::string(option) + " " + text::Quote(value) + " is not " + rule);
}

// What tar is handed for an owner or group: "+id" as the plain id.
std::string ForTar(const std::string& owner) {
  return owner.starts_with('+') ? owner.substr(1) : owner;
}

}  // namespace

Error CheckOwnership(const Config& config) {
  constexpr const char* kOwnerRule = "a name, a number or name:number";
  if (!config.TarOwner.empty() && !IsOwner(config.TarOwner)) {
    return Refused("tar.owner", config.TarOwner, kOwnerRule);
  }
  if (!config.TarGroup.empty() && !IsOwner(config.TarGroup)) {
    return Refused("tar.group", config.TarGroup, kOwnerRule);
  }
  if (!config.TarMode.empty() && !IsOctalMode(config.TarMode) && !IsSymbolicMode(config.TarMode)) {
    return Refused("tar.mode", config.TarMode,
                   "an octal mode up to 7777 or a symbolic one such as u=rwX,go=rX");
  }
  return {};
}

std::vector<std::string> OwnershipArgs(const Config& config) {
  std::vector<std::string> args;
  if (!config.TarOwner.empty()) args.push_back("--owner=" + ForTar(config.TarOwner));
  if (!config.TarGroup.empty()) args.push_back("--group=" + ForTar(config.TarGroup));
  if (!config.TarMode.empty()) args.push_back("--mode=" + config.TarMode);
  return args;
}

}  // namespace quarn::plugin
