// The whole program against a real OpenSSH server: which credentials log
// in, and a key that cannot work said once, before anything is packed or
// dialled.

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

// Each case fails with its line before the job's first line: nothing packed,
// nothing dialled, said once however many connections the job would make.
TEST(KeyCheckTest, AKeyThatCannotWorkIsSaidBeforeAnythingIsPacked) {
  TempDir root;
  auto host = Host::Start("127.0.0.204", root.path());
  TempDir keys;
  const std::string encrypted = keys.path() + "/encrypted", plain = keys.path() + "/plain";
  std::string why;
  ASSERT_TRUE(fixture::GenerateKey(encrypted, "ed25519", "right words", "", &why)) << why;
  ASSERT_TRUE(fixture::GenerateKey(plain, "ed25519", "", "", &why)) << why;
  const std::string public_key = host->key_path() + ".pub", gone = keys.path() + "/gone";
  const std::string jump = "127.0.0.205";  // nothing listens there

  const struct {
    std::string name;
    Lines args;
    std::string fatal;
  } cases[] = {
      {"public key as key-path",
       {"--key-path", public_key},
       "Error: key-path \"" + public_key + "\" holds a public key, not a private key"},
      {"public key as ssh-key",
       {"--ssh-key", ReadFile(public_key)},
       "Error: ssh-key holds a public key, not a private key"},
      {"wrong passphrase for key-path",
       {"--key-path", encrypted, "--ssh-passphrase", "wrong words"},
       "Error: ssh-passphrase does not decrypt the key in key-path \"" + encrypted + "\""},
      {"wrong passphrase for ssh-key",
       {"--ssh-key", ReadFile(encrypted), "--ssh-passphrase", "wrong words"},
       "Error: ssh-passphrase does not decrypt the key in ssh-key"},
      {"no passphrase",
       {"--key-path", encrypted},
       "Error: key-path \"" + encrypted +
           "\" holds a passphrase-protected key, and ssh-passphrase is not given"},
      {"a passphrase for a plain key",
       {"--key-path", plain, "--ssh-passphrase", "words"},
       "Error: key-path \"" + plain +
           "\" holds a key without a passphrase, and ssh-passphrase is given"},
      {"missing key-path", {"--key-path", gone}, "Error: key-path \"" + gone + "\" does not exist"},
      {"key text as key-path",
       {"--key-path", ReadFile(plain)},
       "Error: key-path holds key text, not the path of a key file"},
      {"public key as proxy.key-path",
       {"--key-path", host->key_path(), "--proxy.host", jump, "--proxy.key-path", public_key},
       "Error: proxy.key-path \"" + public_key + "\" holds a public key, not a private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    ProgramRun run = ws.Run(Concat(Deploy(*host), c.args));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(IsFatalLine(run.err, c.fatal)) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FilesUnder(ws.tmp_dir()), Lines{});
  }
  EXPECT_EQ(host->Connections(), 0);
}

// With another credential that works, such a key is one warning line before
// the job; the login goes on without it, and its connection logs the key's
// failure as it always did. A key-path that does not exist is then only
// that log line.
TEST(KeyCheckTest, AnotherCredentialLogsInAfterTheWarning) {
  TempDir root;
  auto host = Host::Start("127.0.0.206", root.path());
  const std::string public_key = host->key_path() + ".pub";
  const std::string key_text = ReadFile(host->key_path());
  const std::string gone = root.path() + "/gone";
  const struct {
    std::string name;
    Lines args;
    Lines log;
  } cases[] = {
      {"public key and key text",
       {"--key-path", public_key, "--ssh-key", key_text},
       {"warning: key-path \"" + public_key +
            "\" holds a public key, not a private key; logging in without it",
        "getKeyFile error: ssh: no key found"}},
      {"missing key-path and key text",
       {"--key-path", gone, "--ssh-key", key_text},
       {"getKeyFile error: open " + gone + ": no such file or directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->Reset();
    Workspace ws;
    ProgramRun run = ws.Run(Concat(Deploy(*host), c.args));
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, Joined(DeployedToOneHost(ws, ArchiveName(run.out), "site")));
    EXPECT_TRUE(IsLog(run.err, c.log)) << run.err;
  }
}

}  // namespace
}  // namespace quarn::e2e
