// The deployment of one host: its steps over one connection, which the
// clean-up after a failure may use again.

#include "plugin/host/deploy.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/command.h"
#include "output/output.h"
#include "plugin/host/command_result.h"
#include "plugin/host/create_beside.h"
#include "plugin/host/host_link.h"
#include "plugin/host/host_settings.h"
#include "plugin/host/progress.h"
#include "plugin/host/release.h"
#include "plugin/host/release_shared.h"
#include "plugin/host/removal.h"
#include "plugin/host/step_failure.h"
#include "plugin/host/user_command.h"
#include "plugin/job/pack.h"
#include "sshsession/exec/run.h"
#include "sshsession/host_session.h"
#include "text/join.h"

namespace quarn::plugin {
namespace {

using sshsession::MakeConfig;
using sshsession::RunResult;

// The remote archive path as the word of a sink started before the OS type
// is known: the Unix one, when both shells are given the same word for the
// path (command::QuotedAlike), so that it is right on either; false else.
bool AheadArchiveWord(const Plugin& job, command::Word* word) {
  return command::QuotedAlike(job.DestFile) && ArchiveWord(job, command::kUnix, word).ok();
}

// The steps on one host, with the settings, the connection and the OS type
// they share. The connection closes when the deployment ends; one that
// failed is kept in the gate for the clean-up, as a KeptHost, and a release's
// stage that succeeded hands its connection on to the later passes.
class HostDeployment : public KeptHost {
 public:
  HostDeployment(const Plugin& job, const HostEntry& host, StepGate& gate)
      : job_(job),
        host_(host),
        // A host waiting to connect again stops once the job ends: an
        // attempt after the clean-up could still begin an upload.
        link_(std::make_unique<HostLink>(
            job, host, [&gate](Duration pause) { return gate.StaysOpenFor(pause); })),
        settings_(link_->settings),
        session_(link_->session),
        gate_(gate) {}

  // The settings and the connection, for the release's later passes; the
  // deployment can do nothing more after.
  std::unique_ptr<HostLink> HandOverLink() { return std::move(link_); }

  // The worker's steps; returns the first failure.
  Error Deploy(const std::string& local_archive) {
    if (!gate_.Open()) return Stopped();
    // Only a path that reads the same on both shells starts its sink here.
    if (command::Word ahead; AheadArchiveWord(job_, &ahead)) session_.StartUploadAhead(ahead);
    Error unreached = ProbeOsType();
    // A probe that the job's end cut short (in a pause between its
    // connection attempts, say) says nothing after the job's last line.
    if (!gate_.Open()) return Stopped();
    // A host the probe could not connect to fails with the error its upload
    // would have given: dialled again for the upload, a host that never
    // answers cost another connect limit and its retries' pauses.
    if (!unreached.ok()) return Error::Copy(host_.host, unreached.text());
    log(job_, host_.host, {"remote server os type is " + std::string(os_type_)});
    // A value the host's shell cannot take fails the host before any
    // command uses one.
    std::vector<command::Word> targets(job_.Config.Target.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      Error err = command::Word::Quote(os_type_, "target", job_.Config.Target[i], &targets[i]);
      if (!err.ok()) return err;
    }
    if (Error err = ArchiveWord(job_, os_type_, &archive_); !err.ok()) return err;
    if (Error err = command::Word::Quote(os_type_, "tar program", job_.Config.TarExec, &tar_);
        !err.ok()) {
      return err;
    }
    // A release unpacks into new folders, once the targets' links are ready.
    std::optional<ReleaseStage> release;
    std::vector<command::Word> folders = targets;
    std::string stage_beside;  // the last target's stage command, for the upload's side
    if (job_.Releases) {
      release.emplace(job_, host_);
      folders.clear();
      if (Error err = release->Prepare(os_type_, Runner(), &folders, &stage_beside); !err.ok()) {
        return err;
      }
    }
    // The first target's create command may run beside the upload; its
    // line and output still come after the upload's, where they always were.
    std::optional<RunResult> made;
    if (!stage_beside.empty()) {
      if (Error err = UploadBesideStage(local_archive, stage_beside, *release); !err.ok()) {
        return err;
      }
    } else {
      if (Error err = Step({"scp file to server."}); !err.ok()) return err;
      if (Error err = Upload(local_archive, CreateBeside(folders), &made); !err.ok()) return err;
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
      // A release's stage command made its folder.
      const RunResult* ran = release ? release->Created(i) : i == 0 && made ? &*made : nullptr;
      if (Error err = DeployTarget(folders[i], ran); !err.ok()) return err;
      if (Error err = LinkShared(i); !err.ok()) return err;
      // The stage's command is part of the stage: its failure is the host's.
      if (job_.Releases && !job_.Config.CommandStage.empty()) {
        if (Error err = RunUser("command.stage", job_.Config.CommandStage, folders[i], targets[i]);
            !err.ok()) {
          return err;
        }
      }
    }
    if (!gate_.Open()) return Stopped();
    // A release's switch pass runs on this connection: the channels of its
    // switch and of the listing beside it are asked for with the removal's,
    // so that they are ready even when the pass begins right after.
    if (job_.Links != nullptr && job_.Links->Keeping()) session_.PrepareSteps(3);
    if (Error err = RemoveArchive(); !err.ok()) return err;
    // With releases, the after command waits for every host's switch.
    if (job_.Releases || job_.Config.CommandAfter.empty()) return {};
    for (const command::Word& target : targets) {
      if (Error err = RunUser("command.after", job_.Config.CommandAfter, target, target);
          !err.ok()) {
        return err;
      }
    }
    return {};
  }

