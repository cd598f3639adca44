#include "command/command.h"

#include <algorithm>

#include "text/quote.h"

namespace quarn::command {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }

bool IsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool IsPlainForShell(char c) {
  return IsAsciiAlnum(c) || std::string_view("/._-+,=:@%").find(c) != std::string_view::npos;
}

bool IsPlainForCmd(char c) {
  return IsAsciiAlnum(c) || std::string_view("\\/._-+:@#~").find(c) != std::string_view::npos;
}

// A login name that a tilde prefix may name: bash reads "~+", "~-" and
// "~N" as directory-stack entries, so the name must start with a letter or
// "_".
bool IsPlainLoginName(std::string_view name) {
  if (name.empty()) return true;  // "~" alone: the user's own home
  if (!(IsAsciiLetter(name.front()) || name.front() == '_')) return false;
  for (char c : name) {
    if (!(IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

// `value`'s bytes with a backslash before each that a shell reads specially.
void AppendEscaped(std::string_view value, std::string* out) {
  bool first = true;
  for (char c : value) {
    if (c == '\n') {
      *out += "'\n'";
    } else {
      // zsh reads a word that starts with "=" as the path of the command so
      // named, fish one that starts with "%self" as its process ID.
      if (!IsPlainForShell(c) || (first && (c == '=' || c == '%'))) *out += '\\';
      *out += c;
    }
    first = false;
  }
}

// `value` in single quotes, with what fish or tcsh reads specially even
// there written outside them (see ShellWord).
void AppendSingleQuoted(std::string_view value, std::string* out) {
  *out += '\'';
  for (char c : value) {
    switch (c) {
      case '\'':
        *out += "'\"'\"'";
        break;
      case '\\':
        *out += "'\\\\'";
        break;
      case '!':
        *out += "'\\!'";
        break;
      default:
        *out += c;
    }
  }
  *out += '\'';
}

// Why cmd.exe cannot take `c` as part of a literal word; empty when it can.
std::string_view CmdRefusal(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7f) return "a control character";
  switch (c) {
    case '"':
      return "it would end the quotes";
    case '%':
    case '!':
      return "the command interpreter expands it even in quotes";
    case '*':
    case '?':
    case '<':
    case '>':
    case '|':
      return "no Windows file name holds it";
    case '$':
    case '`':
      return "a POSIX shell expands it even in quotes, on a Unix host that has a ver command";
    default:
      return {};
  }
}

Error Refused(std::string_view value, char c, std::string_view why) {
  return Error(text::Quote(value) + ": " + text::Quote({&c, 1}) +
               " cannot be used on a Windows host (" + std::string(why) + ")");
}

}  // namespace

std::string_view OsTypeFromProbe(bool succeeded) { return succeeded ? kWindows : kUnix; }

Error ShellWord(std::string_view value, std::string* word) {
  if (value.find('\0') != std::string_view::npos) {
    return Error(text::Quote(value) + ": a NUL byte cannot be part of a command line");
  }
  // What comes before the quoted bytes: quotes for the empty word, "./" so
  // that no program reads the word as an option, or a plain tilde prefix.
  std::string_view lead;
  bool tilde = false;
  if (value.empty()) lead = "''";
  if (value.starts_with('-')) lead = "./";
  if (value.starts_with('~')) {
    const std::string_view prefix = value.substr(0, value.find('/'));
    tilde = IsPlainLoginName(prefix.substr(1));
    if (tilde) {
      lead = prefix;
      value.remove_prefix(prefix.size());
    }
  }
  std::string out(lead);
  out.reserve(lead.size() + value.size() + value.size() / 4 + 2);
  if (std::none_of(value.begin(), value.end(), IsHighByte)) {
    AppendEscaped(value, &out);
  } else {
    // The "/" after a tilde prefix stays unquoted too: the prefix runs to
    // the first unquoted "/", and one with a quote in it names no home.
    if (tilde && value.starts_with('/')) {
      out += '/';
      value.remove_prefix(1);
    }
    AppendSingleQuoted(value, &out);
  }
  *word = std::move(out);
  return {};
}

Error CmdWord(std::string_view value, std::string* word) {
  bool plain = !value.empty();
  for (char c : value) {
    if (std::string_view why = CmdRefusal(c); !why.empty()) return Refused(value, c, why);
    plain = plain && IsPlainForCmd(c);
  }
  std::string out = value.starts_with('-') ? ".\\" : "";
  if (plain) {
    *word = out.append(value);
    return {};
  }
  out.insert(0, 1, '"');
  out += value;
  for (std::size_t i = value.size(); i > 0 && value[i - 1] == '\\'; --i) out += '\\';
  out += '"';
  *word = std::move(out);
  return {};
}

Error Word::Quote(std::string_view os_type, std::string_view what, std::string_view value,
                  Word* word) {
  Word quoted;
  quoted.os_type_ = os_type == kWindows ? kWindows : kUnix;
  quoted.value_ = value;
  Error err =
      quoted.os_type_ == kWindows ? CmdWord(value, &quoted.text_) : ShellWord(value, &quoted.text_);
  if (!err.ok()) return Error(std::string(what) + " " + err.text());
  *word = std::move(quoted);
  return {};
}

bool QuotedAlike(std::string_view value) {
  std::string sh;
  std::string cmd;
  return ShellWord(value, &sh).ok() && CmdWord(value, &cmd).ok() && sh == cmd;
}

std::string_view WholeTargetRefusal(std::string_view target) {
  // Either slash separates on a Windows host, so both count here: on a Unix
  // host, refusing for --rm a name that reads as a Windows root costs nothing.
  constexpr std::string_view kSlashes = "/\\";
  while (target.size() > 1 && kSlashes.find(target.back()) != std::string_view::npos) {
    target.remove_suffix(1);
  }
  const std::size_t slash = target.find_last_of(kSlashes);
  const std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
  if (target.empty()) return "is empty";
  if (target.size() == 1 && kSlashes.find(target[0]) != std::string_view::npos) {
    return "is the root";
  }
  // A drive, "C:", names its root with the slashes gone; "C:" alone is the
  // drive's current folder, which DEL /S sweeps whole as well.
  if (target.size() == 2 && IsAsciiLetter(target[0]) && target[1] == ':') return "is the root";
  // As ShellWord leaves it unquoted: "~a b" is a folder of that name.
  if (target.starts_with('~') && slash == std::string_view::npos &&
      IsPlainLoginName(target.substr(1))) {
    return "is a home directory";
  }
  if (name == "." || name == "..") return "ends in . or ..";
  return {};
}

std::string rmcmd(const Word& path) {
  if (path.os_type() == kWindows) {
    return "if exist " + path.text() + " DEL /F /S /Q " + path.text();
  }
  return "rm -rf " + path.text();
}

std::string mkdircmd(const Word& path) {
  if (path.os_type() == kWindows) return "if not exist " + path.text() + " mkdir " + path.text();
  return "mkdir -p " + path.text();
}

std::vector<std::string> untarargs(const UnTar& untar, const Word& target) {
  std::vector<std::string> args = {untar.tar.text(), "-zxf", untar.archive.text()};
  if (untar.strip_components > 0) {
    args.insert(args.end(), {"--strip-components", std::to_string(untar.strip_components)});
  }
  if (untar.overwrite) args.push_back("--overwrite");
  if (untar.unlink_first) args.push_back("--unlink-first");
  if (target.os_type() == kUnix && target.value().find('\\') != std::string::npos) {
    args.push_back("--no-unquote");
  }
  args.insert(args.end(), {"-C", target.text()});
  return args;
}

std::string ScpSinkCommand(const Word& remote_path) { return "scp -tr " + remote_path.text(); }

}  // namespace quarn::command
