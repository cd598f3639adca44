// The per-host part of a job: deploying the archive to one host, removing it
// again, and the progress lines both write.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "command/command.h"
#include "error/error.h"
#include "output/output.h"
#include "plugin/fleet/fanout.h"
#include "plugin/fleet/host_pool.h"
#include "plugin/host/release.h"
#include "plugin/job/plugin.h"
#include "plugin/job/trim.h"
#include "sshsession/exec/run.h"
#include "sshsession/host_session.h"
#include "text/join.h"

namespace quarn::plugin {
namespace {

using sshsession::MakeConfig;
using sshsession::RunResult;

// A command that succeeds but writes to standard error counts as failed.
Error FailureOrStderr(const RunResult& result) {
  if (!result.Err.ok()) return result.Err;
  if (!result.Stderr.empty()) return Error(result.Stderr);
  return {};
}

// The remote archive path as a word for a host of the given OS type.
Error ArchiveWord(const Plugin& job, std::string_view os_type, command::Word* word) {
  return command::Word::Quote(os_type, "remote archive path", job.DestFile, word);
}

// The remote archive path as the word of a sink started before the OS type
// is known: the Unix one, when both shells are given the same word for the
// path (command::QuotedAlike), so that it is right on either; false else.
bool AheadArchiveWord(const Plugin& job, command::Word* word) {
  return command::QuotedAlike(job.DestFile) && ArchiveWord(job, command::kUnix, word).ok();
}

// The removal of the uploaded archive, with or without its progress line.
RunResult RunRemoveCommand(const Plugin& job, const command::Word& archive,
                           const sshsession::ChannelSource& channels) {
  return sshsession::Run(channels, command::rmcmd(archive), {job.Config.CommandTimeout});
}

// With debug, a command that failed shows what it wrote to standard error as
// the host's "error: " line: its error is only its exit status, such as
// "Process exited with status 1", and says nothing of the cause.
void ShowFailureOutput(const Plugin& job, const std::string& host, const RunResult& result,
                       std::string* held = nullptr) {
  if (job.Config.Debug && !result.Err.ok() && !result.Stderr.empty()) {
    job.log(host, {"error: ", result.Stderr}, held);
  }
}

// The steps on one host, with the settings, the connection and the OS type
// they share. The connection closes when the deployment ends; one that
// failed is kept in the gate for the clean-up, as a KeptHost.
class HostDeployment : public KeptHost {
 public:
  HostDeployment(const Plugin& job, const std::string& host_entry, StepGate& gate)
      : job_(job),
        entry_(host_entry),
        host_(job.hostPort(host_entry).first),
        settings_(job.hostSettings(host_entry)),
        // A host waiting to connect again stops once the job ends: an
        // attempt after the clean-up could still begin an upload.
        session_(settings_, [&gate](Duration pause) { return gate.StaysOpenFor(pause); }),
        gate_(gate) {}

  // The worker's steps; returns the first failure.
  Error Deploy(const std::string& local_archive) {
    if (!gate_.Open()) return Stopped();
    // Only a path that reads the same on both shells starts its sink here.
    if (command::Word ahead; AheadArchiveWord(job_, &ahead)) session_.StartUploadAhead(ahead);
    const bool reached = ProbeOsType();
    // A probe that the job's end cut short (in a pause between its
    // connection attempts, say) says nothing after the job's last line.
    if (!gate_.Open()) return Stopped();
    job_.log(host_, {"remote server os type is " + std::string(os_type_)});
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
    if (job_.Releases) {
      release.emplace(job_, entry_, host_);
      targets.clear();
      auto run = [this](const std::string& cmd) { return RunCommand(cmd); };
      if (Error err = release->Prepare(os_type_, run, &targets); !err.ok()) return err;
    }
    if (Error err = Step({"scp file to server."}); !err.ok()) return err;
    if (Error err = Upload(local_archive, reached); !err.ok()) return err;
    for (const command::Word& target : targets) {
      if (Error err = DeployTarget(target); !err.ok()) return err;
    }
    if (!gate_.Open()) return Stopped();
    return RemoveArchive();
  }

  // The rollback's visit: a probe of its own, then the archive's removal,
  // its line held in *held. Where the host's shell cannot take the archive
  // path, no upload can have begun, so there is nothing to remove.
  Error Clean(std::string* held) override {
    // One attempt per connection: a host that is down would hold its
    // visit up twice its retries' pauses (probe and removal), and the job
    // has failed already.
    settings_.ConnectRetries = 0;
    ProbeOsType();
    if (command::Word archive; !ArchiveWord(job_, os_type_, &archive).ok()) return {};
    return job_.removeDestFile(std::string(os_type_), session_, held);
  }

