// The whole program against a real OpenSSH server: which credentials log
// in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

Lines Deploy(const Host& host) {
  return {"--username", host.user(), "--host",   host.entry(),
          "--source",   "dist",      "--target", "site"};
}

// An agent that holds the key is a credential of its own: no key, no
// password. SSH_AUTH_SOCK that names no socket is none.
TEST(AgentTest, AnAgentAloneLogsIn) {
  TempDir root;
  auto host = Host::Start("127.0.0.203", root.path());
  std::string why;
  auto agent = fixture::Agent::Start({host->key_path()}, &why);
  ASSERT_NE(agent, nullptr) << why;

  Workspace ws;
  ProgramRun run = ws.Run(Deploy(*host), {"SSH_AUTH_SOCK=" + agent->socket_path()});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, Joined(DeployedToOneHost(ws, ArchiveName(run.out), "site")));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(host->Logins(), 1);

  for (const std::string& not_a_socket : Lines{host->key_path(), root.path() + "/gone", ""}) {
    SCOPED_TRACE(not_a_socket);
    ProgramRun refused = ws.Run(Deploy(*host), {"SSH_AUTH_SOCK=" + not_a_socket});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_TRUE(
        IsFatalLine(refused.err, "Error: can't connect without a private SSH key or password"))
        << refused.err;
    EXPECT_EQ(refused.out, "");
  }
}

}  // namespace
}  // namespace quarn::e2e
