#pragma once

// The remote command lines of an atomic release on a Unix-like host. Each
// target is a symbolic link to a release folder in a hidden folder beside
// it, "<parent>/.<name>.releases/<release>", and moves to the next release
// in one rename of a link made beside it.

#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "error/error.h"

namespace quarn::command {

// The paths of one target's release, each quoted for a POSIX shell.
struct ReleaseLayout {
  Word target;                // the link itself: the target without trailing slashes
  Word parent;                // the folder that holds it
  Word releases;              // the folder of its releases, beside it
  Word release;               // the new release's folder in there
  Word content;               // what the link holds for the new release: relative to parent
  Word tmp_link;              // where the new link is made
  Word next_link;             // where it waits, renamed once, for the switch
  std::string releases_path;  // releases unquoted, for names listed in it
  std::string releases_name;  // its own name, with which a link's content begins
};

// The layout of release `release` for `target`. Fails on a target that
// cannot be a link, one that WholeTargetRefusal refuses, and on what
// ShellWord refuses.
Error MakeReleaseLayout(std::string_view target, std::string_view release, ReleaseLayout* layout);

// Prints what the target is now: "none", "dir", "other", or "link" and on
// the next line the link's content.
std::string TargetStateCmd(const ReleaseLayout& layout);

// Makes the new link and renames it once, so that a folder that takes no
// link, or a host whose mv cannot replace a name (-T), fails before any
// upload.
std::string PrepareSwitchCmd(const ReleaseLayout& layout);

// The switch: the prepared link renamed over the target. With `moved`, the
// folder the target was until now is first moved there.
std::string SwitchCmd(const ReleaseLayout& layout, const Word* moved);

// Points the target back at `content` (a link's content) through the
// temporary link name; without content, removes the link, as the target
// did not exist before.
std::string RestoreLinkCmd(const ReleaseLayout& layout, const Word* content);

// Moves the target's real folder back out of the release `moved` it went
// into, whether or not the link had replaced it; nothing when it never moved.
std::string RestoreFolderCmd(const ReleaseLayout& layout, const Word& moved);

// Removes the new release and its links, and the releases folder when that
// is left empty.
std::string DiscardReleaseCmd(const ReleaseLayout& layout);

// Lists the names in the releases folder, one a line.
std::string ListReleasesCmd(const ReleaseLayout& layout);

// Whether `name` is one that a release of this program has: a UTC time
// "YYYYMMDDTHHMMSS.mmmZ", a "-", then letters only.
bool IsReleaseName(std::string_view name);

// The releases of `listed` (names as ListReleasesCmd gives them) to remove
// so that `live`, `previous` (when in the list) and the newest others up to
// `keep` previous ones in all remain. Names that are no release's are never
// chosen. Newest first by name.
std::vector<std::string> ReleasesToPrune(const std::vector<std::string>& listed,
                                         std::string_view live, std::string_view previous,
                                         std::int64_t keep);

// Removes the given folders (each a word).
std::string RemoveFoldersCmd(const std::vector<Word>& folders);

}  // namespace quarn::command