  Error RemoveUpload() override {
    command::Word archive;
    if (Error err = ArchiveWord(job_, os_type_, &archive); !err.ok()) return err;
    return FailureOrStderr(RunRemoveCommand(job_, archive, session_.channels()));
  }

 private:
  // What a host returns when the closed gate stops it; nobody reports it.
  static Error Stopped() { return Error("stopped: the job is ending"); }

  // A step that starts with a progress line; none starts once the gate is closed.
  Error Step(std::initializer_list<std::string_view> line) {
    if (!gate_.Open()) return Stopped();
    job_.log(host_, line);
    return {};
  }

  // Returns whether the probe ran on the host, that is whether the host was reached.
  bool ProbeOsType() {
    RunResult probe = RunCommand(std::string(command::kOsProbe));
    os_type_ = command::OsTypeFromProbe(probe.Err.ok());
    // Unreached, the host's commands still take the Unix-like forms, but its
    // summary names no OS type.
    if (probe.Done) job_.Summary->HostOsType(entry_, os_type_);
    // A host that the probe's retries did not reach is waited for once: the
    // steps after make one attempt each (else a host that is down would
    // hold the job up for its pauses again at the upload: 14 s, not 7 s,
    // with three retries).
    if (probe.Err.kind() == Error::Kind::kTransient) settings_.ConnectRetries = 0;
    return probe.Done;
  }

  // A failed upload is reported as the host's upload error. Only a host the
  // probe reached is recorded: on any other nothing can have been written.
  Error Upload(const std::string& local_archive, bool reached) {
    std::size_t ticket = 0;
    const bool begun =
        reached ? gate_.BeginUpload({entry_, std::string(os_type_), {}}, &ticket) : gate_.Open();
    if (!begun) return Stopped();
    Error err = session_.Scp(local_archive, archive_);
    if (reached) gate_.UploadEnded(ticket);
    if (!err.ok()) return Error::Copy(host_, err.text());
    return {};
  }

  // The progress lines show each path as the word its command uses.
  Error DeployTarget(const command::Word& target) {
    if (job_.Config.Remove && !job_.Releases) {
      if (Error err = Step({"Remove target folder:", target.text()}); !err.ok()) return err;
      if (Error err = RunShown(command::rmcmd(target)).Err; !err.ok()) return err;
    }
    if (Error err = Step({"create folder", target.text()}); !err.ok()) return err;
    if (Error err = FailureOrStderr(RunShown(command::mkdircmd(target))); !err.ok()) return err;
    return Unpack(target);
  }

  Error RemoveArchive() { return job_.removeDestFile(std::string(os_type_), session_); }

  // Unpack output is shown, but only the command's failure stops the host.
  Error Unpack(const command::Word& target) {
    if (Error err = Step({"untar file", archive_.text()}); !err.ok()) return err;
    const std::string cmd = text::Join(job_.buildUnTarArgs(tar_, archive_, target), " ");
    if (job_.Config.Debug) output::Stdout("$ " + cmd + "\n");
    RunResult result = RunCommand(cmd);
    if (!result.Stdout.empty()) job_.log(host_, {"output: ", result.Stdout});
    if (!result.Stderr.empty()) job_.log(host_, {"error: ", result.Stderr});
    return result.Err;
  }

  RunResult RunCommand(const std::string& cmd) {
    return session_.Run(cmd, {job_.Config.CommandTimeout});
  }

  // A step's command, whose failure shows its standard error (see
  // ShowFailureOutput); the probe fails on every Unix-like host, and the
  // unpack shows its output anyway.
  RunResult RunShown(const std::string& cmd) {
    RunResult result = RunCommand(cmd);
    ShowFailureOutput(job_, host_, result);
    return result;
  }

