/*
 * Builds a rollback's shell commands as text and reads their output, running nothing itself. A
 * listing passes through ParseReleaseFolders to ReleaseBefore, with the live name from
 * LinkedReleaseName; PointAtRelease must come before PrepareRollbackCmd, which takes the new
 * link's content from the layout.
 */
#include "command/release_rollback.h"

#include <set>

namespace quarn::command {

std::string ListReleaseFoldersCmd(const ReleaseLayout& layout) {
  return "ls -1qp " + layout.releases.text() + " && echo / && if [ -e " + layout.manifest.text() +
         " ]; then cat " + layout.manifest.text() + "; fi";
}

std::vector<std::string> ParseReleaseFolders(const std::string& out) {
  ReleaseListing listing;
  if (!ParseReleaseListing(out, &listing)) return {};
  const std::set<std::string> recorded(listing.recorded.begin(), listing.recorded.end());
  std::vector<std::string> releases;
  for (std::string& line : listing.listed) {
    if (!line.ends_with('/')) continue;
    // The slash goes before the lookup, because the manifest records bare names: "R/" would never
    // match "R".
    line.pop_back();
    if (IsReleaseName(line) && recorded.contains(line)) releases.push_back(std::move(line));
  }
  return releases;
}

std::string LinkedReleaseName(const ReleaseLayout& layout, std::string_view content) {
  const std::string prefix = layout.releases_name + "/";
  if (!content.starts_with(prefix)) return "";
  const std::string_view name = content.substr(prefix.size());
  return IsReleaseName(name) ? std::string(name) : "";
}

std::string ReleaseBefore(const std::vector<std::string>& releases, std::string_view live) {
  std::string before;
  for (const std::string& name : releases) {
    // Needs no sorted list, and `live` need not be in it. For First, Second, Third and a live
    // Third, `before` goes from empty to First to Second, and Third fails the first test.
    if (name < live && name > before) before = name;
  }
  return before;
}

Error PointAtRelease(std::string_view release, ReleaseLayout* layout) {
  return Word::Quote(kUnix, "release", layout->releases_name + "/" + std::string(release),
                     &layout->content);
}

std::string PrepareRollbackCmd(const ReleaseLayout& layout, const Word& live) {
  return "if [ \"$(readlink " + layout.target.text() + ")\" != " + live.text() +
         " ]; then echo 'the link is not as read' >&2; exit 1; fi; " + PrepareSwitchCmd(layout);
}

std::string DropPreparedLinkCmd(const ReleaseLayout& layout) {
  return "rm -f " + layout.tmp_link.text() + " " + layout.next_link.text();
}

}  // namespace quarn::command
