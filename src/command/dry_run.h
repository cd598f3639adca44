#pragma once

// The dry run's check on a Unix-like host: one command of read-only tests
// (test, command -v, getconf, df) of the tar program, scp and the paths a
// deployment would write to, and what its output says of them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "error/error.h"

namespace quarn::command {

// What the check found of one path.
struct PathCheck {
  // The path itself.
  enum class Kind {
    kNone,          // nothing there
    kFolder,        // a folder
    kLinkToFolder,  // a symbolic link to a folder
    kLink,          // any other symbolic link (a dangling one too)
    kOther,         // a file or anything else that is no folder
  };
  // The path's nearest entry that exists: the path itself, or the folder
  // mkdir -p would make the missing ones in.
  enum class Access {
    kWritable,     // a folder the login user may write to and enter
    kNotWritable,  // a folder the login user may not write to or enter
    kNotFolder,    // no folder, so nothing can be made in it
  };
  Kind kind = Kind::kNone;
  // How many path elements up that entry is: 0 for the path itself, 1 for
  // the folder that would hold it, and so on.
  int levels_up = 0;
  Access access = Access::kNotFolder;
  // Whether that entry's file system takes symbolic links, as getconf
  // POSIX2_SYMLINKS says; none when getconf does not know.
  std::optional<bool> takes_links = {};
  // The room left on that entry's file system for the login user (df -Pk,
  // in KiB); none when df gave no reading.
  std::optional<std::uint64_t> free_kib = {};
  // That file system as df names it (device and mount point), to tell which
  // paths share one.
  std::string file_system = {};
};

// The check's findings.
struct CheckReport {
  bool tar_found = false;             // the tar program runs by that name
  bool scp_found = false;             // so does scp, the upload's sink
  std::vector<PathCheck> paths = {};  // one for each path given, in order
};

// The check of the host: whether `tar` (the tar program's word) and scp are
// found, then for each path, in order, what it is, its nearest existing
// entry and that entry's access, link support and room. The tests run in
// POSIX sh whatever the login shell is: "sh -c SCRIPT sh TAR PATH...", the
// script a fixed word that no value is put into, each value one more word
// after it, which the script reads only as "$1"... So it writes, creates
// and removes nothing on the host. All words are Unix ones.
std::string DryRunCheckCmd(const Word& tar, const std::vector<Word>& paths);

// What the check's standard output says, for `paths` paths: its last
// lines, after whatever the login shell's start-up files printed; an error
// when they are other lines or for another number of paths.
Error ParseDryRunCheck(std::string_view output, std::size_t paths, CheckReport* report);

// The room (KiB available) and the file system (the line but its four
// numbers) of a df -Pk line, "Filesystem 1024-blocks Used Available
// Capacity Mounted-on", where the file system's name and the mount point
// may hold blanks; false when the line has no such numbers.
bool ParseDfLine(std::string_view line, std::uint64_t* free_kib, std::string* file_system);

}  // namespace quarn::command
