#include "glob/glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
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

// A path element of just these two stars stands for any number of elements.
constexpr std::string_view kAnyDepth = "**";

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

// The elements of a path or pattern, split at every "/".
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> elements;
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    elements.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return elements;
    start = slash + 1;
  }
}

bool HoldsAnyDepth(std::string_view pattern) {
  const std::vector<std::string_view> elements = Elements(pattern);
  return std::ranges::find(elements, kAnyDepth) != elements.end();
}

// A pattern that matches every name: "*".
Tokens AnyName() {
  Token star;
  star.type = Token::Type::kStar;
  return Tokens(1, star);
}

// One element of a pattern that holds a "**" element.
struct Element {
  bool any_depth = false;
  Tokens name;  // what the element matches, unless it is any_depth
};

// A final "**" stands for one element or more ("dist/**" is what is inside
// dist, not dist itself), so it is read as "*/**".
bool ParseElements(std::string_view pattern, std::vector<Element>* elements) {
  for (std::string_view text : Elements(pattern)) {
    Element element;
    element.any_depth = text == kAnyDepth;
    if (!element.any_depth && !Parse(text, &element.name)) return false;
    elements->push_back(std::move(element));
  }
  if (elements->back().any_depth) {
    elements->back().any_depth = false;
    elements->back().name = AnyName();
    elements->emplace_back().any_depth = true;
  }
  return true;
}

// Element by element, as MatchTokens goes character by character: a "**"
// first takes no element, and on a mismatch only the latest "**" takes one
// more, since what an earlier one could take instead the latest can take too.
bool MatchElements(const std::vector<Element>& pattern,
                   const std::vector<std::string_view>& names) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t at = 0, name = 0, retry_at = kNone, retry_name = 0;
  while (name < names.size()) {
    if (at < pattern.size() && pattern[at].any_depth) {
      retry_at = ++at;
      retry_name = name;
    } else if (at < pattern.size() && MatchTokens(pattern[at].name, names[name])) {
      ++at;
      ++name;
    } else if (retry_at == kNone) {
      return false;
    } else {
      at = retry_at;
      name = ++retry_name;
    }
  }
  while (at < pattern.size() && pattern[at].any_depth) ++at;
  return at == pattern.size();
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A directory itself, not a symbolic link to one.
bool IsRealDirectory(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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

// The "**" of one expansion step: every entry at any depth below the step's
// directories whose name matches `name`.
struct DepthSearch {
  Tokens name;
  // Whether a directory that matches is searched too; not in the last step,
  // whose result leaves out what lies inside a match anyway.
  bool into_matches = false;
  // Each directory once, however many of the step's directories lead to it.
  std::unordered_set<std::string> searched;
  std::vector<std::string>* matches = nullptr;
};

// Depth first, each directory's names in byte order. A symbolic link is
// never followed (only a step's own directories may be links), so a link
// cannot lead into a loop. The recursion is as deep as the tree, which
// PATH_MAX (4,096 bytes, so 2,048 levels) bounds: deeper paths cannot be
// opened.
void SearchBelow(const std::string& dir, DepthSearch* search) {
  if (!search->searched.insert(dir).second) return;
  for (const std::string& name : SortedNames(dir)) {
    std::string path = Join(dir, name);
    const bool matched = MatchTokens(search->name, name);
    if ((!matched || search->into_matches) && IsRealDirectory(path)) {
      if (matched) search->matches->push_back(path);
      SearchBelow(path, search);
    } else if (matched) {
      search->matches->push_back(std::move(path));
    }
  }
}

// Whether a directory part ("a/**/") ends in a "**" element.
bool EndsInAnyDepth(std::string_view dir) {
  return dir.ends_with("**/") && (dir.size() == 3 || dir[dir.size() - 4] == '/');
}

Error ExpandAt(std::string_view pattern, int depth, std::vector<std::string>* matches);

// The directories that a directory part ("", "/", "src/", "*/") stands for.
Error DirectoriesOf(std::string_view dir, int depth, std::vector<std::string>* dirs) {
  // Without its last separator, except for the root.
  std::string parent = dir.empty()  ? "."
                       : dir == "/" ? "/"
                                    : std::string(dir.substr(0, dir.size() - 1));
  if (HasWildcard(parent)) return ExpandAt(parent, depth + 1, dirs);
  dirs->push_back(std::move(parent));
  return {};
}

// A last element "**", or one below a "**" element ("dist/**/*.map"); a run
// of "**" elements is one.
Error ExpandAnyDepth(std::string_view dir, std::string_view file, int depth,
                     std::vector<std::string>* matches) {
  DepthSearch search;
  search.into_matches = depth > 0;
  search.matches = matches;
  if (file == kAnyDepth) {
    search.name = AnyName();
  } else if (!Parse(file, &search.name)) {
    return Error(kBadPattern);
  }
  while (EndsInAnyDepth(dir)) dir.remove_suffix(kAnyDepth.size() + 1);
  std::vector<std::string> starts;
  if (Error err = DirectoriesOf(dir, depth, &starts); !err.ok()) return err;
  for (const std::string& start : starts) {
    if (IsDirectory(start)) SearchBelow(start, &search);
  }
  return {};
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
  std::string_view file = pattern.substr(dir.size());
  if (file == kAnyDepth || EndsInAnyDepth(dir)) return ExpandAnyDepth(dir, file, depth, matches);
  Tokens name;
  if (!Parse(file, &name)) return Error(kBadPattern);
  std::vector<std::string> dirs;
  if (Error err = DirectoriesOf(dir, depth, &dirs); !err.ok()) return err;
  for (const std::string& each : dirs) ExpandIn(each, name, matches);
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
  if (!HoldsAnyDepth(pattern)) {
    *matched = MatchTokens(tokens, name);
    return {};
  }
  std::vector<Element> elements;
  if (!ParseElements(pattern, &elements)) return Error(kBadPattern);
  *matched = MatchElements(elements, Elements(name));
  return {};
}

Error Expand(std::string_view pattern, std::vector<std::string>* matches) {
  std::vector<std::string> found;
  if (Error err = ExpandAt(pattern, 0, &found); !err.ok()) return err;
  std::vector<std::string> outermost = Outermost(found);
  matches->insert(matches->end(), outermost.begin(), outermost.end());
  return {};
}

}  // namespace quarn::glob
