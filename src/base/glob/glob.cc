#include "glob/glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "glob/path.h"
#include "text/utf8.h"

namespace quarn::glob {
namespace {

using text::DecodeRune;
using text::kInvalidRune;

const char kBadPattern[] = "syntax error in pattern";

// Deeper than this many directory levels a pattern is refused rather than
// expanded, so that a pathological pattern cannot exhaust the stack.
constexpr int kMaxDepth = 10000;

struct Range {
  char32_t lo, hi;
};

// One element of a parsed pattern.
struct Token {
  enum class Type { kStar, kAny, kLiteral, kClass } type = Type::kLiteral;
  char literal = 0;
  bool negated = false;
  std::vector<Range> ranges;
};

using Tokens = std::vector<Token>;

// Reads one character of a set, unescaping it; false when the set ends
// there or the pattern is malformed at that point.
bool ReadClassChar(std::string_view& pattern, char32_t* rune) {
  if (pattern.empty() || pattern[0] == '-' || pattern[0] == ']') return false;
  if (pattern[0] == '\\') {
    pattern.remove_prefix(1);
    if (pattern.empty()) return false;
  }
  std::size_t length = DecodeRune(pattern, rune);
  if (*rune == kInvalidRune && length == 1) return false;
  pattern.remove_prefix(length);
  return !pattern.empty();  // a set must still be closed
}

// Parses the set that follows a "[".
bool ParseClass(std::string_view& pattern, Token* token) {
  token->type = Token::Type::kClass;
  if (!pattern.empty() && pattern[0] == '^') {
    token->negated = true;
    pattern.remove_prefix(1);
  }
  for (;;) {
    if (!pattern.empty() && pattern[0] == ']' && !token->ranges.empty()) {
      pattern.remove_prefix(1);
      return true;
    }
    Range range{};
    if (!ReadClassChar(pattern, &range.lo)) return false;
    range.hi = range.lo;
    if (pattern[0] == '-') {
      pattern.remove_prefix(1);
      if (!ReadClassChar(pattern, &range.hi) || range.hi < range.lo) return false;
    }
    token->ranges.push_back(range);
  }
}

bool Parse(std::string_view pattern, Tokens* tokens) {
  while (!pattern.empty()) {
    char c = pattern[0];
    pattern.remove_prefix(1);
    Token token;
    switch (c) {
      case '*':
        if (!tokens->empty() && tokens->back().type == Token::Type::kStar) continue;
        token.type = Token::Type::kStar;
        break;
      case '?':
        token.type = Token::Type::kAny;
        break;
      case '[':
        if (!ParseClass(pattern, &token)) return false;
        break;
      case '\\':
        if (pattern.empty()) return false;
        token.literal = pattern[0];
        pattern.remove_prefix(1);
        break;
      default:
        token.literal = c;
    }
    tokens->push_back(std::move(token));
  }
  return true;
}

bool ClassMatches(const Token& token, char32_t rune) {
  bool in_set = std::any_of(token.ranges.begin(), token.ranges.end(),
                            [&](const Range& r) { return r.lo <= rune && rune <= r.hi; });
  return in_set != token.negated;
}

// Matches the star-free tokens [begin, end) at the start of name; on success
// returns true and leaves in *rest what follows the matched part.
bool MatchChunk(const Token* begin, const Token* end, std::string_view name,
                std::string_view* rest) {
  for (const Token* token = begin; token != end; ++token) {
    if (name.empty()) return false;
    char32_t rune = 0;
    switch (token->type) {
      case Token::Type::kLiteral:
        if (name[0] != token->literal) return false;
        name.remove_prefix(1);
        break;
      case Token::Type::kAny:
        if (name[0] == '/') return false;
        name.remove_prefix(DecodeRune(name, &rune));
        break;
      case Token::Type::kClass: {
        std::size_t length = DecodeRune(name, &rune);
        if (!ClassMatches(*token, rune)) return false;
        name.remove_prefix(length);
        break;
      }
      case Token::Type::kStar:
        return false;  // chunks hold no stars
    }
  }
  *rest = name;
  return true;
}

// The pattern is taken chunk by chunk, a chunk being an optional star and
// the tokens up to the next star. The leftmost place where a chunk fits is
// always good enough, so no chunk is retried once the next one is reached.
bool MatchTokens(const Tokens& tokens, std::string_view name) {
  const Token* at = tokens.data();
  const Token* const end = at + tokens.size();
  while (at != end) {
    bool star = at->type == Token::Type::kStar;
    if (star) ++at;
    const Token* chunk_end =
        std::find_if(at, end, [](const Token& t) { return t.type == Token::Type::kStar; });
    const bool last = chunk_end == end;
    if (star && at == chunk_end) return name.find('/') == std::string_view::npos;
    std::string_view rest;
    bool fitted = MatchChunk(at, chunk_end, name, &rest) && (rest.empty() || !last);
    for (std::size_t skip = 1; star && !fitted && skip <= name.size() && name[skip - 1] != '/';
         ++skip) {
      fitted = MatchChunk(at, chunk_end, name.substr(skip), &rest) && (rest.empty() || !last);
    }
    if (!fitted) return false;
    name = rest;
    at = chunk_end;
  }
  return name.empty();
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in dir, without "." and "..", in ascending byte order; empty when
// dir cannot be read.
std::vector<std::string> SortedNames(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> stream(opendir(dir.c_str()), closedir);
  if (!stream) return names;
  while (dirent* entry = readdir(stream.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Appends the entries of dir whose names match the single-element pattern.
void ExpandIn(const std::string& dir, const Tokens& pattern, std::vector<std::string>* matches) {
  if (!IsDirectory(dir)) return;
  for (const std::string& name : SortedNames(dir)) {
    if (MatchTokens(pattern, name)) matches->push_back(Join(dir, name));
  }
}

Error ExpandAt(std::string_view pattern, int depth, std::vector<std::string>* matches) {
  // The whole pattern is checked once, at the top: below, every level parses
  // its own last element. Parsing the whole prefix at every level made a
  // pattern of 2,000 characters, mostly "/", take 170 ms instead of 3.
  Tokens whole;
  if (depth > kMaxDepth || (depth == 0 && !Parse(pattern, &whole))) return Error(kBadPattern);
  if (!HasWildcard(pattern)) {
    std::string path(pattern);
    if (Exists(path)) matches->push_back(std::move(path));
    return {};
  }
  std::size_t slash = pattern.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? "" : pattern.substr(0, slash + 1);
  Tokens file;
  if (!Parse(pattern.substr(dir.size()), &file)) return Error(kBadPattern);
  // The directory part without its last separator, except for the root.
  std::string parent = dir.empty()  ? "."
                       : dir == "/" ? "/"
                                    : std::string(dir.substr(0, dir.size() - 1));
  if (!HasWildcard(parent)) {
    ExpandIn(parent, file, matches);
    return {};
  }
  std::vector<std::string> parents;
  if (Error err = ExpandAt(parent, depth + 1, &parents); !err.ok()) return err;
  for (const std::string& each : parents) ExpandIn(each, file, matches);
  return {};
}

}  // namespace

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?[\\") != std::string_view::npos;
}

Error Match(std::string_view pattern, std::string_view name, bool* matched) {
  Tokens tokens;
  *matched = false;
  if (!Parse(pattern, &tokens)) return Error(kBadPattern);
  *matched = MatchTokens(tokens, name);
  return {};
}

Error Expand(std::string_view pattern, std::vector<std::string>* matches) {
  std::vector<std::string> found;
  if (Error err = ExpandAt(pattern, 0, &found); !err.ok()) return err;
  matches->insert(matches->end(), found.begin(), found.end());
  return {};
}

}  // namespace quarn::glob
