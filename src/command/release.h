#pragma once

// The remote command lines of an atomic release on a Unix-like host. Each
// target is a symbolic link to a release folder in a hidden folder beside
// it, "<parent>/.<name>.releases/<release>", and moves to the next release
// in one rename of a link made beside it. One job at a time works on a
// target: it holds the lock beside the releases, "<parent>/.<name>.releases.lock",
// a link whose content is the job's release name, from its stage to its
// end. The releases folder's ".manifest" names the releases this program
// made there, one a line; only those are ever pruned.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "error/error.h"

namespace quarn::command {

// The paths of one target's release, each quoted for a POSIX shell.
struct ReleaseLayout {
  Word target;        // the link itself: the target without trailing slashes
  Word parent;        // the folder that holds it
  Word releases;      // the folder of its releases, beside it
  Word release;       // the new release's folder in there
  Word name;          // the new release's name
  Word content;       // what the link holds for the new release: relative to parent
  Word tmp_link;      // where the new link is made
  Word next_link;     // where it waits, renamed once, for the switch
  Word lock;          // the job's lock on the target, beside the releases
  Word manifest;      // the releases folder's list of the releases made there
  Word manifest_tmp;  // where a new manifest is written before it replaces the old
  // The parent and the folders above it, deepest first, that making the
  // parent may create: up to the first that is "/", ".", "..", a home
  // ("~", "~NAME") or the target's own relative start.
  std::vector<Word> parents;
  std::string releases_path;  // releases unquoted, for names listed in it
  std::string releases_name;  // its own name, with which a link's content begins
};

// The layout of release `release` for `target`. Fails on a target that
// cannot be a link, one that WholeTargetRefusal refuses, and on what
// ShellWord refuses.
Error MakeReleaseLayout(std::string_view target, std::string_view release, ReleaseLayout* layout);

// Prints how many of `folders` (each above the one before) are missing: the
// index of the first that is a folder, or their count.
std::string MissingFoldersCmd(const std::vector<Word>& folders);

// The stage's first command on a target: says how many of layout.parents
// are missing, makes the parent, then takes the lock (ln -s, which fails
// where the name exists) and says what the target is now, or says who
// holds the lock. Where it took the lock and the target is nothing, a
// folder or a link, it then runs `then` (nothing when empty). It begins
// with a `case`, which fish, tcsh and csh refuse to parse, so that under
// those login shells nothing of it runs and it prints nothing
// (ParseLockAnswer).
std::string LockCmd(const ReleaseLayout& layout, std::string_view then = {});

// The stage's one command on a target, one round trip where the lock, the
// link and the folder took three: LockCmd's, then the new link made and
// renamed once (PrepareSwitchCmd), a line "prepared", and the new release's
// folder made (mkdircmd). Its answer reads as LockCmd's (ParseLockAnswer);
// once it has said "prepared", its exit status and standard error are
// those of the folder's creation.
std::string StageCmd(const ReleaseLayout& layout);

// What LockCmd printed.
struct LockAnswer {
  std::size_t missing_parents = 0;  // how many of layout.parents it made
  bool taken = false;               // the lock is the job's now
  std::string holder = {};          // not taken: the lock's content
  std::string state = {};           // taken: "none", "dir", "other" or "link"
  std::string link = {};            // "link": the target's content
  bool prepared = false;            // taken: StageCmd's link waits for the switch
};

// The count a line of a host's answer holds: digits only, within a size_t.
// A longer run of digits (from a host's start-up files, say) is no count of
// ours, and must not throw out of a parser.
bool ReadCount(const std::string& line, std::size_t* count);

// Reads LockCmd's (or StageCmd's) standard output (non-empty lines, each ended by "\n").
// False when it is not LockCmd's answer: nothing at all (a shell that
// refused the command), or a lock neither taken nor naming a holder (a
// command that failed on the way).
bool ParseLockAnswer(const std::string& out, LockAnswer* answer);

// Removes the lock if it still holds `holder` (a lock found stale), so
// that LockCmd may take it.
std::string TakeOverLockCmd(const ReleaseLayout& layout, const Word& holder);

// Removes the lock if it holds this release; then the last `made_parents`
// folders that LockCmd made (the deepest first), those that are empty.
std::string ReleaseLockCmd(const ReleaseLayout& layout, std::size_t made_parents);

// Makes the new link and renames it once, so that a folder that takes no
// link, or a host whose mv cannot replace a name (-T), fails in the stage,
// before any target has switched.
std::string PrepareSwitchCmd(const ReleaseLayout& layout);

// The switch: the prepared link renamed over the target. With `moved`, the
// folder the target was until now is first moved there, and moved back if
// the link is gone by then (a switch-back came first).
std::string SwitchCmd(const ReleaseLayout& layout, const Word* moved);

// The switch-backs first remove the prepared link, so that a switch
// command still to run on the host fails instead of switching after them.
//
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

// Lists the names in the releases folder, one a line, then a line "/",
// then the manifest's lines.
std::string ListReleasesCmd(const ReleaseLayout& layout);

// What ListReleasesCmd printed.
struct ReleaseListing {
  std::vector<std::string> listed;    // the names in the releases folder
  std::vector<std::string> recorded;  // the manifest's lines
};
// False when `out` lacks the "/" line.
bool ParseReleaseListing(const std::string& out, ReleaseListing* listing);

// Whether `name` is one that a release of this program has: a UTC time
// "YYYYMMDDTHHMMSS.mmmZ", a "-", then letters only.
bool IsReleaseName(std::string_view name);

// What the prune after a good switch does with one target's releases.
struct PrunePlan {
  std::vector<std::string> remove;  // newest first
  std::vector<std::string> record;  // the manifest from then on, sorted
};

// The candidates are the releases both listed and recorded, other than
// `live`, `previous` and any newer than `live`; the newest of them stay so
// that `keep` previous ones remain, `previous` (when listed) counted among
// them, and the others go. The manifest then holds the recorded and listed
// releases that stay, and `made` (the releases this job made there). Names
// that are no release's are never chosen nor recorded.
PrunePlan PlanPrune(const ReleaseListing& listing, const std::vector<std::string>& made,
                    std::string_view live, std::string_view previous, std::int64_t keep);

// Removes the folders `remove` (each a word), then writes the manifest
// with the names `record`.
std::string PruneCmd(const ReleaseLayout& layout, const std::vector<Word>& remove,
                     const std::vector<Word>& record);

// The prune's one command, one round trip where the prune and the lock's
// release took two: PruneCmd's, then the lock released (ReleaseLockCmd,
// no parents) whatever the prune gave. The prune's standard error comes on
// standard output, then a line with its exit status (ParsePruneAnswer);
// the command's own exit status and standard error are the release's.
std::string PruneAndReleaseLockCmd(const ReleaseLayout& layout, const std::vector<Word>& remove,
                                   const std::vector<Word>& record);

// What PruneAndReleaseLockCmd printed of its prune.
struct PruneAnswer {
  std::uint32_t status = 0;  // the prune's exit status
  std::string output = {};   // what it wrote to standard error, each line ended by "\n"
};
// False when the status line is missing: the command never got so far.
bool ParsePruneAnswer(const std::string& out, PruneAnswer* answer);

}  // namespace quarn::command
