#pragma once

#include <memory>
#include <string>

#include "command/command.h"
#include "error/error.h"
#include "sshsession/channel/exit_watch.h"
#include "sshsession/connect/connect.h"
#include "sshsession/connect/session_events.h"
#include "sshsession/upload/scp_replies.h"

namespace quarn::sshsession {

// The remote side of one upload: the SCP sink ("scp -tr REMOTE_PATH") on a
// channel of its own, whose Client it owns, with the ExitWatch that watches
// the channel from before the sink's request goes out, so that an early end
// of the sink still counts; of its output only its messages are kept
// (ScpReplies). Destroying it
// takes the watch off, then closes the channel and the Client (see
// ExitWatch). The sink does nothing until the file record comes: a sink
// dropped without one ends with its input and writes no file.
class ScpSink {
 public:
  // The sink to remote_path on client's channel; nothing is sent yet.
  ScpSink(std::unique_ptr<Client> client, const command::Word& remote_path);
  ~ScpSink();
  ScpSink(const ScpSink&) = delete;
  ScpSink& operator=(const ScpSink&) = delete;

  // Starts the sink to remote_path on the channel asked for ahead on
  // `connection`, sending its request without waiting for the server, so
  // that its start overlaps the step that runs next on the connection;
  // whoever drives the connection meanwhile handles its packets. Null, and
  // nothing started, when there is no such channel, the server refused it,
  // or the request cannot be sent.
  static std::unique_ptr<ScpSink> StartAhead(const Client& connection,
                                             const command::Word& remote_path);

  // Sends the sink's request and waits for the answer (see StartCommand);
  // for a sink started ahead, waits for the answer to the request sent then,
  // if it has not come yet.
  Error Start(SessionEvents& events);

  // Takes the watch off and closes the channel, then the Client.
  void Close();

  // Whether this is the sink an upload to remote_path starts: the same path
  // in the same word.
  bool WritesTo(const command::Word& remote_path) const {
    return remote_path.value() == remote_path_.value() && remote_path.text() == remote_path_.text();
  }

  Client& client() { return *client_; }
  const ExitWatch& watch() const { return watch_; }
  const ScpReplies& replies() const { return replies_; }
  const command::Word& remote_path() const { return remote_path_; }

 private:
  std::unique_ptr<Client> client_;
  command::Word remote_path_;
  std::string command_;
  ScpReplies replies_;  // before the watch, which hands it the output
  ExitWatch watch_;
  // The server accepted the request sent ahead while it went out: libssh
  // then forgets the request, and asking again would start a second command.
  bool accepted_ = false;
};

}  // namespace quarn::sshsession
