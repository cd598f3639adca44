#pragma once

// The transfer job. Its members are defined beside what they serve: Exec in
// exec.cc, buildTarArgs in sources.cc, hostPort and hostEntries in
// host_list.cc (these two in the job driver's library, which needs no SSH),
// the per-host worker, the rollback and their helpers in deploy.cc.

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "plugin/fleet/step_gate.h"
#include "plugin/job/config.h"
#include "sshsession/settings/config.h"
#include "summary/record.h"
#include "version/version.h"

namespace quarn::command {
class Word;
}  // namespace quarn::command

namespace quarn::sshsession {
class HostSession;
}  // namespace quarn::sshsession

namespace quarn::plugin {

class ReleaseFleet;

// The program's version, shown by the version line and by the job.
inline constexpr const char* kVersion = QUARN_VERSION;

// One transfer job: the settings and the archive it deploys.
struct Plugin {
  plugin::Config Config;
  // Empty at start; the archive's file name once drawn; from the end of the
  // local packing on, the remote archive path. Read-only while workers run.
  std::string DestFile;
  // How the run went on each host, for the job summary. Copies of the job
  // share it, so the workers' snapshot reports into the same record.
  std::shared_ptr<summary::Record> Summary = std::make_shared<summary::Record>();
  // The atomic release's state (release_fleet.h), shared the same way; null
  // unless Config.ReleaseKeep is above 0. Set by the driver with the archive.
  std::shared_ptr<ReleaseFleet> Releases = nullptr;
  // For each option (by long name) whose value came from a variable set to
  // the empty string, what the settings checks' errors say of it:
  // "SSH_HOST is set but empty and hides INPUT_HOST".
  std::map<std::string, std::string> EmptyVariables = {};

  // Runs the whole job; empty on success.
  Error Exec();

  // Arguments of the local packing command (without the program name) that
  // writes the archive to local_archive. tar takes every source name as that
  // very name: where names need them, "--no-wildcards" (an exclusion holds a
  // wildcard or a backslash), "--no-unquote" (a name holds a backslash) and
  // "--" (a name begins with "-") stand in the list.
  std::vector<std::string> buildTarArgs(const std::string& local_archive) const;

  // The per-host worker for one host entry: deploys the local archive there and
  // returns the first error it meets (empty when the host is done); the fan-out
  // hands that error to Exec. It starts no step once the gate is closed, and
  // records its upload there when its probe reached the host. When it fails
  // (or is stopped), it leaves its connection in the gate for the clean-up.
  Error copyToHost(const std::string& host_entry, const std::string& local_archive,
                   StepGate& gate) const;

  // The rollback: removes the uploaded archive from every host of
  // hostEntries, as many at once as the fan-out allows (HostsAtOnce), over
  // the connection that the host's worker left in the gate when it stopped
  // on a failure, or else over one of its own. Their progress lines go out
  // in host order, each host's once it and every host before it are done.
  // Returns the failure of the first host in that order that failed.
  Error removeAllDestFile(StepGate& gate) const;

  // Splits a host entry into host part and port part. With protocol "tcp" or
  // "tcp4" an entry that holds a ":" splits at the first one, and its port
  // part runs to the next ":" (the rest is dropped; "h:" gives an empty one).
  // Otherwise the host part is the whole entry and the port part is the port
  // option in decimal.
  std::pair<std::string, std::string> hostPort(const std::string& host_entry) const;

  // The host entries the job deploys to, in order: Host cleaned by
  // trimValues, without the entries whose host and port (hostPort, the host
  // in any case) an earlier entry has already given.
  std::vector<std::string> hostEntries() const;

  // The connection settings of one host entry, used by the worker and by the
  // rollback alike.
  sshsession::MakeConfig hostSettings(const std::string& host_entry) const;

  // Writes one progress line: the parts joined by blanks, prefixed with the host
  // part and ": " unless the job has exactly one host entry. With `held`,
  // the line is appended there instead, to be written later.
  void log(const std::string& host, std::initializer_list<std::string_view> parts,
           std::string* held = nullptr) const;

  // Argument list of the remote unpack command of the archive into the
  // target with the tar program, each quoted for the host, program first
  // (command::untarargs with the settings).
  std::vector<std::string> buildUnTarArgs(const command::Word& tar, const command::Word& archive,
                                          const command::Word& target) const;

  // Removes the uploaded archive on the host, over the connection its other
  // steps use; its progress line goes to `held` as for log.
  Error removeDestFile(const std::string& os_type, sshsession::HostSession& host,
                       std::string* held = nullptr) const;

  // Removes the archive from the host of a begun upload the same way, without
  // a progress line: the clean-up after a failed upload or a cancellation.
  Error removeUploadedArchive(const BegunUpload& upload) const;
};

}  // namespace quarn::plugin
