// The job driver: checks, archive name, local packing, fan-out and outcome.

#include "plugin/job/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "error/system_error.h"
#include "glob/path.h"
#include "output/output.h"
#include "plugin/fleet/cleanup.h"
#include "plugin/fleet/fanout.h"
#include "plugin/job/cancel.h"
#include "plugin/job/host_list.h"
#include "plugin/job/outcome.h"
#include "plugin/job/parallel_gzip.h"
#include "plugin/job/plugin.h"
#include "plugin/job/release_fleet.h"
#include "plugin/job/sources.h"
#include "process/process.h"
#include "random/random.h"
#include "summary/step_summary.h"
#include "text/join.h"
#include "text/quote.h"

namespace quarn::plugin {
namespace {

constexpr int kArchiveNameLetters = 10;

// A settings check's error, followed by what it says of each of the options
// that got their empty value from a variable, when any did.
Error Missing(std::string text, const Plugin& job, std::initializer_list<const char*> options) {
  std::vector<std::string> causes;
  for (const char* option : options) {
    if (auto found = job.EmptyVariables.find(option); found != job.EmptyVariables.end()) {
      causes.push_back(found->second);
    }
  }
  if (!causes.empty()) text += ": " + text::Join(causes, "; ");
  return Error(text);
}

// The settings checks, made on the values as given (a value of blanks counts
// as set). Host entries that are blank do not count.
Error CheckSettings(const Plugin& job, const std::vector<HostEntry>& hosts) {
  const Config& config = job.Config;
  if (config.Key.empty() && config.Password.empty() && config.KeyPath.empty()) {
    return Missing("Error: can't connect without a private SSH key or password", job,
                   {"password", "ssh-key", "key-path"});
  }
  if (config.Source.empty() || config.Target.empty())
    return Error("missing source or target config");
  if (hosts.empty()) return Missing("Error: missing server host", job, {"host"});
  if (config.ReleaseKeep < 0) {
    return Error("release.keep must be 0 or more, not " + std::to_string(config.ReleaseKeep));
  }
  return {};
}

std::string TempDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// The archive holds the pipeline's sources, which often carry secrets, and it
// stays in the temporary directory after the run, so it is made here, empty
// and for its owner only, and tar writes into it: tar truncates an archive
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

// Runs the local tar, with pigz as its gzip when there is one. When tar could
// not start, the empty archive goes again, so that nothing is left behind.
Error Pack(const std::string& tar, const std::vector<std::string>& args,
           const std::string& local_archive) {
  if (Error err = CreateOwnerOnlyFile(local_archive); !err.ok()) return err;
  ParallelGzip gzip(TempDir());
  Error err = process::Run(tar, args, gzip.dir());
  if (!err.ok() && err.kind() != Error::Kind::kProcess) unlink(local_archive.c_str());
  return err;
}

// The debug echo of the packing command. A checked-out name with a line
// feed or an escape would forge lines of the log (a runner's "::error::"
// command, a cleared screen), so such an argument is shown quoted; every
// other is shown as it is.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const std::string& arg : args)
    line += " " + (text::HoldsNonPrintable(arg) ? text::Quote(arg) : arg);
  return line;
}

void PrintBanner() {
  const std::string rule(51, '=');
  output::Stdout(rule + "\n\u2705 Successfully executed transfer data to all host\n" + rule + "\n");
}

// The worker with its host's start and end reported to the job's record.
HostWorker Recorded(const HostWorker& worker, std::shared_ptr<summary::Record> record) {
  return [worker, record](const Plugin& job, const HostEntry& host, const std::string& archive,
                          StepGate& gate) {
    record->HostStarted(host.entry);
    Error err = worker(job, host, archive, gate);
    record->HostEnded(host.entry, err);
    return err;
  };
}

// The summary's rows, one for each host.
std::vector<std::string> EntryTexts(const std::vector<HostEntry>& hosts) {
  std::vector<std::string> entries;
  for (const HostEntry& host : hosts) entries.push_back(host.entry);
  return entries;
}

// After a failed switch pass (every host had staged, and removed its
// upload): its error line, then every host back on its previous release.
Error SwitchedBack(const Plugin& job, StepGate& gate, const ReleaseSteps& release,
                   const Error& err) {
  if (!gate.ReportUnlessCancelled([&err] {
        output::Stdout(ErrorLine(err, ColourOn()));
        output::Stdout("quarn-scp rollback: switch every host back to its previous release\n");
      })) {
    return CancelledError(gate.cancelled_by());
  }
  release.switch_back(job);
  return err;
}

Error RunSteps(Plugin& job, const JobSteps& steps) {
  const Config& config = job.Config;
  job.Hosts = hostEntries(job);
  const std::vector<HostEntry>& hosts = job.Hosts;
  job.Summary->SetHosts(EntryTexts(hosts));
  if (Error err = CheckSettings(job, hosts); !err.ok()) return err;
  if (Error err = CheckPorts(job, hosts); !err.ok()) return err;
  auto gate = std::make_shared<StepGate>();
  TrackRunningJob(gate, steps.remove_upload, job.Summary);

  const std::string archive_name = random::String(kArchiveNameLetters) + ".tar.gz";
  job.DestFile = archive_name;
  if (config.ReleaseKeep > 0) {
    job.Releases = std::make_shared<ReleaseFleet>(std::chrono::system_clock::now(), archive_name,
                                                  config.ReleaseKeep);
  }
  const std::string local_archive = glob::Join(TempDir(), archive_name);

  output::Stdout(std::string("quarn-scp version: ") + kVersion + "\n");
  output::Stdout("tar all files into " + local_archive + "\n");
  std::vector<std::string> args = buildTarArgs(job, local_archive);
  if (config.Debug) output::Stdout("$ " + CommandLine(config.TarExec, args) + "\n");
  TrackPacking(true);
  Error packed = Pack(config.TarExec, args, local_archive);
  TrackPacking(false);
  if (!packed.ok()) return packed;
  std::error_code unknown_size;
  if (auto bytes = std::filesystem::file_size(local_archive, unknown_size); !unknown_size) {
    job.Summary->SetArchiveSize(bytes);
  }

  job.DestFile = config.TarTmpPath + archive_name;
  auto snapshot = std::make_shared<const Plugin>(job);
  TrackRunningSnapshot(snapshot, snapshot->Releases ? steps.release.cancel : nullptr);
  Error none_fits;
  const std::size_t at_once =
      HostsAtOnce(ThroughJumpHost(snapshot->Config), hosts.size(), &none_fits);
  if (!none_fits.ok()) {
    // Said before any host is contacted, so nothing needs cleaning up.
    gate->Close(0);
    if (!gate->ReportUnlessCancelled(
            [&none_fits] { output::Stdout(ErrorLine(none_fits, ColourOn())); })) {
      return CancelledError(gate->cancelled_by());
    }
    return none_fits;
  }
  const HostWorker worker = Recorded(steps.worker, job.Summary);
  Error err = FanOut(
      hosts,
      [snapshot, local_archive, worker](const HostEntry& host, StepGate& host_gate) {
        return worker(*snapshot, host, local_archive, host_gate);
      },
      gate, at_once);
  if (err.ok() && snapshot->Releases) {
    if (Error switched = steps.release.switch_all(*snapshot); !switched.ok()) {
      return SwitchedBack(*snapshot, *gate, steps.release, switched);
    }
  }
  if (err.ok()) {
    if (!gate->ReportUnlessCancelled(PrintBanner)) return CancelledError(gate->cancelled_by());
    return {};
  }
  // The first failure ends every host's work at once: a host that went on
  // could begin an upload after the clean-up or after the rollback's visit.
  std::vector<BegunUpload> uploads = gate->Close(0);
  if (!gate->ReportUnlessCancelled([&err] { output::Stdout(ErrorLine(err, ColourOn())); })) {
    return CancelledError(gate->cancelled_by());
  }
  if (err.kind() == Error::Kind::kCopy) {
    RemoveJobUploads(snapshot, gate, uploads, steps.remove_upload);
    if (snapshot->Releases) {
      steps.release.discard(*snapshot, std::chrono::steady_clock::now() + kCleanupBound);
    }
    return err;
  }
  output::Stdout("quarn-scp rollback: remove all target tmp file\n");
  Error rollback_err = steps.rollback(job, *gate);
  // An upload still running when the job failed may have put its file in
  // place after the rollback's visit to its host (the remote scp creates it
  // only when the file record arrives), so those hosts get one more removal.
  std::erase_if(uploads, [](const BegunUpload& upload) { return upload.ended; });
  RemoveJobUploads(snapshot, gate, uploads, steps.remove_upload);
  if (snapshot->Releases) {
    steps.release.discard(*snapshot, std::chrono::steady_clock::now() + kCleanupBound);
  }
  return rollback_err.ok() ? err : rollback_err;
}

}  // namespace

Error RunJob(Plugin& job, const JobSteps& steps) {
  Error err = RunSteps(job, steps);
  // Written once the outcome is known, in one piece, so a failed run leaves
  // a whole table too.
  summary::WriteStepSummary(*job.Summary, err);
  return err;
}

}  // namespace quarn::plugin
