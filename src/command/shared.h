#pragma once

// The remote command lines of a release's shared paths (release.shared) on a
// Unix-like host. Each shared path lives once in a hidden folder beside the
// target's releases, "<parent>/.<name>.shared/<path>", and every new release
// holds a symbolic link in its place, "<release>/<path>", whose content is
// relative ("../../.<name>.shared/<path>"), as the target's own link is. A
// path the shared folder lacks is taken from the live site once: the live
// site's real file or folder moves into the shared folder, and a link to it
// stays where it was, so that the live site reads the same bytes throughout.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "command/release.h"
#include "error/error.h"

namespace quarn::command {

// One entry of release.shared, read by ParseSharedPaths.
struct SharedPath {
  std::string path;     // relative to the target: elements joined by one "/", none "." or ""
  bool folder = false;  // given with a trailing "/": a folder, else a file
  // As the entry reads without its extra slashes and "." elements: the path,
  // and a "/" after a folder's.
  std::string Shown() const { return folder ? path + "/" : path; }
  bool operator==(const SharedPath&) const = default;
};

// Reads the entries of release.shared. A list of one empty entry (an input
// left out) is no shared path. Fails, naming the entry, on an empty one
// among others, an absolute path, a ".." element, one that
// WholeTargetRefusal refuses (".", "a/.", "~"), one that begins with a home
// ("~/x"), and a path given twice or inside another one (a folder's link
// would hold the other's).
Error ParseSharedPaths(const std::vector<std::string>& entries, std::vector<SharedPath>* paths);

// Where the live site's own copies of the shared paths are.
struct LiveSite {
  enum class Kind {
    kNone,     // nowhere: no target yet, or a link this program did not make
    kFolder,   // the target is a real folder, which moves into `release` at the switch
    kRelease,  // the target links to `release` in its releases folder
  };
  Kind kind = Kind::kNone;
  std::string release = {};
};

// One shared path's words for a target's release.
struct SharedEntry {
  SharedPath path;
  Word shared;                     // its place in the shared folder
  std::vector<Word> shared_above;  // the folders above it up to the shared folder, deepest first
  Word link;                       // the link in the new release
  Word link_above;                 // the folder that holds the link
  Word content;                    // the link's content, relative to link_above
  // With a live site: where its own copy is, the folders between the live
  // folder and it (which must be real folders for it to move), and the
  // content of the link left in its place.
  Word live = {};
  std::vector<Word> live_above = {};
  Word live_content = {};
  // kFolder: the copy's place once the folder has moved into its release.
  Word moved = {};
};

// The shared folder of a target and its entries.
struct SharedLayout {
  Word folder;
  bool live = false;  // whether the entries have a live copy to take
  std::vector<SharedEntry> entries;
};

// The shared layout for `release`'s target; fails on what ShellWord refuses.
Error MakeSharedLayout(const ReleaseLayout& release, const std::vector<SharedPath>& paths,
                       const LiveSite& live, SharedLayout* layout);

// What the linking did with one shared path.
struct SharedOutcome {
  enum class Step {
    kUnknown,        // the command stopped before it said (its folders may have been made)
    kKept,           // the shared folder had it
    kMoved,          // the live site's copy moved into the shared folder
    kMade,           // a folder, made empty in the shared folder
    kMissing,        // a file that neither the shared folder nor the live site has
    kNotFolder,      // a folder whose place in the shared folder holds something else
    kNotFile,        // a file whose place in the shared folder is a folder
    kLiveNotFolder,  // a folder that the live site has as something else
    kLiveNotFile,    // a file that the live site has as a folder
  };
  std::size_t made_above = 0;  // how many of shared_above the command made
  Step step = Step::kUnknown;
  bool operator==(const SharedOutcome&) const = default;
};

// In each release: for each entry in turn, says how many of shared_above are
// missing and makes them; then, when the shared folder lacks the path, moves
// the live site's real copy there and leaves a link in its place (moved
// back if the link cannot be made), or makes a folder entry empty; says
// which; then links the path into the release, making the link's folder. It
// stops, failing, at the first entry it cannot provide, after a line that
// says why. Nothing it does follows a link out of the live folder: a copy
// below a link there stays where it is.
std::string LinkSharedCmd(const SharedLayout& layout);

// Reads what LinkSharedCmd printed, one outcome per entry it began, in
// order; false when the lines are none of its.
bool ParseSharedAnswer(const std::string& out, std::vector<SharedOutcome>* outcomes);

// Takes back what LinkSharedCmd did, the last entry first: each copy that
// moved goes back to the live site where the link it left is still there,
// and the folders it made go where they are empty. Empty when there is
// nothing to take back.
std::string RestoreSharedCmd(const SharedLayout& layout,
                             const std::vector<SharedOutcome>& outcomes);

// Once a real folder has moved into its release (kFolder), the links left
// in it point one folder too high: points each of them at the shared path
// as a release's link does. Empty when nothing moved.
std::string RepointSharedCmd(const SharedLayout& layout,
                             const std::vector<SharedOutcome>& outcomes);

}  // namespace quarn::command
