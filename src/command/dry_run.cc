#include "command/dry_run.h"

#include <charconv>
#include <sstream>

#include "text/space.h"

namespace quarn::command {
namespace {

// The check, for POSIX sh, with the tar program in $1 and the paths after
// it. For each path: its nearest existing entry (dirname, with an "x" after
// its output so that a name ending in a line feed keeps it), what the path
// is, whether that entry is a folder the login user may write to and enter
// (test -w and -x, which also say no on a read-only file system or to an
// immutable folder), whether its file system takes symbolic links (getconf
// POSIX2_SYMLINKS, a pathconf variable) and df -Pk's line for it. Nothing
// it runs writes.
constexpr std::string_view kCheckScript =
    "t=$1; shift; "
    "if command -v \"$t\" >/dev/null 2>&1; then echo tar yes; else echo tar no; fi; "
    "if command -v scp >/dev/null 2>&1; then echo scp yes; else echo scp no; fi; "
    "for p in \"$@\"; do "
    "d=$p; n=0; "
    "while [ ! -e \"$d\" ] && [ ! -L \"$d\" ]; do "
    "d=$(dirname \"$d\"; echo x); d=${d%??}; n=$((n + 1)); done; "
    "if [ -L \"$p\" ]; then if [ -d \"$p\" ]; then k=linkdir; else k=link; fi; "
    "elif [ -d \"$p\" ]; then k=dir; elif [ -e \"$p\" ]; then k=other; else k=none; fi; "
    "if [ ! -d \"$d\" ]; then w=notdir; "
    "elif [ -w \"$d\" ] && [ -x \"$d\" ]; then w=yes; else w=no; fi; "
    "l=$(getconf POSIX2_SYMLINKS \"$d\" 2>/dev/null) || l=unknown; "
    "echo \"path $k $n $w $l\"; "
    "echo \"df $(df -Pk \"$d\" 2>/dev/null | tail -n 1)\"; "
    "done";

std::string Trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return "";
  return std::string(text.substr(start, text.find_last_not_of(" \t") + 1 - start));
}

bool Number(std::string_view text, std::uint64_t* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

bool Found(std::string_view line, std::string_view program, bool* found) {
  const std::vector<std::string_view> fields = text::Fields(line, " \t");
  if (fields.size() != 2 || fields[0] != program) return false;
  if (fields[1] != "yes" && fields[1] != "no") return false;
  *found = fields[1] == "yes";
  return true;
}

bool ReadKind(std::string_view text, PathCheck::Kind* kind) {
  using Kind = PathCheck::Kind;
  const struct {
    std::string_view text;
    Kind kind;
  } kinds[] = {{"none", Kind::kNone},
               {"dir", Kind::kFolder},
               {"linkdir", Kind::kLinkToFolder},
               {"link", Kind::kLink},
               {"other", Kind::kOther}};
  for (const auto& k : kinds) {
    if (k.text == text) {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

bool ReadAccess(std::string_view text, PathCheck::Access* access) {
  using Access = PathCheck::Access;
  if (text == "yes") *access = Access::kWritable;
  if (text == "no") *access = Access::kNotWritable;
  if (text == "notdir") *access = Access::kNotFolder;
  return text == "yes" || text == "no" || text == "notdir";
}

// More path elements than any path that a command line can carry has.
constexpr std::uint64_t kMostLevels = 1 << 20;

// "path KIND LEVELS ACCESS LINKS", LINKS whatever getconf printed.
bool ReadPath(std::string_view line, PathCheck* path) {
  const std::vector<std::string_view> fields = text::Fields(line, " \t");
  std::uint64_t levels = 0;
  if (fields.size() < 4 || fields[0] != "path" || !ReadKind(fields[1], &path->kind) ||
      !Number(fields[2], &levels) || levels > kMostLevels ||
      !ReadAccess(fields[3], &path->access)) {
    return false;
  }
  path->levels_up = static_cast<int>(levels);
  const std::string_view links = fields.size() == 5 ? fields[4] : "";
  if (links == "1" || links == "0") path->takes_links = links == "1";
  return true;
}

}  // namespace

std::string DryRunCheckCmd(const Word& tar, const std::vector<Word>& paths) {
  Word script;
  // The script holds no NUL byte, so it is always a word.
  (void)Word::Quote(kUnix, "check", kCheckScript, &script);
  std::string cmd = "sh -c " + script.text() + " sh " + tar.text();
  for (const Word& path : paths) cmd += " " + path.text();
  return cmd;
}

bool ParseDfLine(std::string_view line, std::uint64_t* free_kib, std::string* file_system) {
  const std::vector<std::string_view> fields = text::Fields(line, " \t");
  // The capacity ("41%") after three numbers; the name before them and the
  // mount point after it may be made of several fields.
  for (std::size_t i = 4; i < fields.size(); ++i) {
    const std::string_view capacity = fields[i];
    std::uint64_t number = 0;
    if (!capacity.ends_with('%') || !Number(capacity.substr(0, capacity.size() - 1), &number)) {
      continue;
    }
    std::uint64_t blocks = 0;
    std::uint64_t used = 0;
    std::uint64_t available = 0;
    if (!Number(fields[i - 3], &blocks) || !Number(fields[i - 2], &used) ||
        !Number(fields[i - 1], &available)) {
      continue;
    }
    const std::size_t name_end = fields[i - 3].data() - line.data();
    const std::size_t mount_start = capacity.data() + capacity.size() - line.data();
    *free_kib = available;
    *file_system = Trimmed(line.substr(0, name_end)) + " on " + Trimmed(line.substr(mount_start));
    return true;
  }
  return false;
}

Error ParseDryRunCheck(std::string_view output, std::size_t paths, CheckReport* report) {
  std::istringstream in{std::string(output)};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const Error unreadable("the check printed what it never prints");
  // What the login shell's start-up files print comes first; the check's
  // own lines are the last ones.
  if (lines.size() < 2 + 2 * paths) return unreadable;
  const std::size_t first = lines.size() - (2 + 2 * paths);
  CheckReport out;
  if (!Found(lines[first], "tar", &out.tar_found) ||
      !Found(lines[first + 1], "scp", &out.scp_found)) {
    return unreadable;
  }
  for (std::size_t i = 0; i < paths; ++i) {
    PathCheck& path = out.paths.emplace_back();
    const std::string& df = lines[first + 3 + 2 * i];
    if (!ReadPath(lines[first + 2 + 2 * i], &path) || !df.starts_with("df ")) return unreadable;
    std::uint64_t free_kib = 0;
    if (ParseDfLine(std::string_view(df).substr(3), &free_kib, &path.file_system)) {
      path.free_kib = free_kib;
    }
  }
  *report = std::move(out);
  return {};
}

}  // namespace quarn::command
