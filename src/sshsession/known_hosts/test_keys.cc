#include "sshsession/known_hosts/test_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "sshsession/settings/pem.h"
#include "support/files.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace quarn::sshsession::testing {
namespace {

TestKey FromPublicLine(const std::string& line) {
  TestKey key;
  std::istringstream fields(line);
  fields >> key.type >> key.base64;
  key.blob = DecodeBase64(key.base64).value_or("");
  return key;
}

std::map<std::string, TestKey> MakeKeys() {
  support::TempDir dir("quarn-known-hosts-keys");
  const std::map<std::string, std::pair<std::string, std::string>> made = {
      {"ed25519", {"ed25519", ""}},   {"other", {"ed25519", ""}}, {"ecdsa", {"ecdsa", "256"}},
      {"ecdsa384", {"ecdsa", "384"}}, {"rsa", {"rsa", "2048"}},   {"dsa", {"dsa", ""}},
  };
  std::map<std::string, TestKey> keys;
  for (const auto& [name, how] : made) {
    std::vector<std::string> argv = {
        "/usr/bin/ssh-keygen", "-q", "-N", "", "-t", how.first, "-f", dir / name};
    if (!how.second.empty()) argv.insert(argv.end(), {"-b", how.second});
    support::ProgramRun run = support::RunProgram(argv);
    EXPECT_EQ(run.exit_status, 0) << name << ": " << run.out;
    keys[name] = FromPublicLine(support::ReadFile(dir / name + ".pub"));
  }
  support::ProgramRun signed_key = support::RunProgram(
      {"/usr/bin/ssh-keygen", "-q", "-s", dir / "other", "-I", "host", "-h", dir / "ed25519.pub"});
  EXPECT_EQ(signed_key.exit_status, 0) << signed_key.out;
  keys["cert"] = FromPublicLine(support::ReadFile(dir / "ed25519-cert.pub"));
  return keys;
}

}  // namespace

const TestKey& Key(const std::string& name) {
  static const std::map<std::string, TestKey> keys = MakeKeys();
  return keys.at(name);
}

}  // namespace quarn::sshsession::testing
