// The whole program against SSH servers that take sessions differently from
// OpenSSH: tinysshd, one session per connection and Ed25519 host keys only;
// and an asyncssh server whose commands run through process.redirect(),
// which may end the whole connection when one channel ends. Every deploy
// succeeds and leaves no archive behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "e2e/hosts.h"
#include "fixture/asyncssh_server.h"
#include "fixture/tinysshd.h"

namespace quarn::e2e {
namespace {

// The archives ("*.tar.gz") left in `dir`.
Lines ArchivesIn(const std::string& dir) {
  Lines names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (name.ends_with(".tar.gz")) names.push_back(name);
  }
  return names;
}

// The deploy went as on any host: the usual output, the sample tree in
// place under `root`, no archive left there.
void ExpectDeployed(const Workspace& ws, const ProgramRun& run, const std::string& root,
                    const std::string& what) {
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << what << ": " << run.out << run.err;
  EXPECT_EQ(run.out, Joined(DeployedToOneHost(ws, archive, "site"))) << what << ": " << run.err;
  EXPECT_EQ(run.err, "") << what;
  EXPECT_EQ(run.exit_status, 0) << what;
  for (const auto& [path, content] : kSampleFiles) {
    EXPECT_EQ(ReadFile(root + "/site/" + path), content) << what << ": " << path;
  }
  EXPECT_EQ(ArchivesIn(root), Lines{}) << what;
}

// tinysshd refuses a second session on a connection and ends the connection
// with its one session, so every step connects afresh.
TEST(ServersTest, TinysshdTakesADeployOneConnectionPerStep) {
  std::string why;
  if (!fixture::Tinysshd::Supported(&why)) GTEST_SKIP() << why;
  auto server = fixture::Tinysshd::Start(&why);
  ASSERT_NE(server, nullptr) << why;
  Workspace ws;
  // The fingerprint checks the one host key it has, an Ed25519 key.
  const std::string fingerprint = server->HostFingerprint();
  ASSERT_EQ(fingerprint.size(), 50u) << fingerprint;
  ProgramRun run = ws.Run({"--host", "127.0.0.1", "--port", server->port_text(), "--username",
                           server->user(), "--key-path", server->client_key_path(), "--fingerprint",
                           fingerprint, "--source", "dist", "--target", "site"});
  ExpectDeployed(ws, run, server->home(), "tinysshd");
  // The probe, the upload, the create, the unpack and the removal.
  EXPECT_GE(server->Connections(), 5) << server->ReadLog();
}

// The server ends the connection when the OS probe's channel ends, under the
// upload's sink started beside it; the upload then runs on a fresh
// connection, and so does every later step.
TEST(ServersTest, AsyncsshServerTakesFiftyDeploysInARow) {
  std::string why;
  auto server = fixture::AsyncsshServer::Start(&why);
  ASSERT_NE(server, nullptr) << why;
  Workspace ws;
  const std::string fingerprint = server->HostFingerprint();
  ASSERT_EQ(fingerprint.size(), 50u) << fingerprint;
  for (int i = 1; i <= 50; ++i) {
    ProgramRun run = ws.Run({"--host", "127.0.0.1", "--port", server->port_text(), "--username",
                             "deploy", "--key-path", server->client_key_path(), "--fingerprint",
                             fingerprint, "--source", "dist", "--target", "site"});
    ExpectDeployed(ws, run, server->work_dir(), "deploy " + std::to_string(i));
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace quarn::e2e
