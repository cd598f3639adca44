#include "plugin/job/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "error/system_error.h"
#include "plugin/job/cancel.h"
#include "plugin/job/parallel_gzip.h"
#include "process/process.h"
#include "text/quote.h"

namespace quarn::plugin {
namespace {

// The archive holds the pipeline's sources, which often carry secrets, and it
// stays in the temporary directory while the job runs, so it is made here,
// empty and for its owner only, and tar writes into it: tar truncates an archive
// that exists and keeps its mode. Setting the umask for the spawn instead
// would change it for every thread of the process. O_EXCL and O_NOFOLLOW also
// refuse a file or link that someone placed under the name.
Error CreateOwnerOnlyFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error("open " + path + ": " + SystemErrorText(errno));
  // A umask such as 0277 would have taken the owner's write permission away.
  int err = fchmod(fd, 0600) == 0 ? 0 : errno;
  close(fd);
  if (err == 0) return {};
  unlink(path.c_str());
  return Error("chmod " + path + ": " + SystemErrorText(err));
}

// The listing tar wrote.
Error ReadListing(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  if (!in.is_open() || in.bad()) return Error("cannot read the packing's listing " + path);
  *text = all.str();
  return {};
}

}  // namespace

std::string TempDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// tar and its gzip have no use for the job's secrets; what a program it
// runs (a --use-compress-program, an LD_PRELOAD from an environment file)
// could read of them stays out of reach.
Error Pack(const std::string& tar, const std::vector<std::string>& args,
           const std::string& local_archive, const std::vector<std::string>& withheld) {
  if (Error err = TrackLocalArchive(
          local_archive, [&local_archive] { return CreateOwnerOnlyFile(local_archive); });
      !err.ok()) {
    return err;
  }
  ParallelGzip gzip(TempDir());
  return process::Run(tar, args, {.path_first = gzip.dir(), .withheld = withheld});
}

std::vector<std::string> ListingArgs(const std::string& listing, Listing detail,
                                     std::vector<std::string> args) {
  args.insert(args.begin(), {detail == Listing::kNames ? "-v" : "-vv", "--index-file=" + listing});
  return args;
}

Error PackListed(const std::string& tar, const std::vector<std::string>& args,
                 const std::string& local_archive, const std::string& listing,
                 const std::vector<std::string>& withheld, std::string* listed) {
  if (Error err = TrackLocalArchive(listing, [&listing] { return CreateOwnerOnlyFile(listing); });
      !err.ok()) {
    return err;
  }
  if (Error err = Pack(tar, args, local_archive, withheld); !err.ok()) return err;
  return ReadListing(listing, listed);
}

Error PackCounted(const std::string& tar, const std::vector<std::string>& args,
                  const std::string& local_archive, const std::string& listing,
                  const std::vector<std::string>& withheld, PackedArchive* packed) {
  std::string listed;
  Error err = PackListed(tar, args, local_archive, listing, withheld, &listed);
  std::error_code unknown_size;
  const auto bytes = std::filesystem::file_size(local_archive, unknown_size);
  RemoveLocalArchive();
  if (!err.ok()) return err;
  if (unknown_size) return Error("stat " + local_archive + ": " + unknown_size.message());
  packed->archive_bytes = bytes;
  return AddListing(listed, packed);
}

// A checked-out name with a line feed or an escape would forge lines of the
// log (a runner's "::error::" command, a cleared screen), so such an
// argument is shown quoted; every other is shown as it is. Appended piece by
// piece: g++ 12 at -O2 with _FORTIFY_SOURCE warns of an overlapping copy in
// the temporary of " " + text, which fails the package's -Werror build.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = text::Shown(program);
  for (const std::string& arg : args) line.append(" ").append(text::Shown(arg));
  return line;
}

}  // namespace quarn::plugin
