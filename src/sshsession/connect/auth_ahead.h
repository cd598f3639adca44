#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include "sshsession/settings/client_config.h"
#include "sshsession/settings/config.h"

namespace quarn::sshsession {

// The login methods of one connection (and, through a jump host, of the jump
// connection too), built on a thread of their own while the connection is
// dialled and its handshake runs. A passphrase-protected key costs about
// 0.12 s of bcrypt on its first use, and every host of a job waited for it
// before it dialled: 4 KiB to 100 hosts took 1.3 to 1.4 times as long as with
// a plain key.
//
// The methods come from getSSHConfig, one settings record after the other, so
// that key files are read and log lines written in the order given; all of
// them are built before the first is handed out. Without a
// passphrase-protected key there is nothing worth overlapping, and they are
// built at once. One thread uses it.
class AuthAhead {
 public:
  explicit AuthAhead(std::vector<DefaultConfig> settings);
  // Waits until every method is built; the agent connections close.
  ~AuthAhead();
  AuthAhead(const AuthAhead&) = delete;
  AuthAhead& operator=(const AuthAhead&) = delete;

  // The methods of settings[i], once all are built; *waited is how long this
  // call waited for them.
  const std::vector<AuthMethod>& Get(std::size_t i, Duration* waited);

 private:
  void Build();

  const std::vector<DefaultConfig> settings_;
  // Written by the builder thread only, until it is joined.
  std::vector<std::vector<AuthMethod>> methods_;
  std::vector<AgentConnection> agents_;
  std::thread builder_;
};

}  // namespace quarn::sshsession
