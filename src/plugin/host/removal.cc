#include "plugin/host/removal.h"

#include "command/command.h"
#include "plugin/host/command_result.h"
#include "plugin/host/host_settings.h"
#include "plugin/host/progress.h"
#include "sshsession/exec/run.h"

namespace quarn::plugin {
namespace {

sshsession::RunResult RunRemoveCommand(const Plugin& job, const command::Word& archive,
                                       const sshsession::ChannelSource& channels) {
  return sshsession::Run(channels, command::rmcmd(archive), {job.Config.CommandTimeout});
}

}  // namespace

Error removeDestFile(const Plugin& job, std::string_view os_type, sshsession::HostSession& host,
                     std::string* held) {
  command::Word archive;
  if (Error err = ArchiveWord(job, os_type, &archive); !err.ok()) return err;
  const std::string& server = host.config().Server;
  log(job, server, {"remove file", archive.text()}, held);
  sshsession::RunResult result = RunRemoveCommand(job, archive, host.channels());
  ShowFailureOutput(job, server, result, held);
  return StepError(server, "remove file " + archive.text(), result, /*stderr_fails=*/true);
}

Error RemoveArchiveQuietly(const Plugin& job, std::string_view os_type,
                           const sshsession::ChannelSource& channels) {
  command::Word archive;
  if (Error err = ArchiveWord(job, os_type, &archive); !err.ok()) return err;
  return FailureOrStderr(RunRemoveCommand(job, archive, channels));
}

Error removeUploadedArchive(const Plugin& job, const BegunUpload& upload) {
  sshsession::MakeConfig settings = hostSettings(job, upload.host);
  return RemoveArchiveQuietly(job, upload.os_type, sshsession::ConnectEachTime(settings));
}

}  // namespace quarn::plugin