  const Plugin& job_;
  const std::string entry_;
  const std::string host_;
  MakeConfig settings_;
  sshsession::HostSession session_;
  StepGate& gate_;
  std::string_view os_type_ = command::kUnix;
  command::Word archive_;  // the remote archive path, once the OS type is known
  command::Word tar_;      // the remote tar program, from then on too
};

}  // namespace

sshsession::MakeConfig Plugin::hostSettings(const std::string& host_entry) const {
  MakeConfig settings;
  std::tie(settings.Server, settings.Port) = hostPort(host_entry);
  settings.User = Config.Username;
  settings.Password = Config.Password;
  settings.Key = Config.Key;
  settings.KeyPath = Config.KeyPath;
  settings.Passphrase = Config.Passphrase;
  settings.Timeout = Config.Timeout;
  settings.ConnectRetries = Config.ConnectRetries;
  // Empty entries are cleaned out, so an empty value (as GitHub hands over an
  // input the step leaves out) keeps the default offer instead of emptying it.
  settings.Ciphers = trimValues(Config.Ciphers);
  settings.Fingerprint = Config.Fingerprint;
  settings.UseInsecureCipher = Config.UseInsecureCipher;
  // The worker passes the networks on too, so the protocol options take
  // effect on every connection of the job, not only on the rollback's.
  settings.Protocol = Config.Protocol;

  // The jump host's settings as the options gave them; its key exchanges
  // are never set, like the target's.
  settings.Proxy = Config.Proxy;
  settings.Proxy.Ciphers = trimValues(Config.Proxy.Ciphers);
  settings.Proxy.KeyExchanges.clear();
  return settings;
}

void Plugin::log(const std::string& host, std::initializer_list<std::string_view> parts,
                 std::string* held) const {
  std::string line;
  if (Config.Host.size() != 1) line.append(host).append(": ");
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) line += ' ';
    line += part;
    first = false;
  }
  line += '\n';
  if (held != nullptr) {
    held->append(line);
  } else {
    output::Stdout(line);
  }
}

std::vector<std::string> Plugin::buildUnTarArgs(const command::Word& tar,
                                                const command::Word& archive,
                                                const command::Word& target) const {
  return command::untarargs({.tar = tar,
                             .archive = archive,
                             .strip_components = Config.StripComponents,
                             .overwrite = Config.Overwrite,
                             .unlink_first = Config.UnlinkFirst},
                            target);
}

Error Plugin::copyToHost(const std::string& host_entry, const std::string& local_archive,
                         StepGate& gate) const {
  auto host = std::make_unique<HostDeployment>(*this, host_entry, gate);
  Error err = host->Deploy(local_archive);
  if (!err.ok()) gate.Keep(host_entry, std::move(host));
  return err;
}

Error Plugin::removeDestFile(const std::string& os_type, sshsession::HostSession& host,
                             std::string* held) const {
  command::Word archive;
  if (Error err = ArchiveWord(*this, os_type, &archive); !err.ok()) return err;
  log(host.config().Server, {"remove file", archive.text()}, held);
  RunResult result = RunRemoveCommand(*this, archive, host.channels());
  ShowFailureOutput(*this, host.config().Server, result, held);
  return FailureOrStderr(result);
}

Error Plugin::removeUploadedArchive(const BegunUpload& upload) const {
  command::Word archive;
  if (Error err = ArchiveWord(*this, upload.os_type, &archive); !err.ok()) return err;
  MakeConfig settings = hostSettings(upload.host_entry);
  return FailureOrStderr(RunRemoveCommand(*this, archive, sshsession::ConnectEachTime(settings)));
}

Error Plugin::removeAllDestFile(StepGate& gate) const {
  struct Visit {
    std::string held;  // its progress lines, written in host order
    Error err;
  };
  const std::vector<std::string> entries = hostEntries();
  // Shared with the pool's threads, which may outlive this call (a visit
  // that hangs in the SSH library is waited for here, but its thread has
  // still to finish after it).
  auto job = std::make_shared<const Plugin>(*this);
  auto visits = std::make_shared<std::vector<Visit>>(entries.size());
  auto visit = [job, visits, entries, &gate](std::size_t i) {
    StepGate open;  // the rollback's own visits are never stopped by the job's gate
    Visit& v = (*visits)[i];
    v.err = CatchResourceFailure([&] {
      std::unique_ptr<KeptHost> kept = gate.TakeKept(entries[i]);
      return kept != nullptr ? kept->Clean(&v.held)
                             : HostDeployment(*job, entries[i], open).Clean(&v.held);
    });
  };
  Error none_fits;
  std::shared_ptr<HostPool> pool;
  if (Error err = HostPool::Start(entries.size(),
                                  HostsAtOnce(ThroughJumpHost(Config), entries.size(), &none_fits),
                                  visit, &pool);
      !err.ok()) {
    return err;
  }
  Error first;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    pool->AwaitTask(i);
    const Visit& v = (*visits)[i];
    if (!v.held.empty()) output::Stdout(v.held);
    if (v.err.ok()) {
      Summary->HostRolledBack(entries[i]);
    } else if (first.ok()) {
      first = v.err;
    }
  }
  return first;
}

}  // namespace quarn::plugin
