// The check pass of a rollback on demand, on one host.

#include "plugin/host/release_rollback.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "command/command.h"
#include "command/release.h"
#include "command/release_rollback.h"
#include "plugin/host/command_result.h"
#include "plugin/host/host_link.h"
#include "plugin/host/progress.h"
#include "plugin/host/release.h"
#include "plugin/job/release_fleet.h"
#include "sshsession/host_session.h"
#include "text/quote.h"

namespace quarn::plugin {
namespace {

using command::ReleaseLayout;
using command::Word;
using sshsession::RunResult;

constexpr std::string_view kOption = "release.rollback";

// An error of the check on `host`: "release.rollback: HOST: WHAT".
Error Failure(const std::string& host, const std::string& what) {
  return Error(std::string(kOption) + ": " + host + ": " + what);
}

// The rest of a target's check once its lock is the job's: the release
// before its live one, and the link to it prepared. Only a name that
// IsReleaseName takes, from the link or the folder's listing, is used.
Error PrepareTarget(const Plugin& job, const HostEntry& host, std::size_t index,
                    ReleaseLayout layout, const std::string& link, const CommandRunner& run) {
  const std::string& target = layout.target.text();
  // As the error line shows them: a line feed in a word would start a line.
  const std::string shown = text::Shown(target);
  const std::string releases = text::Shown(layout.releases.text());
  const std::string live = command::LinkedReleaseName(layout, link);
  if (live.empty()) {
    return Failure(host.host,
                   "target " + shown + " is no link into its releases folder " + releases);
  }
  RunResult listed = run(command::ListReleaseFoldersCmd(layout));
  if (!listed.Err.ok()) {
    return Failure(host.host, "target " + shown + ": cannot list its releases in " + releases +
                                  ": " + CommandError(listed).text());
  }
  const std::string before =
      command::ReleaseBefore(command::ParseReleaseFolders(listed.Stdout), live);
  if (before.empty()) {
    return Failure(host.host, "target " + shown + " has no release before its live one " + live +
                                  " in " + releases);
  }
  Word live_link;
  if (Error err = Word::Quote(command::kUnix, "link", link, &live_link); !err.ok()) return err;
  if (Error err = command::PointAtRelease(before, &layout); !err.ok()) return err;
  job.Releases->RollsBackTo(host.entry, index, layout, before);
  log(job, host.host, {"roll back to release", before, "for", target});
  RunResult prepared = run(command::PrepareRollbackCmd(layout, live_link));
  if (!prepared.Err.ok()) {
    return Failure(host.host, "target " + shown + ": its link to release " + before +
                                  " cannot be prepared: " + CommandError(prepared).text());
  }
  return {};
}

// One target's check: its lock taken as the stage takes it (the target in
// the fleet from then on, so that the clean-up releases it), then the rest.
Error CheckTarget(const Plugin& job, const HostEntry& host, std::size_t index,
                  const CommandRunner& run) {
  ReleaseFleet& fleet = *job.Releases;
  ReleaseFleet::Target target;
  if (Error err =
          command::MakeReleaseLayout(job.Config.Target[index], fleet.name(), &target.layout);
      !err.ok()) {
    return Failure(host.host, err.text());
  }
  command::LockAnswer answer;
  if (Error err = TakeReleaseLock(job, host.entry, host.host, kOption, target.layout, run, &answer);
      !err.ok()) {
    return err;
  }
  target.made_parents = answer.missing_parents;
  if (answer.state == "link") target.previous = answer.link;
  const ReleaseLayout layout = target.layout;
  fleet.AddTarget(host.entry, std::move(target));
  return PrepareTarget(job, host, index, layout, answer.state == "link" ? answer.link : "", run);
}

}  // namespace

Error CheckRollbackHost(const Plugin& job, const HostEntry& host, StepGate& gate) {
  const Error stopped("stopped: the job is ending");
  if (!gate.Open()) return stopped;
  FleetWork at_work(*job.Releases, host.entry);
  // A host waiting to connect again stops once the job ends.
  auto link = std::make_unique<HostLink>(
      job, host, [&gate](Duration pause) { return gate.StaysOpenFor(pause); });
  sshsession::HostSession& session = link->session;
  const CommandRunner run = [&session, &job](const std::string& cmd) {
    return session.Run(cmd, {job.Config.CommandTimeout});
  };
  RunResult probe = run(std::string(command::kOsProbe));
  if (!gate.Open()) return stopped;
  const std::string_view os_type = command::OsTypeFromProbe(probe.Err.ok());
  if (probe.Done) job.Summary->HostOsType(host.entry, os_type);
  if (!session.reached()) return Failure(host.host, probe.Err.text());
  log(job, host.host, {"remote server os type is " + std::string(os_type)});
  if (os_type == command::kWindows) {
    return Error(std::string(kOption) + ": " + host.host +
                 " is a Windows host; a release needs a Unix-like one");
  }
  for (std::size_t i = 0; i < job.Config.Target.size(); ++i) {
    if (!gate.Open()) return stopped;
    if (Error err = CheckTarget(job, host, i, run); !err.ok()) return err;
  }
  // The switch pass goes on over this connection where the job keeps them.
  KeepLink(job, host, std::move(link));
  return {};
}

}  // namespace quarn::plugin
