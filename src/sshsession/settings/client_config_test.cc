#include "sshsession/settings/client_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "fixture/sshd.h"
#include "sshsession/settings/algorithms.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quarn::sshsession {
namespace {

using Type = AuthMethod::Type;

// Reduces Auth to its types, so that one comparison covers both presence and order.
std::vector<Type> Types(const SSHConfig& ssh) {
  std::vector<Type> types;
  for (const AuthMethod& method : ssh.Auth) types.push_back(method.type);
  return types;
}

class ClientConfigTest : public testing::Test {
 protected:
  // Makes an unencrypted ed25519 key, an unencrypted RSA key in PEM form and an agent. ASSERT ends
  // the setup at the first failure, with the reason in why.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(fixture::GenerateKey(dir_ / "key", "ed25519", "", "", &why)) << why;
    ASSERT_TRUE(fixture::GenerateKey(dir_ / "pem", "rsa", "", "PEM", &why)) << why;
    agent_ = fixture::Agent::Start({}, &why);
    ASSERT_NE(agent_, nullptr) << why;
  }
  // The variable belongs to the whole process, so a test that sets it would otherwise affect the
  // next one.
  void TearDown() override { unsetenv("SSH_AUTH_SOCK"); }

  support::TempDir dir_{"quarn-client-config"};
  std::unique_ptr<fixture::Agent> agent_;
};

TEST_F(ClientConfigTest, MethodsInOrderEachOnlyWhenItsSourceIsThere) {
  DefaultConfig config;
  config.Password = "pw";
  config.KeyPath = dir_ / "key";
  config.Key = support::ReadFile(dir_ / "key");
  setenv("SSH_AUTH_SOCK", agent_->socket_path().c_str(), 1);
  AgentConnection agent;
  SSHConfig ssh = getSSHConfig(config, &agent);
  EXPECT_EQ(Types(ssh),
            (std::vector<Type>{Type::kPassword, Type::kKeys, Type::kKeys, Type::kAgent}));
  EXPECT_TRUE(agent.open());
  // The method holds the same descriptor as agent, not a duplicate.
  EXPECT_EQ(ssh.Auth.back().agent_fd, agent.fd());

  // Nothing listens at this path, so connect fails and the agent method is left out. The second
  // call reuses agent, which must end up closed.
  setenv("SSH_AUTH_SOCK", (dir_ / "no-agent").c_str(), 1);
  config.Password.clear();
  config.KeyPath.clear();
  ssh = getSSHConfig(config, &agent);
  EXPECT_EQ(Types(ssh), (std::vector<Type>{Type::kKeys}));
  EXPECT_FALSE(agent.open());
}

TEST_F(ClientConfigTest, KeyTextThatDoesNotParseIsLoggedAndLeftOut) {
  DefaultConfig config;
  config.Key = support::ReadFile(dir_ / "pem");
  // The key has no encryption, and giving a passphrase for it is what makes the parse fail.
  config.Passphrase = "unneeded";
  AgentConnection agent;
  testing::internal::CaptureStderr();
  SSHConfig ssh = getSSHConfig(config, &agent);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ssh.Auth.empty());
  EXPECT_THAT(log, testing::MatchesRegex("[0-9/]{10} [0-9:]{8} ssh.ParsePrivateKey: ssh: not an "
                                         "encrypted key\n"));
}

TEST_F(ClientConfigTest, InsecureCiphersExtendTheDefaultsAndUserListsAreAppended) {
  DefaultConfig config;
  config.Ciphers = {"aes128-cbc", "aes128-cbc"};
  config.User = "deployer";
  config.Fingerprint = {"", "SHA256:x", ""};  // an empty entry pins nothing
  config.Timeout = std::chrono::seconds(3);
  AgentConnection agent;
  SSHConfig ssh = getSSHConfig(config, &agent);
  EXPECT_EQ(ssh.Ciphers, config.Ciphers);  // replaces the defaults
  EXPECT_TRUE(ssh.KeyExchanges.empty());
  EXPECT_TRUE(ssh.MACs.empty());
  EXPECT_EQ(ssh.User, "deployer");
  EXPECT_EQ(ssh.Fingerprints, std::vector<std::string>{"SHA256:x"});
  EXPECT_EQ(ssh.Timeout, std::chrono::seconds(3));

  config.UseInsecureCipher = true;
  config.KeyExchanges = {"diffie-hellman-group1-sha1"};
  ssh = getSSHConfig(config, &agent);
  std::vector<std::string> ciphers = DefaultCiphers();
  ciphers.insert(ciphers.end(), {"aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc", "aes128-cbc",
                                 "aes128-cbc"});
  std::vector<std::string> key_exchanges = DefaultKeyExchanges();
  key_exchanges.insert(key_exchanges.end(),
                       {"diffie-hellman-group-exchange-sha1",
                        "diffie-hellman-group-exchange-sha256", "diffie-hellman-group1-sha1"});
  EXPECT_EQ(ssh.Ciphers, ciphers);
  EXPECT_EQ(ssh.KeyExchanges, key_exchanges);
  EXPECT_EQ(ssh.MACs, DefaultMacs());
  EXPECT_EQ(config.Ciphers, (std::vector<std::string>{"aes128-cbc", "aes128-cbc"}));

  // What reaches the wire: names libssh lacks dropped, duplicates kept.
  AlgorithmOffer offer = OfferFor(ssh.Ciphers, ssh.KeyExchanges, ssh.MACs);
  std::vector<std::string> offered = DefaultCiphers();
  offered.insert(offered.end(), {"aes128-cbc", "3des-cbc", "aes128-cbc", "aes128-cbc"});
  EXPECT_EQ(offer.ciphers, offered);
  EXPECT_EQ(offer.key_exchanges, key_exchanges);
  EXPECT_THAT(offer.macs, testing::Not(testing::Contains("hmac-sha1-96")));
}

}  // namespace
}  // namespace quarn::sshsession
