#include "envfile/envfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "error/system_error.h"
#include "text/quote.h"

namespace quarn::envfile {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool IsSpace(char c) { return IsBlank(c) || c == '\n'; }
bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}
bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string WithoutCarriageReturnLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Replaces $NAME and ${NAME} by what NAME got earlier in the file (nothing
// when it got no value). A backslash before "$" is dropped and keeps that
// dollar sign literal; any other "$" stays as it is, "$(NAME)" included.
std::string ExpandReferences(std::string_view text, const Variables& earlier) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    const bool braced = i + 1 < text.size() && text[i + 1] == '{';
    size_t start = i + (braced ? 2 : 1);
    size_t end = start;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    const bool closed = !braced || (end < text.size() && text[end] == '}');
    if (end == start || !closed) {
      out += text[i++];
      continue;
    }
    auto found = earlier.find(std::string(text.substr(start, end - start)));
    if (found != earlier.end()) out += found->second;
    i = end + (braced ? 1 : 0);
  }
  return out;
}

// Backslash escapes of a double-quoted value: \n and \r become line feed and
// carriage return, \$ stays for ExpandReferences, any other escaped character
// stands for itself.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == '$') {
      out += "\\$";
    } else {
      out += next;
    }
  }
  return out;
}

// "line N" of the byte at pos in text, counting line feeds.
std::string LineOf(std::string_view text, size_t pos) {
  const auto breaks =
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
  return "line " + std::to_string(breaks + 1);
}

class Reader {
 public:
  explicit Reader(std::string text) : text_(std::move(text)) {}

  Error ReadAll(Variables* vars) {
    // The environment holds C strings: a value would end at the NUL.
    if (size_t nul = text_.find('\0'); nul != std::string::npos) {
      return Failure(nul, "a NUL byte, which no variable can hold");
    }
    while (NextStatement()) {
      std::string key;
      if (Error err = ReadKey(&key); !err.ok()) return err;
      std::string value;
      if (Error err = ReadValue(*vars, &value); !err.ok()) return err;
      (*vars)[key] = std::move(value);
    }
    return Error();
  }

 private:
  // Skips white space and comments; false at the end of the text.
  bool NextStatement() {
    while (true) {
      while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
      if (pos_ == text_.size()) return false;
      if (text_[pos_] != '#') return true;
      pos_ = text_.find('\n', pos_);
      if (pos_ == std::string::npos) pos_ = text_.size();
    }
  }

  Error ReadKey(std::string* key) {
    static constexpr std::string_view kExport = "export";
    if (text_.compare(pos_, kExport.size(), kExport) == 0 && pos_ + kExport.size() < text_.size() &&
        IsBlank(text_[pos_ + kExport.size()])) {
      pos_ += kExport.size();
      while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    }
    const size_t start = pos_;
    for (; pos_ < text_.size(); ++pos_) {
      char c = text_[pos_];
      if (c == '=' || c == ':') break;
      if (c == '\n') break;
      if (!IsBlank(c) && !IsKeyChar(c)) {
        return Failure(pos_, "unexpected character " + text::Quote(std::string_view(&c, 1)) +
                                 " in a variable name");
      }
    }
    if (pos_ == text_.size() || text_[pos_] == '\n') {
      return Failure(start, "no \"=\" or \":\" after the variable name");
    }
    *key = std::string(TrimBlanks(std::string_view(text_).substr(start, pos_ - start)));
    ++pos_;  // the separator
    if (key->empty()) return Failure(start, "no variable name before the \"=\" or \":\"");
    return Error();
  }

  Error ReadValue(const Variables& earlier, std::string* value) {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '"')) {
      return ReadQuoted(earlier, value);
    }
    size_t end = pos_;
    while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
    std::string_view line = std::string_view(text_).substr(pos_, end - pos_);
    pos_ = end;
    // A "#" right after a blank starts a comment; the last such one counts.
    for (size_t i = line.size(); i-- > 1;) {
      if (line[i] == '#' && IsBlank(line[i - 1])) {
        line = line.substr(0, i);
        break;
      }
    }
    *value = ExpandReferences(TrimBlanks(line), earlier);
    return Error();
  }

  Error ReadQuoted(const Variables& earlier, std::string* value) {
    const char quote = text_[pos_];
    const size_t open = pos_;
    size_t close = open + 1;
    while (close < text_.size() && (text_[close] != quote || text_[close - 1] == '\\')) ++close;
    if (close == text_.size()) return Failure(open, "a quoted value without its closing quote");
    std::string_view inside = std::string_view(text_).substr(open + 1, close - open - 1);
    pos_ = close + 1;
    *value = quote == '\'' ? std::string(inside) : ExpandReferences(Unescape(inside), earlier);
    return Error();
  }

  Error Failure(size_t pos, const std::string& what) const {
    return Error(LineOf(text_, pos) + ": " + what);
  }

  std::string text_;
  size_t pos_ = 0;
};

// The whole content of a file; else the system's reason, *content unchanged.
Error ReadWhole(const std::string& path, std::string* content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("cannot open: " + SystemErrorText(errno));
  std::string whole;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Error("cannot read: " + SystemErrorText(err));
    }
    if (n == 0) break;
    whole.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  *content = std::move(whole);
  return Error();
}

}  // namespace

Error Parse(std::string_view text, Variables* out) {
  Variables vars;
  Reader reader(WithoutCarriageReturnLineFeeds(text));
  if (Error err = reader.ReadAll(&vars); !err.ok()) return err;
  *out = std::move(vars);
  return Error();
}

Error Load(const std::string& path, Mode mode) {
  std::string text;
  if (Error err = ReadWhole(path, &text); !err.ok()) return err;
  Variables vars;
  if (Error err = Parse(text, &vars); !err.ok()) return err;
  for (const auto& [key, value] : vars) {
    if (mode == Mode::kKeepExisting && std::getenv(key.c_str()) != nullptr) continue;
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  return Error();
}

}  // namespace quarn::envfile
