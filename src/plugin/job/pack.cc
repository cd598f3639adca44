#include "plugin/job/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

// A checked-out name with a line feed or an escape would forge lines of the
// log (a runner's "::error::" command, a cleared screen), so such an
// argument is shown quoted; every other is shown as it is.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = text::Shown(program);
  for (const std::string& arg : args) line += " " + text::Shown(arg);
  return line;
}

}  // namespace quarn::plugin
