#pragma once

// Whether a host's create command, or a release's stage command, may run
// beside its upload.

#include <string>
#include <string_view>

#include "command/release.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// Whether the create command of the first target may run beside the upload
// (HostSession::ScpBeside) on a host of this OS type, which saves it a round
// trip: only where nothing it does can meet another step. Not after a
// removal of the target (Config.Remove), not in a release, never for a later
// target (the unpack before it could meet its folder), and not where the
// archive's folder and the target may be one folder or one inside the
// other: the create could then make the folder the upload writes into.
bool CreateBesideUpload(const Plugin& job, std::string_view os_type);

// Whether a release's stage command for `target`, whose layout is `layout`
// (command::StageCmd), may run beside the upload: only where nothing it
// makes (the folders up to the target's parent, the releases folder and
// the release in it) can be the archive's folder or hold it, that is where
// the archive's folder is apart (FoldersApart) from the target and from
// its releases folder.
bool StageBesideUpload(const Plugin& job, std::string_view target,
                       const command::ReleaseLayout& layout);

// Whether the archive's folder, the part of `archive` before its last "/",
// and `target` are told apart by their text: the archive in the login
// folder ("a.tar.gz", no folder: it exists before any step) meets nothing;
// otherwise both must be Unix paths from the same start (both absolute,
// both in the home "~/", or both relative), with no "." or ".." part, and
// neither the same as or inside the other. Repeated and trailing slashes
// do not count; links cannot be seen.
bool FoldersApart(std::string_view archive, std::string_view target);

}  // namespace quarn::plugin
