#pragma once

// What an SCP sink says about a failure: the messages of its error replies
// (a byte 1 or 2, the message, a line feed, in its standard output between
// the protocol's zero bytes) and what it writes to standard error. OpenSSH's
// scp writes its messages there alone in sink mode ("scp: PATH: No space
// left on device"), so without them a failed upload read "Process exited
// with status 1" and nothing more.

#include <cstddef>
#include <string>
#include <string_view>

#include "sshsession/channel/exit_watch.h"

namespace quarn::sshsession {

class ScpReplies : public OutputSink {
 public:
  // Each stream keeps this much and drops the rest: more than a failure shows.
  static constexpr std::size_t kKept = 4096;

  void Output(int stream, std::string_view bytes) override;
  void OutputEnded() override {}

  // The error replies' messages, then the standard error, each line ended
  // by a line feed.
  std::string Messages() const;

 private:
  std::string replies_;
  std::string stderr_;
  bool in_reply_ = false;  // between a reply's first byte and its line feed
};

}  // namespace quarn::sshsession