  // The rollback's visit: a probe of its own, then the archive's removal,
  // its line held in *held. A host the probe cannot connect to fails the
  // visit with that error, without a line or another dial. Where the host's
  // shell cannot take the archive path, no upload can have begun, so there
  // is nothing to remove.
  Error Clean(std::string* held) override {
    // One attempt: the job has failed already.
    settings_.ConnectRetries = 0;
    if (Error unreached = ProbeOsType(); !unreached.ok()) return unreached;
    if (command::Word archive; !ArchiveWord(job_, os_type_, &archive).ok()) return {};
    return removeDestFile(job_, os_type_, session_, held);
  }

  Error RemoveUpload() override {
    return RemoveArchiveQuietly(job_, os_type_, session_.channels());
  }

 private:
  // What a host returns when the closed gate stops it; nobody reports it.
  static Error Stopped() { return Error("stopped: the job is ending"); }

  // A step that starts with a progress line; none starts once the gate is closed.
  Error Step(std::initializer_list<std::string_view> line) {
    if (!gate_.Open()) return Stopped();
    log(job_, host_.host, line);
    return {};
  }

  // Sets the OS type: a failed "ver" means a Unix-like host. Returns the
  // probe's error when it could not connect to the host, else success.
  Error ProbeOsType() {
    RunResult probe = RunCommand(std::string(command::kOsProbe));
    os_type_ = command::OsTypeFromProbe(probe.Err.ok());
    // One that did not run (its time ran out) names no OS type in the summary.
    if (probe.Done) job_.Summary->HostOsType(host_.entry, os_type_);
    return session_.reached() ? Error() : probe.Err;
  }

  // The create command that runs beside the upload, or none (empty).
  std::string CreateBeside(const std::vector<command::Word>& targets) const {
    if (targets.empty() || !CreateBesideUpload(job_, os_type_)) return "";
    return command::mkdircmd(targets.front());
  }

  // A failed upload is reported as the host's upload error. A command
  // `beside` runs beside it, its result into *ran.
  Error Upload(const std::string& local_archive, const std::string& beside,
               std::optional<RunResult>* ran) {
    std::size_t ticket = 0;
    if (!gate_.BeginUpload({host_, std::string(os_type_), {}}, &ticket)) return Stopped();
    Error err = beside.empty() ? session_.Scp(local_archive, archive_)
                               : session_.ScpBeside(local_archive, archive_, beside,
                                                    {job_.Config.CommandTimeout}, &ran->emplace());
    gate_.UploadEnded(ticket);
    return err.ok() ? err : UploadFailed(err);
  }

  // Says why the upload failed; the host's upload error.
  Error UploadFailed(const Error& err) const {
    LogStepFailure(host_.host, "scp file to server", err.text(), err.detail());
    return Error::Copy(host_.host, err.text());
  }

  // The upload with a release's last stage command `stage` beside it (see
  // ReleaseStage::Prepare), or right before it where the command cannot
  // start so. Both take the same round trips; the stage's lines, then the
  // upload's, come once both have ended, in the order they had with the
  // command before the upload. A stage that fails then (another job's lock,
  // say) is the host's failure, not the upload's, so that the rollback
  // removes the archive.
  Error UploadBesideStage(const std::string& local_archive, const std::string& stage,
                          ReleaseStage& release) {
    if (!gate_.Open()) return Stopped();
    std::unique_ptr<sshsession::SideCommand> side =
        session_.StartBesideUpload(archive_, stage, {job_.Config.CommandTimeout});
    if (side == nullptr) {
      if (Error err = release.PrepareBeside(RunCommand(stage), Runner()); !err.ok()) return err;
      if (Error err = Step({"scp file to server."}); !err.ok()) return err;
      return Upload(local_archive, "", nullptr);
    }
    std::size_t ticket = 0;
    Error uploaded = Stopped();
    if (gate_.BeginUpload({host_, std::string(os_type_), {}}, &ticket)) {
      uploaded = session_.Scp(local_archive, archive_);
      gate_.UploadEnded(ticket);
    }
    std::optional<RunResult> staged = side->Finish();
    side.reset();
    const bool answered = staged.has_value();
    Error err = release.PrepareBeside(std::move(staged), Runner());
    // An answer lost with the connection says less than the upload's failure.
    if (!err.ok() && (answered || uploaded.ok())) return err;
    if (Error stopped = Step({"scp file to server."}); !stopped.ok()) return stopped;
    return uploaded.ok() ? uploaded : UploadFailed(uploaded);
  }

