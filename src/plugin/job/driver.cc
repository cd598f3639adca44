// The job driver: checks, archive name, local packing, fan-out and outcome,
// each a step of its own below, in that order.

#include "plugin/job/driver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "glob/path.h"
#include "output/output.h"
#include "plugin/fleet/cleanup.h"
#include "plugin/fleet/fanout.h"
#include "plugin/job/at_once.h"
#include "plugin/job/cancel.h"
#include "plugin/job/checks.h"
#include "plugin/job/host_list.h"
#include "plugin/job/outcome.h"
#include "plugin/job/ownership.h"
#include "plugin/job/pack.h"
#include "plugin/job/plugin.h"
#include "plugin/job/release_fleet.h"
#include "plugin/job/shared_paths.h"
#include "plugin/job/sources.h"
#include "plugin/job/trim.h"
#include "random/random.h"
#include "summary/reports.h"
#include "text/byte_size.h"
#include "text/join.h"

namespace quarn::plugin {
namespace {

constexpr int kArchiveNameLetters = 10;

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

// Where the run's reports go besides the job summary.
summary::ReportFiles Reports(const Config& config) {
  return {.json = config.ReportJson, .markdown = config.ReportMarkdown};
}

// Checks, made on the job's host list, which is built here once; the keys
// last, since they are read and may be decrypted.
Error CheckJob(Plugin& job, const KeyCheck& check_keys) {
  job.Hosts = hostEntries(job);
  // A refused entry may be a secret, which its check names by its place
  // alone: the summary's rows showed it whole.
  const Error host_names = CheckHostNames(job);
  if (host_names.ok()) job.Summary->SetHosts(EntryTexts(job.Hosts));
  if (Error err = CheckSettings(job, job.Hosts); !err.ok()) return err;
  if (Error err = command::ParseSharedPaths(job.Config.ReleaseShared, &job.SharedPaths);
      !err.ok()) {
    return err;
  }
  if (!host_names.ok()) return host_names;
  if (Error err = CheckPorts(job, job.Hosts); !err.ok()) return err;
  if (Error err = CheckOwnership(job.Config); !err.ok()) return err;
  return check_keys ? check_keys(job) : Error();
}

// Naming: draws the archive's name, which the release is named after too,
// into DestFile, and returns the local archive's path.
std::string NameArchive(Plugin& job) {
  const std::string archive_name = random::String(kArchiveNameLetters) + ".tar.gz";
  job.DestFile = archive_name;
  if (job.Config.ReleaseKeep > 0) {
    job.Releases = std::make_shared<ReleaseFleet>(std::chrono::system_clock::now(), archive_name,
                                                  job.Config.ReleaseKeep);
    job.Links = std::make_shared<KeptLinks>();
  }
  return glob::Join(TempDir(), archive_name);
}

// Packs with the names of what is packed listed, then checks that no shared
// path is among them, before any host is contacted.
Error PackBesideShared(const Plugin& job, const std::vector<std::string>& args,
                       const std::string& local_archive, const std::string& listing) {
  std::string names;
  if (Error err =
          PackListed(job.Config.TarExec, args, local_archive, listing, job.SecretVariables, &names);
      !err.ok()) {
    return err;
  }
  return CheckArchiveAgainstShared(names, job.Config.StripComponents, job.SharedPaths);
}

// The local packing of the sources into local_archive, once CheckSources
// has passed them, its size recorded for the summary. With `counted` (a dry
// run), what the archive holds goes there, and the archive is removed
// again; with shared paths, the archive must hold none of them.
Error PackSources(const Plugin& job, const std::string& local_archive,
                  PackedArchive* counted = nullptr) {
  const Config& config = job.Config;
  output::Stdout(std::string("quarn-scp version: ") + kVersion + "\n");
  output::Stdout("tar all files into " + local_archive + "\n");
  const std::vector<std::string> entries = trimValues(config.Source);
  const SourceLists sources = globList(entries);
  if (Error err = CheckSources(sources, entries); !err.ok()) return err;
  std::vector<std::string> args = buildTarArgs(job, sources, local_archive);
  const std::string listing = local_archive + ".list";
  const bool shared = counted == nullptr && !job.SharedPaths.empty();
  if (counted != nullptr) args = ListingArgs(listing, Listing::kLong, std::move(args));
  if (shared) args = ListingArgs(listing, Listing::kNames, std::move(args));
  if (config.Debug) output::Stdout("$ " + CommandLine(config.TarExec, args) + "\n");
  TrackPacking(true);
  Error packed = counted != nullptr ? PackCounted(config.TarExec, args, local_archive, listing,
                                                  job.SecretVariables, counted)
                 : shared           ? PackBesideShared(job, args, local_archive, listing)
                          : Pack(config.TarExec, args, local_archive, job.SecretVariables);
  TrackPacking(false);
  if (!packed.ok()) return packed;
  if (counted != nullptr) {
    job.Summary->SetArchiveSize(counted->archive_bytes);
    return {};
  }
  std::error_code unknown_size;
  if (auto bytes = std::filesystem::file_size(local_archive, unknown_size); !unknown_size) {
    job.Summary->SetArchiveSize(bytes);
  }
  return {};
}

// Sets DestFile to the remote archive path, and returns the snapshot of the
// job that the hosts share from now on, which CancelJob then cleans up
// after.
std::shared_ptr<const Plugin> ShareWithHosts(Plugin& job, const ReleaseSteps& release) {
  job.DestFile = job.Config.TarTmpPath + job.DestFile;
  auto snapshot = std::make_shared<const Plugin>(job);
  TrackRunningSnapshot(snapshot, snapshot->Releases ? release.cancel : nullptr);
  return snapshot;
}

// Writes the error line of err unless a signal has cancelled the job;
// whether it did.
bool ReportFailure(StepGate& gate, const Error& err) {
  return gate.ReportUnlessCancelled([&err] { output::Stdout(ErrorLine(err, ColourOn())); });
}

// When not even one host fits the process's limits: the error, said before
// any host is contacted, so nothing needs cleaning up.
Error NoneFits(StepGate& gate, const Error& none_fits) {
  gate.Close(0);
  if (!ReportFailure(gate, none_fits)) return CancelledError(gate.cancelled_by());
  return none_fits;
}

// The fan-out: the worker on every host of the snapshot's list, each start
// and end recorded for the summary.
Error FanOutToHosts(std::shared_ptr<const Plugin> snapshot, const HostWorker& steps_worker,
                    const std::string& local_archive, std::shared_ptr<StepGate> gate,
                    std::size_t at_once) {
  const HostWorker worker = Recorded(steps_worker, snapshot->Summary);
  return FanOut(
      snapshot->Hosts,
      [snapshot, local_archive, worker](const HostEntry& host, StepGate& host_gate) {
        return worker(*snapshot, host, local_archive, host_gate);
      },
      std::move(gate), at_once);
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

// The rollback after a failure other than an upload's. An upload still
// running when the job failed may have put its file in place after the
// rollback's visit to its host (the remote scp creates it only when the file
// record arrives), so only those stay in *uploads, for one more removal.
Error RollBack(const Plugin& job, const JobSteps& steps, StepGate& gate,
               std::vector<BegunUpload>* uploads) {
  output::Stdout("quarn-scp rollback: remove all target tmp file\n");
  Error err = steps.rollback(job, gate);
  std::erase_if(*uploads, [](const BegunUpload& upload) { return upload.ended; });
  return err;
}

// The outcome of a failed fan-out: its error line, then the clean-up (with
// releases, once the hosts still at work have stopped, for kCleanupBound at
// most: the rollback, unless the upload failed; the archive's removal from
// the hosts whose upload had begun; the new releases' removal); returns the
// rollback's error if it failed, else err.
Error CleanUpAfter(std::shared_ptr<const Plugin> snapshot, const JobSteps& steps,
                   std::shared_ptr<StepGate> gate, const Error& err) {
  // Every host that ends with an error from now on was stopped by it.
  snapshot->Summary->JobFailed();
  // The first failure ends every host's work at once: a host that went on
  // could begin an upload after the clean-up or after the rollback's visit.
  std::vector<BegunUpload> uploads = gate->Close(0);
  if (!ReportFailure(*gate, err)) return CancelledError(gate->cancelled_by());
  // A release's other hosts end the step they are at (an unpack, say)
  // before their archives go: their tar failed on an archive taken away.
  if (snapshot->Releases) {
    snapshot->Releases->AwaitIdle(std::chrono::steady_clock::now() + kCleanupBound);
  }
  // A rollback on demand uploaded nothing, so no archive is removed.
  Error rollback_err;
  if (err.kind() != Error::Kind::kCopy && !snapshot->Config.ReleaseRollback) {
    rollback_err = RollBack(*snapshot, steps, *gate, &uploads);
  }
  RemoveJobUploads(snapshot, gate, uploads, steps.remove_upload);
  if (snapshot->Releases) {
    steps.release.discard(*snapshot, std::chrono::steady_clock::now() + kCleanupBound);
  }
  return rollback_err.ok() ? err : rollback_err;
}

// The outcome of a fan-out that succeeded: with releases, the switch pass
// first; then the success banner.
Error Succeeded(const Plugin& snapshot, const ReleaseSteps& release, StepGate& gate) {
  if (snapshot.Releases) {
    if (Error err = release.switch_all(snapshot); !err.ok()) {
      return SwitchedBack(snapshot, gate, release, err);
    }
    // A failed after command takes nothing back: the hosts stay switched.
    if (Error err = release.after ? release.after(snapshot) : Error(); !err.ok()) {
      if (!ReportFailure(gate, err)) return CancelledError(gate.cancelled_by());
      return err;
    }
  }
  if (!gate.ReportUnlessCancelled(PrintBanner)) return CancelledError(gate.cancelled_by());
  return {};
}

// "1 file", "2 files".
std::string Count(std::uint64_t n, const std::string& one, const std::string& more) {
  return std::to_string(n) + " " + (n == 1 ? one : more);
}

// What a dry run packed: "dry run: 4 files, 3 folders, 84 B (28 KiB on
// disk); archive 415 B, removed".
std::string PackedLine(const PackedArchive& packed) {
  return "dry run: " + Count(packed.files, "file", "files") + ", " +
         Count(packed.folders, "folder", "folders") + ", " + text::ByteSize(packed.bytes) + " (" +
         text::ByteSize(packed.room) + " on disk); archive " +
         text::ByteSize(packed.archive_bytes) + ", removed\n";
}

// The hosts that the dry run found would fail, by entry, in list order.
std::vector<std::string> FailingHosts(const summary::Record& record) {
  std::vector<std::string> failing;
  for (const summary::HostRow& row : record.Snapshot({}).hosts) {
    if (row.result == summary::Result::kFailed) failing.push_back(row.host);
  }
  return failing;
}

// The dry run after the checks and the naming: the packing counted, every
// host checked (none stops another), then its outcome: a line when every
// host would pass, else the error that names those that would not.
Error DryRun(Plugin& job, const JobSteps& steps, std::shared_ptr<StepGate> gate,
             const std::string& local_archive) {
  job.Summary->SetDryRun();
  PackedArchive packed;
  if (Error err = PackSources(job, local_archive, &packed); !err.ok()) return err;
  output::Stdout(PackedLine(packed));
  // Nothing is made on a host, so a cancellation has no release to clean up.
  const std::shared_ptr<const Plugin> snapshot = ShareWithHosts(job, {});
  Error none_fits;
  const std::size_t at_once = HostsServedAtOnce(*snapshot, &none_fits);
  if (!none_fits.ok()) return NoneFits(*gate, none_fits);
  const DryRunWorker check = steps.dry_run;
  Error err = FanOut(
      snapshot->Hosts,
      [snapshot, check, packed](const HostEntry& host, StepGate& host_gate) {
        snapshot->Summary->HostStarted(host.entry);
        snapshot->Summary->HostEnded(host.entry, check(*snapshot, host, packed, host_gate));
        return Error();
      },
      gate, at_once);
  if (err.ok()) {
    const std::vector<std::string> failing = FailingHosts(*job.Summary);
    if (failing.empty()) {
      if (!gate->ReportUnlessCancelled([&job] {
            output::Stdout("quarn-scp dry run: " + Count(job.Hosts.size(), "host", "hosts") +
                           " would pass\n");
          })) {
        return CancelledError(gate->cancelled_by());
      }
      return {};
    }
    err = Error("dry run: " + std::to_string(failing.size()) + " of " +
                Count(job.Hosts.size(), "host", "hosts") +
                " would fail: " + text::Join(failing, ", "));
  }
  gate->Close(0);
  if (!ReportFailure(*gate, err)) return CancelledError(gate->cancelled_by());
  return err;
}

// A rollback on demand packs nothing: writes its lines in place of the
// packing's, and returns its check, run in place of the worker on every
// host; the release's passes follow as a deploy's.
HostWorker BeginRollback(const ReleaseSteps& release) {
  output::Stdout(std::string("quarn-scp version: ") + kVersion + "\n");
  output::Stdout("roll every host back to the release before its live one\n");
  return
      [check = release.check_rollback](const Plugin& job, const HostEntry& host, const std::string&,
                                       StepGate& gate) { return check(job, host, gate); };
}

// The whole job but its summary.
Error RunSteps(Plugin& job, const JobSteps& steps) {
  if (Error err = CheckJob(job, steps.check_keys); !err.ok()) return err;
  auto gate = std::make_shared<StepGate>();
  TrackRunningJob(gate, steps.remove_upload, job.Summary, Reports(job.Config));
  const std::string local_archive = NameArchive(job);
  if (job.Config.DryRun) return DryRun(job, steps, gate, local_archive);
  HostWorker worker = steps.worker;
  if (job.Config.ReleaseRollback) {
    worker = BeginRollback(steps.release);
  } else if (Error err = PackSources(job, local_archive); !err.ok()) {
    return err;
  }
  const std::shared_ptr<const Plugin> snapshot = ShareWithHosts(job, steps.release);
  Error none_fits;
  const std::size_t at_once = HostsServedAtOnce(*snapshot, &none_fits);
  if (!none_fits.ok()) return NoneFits(*gate, none_fits);
  // Kept between the passes, the hosts' connections hold no more than the
  // stage held when it served them all at once.
  if (snapshot->Links) snapshot->Links->SetKeeping(at_once >= snapshot->Hosts.size());
  if (Error err = FanOutToHosts(snapshot, worker, local_archive, gate, at_once); !err.ok()) {
    return CleanUpAfter(snapshot, steps, gate, err);
  }
  return Succeeded(*snapshot, steps.release, *gate);
}

}  // namespace

Error RunJob(Plugin& job, const JobSteps& steps) {
  Error err = RunSteps(job, steps);
  // Whatever the end: every run used to leave a copy of the sources in the
  // temporary directory (a self-hosted runner, 18 runs, 18 archives, with
  // dist/.env in each). A worker still uploading keeps its open file.
  RemoveLocalArchive();
  // Written once the outcome is known, in one piece, so a failed run leaves
  // a whole table too.
  summary::WriteReports(*job.Summary, err, Reports(job.Config));
  return err;
}

}  // namespace quarn::plugin
