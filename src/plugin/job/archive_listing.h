#pragma once

// What a packed archive holds, for the dry run: counted from GNU tar's
// verbose listing of the members as it packs them (-vv with --index-file,
// see PackListed in pack.h).

#include <cstdint>
#include <string_view>

#include "error/error.h"

namespace quarn::plugin {

// A file system block, in which the room a file takes is counted: ext4,
// XFS and tmpfs (a page) all use 4 KiB.
inline constexpr std::uint64_t kBlockBytes = 4096;

struct PackedArchive {
  std::uint64_t archive_bytes = 0;  // the archive's own size, as uploaded
  std::uint64_t files = 0;          // members that are no folder: files, links, devices
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;  // the files' sizes summed
  // The room the unpacked members take: every regular file in whole blocks
  // and a block for every folder; links and other members take none.
  std::uint64_t room = 0;
};

// `bytes` rounded up to whole blocks.
std::uint64_t BlockRoom(std::uint64_t bytes);

// Adds the members of the listing, one a line ("-rw-r--r-- user/group 17
// 2026-01-02 10:00 dist/index.html"; "d" folders, "h" hard links, "l"
// symbolic links, "c" and "b" devices with "MAJOR,MINOR" for their size),
// to *packed; an error names the first line that is none.
Error AddListing(std::string_view listing, PackedArchive* packed);

}  // namespace quarn::plugin
