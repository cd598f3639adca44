#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sshsession/channel/exit_watch.h"
#include "sshsession/connect/connect.h"
#include "sshsession/connect/deadline.h"
#include "sshsession/connect/session_events.h"
#include "sshsession/exec/line_scanner.h"
#include "sshsession/exec/run.h"
#include "sshsession/settings/config.h"

namespace quarn::sshsession {

// A command that runs beside another step on the same connection. Its exec
// request goes out on the channel asked for ahead (Client::PrepareChannel)
// without waiting for the server; while the other step drives the
// connection, the callbacks of an ExitWatch take the command's output, exit
// status and close as they come. Finish then drives the connection itself
// until the command has ended, and gives its result as Run does. It reads
// nothing: its input ends once the server has answered its request. Its
// output waits in memory until Finish, so it is meant for commands that
// write little. Used from the one thread that drives the connection.
class SideCommand : public OutputSink {
 public:
  // Starts `command` on the channel asked for ahead on `connection`. The
  // first of `limits` is its time limit, as for Run, counted from the
  // request (one round trip before Run starts to count). Null, with nothing
  // sent, when no channel was asked for ahead, the server refused it, the
  // connection is closed or the request cannot go out.
  static std::unique_ptr<SideCommand> Start(const Client& connection, const std::string& command,
                                            const std::vector<Duration>& limits);

  SideCommand(std::unique_ptr<Client> client, const std::string& command, Duration limit);
  // Takes the watch off and closes the channel and the Client without
  // waiting: a command still running on the server is no longer followed.
  ~SideCommand() override;
  SideCommand(const SideCommand&) = delete;
  SideCommand& operator=(const SideCommand&) = delete;

  // Waits for the server's answer to the request, then for the command's
  // end or its time limit, and gives what Run would have: its lines, the
  // flag and its error ("Run Command Timeout" after the limit). Nullopt when
  // the connection ended before the command's end was reported: it may or
  // may not have run. Call once.
  std::optional<RunResult> Finish();

  void Output(int stream, std::string_view bytes) override;
  void OutputEnded() override;

 private:
  // Moves the lines the scanner of `stream` holds into the result.
  void TakeLines(int stream);
  std::optional<RunResult> Ended(SessionEvents& events);

  std::unique_ptr<Client> client_;
  std::string command_;
  Deadline deadline_;
  ExitWatch watch_;
  // The server accepted the request as it went out; libssh then forgets the
  // request, and asking again would start a second command.
  bool accepted_ = false;
  LineScanner scanners_[2];  // standard output, standard error
  RunResult result_;
};

}  // namespace quarn::sshsession
