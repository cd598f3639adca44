// The whole program against Dropbear, the SSH server of many small and
// embedded hosts, with its usual three host keys: a deployment, and a failing
// step that rolls the upload back.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/hosts.h"
#include "fixture/dropbear.h"

namespace quarn::e2e {
namespace {

class DropbearTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!fixture::Dropbear::Supported(&why)) GTEST_SKIP() << why;
    server_ = fixture::Dropbear::Start({"rsa", "ecdsa", "ed25519"}, &why);
    ASSERT_NE(server_, nullptr) << why;
  }

  // Runs the program against the server, its host key pinned: the ECDSA key
  // is the first of the program's host-key list that the server has.
  ProgramRun Deploy(const std::string& target) {
    const std::string fingerprint = server_->HostFingerprint("ecdsa");
    EXPECT_EQ(fingerprint.size(), 50u);
    return ws_.Run({"--host", "127.0.0.1", "--port", server_->port_text(), "--username",
                    server_->user(), "--key-path", server_->client_key_path(), "--fingerprint",
                    fingerprint, "--source", "dist", "--target", target});
  }

  // The archives ("*.tar.gz") left in the login user's home.
  Lines LeftArchives() const {
    Lines names;
    for (const auto& entry : std::filesystem::directory_iterator(server_->home())) {
      std::string name = entry.path().filename();
      if (name.ends_with(".tar.gz")) names.push_back(name);
    }
    return names;
  }

  std::unique_ptr<fixture::Dropbear> server_;
  Workspace ws_;
};

TEST_F(DropbearTest, DeploysAndCleansUp) {
  ProgramRun run = Deploy("site");
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out << run.err;
  EXPECT_EQ(run.out, Joined(DeployedToOneHost(ws_, archive, "site")));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
  for (const auto& [path, content] : kSampleFiles) {
    EXPECT_EQ(ReadFile(server_->home() + "/site/" + path), content) << path;
  }
  EXPECT_EQ(LeftArchives(), Lines{});
}

TEST_F(DropbearTest, FailingCreateRollsTheUploadBack) {
  // A file where the target directory should go: mkdir -p fails.
  ASSERT_TRUE(WriteFile(server_->home() + "/site", "in the way"));
  ProgramRun run = Deploy("site");
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out << run.err;
  const std::string failure = "Process exited with status 1";
  EXPECT_EQ(run.out, Joined(Concat(JobStart(ws_, archive),
                                   {"remote server os type is unix", "scp file to server.",
                                    "create folder site", "quarn-scp error:  " + failure,
                                    "quarn-scp rollback: remove all target tmp file",
                                    "remove file " + archive})));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(IsFatalLine(LastLine(run.err), failure)) << run.err;
  EXPECT_EQ(LeftArchives(), Lines{});
}

}  // namespace
}  // namespace quarn::e2e