  // The progress lines show each path as the word its command uses. With
  // `made`, the create command has run already (beside the upload).
  Error DeployTarget(const command::Word& target, const RunResult* made) {
    if (job_.Config.Remove && !job_.Releases) {
      if (Error err = Step({"Remove target folder:", target.text()}); !err.ok()) return err;
      if (Error err = StepError(host_.host, "remove target folder " + target.text(),
                                RunShown(command::rmcmd(target)), /*stderr_fails=*/false);
          !err.ok()) {
        return err;
      }
    }
    if (Error err = Step({"create folder", target.text()}); !err.ok()) return err;
    const RunResult created = made != nullptr ? Shown(*made) : RunShown(command::mkdircmd(target));
    if (Error err =
            StepError(host_.host, "create folder " + target.text(), created, /*stderr_fails=*/true);
        !err.ok()) {
      return err;
    }
    return Unpack(target);
  }

  Error RemoveArchive() { return removeDestFile(job_, os_type_, session_); }

  // Unpack output is shown, but only the command's failure stops the host.
  Error Unpack(const command::Word& target) {
    if (Error err = Step({"untar file", archive_.text()}); !err.ok()) return err;
    const std::vector<std::string> args = buildUnTarArgs(job_, tar_, archive_, target);
    const std::string cmd = text::Join(args, " ");
    if (job_.Config.Debug) {
      output::Stdout("$ " + CommandLine(args.front(), {args.begin() + 1, args.end()}) + "\n");
    }
    RunResult result = RunCommand(cmd);
    if (!result.Stdout.empty()) logOutput(job_, host_.host, "output: ", result.Stdout);
    if (!result.Stderr.empty()) logOutput(job_, host_.host, "error: ", result.Stderr);
    return StepError(host_.host, "untar file " + archive_.text(), result, /*stderr_fails=*/false);
  }

  // With releases and shared paths: links them into the new release of the
  // target number `target`, before its stage command; none once the gate
  // is closed.
  Error LinkShared(std::size_t target) {
    if (!job_.Releases || job_.SharedPaths.empty()) return {};
    if (!gate_.Open()) return Stopped();
    return LinkSharedPaths(job_, host_, target,
                           [this](const std::string& cmd) { return RunCommand(cmd); });
  }

  // The deployer's command `user` of `option` in `folder`, for `target`
  // (with releases, also the release's name); none once the gate is closed.
  Error RunUser(std::string_view option, const std::string& user, const command::Word& folder,
                const command::Word& target) {
    if (!gate_.Open()) return Stopped();
    std::vector<command::CommandVariable> variables = {{command::kTargetVariable, target}};
    if (job_.Releases) {
      command::Word name;
      if (Error err = command::Word::Quote(os_type_, "release", job_.Releases->name(), &name);
          !err.ok()) {
        return err;
      }
      variables.emplace_back(command::kReleaseVariable, name);
    }
    return RunUserCommand(job_, host_.host, session_, option, folder, variables, user);
  }

  RunResult RunCommand(const std::string& cmd) {
    return session_.Run(cmd, {job_.Config.CommandTimeout});
  }
  CommandRunner Runner() {
    return [this](const std::string& cmd) { return RunCommand(cmd); };
  }

  // A step's command, whose failure shows its standard error (see
  // ShowFailureOutput); the probe fails on every Unix-like host, and the
  // unpack shows its output anyway.
  RunResult RunShown(const std::string& cmd) { return Shown(RunCommand(cmd)); }

  RunResult Shown(const RunResult& result) {
    ShowFailureOutput(job_, host_.host, result);
    return result;
  }

  const Plugin& job_;
  const HostEntry host_;
  std::unique_ptr<HostLink> link_;
  MakeConfig& settings_;              // link_'s
  sshsession::HostSession& session_;  // link_'s
  StepGate& gate_;
  std::string_view os_type_ = command::kUnix;
  command::Word archive_;  // the remote archive path, once the OS type is known
  command::Word tar_;      // the remote tar program, from then on too
};

}  // namespace

std::vector<std::string> buildUnTarArgs(const Plugin& job, const command::Word& tar,
                                        const command::Word& archive, const command::Word& target) {
  const Config& config = job.Config;
  return command::untarargs({.tar = tar,
                             .archive = archive,
                             .strip_components = config.StripComponents,
                             .overwrite = config.Overwrite,
                             .unlink_first = config.UnlinkFirst},
                            target);
}

Error copyToHost(const Plugin& job, const HostEntry& host, const std::string& local_archive,
                 StepGate& gate) {
  auto deployment = std::make_unique<HostDeployment>(job, host, gate);
  Error err = deployment->Deploy(local_archive);
  if (!err.ok()) {
    gate.Keep(host.entry, std::move(deployment));
  } else if (job.Releases != nullptr) {
    KeepLink(job, host, deployment->HandOverLink());
  }
  return err;
}

Error cleanHost(const Plugin& job, const HostEntry& host, std::string* held) {
  StepGate open;  // the rollback's own visits are never stopped by the job's gate
  return HostDeployment(job, host, open).Clean(held);
}

}  // namespace quarn::plugin
