#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chan/handover.h"
#include "error/error.h"
#include "sshsession/connect/connect.h"
#include "sshsession/settings/config.h"

namespace quarn::sshsession {

class CommandCall;

// The queues of one remote command started by Stream. None holds an item:
// every put waits until the item is taken. All four share one hub, so that
// one consumer can wait on them together.
//
// The consumer keeps taking from all four until it has taken the flag from
// Done. Err offers exactly one error value (empty for exit status 0): for a
// command that ended, after the last line of both streams was taken; after a
// time-out, lines may still come until the flag is taken. Done then offers
// the flag: true when the command ended, false when the time limit ran out
// first.
class CommandStreams {
 public:
  CommandStreams();
  // Waits until the call has closed its connection. Dropped before the flag
  // was taken, it gives the call up: the queues are closed first.
  ~CommandStreams();
  CommandStreams(const CommandStreams&) = delete;
  CommandStreams& operator=(const CommandStreams&) = delete;

  std::shared_ptr<chan::Hub> Events = std::make_shared<chan::Hub>();
  chan::HandOver<std::string> Stdout{Events};  // lines without their line ends
  chan::HandOver<std::string> Stderr{Events};
  chan::HandOver<Error> Err{Events};
  chan::HandOver<bool> Done{Events};

 private:
  friend Error Stream(const ChannelSource&, const std::string&, const std::vector<Duration>&,
                      CommandStreams*);
  std::unique_ptr<CommandCall> call_;
  std::thread supervisor_;
};

// The time limit of a command run with `limits`: the first of them, else 60
// seconds.
Duration TimeLimit(const std::vector<Duration>& limits);

// Runs `command` on the host over a connection of its own and hands its output
// over line by line. The first of `limits` is the time limit (60 seconds with
// none; zero or less runs out at once), counted from the start of the command.
// The command's standard input is empty. A consumer that stops taking lines
// stalls the command (through TCP flow control: our side stops reading the
// connection), and memory stays bounded. On a start error nothing is ever
// offered on the queues. `streams` must be fresh: one call per object.
Error Stream(MakeConfig& config, const std::string& command, const std::vector<Duration>& limits,
             CommandStreams* streams);

// The same on the channel that `open` gives; its failure is the start error.
Error Stream(const ChannelSource& open, const std::string& command,
             const std::vector<Duration>& limits, CommandStreams* streams);

}  // namespace quarn::sshsession
