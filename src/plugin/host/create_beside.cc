#include "plugin/host/create_beside.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "command/command.h"

namespace quarn::plugin {
namespace {

// A Unix path split into its start ("/", "~" or "" for a relative one) and
// its parts; nullopt when its text cannot tell what it names (a "." or ".."
// part, "~user").
struct SplitPath {
  std::string start;
  std::vector<std::string_view> parts;
};

std::optional<SplitPath> Split(std::string_view path) {
  SplitPath split;
  if (path.starts_with('/')) {
    split.start = "/";
  } else if (path == "~" || path.starts_with("~/")) {
    split.start = "~";
    path.remove_prefix(1);
  } else if (path.starts_with('~')) {
    return std::nullopt;
  }
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) split.parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return split;
}

// Whether the parts of `inner` begin with those of `outer`.
bool Within(const SplitPath& inner, const SplitPath& outer) {
  return outer.parts.size() <= inner.parts.size() &&
         std::equal(outer.parts.begin(), outer.parts.end(), inner.parts.begin());
}

}  // namespace

bool FoldersApart(std::string_view archive, std::string_view target) {
  const std::size_t slash = archive.rfind('/');
  if (slash == std::string_view::npos) return true;
  std::optional<SplitPath> folder = Split(archive.substr(0, slash + 1));
  std::optional<SplitPath> created = Split(target);
  if (!folder || !created || folder->start != created->start) return false;
  return !Within(*folder, *created) && !Within(*created, *folder);
}

bool CreateBesideUpload(const Plugin& job, std::string_view os_type) {
  if (job.Config.Remove || job.Releases != nullptr || job.Config.Target.empty()) return false;
  // On Windows only the login folder is told apart: its paths may hold "\".
  if (os_type == command::kWindows && job.DestFile.find_first_of("/\\:") != std::string::npos) {
    return false;
  }
  return FoldersApart(job.DestFile, job.Config.Target.front());
}

bool StageBesideUpload(const Plugin& job, std::string_view target,
                       const command::ReleaseLayout& layout) {
  // A target with no folder in its path has its releases in the login
  // folder, where "./" says nothing.
  std::string_view releases = layout.releases_path;
  if (releases.starts_with("./")) releases.remove_prefix(2);
  return FoldersApart(job.DestFile, target) && FoldersApart(job.DestFile, releases);
}

}  // namespace quarn::plugin
