#pragma once

// The remote command lines of a rollback on demand (release.rollback), on
// top of an atomic release's (release.h): which release a target goes back
// to, and its link prepared. The lock, the switch and the switch-back are a
// release's own. A rollback's layout is made with the job's name, which the
// lock holds and the prepared links are named after; only its link's
// content points elsewhere, at the release before the live one.

#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "command/release.h"
#include "error/error.h"

namespace quarn::command {

// Lists the releases folder with `ls -1qp`: one name a line, a folder's
// with a "/" after it (not a link's, nor a file's), and every byte that is
// no printable one, a line feed too, written as "?", so that no line stands
// for part of a name; then a line "/" and the manifest's lines, as
// ListReleasesCmd does.
std::string ListReleaseFoldersCmd(const ReleaseLayout& layout);

// The releases a target may go back to, among ListReleaseFoldersCmd's
// lines: the folders whose name IsReleaseName takes and that the manifest
// records, so that a release which never passed its stage (a failed
// deploy's that its clean-up could not remove) is never gone back to;
// every other line is left out, and all are without the "/" line.
std::vector<std::string> ParseReleaseFolders(const std::string& out);

// The release a link's content names when it is one of this target's:
// "<releases_name>/<name>" with a name that IsReleaseName takes; empty for
// any other content.
std::string LinkedReleaseName(const ReleaseLayout& layout, std::string_view content);

// The newest of `releases` that is older than `live` (names sort by age);
// empty when none is.
std::string ReleaseBefore(const std::vector<std::string>& releases, std::string_view live);

// Points the layout's link content at `release` (a name that IsReleaseName
// takes), so that PrepareSwitchCmd and SwitchCmd move the target to it. Its
// `release` folder stays the job's name's, which no folder has, so that a
// removal of the new release could never remove this one.
Error PointAtRelease(std::string_view release, ReleaseLayout* layout);

// The rollback's prepared link: first the target's link read again, which
// must hold exactly `live` (a content of more than one line was read as its
// first line only): else the command fails, saying "the link is not as
// read" on standard error;
// then the link prepared as PrepareSwitchCmd does.
std::string PrepareRollbackCmd(const ReleaseLayout& layout, const Word& live);

// Removes the prepared link and its temporary name, as a rollback whose
// target did not switch leaves them.
std::string DropPreparedLinkCmd(const ReleaseLayout& layout);

}  // namespace quarn::command
