#include "sshsession/connect.h"

#include <gtest/gtest.h>

#include <string>

#include "fixture/sshd.h"

namespace quarn::sshsession {
namespace {

using fixture::Sshd;
using fixture::SshdOptions;

std::unique_ptr<Sshd> StartSshd(const SshdOptions& options = {}) {
  std::string why;
  auto sshd = Sshd::Start(options, &why);
  EXPECT_NE(sshd, nullptr) << why;
  return sshd;
}

MakeConfig ConfigFor(const Sshd& sshd) {
  MakeConfig config;
  config.User = sshd.user();
  config.Server = sshd.address();
  config.Port = sshd.port_text();
  return config;
}

// Runs command on the client's session channel and returns its output.
std::string Exec(Client& client, const std::string& command) {
  std::string output;
  if (ssh_channel_request_exec(client.channel(), command.c_str()) != SSH_OK) return "exec failed";
  char buffer[4096];
  int n;
  while ((n = ssh_channel_read(client.channel(), buffer, sizeof buffer, 0)) > 0) {
    output.append(buffer, static_cast<size_t>(n));
  }
  return output;
}

TEST(Connect, KeyFileOrKeyTextLogsInAndOpensASession) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  for (bool from_file : {true, false}) {
    MakeConfig config = ConfigFor(*sshd);
    if (from_file) {
      config.KeyPath = sshd->client_key_path();
    } else {
      config.Key = sshd->client_key_text();
    }
    std::unique_ptr<Client> client;
    Error error = Connect(config, &client);
    ASSERT_TRUE(error.ok()) << error.text();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(config.Protocol, "tcp");
    EXPECT_EQ(config.Proxy.Protocol, "tcp");
    EXPECT_EQ(Exec(*client, "echo hello"), "hello\n");
    client->Close();
    EXPECT_EQ(client->channel(), nullptr);
  }
}

}  // namespace
}  // namespace quarn::sshsession
