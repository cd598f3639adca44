#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/command.h"
#include "error/error.h"
#include "sshsession/connect/connect.h"
#include "sshsession/exec/run.h"
#include "sshsession/exec/side_command.h"
#include "sshsession/settings/config.h"
#include "sshsession/upload/scp_sink.h"

namespace quarn::sshsession {

// The steps on one host over one SSH connection (and, through a jump host,
// one jump connection): the first step connects, each later step runs on a
// channel of its own on that connection, and the connection closes with the
// session. A login costs a key exchange, a signature check (about 34 ms of
// server CPU together) and five or more round trips; a channel costs two.
//
// A step whose channel the server refuses (a limit on sessions) connects
// afresh exactly as the calls with a connection of their own do, so its
// failures read the same; that connection is the one shared from then on.
// Once the shared connection is lost, whether found closed at a step's
// start or ended under a step before the step had sent anything of its own
// (Error::Unsent: a command's request had not gone out, an upload's sink
// had not begun on the file), that step and every later one run with a
// connection of their own, as sshsession::Run and sshsession::Scp do: some
// servers end the connection whenever one of its channels ends, or take one
// session per connection. A step that may have acted on the host is never
// run again. One thread at a time.
class HostSession {
 public:
  // config must outlive the session; Connect writes its defaults back to it.
  // Every connection the session makes pauses with `pause` between its
  // attempts (see Connect).
  explicit HostSession(MakeConfig& config, RetryPause pause = SleepThrough)
      : config_(config), pause_(std::move(pause)) {}
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // As sshsession::Run and sshsession::Scp. The upload's first connection
  // is the shared one, opened here if no step opened it before. An Unsent
  // error comes back as a plain one. With `on_line`, each line of output
  // also goes there as it comes.
  RunResult Run(const std::string& command, const std::vector<Duration>& limits = {},
                const LineSink& on_line = nullptr);
  Error Scp(const std::string& local_path, const command::Word& remote_path);

  // As Scp, with `command` running beside the upload: its exec request goes
  // out with the file, on the channel the step before asked for (see
  // SideCommand), so that both take the same round trips. Once the upload
  // has succeeded, *beside holds the command's result as Run gives it. Only
  // beside a sink started ahead (StartUploadAhead): elsewhere (no sink
  // started, the shared connection lost, the channel refused) it runs after
  // a successful upload as Run would.
  // After a failed upload it is still waited for (within its time limit),
  // and its result dropped: it may have run. `command`
  // must be one that may run twice, as `mkdir -p` may: when the connection
  // ends before the command's end was reported, it runs again after the
  // upload, as a step of its own.
  Error ScpBeside(const std::string& local_path, const command::Word& remote_path,
                  const std::string& command, const std::vector<Duration>& limits,
                  RunResult* beside);

  // The start of ScpBeside, for a command that must run once at most: starts
  // `command` beside the next Scp to remote_path, where it can (a sink
  // started ahead writes there, the shared connection holds, the server
  // grants the channel); null, with nothing sent, where it cannot. Finish
  // it once that Scp has returned, whatever it gave.
  std::unique_ptr<SideCommand> StartBesideUpload(const command::Word& remote_path,
                                                 const std::string& command,
                                                 const std::vector<Duration>& limits);

  // As Run, with `side` running beside it (see SideCommand), where two
  // channels were asked for ahead (PrepareSteps): *beside then holds its
  // result as Run gives it. Nullopt where it did not start beside the
  // command, or its connection ended before its end was reported (it may
  // have run): the caller runs it later if it needs it, so `side` must be
  // one that may run twice, as one that only reads may.
  RunResult RunBeside(const std::string& command, const std::string& side,
                      const std::vector<Duration>& limits, std::optional<RunResult>* beside);

  // Asks for the channels of the next `count` steps on the shared
  // connection now, without waiting: a step and one beside it then find
  // theirs ready. Nothing without a shared connection.
  void PrepareSteps(std::size_t count);

  // Has the next step start the sink of an upload to remote_path beside it,
  // on the channel asked for ahead (see ScpSink::StartAhead): the next Scp
  // to the same path in the same word finds the sink running. Its start
  // overlaps that step, so the upload waits one round trip less (of a small
  // file to a host 30 ms away: 65 ms before, 33 ms after). The step after
  // the upload has its channel asked for then too, so that a command can
  // run beside the upload (ScpBeside). The server sees the sink start
  // before that step has ended and, when no upload follows, end without a
  // file. Not with RequestPty, whose request would cost the round trip
  // back. The word is sent before any step has run, so it must be right for
  // the host's shell, whichever that turns out to be.
  void StartUploadAhead(const command::Word& remote_path) { ahead_path_ = remote_path; }

  // Where the steps get their channels, for the calls that take a
  // ChannelSource; valid while the session lives.
  ChannelSource channels() {
    return [this](std::unique_ptr<Client>* client) { return OpenChannel(client); };
  }

  const MakeConfig& config() const { return config_; }

  // Connections made from now on pause with `pause` between their attempts.
  void PauseWith(RetryPause pause) { pause_ = std::move(pause); }

  // Whether a connection of the session's has been made (the host answered
  // and took the login): false after steps that all failed to connect.
  bool reached() const { return reached_; }

 private:
  // Connect with the session's settings and pause, noting a success.
  Error Connected(std::unique_ptr<Client>* client, bool prepare_next);
  Error OpenChannel(std::unique_ptr<Client>* client);
  bool StartSinkAhead();
  Error UploadOnce(const std::string& local_path, const command::Word& remote_path);
  // Whether the step that failed with *err runs again on a connection of
  // its own; an Unsent error that does not becomes a plain one.
  bool RunAgain(Error* err);
  void LoseSharedConnection();

  MakeConfig& config_;
  RetryPause pause_;
  bool per_step_ = false;           // the shared connection was lost: a connection per step
  bool step_connected_ = false;     // the last step's channel came with a connection of its own
  bool reached_ = false;            // a connection has been made
  std::unique_ptr<Client> shared_;  // holds the connection, without a channel
  std::optional<command::Word> ahead_path_;  // the upload whose sink the next step starts
  std::unique_ptr<ScpSink> sink_;            // its sink, once started
};

}  // namespace quarn::sshsession
