#include "sshsession/settings/key_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixture/sshd.h"
#include "support/files.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace quarn::sshsession {
namespace {

class KeyCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(fixture::GenerateKey(dir_ / "plain", "ed25519", "", "", &why)) << why;
    ASSERT_TRUE(fixture::GenerateKey(dir_ / "pem", "rsa", "", "PEM", &why)) << why;
    ASSERT_TRUE(fixture::GenerateKey(dir_ / "locked", "ed25519", "right", "", &why)) << why;
  }
  std::string Text(const std::string& name) { return support::ReadFile(dir_ / name); }
  // The output of a tool run on the plain key: another form of its public half.
  std::string Converted(const std::vector<std::string>& argv) {
    support::ProgramRun run = support::RunProgram(argv);
    EXPECT_EQ(run.exit_status, 0) << run.out;
    return run.out;
  }

  support::TempDir dir_{"quarn-key-check"};
};

TEST_F(KeyCheckTest, KeyTextSaysWhyItCannotSign) {
  const std::string pub = dir_ / "plain.pub";
  const struct {
    std::string name, text, passphrase;
    KeyCheck check;
  } cases[] = {
      {"a plain key", Text("plain"), "", {}},
      {"a locked key and its passphrase", Text("locked"), "right", {}},
      {"a public key line", Text("plain.pub"), "", {KeyFault::kPublicKey}},
      {"a public key line with a passphrase", Text("plain.pub"), "right", {KeyFault::kPublicKey}},
      {"an RFC 4716 public key",
       Converted({"/usr/bin/ssh-keygen", "-e", "-f", pub}),
       "",
       {KeyFault::kPublicKey}},
      {"a PEM public key",
       Converted({"/usr/bin/openssl", "pkey", "-in", dir_ / "pem", "-pubout"}),
       "",
       {KeyFault::kPublicKey}},
      {"a wrong passphrase", Text("locked"), "wrong", {KeyFault::kWrongPassphrase}},
      {"no passphrase", Text("locked"), "", {KeyFault::kNeedsPassphrase}},
      {"a passphrase for an OpenSSH key without one",
       Text("plain"),
       "right",
       {KeyFault::kNotEncrypted}},
      {"a passphrase for a PEM key without one", Text("pem"), "right", {KeyFault::kNotEncrypted}},
      {"no key at all", "hello\n", "", {KeyFault::kUnusable, "ssh: no key found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckKeyText(c.text, c.passphrase), c.check);
  }
}

// Only a regular file is read; what is not there is kMissing; what cannot be
// read without taking a writer's text is left to the connections.
TEST_F(KeyCheckTest, KeyFileIsMissingReadOrLeftAlone) {
  ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), (dir_ / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const struct {
    std::string name, path;
    KeyCheck check;
  } cases[] = {
      {"a key file", dir_ / "plain", {}},
      {"a public key file", dir_ / "plain.pub", {KeyFault::kPublicKey}},
      {"nothing there", dir_ / "gone", {KeyFault::kMissing}},
      {"a dangling link", dir_ / "dangling", {KeyFault::kMissing}},
      {"below a file", dir_ / "plain/key", {KeyFault::kMissing}},
      {"key text as a path", Text("plain"), {KeyFault::kMissing}},
      {"a FIFO, which is not opened", dir_ / "fifo", {}},
      {"a directory", dir_.path(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckKeyFile(c.path, ""), c.check);
  }
}

}  // namespace
}  // namespace quarn::sshsession
