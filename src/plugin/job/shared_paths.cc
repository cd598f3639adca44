#include "plugin/job/shared_paths.h"

#include <algorithm>
#include <optional>
#include <string>

#include "glob/path.h"
#include "text/quote.h"

namespace quarn::plugin {
namespace {

// A name as GNU tar's listing escapes it, read back.
std::string Unescaped(std::string_view line) {
  std::string name;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      name += line[i];
      continue;
    }
    const char c = line[++i];
    if (c >= '0' && c <= '7') {
      int value = 0;
      for (int digits = 0; digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7';
           ++digits, ++i) {
        value = value * 8 + (line[i] - '0');
      }
      --i;
      name += static_cast<char>(value);
      continue;
    }
    constexpr std::string_view kFrom = "abfnrtv", kTo = "\a\b\f\n\r\t\v";
    const std::size_t at = kFrom.find(c);
    name += at == std::string_view::npos ? c : kTo[at];
  }
  return name;
}

// The member's path in the release, as the unpack strips it (GNU tar
// counts every element, "." too, and skips slashes in a row); none when
// nothing is left of it.
std::optional<std::string> InRelease(std::string_view name, std::int64_t strip) {
  while (name.starts_with('/')) name.remove_prefix(1);
  for (std::int64_t i = 0; i < strip; ++i) {
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    name.remove_prefix(slash + 1);
    while (name.starts_with('/')) name.remove_prefix(1);
  }
  const std::string path = glob::Clean(name);
  if (path == ".") return std::nullopt;
  return path;
}

}  // namespace

bool SharedPathsGiven(const Config& config) {
  const std::vector<std::string>& shared = config.ReleaseShared;
  return !shared.empty() && !(shared.size() == 1 && shared.front().empty());
}

Error CheckArchiveAgainstShared(std::string_view names, std::int64_t strip,
                                const std::vector<command::SharedPath>& paths) {
  while (!names.empty()) {
    const std::size_t end = std::min(names.find('\n'), names.size());
    const std::string name = Unescaped(names.substr(0, end));
    names.remove_prefix(std::min(end + 1, names.size()));
    const std::optional<std::string> member = InRelease(name, strip);
    if (!member) continue;
    const bool folder = name.ends_with('/');
    for (const command::SharedPath& shared : paths) {
      const std::string said = "release.shared: the archive holds " + text::Shown(*member);
      if (*member == shared.path) {
        return Error(said + ", a shared path (" + text::Shown(shared.Shown()) +
                     "): leave it out of the sources");
      }
      if (member->starts_with(shared.path + "/")) {
        return Error(said + ", inside the shared path " + text::Shown(shared.Shown()) +
                     ": leave it out of the sources");
      }
      if (!folder && shared.path.starts_with(*member + "/")) {
        return Error(said + " as no folder, above the shared path " + text::Shown(shared.Shown()));
      }
    }
  }
  return {};
}

}  // namespace quarn::plugin
