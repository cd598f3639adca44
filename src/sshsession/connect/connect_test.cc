#include "sshsession/connect/connect.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fixture/password_server.h"
#include "fixture/session_config.h"
#include "fixture/sshd.h"
#include "sshsession/connect/deadline.h"
#include "sshsession/connect/dial.h"
#include "sshsession/settings/pem.h"
#include "support/counts.h"
#include "support/files.h"
#include "support/log_lines.h"
#include "support/program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::sshsession {
namespace {

using fixture::ConfigFor;
using fixture::JumpConfigFor;
using fixture::Sshd;
using fixture::SshdOptions;
using support::ScopedEnv;
using support::TempDir;
using testing::HasSubstr;
using testing::Not;

std::unique_ptr<Sshd> StartSshd(const SshdOptions& options = {}) {
  std::string why;
  auto sshd = Sshd::Start(options, &why);
  EXPECT_NE(sshd, nullptr) << why;
  return sshd;
}

SshdOptions WithLines(std::vector<std::string> lines) {
  SshdOptions options;
  options.config_lines = std::move(lines);
  return options;
}

SshdOptions WithHostKeys(std::vector<std::string> types) {
  SshdOptions options;
  options.host_key_types = std::move(types);
  return options;
}

// Runs command on the client's session channel and returns its output.
std::string Exec(Client& client, const std::string& command) {
  if (ssh_channel_request_exec(client.channel(), command.c_str()) != SSH_OK) return "exec failed";
  std::string output;
  char buffer[4096];
  int n;
  while ((n = ssh_channel_read(client.channel(), buffer, sizeof buffer, 0)) > 0) {
    output.append(buffer, static_cast<size_t>(n));
  }
  return output;
}

// Connects and runs command; the error text if Connect fails.
std::string ConnectAndExec(MakeConfig config, const std::string& command) {
  std::unique_ptr<Client> client;
  Error error = Connect(config, &client);
  if (!error.ok()) return error.text();
  return Exec(*client, command);
}

// The value of the first "debug2: <list>: <value> [preauth]" line of text.
std::string LoggedList(const std::string& text, const std::string& list) {
  std::string key = "debug2: " + list + ": ";
  size_t at = text.find(key);
  if (at == std::string::npos) return "no " + list + " in log";
  at += key.size();
  return text.substr(at, text.find(" [preauth]", at) - at);
}

// One list of the client's last KEXINIT as the server logged it, e.g.
// "ciphers ctos".
std::string ClientOffer(const Sshd& sshd, const std::string& list) {
  std::string log = sshd.ReadLog();
  size_t client = log.rfind("peer client KEXINIT proposal");
  if (client == std::string::npos) return "no client proposal in log";
  return LoggedList(log.substr(client), list);
}

// The server's own offer of that list, with blanks between the names.
std::string ServerOffer(const Sshd& sshd, const std::string& list) {
  std::string log = sshd.ReadLog();
  size_t server = log.find("local server KEXINIT proposal");
  if (server == std::string::npos) return "no server proposal in log";
  std::string names = LoggedList(log.substr(server), list);
  std::replace(names.begin(), names.end(), ',', ' ');
  return names;
}

// The authentication methods the server saw requested, in order.
std::vector<std::string> RequestedMethods(const Sshd& sshd) {
  std::vector<std::string> methods;
  std::istringstream log(sshd.ReadLog());
  const std::string key = "service ssh-connection method ";
  for (std::string line; std::getline(log, line);) {
    size_t at = line.find(key);
    if (line.find("userauth-request") == std::string::npos || at == std::string::npos) continue;
    methods.push_back(
        line.substr(at + key.size(), line.find(' ', at + key.size()) - at - key.size()));
  }
  return methods;
}

// How often text occurs in the server's log once it has settled: sshd logs a
// closed connection a little after the client has gone.
int CountInLog(const Sshd& sshd, const std::string& text, int expected) {
  int count = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    count = support::Occurrences(sshd.ReadLog(), text);
    if (count >= expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return count;
}

std::string NewKey(const std::string& path, const std::string& type,
                   const std::string& passphrase = "", const std::string& format = "") {
  std::string why;
  EXPECT_TRUE(fixture::GenerateKey(path, type, passphrase, format, &why)) << why;
  return path;
}

// The authorized_keys line of an Ed25519 key that ssh-keygen cannot read
// (PKCS #8): its blob is the type name and the 32 raw bytes, which end the
// DER form of the public key.
std::string Ed25519PublicKeyLine(const std::string& private_key_path) {
  const std::string der = support::RunProgram({"/usr/bin/openssl", "pkey", "-in", private_key_path,
                                               "-pubout", "-outform", "DER"},
                                              {.separate_err = true})
                              .out;
  std::string blob =
      std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + der.substr(der.size() - 32);
  return "ssh-ed25519 " + EncodeBase64(blob, true) + "\n";
}

TEST(Connect, KeyFileOrKeyTextLogsInAndWritesTheProtocolBack) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  for (bool from_file : {true, false}) {
    MakeConfig config = ConfigFor(*sshd);
    if (!from_file) {
      config.KeyPath.clear();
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
  // Closing says goodbye instead of just cutting the connection.
  EXPECT_EQ(CountInLog(*sshd, "Disconnected from user", 2), 2);
}

TEST(Connect, KeysOfEachFormatLogIn) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  TempDir dir;
  std::string pkcs8_ed25519 = dir / "pkcs8_ed25519";
  ASSERT_EQ(support::RunProgram(
                {"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", pkcs8_ed25519})
                .exit_status,
            0);
  ASSERT_TRUE(support::WriteFile(pkcs8_ed25519 + ".pub", Ed25519PublicKeyLine(pkcs8_ed25519)));
  struct Case {
    std::string name, path, passphrase;
    bool as_text;
  } cases[] = {
      {"encrypted openssh file", NewKey(dir / "enc", "ed25519", "secret words"), "secret words",
       false},
      {"encrypted legacy pem text", NewKey(dir / "encpem", "rsa", "secret words", "PEM"),
       "secret words", true},
      {"pkcs1 rsa file", NewKey(dir / "rsa", "rsa", "", "PEM"), "", false},
      {"pkcs8 ecdsa text", NewKey(dir / "ecdsa", "ecdsa", "", "PKCS8"), "", true},
      {"pkcs8 ed25519 file", pkcs8_ed25519, "", false},
  };
  std::string why;
  for (const Case& c : cases) ASSERT_TRUE(sshd->AuthorizeKey(c.path, &why)) << why;
  for (const Case& c : cases) {
    MakeConfig config = ConfigFor(*sshd);
    config.KeyPath = c.as_text ? "" : c.path;
    config.Key = c.as_text ? support::ReadFile(c.path) : "";
    config.Passphrase = c.passphrase;
    EXPECT_EQ(ConnectAndExec(config, "echo in"), "in\n") << c.name;
  }
}

TEST(Connect, AgentKeysLogInWhenNoOtherKeyIsGiven) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  std::string why;
  auto agent = fixture::Agent::Start({sshd->client_key_path()}, &why);
  ASSERT_NE(agent, nullptr) << why;
  ScopedEnv env("SSH_AUTH_SOCK", agent->socket_path());
  MakeConfig config = ConfigFor(*sshd);
  config.KeyPath.clear();
  EXPECT_EQ(ConnectAndExec(config, "echo agent"), "agent\n");
}

TEST(Connect, MethodsAreTriedInOrderAndEachNameOnce) {
  auto sshd = StartSshd(WithLines({"PasswordAuthentication yes"}));
  ASSERT_NE(sshd, nullptr);
  TempDir dir;
  std::string why;
  auto agent = fixture::Agent::Start({sshd->client_key_path()}, &why);
  ASSERT_NE(agent, nullptr) << why;
  ScopedEnv env("SSH_AUTH_SOCK", agent->socket_path());

  // The file's key is not authorised; the key text and the agent's key are,
  // but public-key login has failed once by then and is not tried again.
  MakeConfig config = ConfigFor(*sshd);
  config.Password = "not the password";
  config.KeyPath = NewKey(dir / "stranger", "ed25519");
  config.Key = sshd->client_key_text();
  EXPECT_EQ(ConnectAndExec(config, "true"),
            "ssh: handshake failed: ssh: unable to authenticate, attempted methods "
            "[none password publickey], no supported methods remain");
  EXPECT_EQ(RequestedMethods(*sshd), (std::vector<std::string>{"none", "password", "publickey"}));
  const std::string stranger =
      support::RunProgram({"/usr/bin/ssh-keygen", "-l", "-f", config.KeyPath}).out;
  std::string stranger_fingerprint = stranger.substr(stranger.find("SHA256:"), 50);
  EXPECT_THAT(sshd->ReadLog(), HasSubstr(stranger_fingerprint));
  EXPECT_THAT(sshd->ReadLog(), Not(HasSubstr("Accepted key")));

  // A server that does not offer passwords is never sent one. The key goes
  // out signed at once, without a query first: one request.
  auto keys_only = StartSshd();
  ASSERT_NE(keys_only, nullptr);
  MakeConfig with_password = ConfigFor(*keys_only);
  with_password.Password = "never sent";
  EXPECT_EQ(ConnectAndExec(with_password, "echo ok"), "ok\n");
  EXPECT_EQ(RequestedMethods(*keys_only), (std::vector<std::string>{"none", "publickey"}));
}

// Keys that come first go out signed at once, without "none" before them:
// one request per login. "none" goes out only once no method is left, so the
// failure lists it first as it always did, and a server that lets the user
// in without any method still does.
TEST(Connect, KeysFirstGoOutSignedAndNoneOnlyOnceNothingIsLeft) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  unsetenv("SSH_AUTH_SOCK");
  TempDir dir;
  MakeConfig config = ConfigFor(*sshd);
  EXPECT_EQ(ConnectAndExec(config, "echo in"), "in\n");
  EXPECT_EQ(RequestedMethods(*sshd), (std::vector<std::string>{"publickey"}));
  config.KeyPath = NewKey(dir / "stranger", "ed25519");
  EXPECT_EQ(ConnectAndExec(config, "true"),
            "ssh: handshake failed: ssh: unable to authenticate, attempted methods "
            "[none publickey], no supported methods remain");
  EXPECT_EQ(RequestedMethods(*sshd), (std::vector<std::string>{"publickey", "publickey", "none"}));

  std::string why;
  auto open = fixture::PasswordServer::Start("deployer", "", &why);
  ASSERT_NE(open, nullptr) << why;
  MakeConfig anyone;
  anyone.User = "deployer";
  anyone.Server = "127.0.0.1";
  anyone.Port = open->port_text();
  anyone.KeyPath = config.KeyPath;
  std::unique_ptr<Client> client;
  Error error = Connect(anyone, &client);
  ASSERT_TRUE(error.ok()) << error.text();
  client->Close();
  EXPECT_EQ(open->RequestedMethods(), (std::vector<std::string>{"publickey", "none"}));
}

TEST(Connect, PasswordLogsInBeforeAnyKeyIsTried) {
  std::string why;
  auto server = fixture::PasswordServer::Start("deployer", "s3cret", &why);
  ASSERT_NE(server, nullptr) << why;
  TempDir dir;
  MakeConfig config;
  config.User = "deployer";
  config.Server = "127.0.0.1";
  config.Port = server->port_text();
  config.Password = "s3cret";
  config.KeyPath = NewKey(dir / "key", "ed25519");
  std::unique_ptr<Client> client;
  Error error = Connect(config, &client);
  ASSERT_TRUE(error.ok()) << error.text();
  EXPECT_NE(client->channel(), nullptr);
  client->Close();
  EXPECT_EQ(server->RequestedMethods(), (std::vector<std::string>{"none", "password"}));

  config.Password = "wrong";
  EXPECT_EQ(Connect(config, &client).text(),
            "ssh: handshake failed: ssh: unable to authenticate, attempted methods "
            "[none password publickey], no supported methods remain");
}

TEST(Connect, WithoutAnyMethodOnlyNoneIsTried) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  unsetenv("SSH_AUTH_SOCK");
  MakeConfig config = ConfigFor(*sshd);
  config.KeyPath.clear();
  EXPECT_EQ(ConnectAndExec(config, "true"),
            "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none], no "
            "supported methods remain");
}

TEST(Connect, MissingKeyFileIsLoggedOnceAndTheKeyTextIsUsed) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  MakeConfig config = ConfigFor(*sshd);
  config.KeyPath = sshd->dir() + "/missing";
  config.Key = sshd->client_key_text();
  testing::internal::CaptureStderr();
  std::string output = ConnectAndExec(config, "echo text");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output, "text\n");
  EXPECT_THAT(log, testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                         "getKeyFile error: open " +
                                         config.KeyPath + ": no such file or directory\n"));
}

TEST(Connect, DsaKeyIsRefusedByNameAndNotCountedAsAttempted) {
  // libssh reads DSA keys but never sends them: the key is left out with its
  // reason, and the failure lists only the methods the server was sent.
  auto sshd = StartSshd(WithLines({"PasswordAuthentication yes"}));
  ASSERT_NE(sshd, nullptr);
  unsetenv("SSH_AUTH_SOCK");
  TempDir dir;
  struct Case {
    const char* name;
    bool as_text;
    std::string key_path, log_line;
  } cases[] = {
      {"key file", false, NewKey(dir / "dsa", "dsa"),
       "getKeyFile error: ssh: unsupported key type \"ssh-dss\""},
      {"key text", true, NewKey(dir / "pemdsa", "dsa", "", "PEM"),
       "ssh.ParsePrivateKey: ssh: unsupported key type \"DSA PRIVATE KEY\""},
  };
  for (const Case& c : cases) {
    MakeConfig config = ConfigFor(*sshd);
    config.Password = "not the password";
    config.KeyPath = c.as_text ? "" : c.key_path;
    config.Key = c.as_text ? support::ReadFile(c.key_path) : "";
    size_t methods_before = RequestedMethods(*sshd).size();
    testing::internal::CaptureStderr();
    std::string output = ConnectAndExec(config, "true");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output,
              "ssh: handshake failed: ssh: unable to authenticate, attempted methods "
              "[none password], no supported methods remain")
        << c.name;
    std::vector<std::string> methods = RequestedMethods(*sshd);
    EXPECT_EQ(std::vector<std::string>(methods.begin() + methods_before, methods.end()),
              (std::vector<std::string>{"none", "password"}))
        << c.name;
    EXPECT_THAT(log, testing::MatchesRegex("[0-9/]{10} [0-9:]{8} " + c.log_line + "\n")) << c.name;
  }
}

// An encrypted key is decrypted while the host is dialled; whatever the
// connection meets, each key's failure is logged once, in the order of today
// (the target's, then the jump host's), before Connect returns, and the
// connection fails as it did when the key was decrypted first.
TEST(Connect, KeyDecryptedDuringTheDialFailsAndLogsAsBefore) {
  auto sshd = StartSshd();
  auto jump = StartSshd();
  ASSERT_NE(sshd, nullptr);
  ASSERT_NE(jump, nullptr);
  unsetenv("SSH_AUTH_SOCK");
  TempDir dir;
  const std::string key = NewKey(dir / "enc", "ed25519", "right words");
  const std::string file_line = "getKeyFile error: x509: decryption password incorrect";
  const std::string text_line = "ssh.ParsePrivateKey: x509: decryption password incorrect";
  const std::string no_methods =
      "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none], no "
      "supported methods remain";

  MakeConfig direct = ConfigFor(*sshd);
  direct.KeyPath = key;
  direct.Passphrase = "wrong words";
  // A port bound but not listening refuses the connection.
  int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  MakeConfig refused = direct;
  refused.Port = std::to_string(ntohs(address.sin_port));
  MakeConfig through_jump = direct;
  through_jump.KeyPath.clear();
  through_jump.Key = support::ReadFile(key);
  through_jump.Proxy = JumpConfigFor(*jump);
  through_jump.Proxy.KeyPath = key;
  through_jump.Proxy.Passphrase = "also wrong";
  through_jump.KnownHosts.Global = jump->known_hosts_path();  // vouches for the jump host
  struct Case {
    const char* name;
    MakeConfig config;
    std::string result;
    std::vector<std::string> log_lines;
  } cases[] = {
      {"login refused", direct, no_methods, {file_line}},
      {"connection refused",
       refused,
       "dial tcp 127.0.0.1:" + refused.Port + ": connect: connection refused",
       {file_line}},
      {"through a jump host",
       through_jump,
       "jump host 127.0.0.1:" + jump->port_text() + ": " + no_methods,
       {text_line, file_line}},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    std::string result = ConnectAndExec(c.config, "true");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result) << c.name;
    std::string expected;
    for (const std::string& line : c.log_lines) expected += "[0-9/]{10} [0-9:]{8} " + line + "\n";
    EXPECT_THAT(log, testing::MatchesRegex(expected)) << c.name;
  }
  close(bound);
}

// The wait for a key still being decrypted does not count against the
// connect limit, which began only after the decryption before.
TEST(Connect, WaitForTheKeyIsNotPartOfTheConnectLimit) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  TempDir dir;
  // 300 bcrypt rounds take about 2 s, four times the limit.
  const std::string key = dir / "slow";
  ASSERT_EQ(support::RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-a", "300", "-N",
                                 "slow words", "-f", key})
                .exit_status,
            0);
  std::string why;
  ASSERT_TRUE(sshd->AuthorizeKey(key, &why)) << why;
  MakeConfig config = ConfigFor(*sshd);
  config.KeyPath = key;
  config.Passphrase = "slow words";
  config.Timeout = std::chrono::milliseconds(500);
  EXPECT_EQ(ConnectAndExec(config, "echo in"), "in\n");
}

TEST(Connect, AFingerprintPinsAnyOfTheServersKeysAndMustMatchExactly) {
  auto sshd = StartSshd(WithHostKeys({"ed25519", "ecdsa"}));
  ASSERT_NE(sshd, nullptr);
  std::string ecdsa = sshd->HostFingerprint("ecdsa");
  ASSERT_EQ(ecdsa.size(), 50u);
  std::string lower = ecdsa;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  const std::string mismatch = "ssh: handshake failed: ssh: host key fingerprint mismatch";
  struct Case {
    std::string fingerprint, result;
  } cases[] = {
      {ecdsa, "ok\n"},
      {"", "ok\n"},
      {sshd->HostFingerprint("ed25519"), "ok\n"},  // asked for in a key exchange of its own
      {ecdsa + "=", mismatch},
      {ecdsa.substr(7), mismatch},
      {lower, mismatch},
  };
  for (const Case& c : cases) {
    MakeConfig config = ConfigFor(*sshd);
    config.Fingerprint = {c.fingerprint};
    EXPECT_EQ(ConnectAndExec(config, "echo ok"), c.result) << c.fingerprint;
  }
  // Only the three accepted connections logged in (each: the signed request
  // alone); a mismatch ends before any login.
  EXPECT_EQ(RequestedMethods(*sshd).size(), 3u);
}

TEST(Connect, LegacyCipherOnlyWithInsecureCiphersOrWhenNamed) {
  auto sshd = StartSshd(WithLines({"Ciphers aes128-cbc"}));
  ASSERT_NE(sshd, nullptr);
  MakeConfig config = ConfigFor(*sshd);
  EXPECT_EQ(ConnectAndExec(config, "echo ok"),
            "ssh: handshake failed: ssh: no common algorithm for client to server cipher; client "
            "offered: [aes128-gcm@openssh.com aes256-gcm@openssh.com "
            "chacha20-poly1305@openssh.com aes128-ctr aes192-ctr aes256-ctr], server offered: "
            "[aes128-cbc]");

  MakeConfig insecure = ConfigFor(*sshd);
  insecure.UseInsecureCipher = true;
  EXPECT_EQ(ConnectAndExec(insecure, "echo ok"), "ok\n");
  EXPECT_EQ(ClientOffer(*sshd, "ciphers ctos"),
            "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
            "aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,3des-cbc");

  MakeConfig named = ConfigFor(*sshd);
  named.Ciphers = {"aes128-cbc"};
  EXPECT_EQ(ConnectAndExec(named, "echo ok"), "ok\n");
}

TEST(Connect, OfferOnTheWire) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  MakeConfig config = ConfigFor(*sshd);
  config.KnownHosts.User =
      sshd->dir() + "/none";  // unlisted: the host keys in the offer's own order
  config.UseInsecureCipher = true;
  config.KeyExchanges = {"diffie-hellman-group16-sha512", "no-such-kex", "curve25519-sha256"};
  config.Ciphers = {"arcfour", "aes256-ctr"};
  ASSERT_EQ(ConnectAndExec(config, "echo ok"), "ok\n");
  EXPECT_EQ(ClientOffer(*sshd, "KEX algorithms"),
            "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,"
            "ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group14-sha256,"
            "diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1,"
            "diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,"
            "curve25519-sha256,ext-info-c,kex-strict-c-v00@openssh.com");
  EXPECT_EQ(ClientOffer(*sshd, "ciphers stoc"),
            "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
            "aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,3des-cbc,aes256-ctr");
  EXPECT_EQ(ClientOffer(*sshd, "MACs ctos"),
            "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,"
            "hmac-sha2-512,hmac-sha1");
  EXPECT_EQ(ClientOffer(*sshd, "host key algorithms"),
            "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-256,"
            "rsa-sha2-512,ssh-rsa,ssh-ed25519");
  EXPECT_EQ(ClientOffer(*sshd, "compression ctos"), "none");
}

TEST(Connect, AnOfferLeftEmptyFailsForWantOfACommonAlgorithm) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  MakeConfig config = ConfigFor(*sshd);
  config.Ciphers = {"arcfour", "aes192-cbc"};
  std::string result = ConnectAndExec(config, "echo ok");
  std::string expected_server = ServerOffer(*sshd, "ciphers ctos");
  EXPECT_EQ(result,
            "ssh: handshake failed: ssh: no common algorithm for client to server cipher; client "
            "offered: [], server offered: [" +
                expected_server + "]");
  EXPECT_FALSE(expected_server.empty());
  EXPECT_TRUE(RequestedMethods(*sshd).empty());

  MakeConfig kex = ConfigFor(*sshd);
  kex.KeyExchanges = {"no-such-kex"};
  std::string server_kex = ServerOffer(*sshd, "KEX algorithms");
  EXPECT_EQ(ConnectAndExec(kex, "echo ok"),
            "ssh: handshake failed: ssh: no common algorithm for key exchange; client offered: [], "
            "server offered: [" +
                server_kex + "]");
}

TEST(Connect, RefusedPortGivesTheSystemError) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string port = std::to_string(ntohs(address.sin_port));  // bound, not listening
  MakeConfig config;
  config.Server = "127.0.0.1";
  config.Port = port;
  EXPECT_EQ(ConnectAndExec(config, "true"),
            "dial tcp 127.0.0.1:" + port + ": connect: connection refused");
  close(listener);
}

// A loopback listener that never answers SSH. With a full accept queue it
// does not even complete TCP connections.
class SilentListener {
 public:
  explicit SilentListener(int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, backlog);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = std::to_string(ntohs(address.sin_port));
  }
  ~SilentListener() {
    for (int fd : held_) close(fd);
    close(fd_);
  }
  const std::string& port() const { return port_; }
  // Fills the accept queue of a listener with backlog 0.
  void Fill() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port_)));
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    held_.push_back(fd);
  }
  int Accept() { return accept(fd_, nullptr, nullptr); }

 private:
  int fd_;
  std::string port_;
  std::vector<int> held_;
};

// Connects to a target that takes the connection and says nothing for 2.5 s,
// then hangs up; the result and how long it took.
std::pair<std::string, std::chrono::steady_clock::duration> ConnectToLateHangUp(
    const MakeConfig& config, SilentListener& target) {
  std::thread silent([&target] {
    int fd = target.Accept();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    close(fd);
  });
  auto start = std::chrono::steady_clock::now();
  std::string result = ConnectAndExec(config, "true");
  auto waited = std::chrono::steady_clock::now() - start;
  silent.join();
  return {result, waited};
}

TEST(Connect, ConnectLimitAppliesToTheDirectTcpConnection) {
  SilentListener listener(0);
  listener.Fill();
  MakeConfig config;
  config.Server = "127.0.0.1";
  config.Port = listener.port();
  config.Timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(ConnectAndExec(config, "true"),
            "dial tcp 127.0.0.1:" + listener.port() + ": i/o timeout");
}

// The connect limit also covers the handshake and the login of the
// connection it dials: a server that takes the connection and says nothing,
// or one that stalls the login. Through a jump host, the jump host's limit
// covers its own connection, then the forwarded channel with the target's.
TEST(Connect, ConnectLimitCoversHandshakeAndLogin) {
  auto jump = StartSshd();
  // Public-key logins wait on a key lookup that takes 20 s.
  auto stalled_login =
      StartSshd(WithLines({"AuthorizedKeysFile none", "AuthorizedKeysCommand /bin/sleep 20",
                           "AuthorizedKeysCommandUser " + jump->user()}));
  ASSERT_NE(jump, nullptr);
  ASSERT_NE(stalled_login, nullptr);
  SilentListener silent(8);  // completes TCP connections in its queue, never answers
  const std::string silent_address = "127.0.0.1:" + silent.port();
  MakeConfig to_silent;
  to_silent.Server = "127.0.0.1";
  to_silent.Port = silent.port();

  struct Case {
    const char* name;
    MakeConfig config;
    std::string peer;
  };
  Case cases[] = {
      {"no banner", to_silent, silent_address},
      {"stalled login", ConfigFor(*stalled_login), "127.0.0.1:" + stalled_login->port_text()},
      {"jump host without a banner", ConfigFor(*stalled_login), "jump host " + silent_address},
      {"target behind the jump host without a banner", to_silent, silent_address},
  };
  for (Case& c : cases) c.config.Timeout = std::chrono::seconds(1);
  cases[2].config.Proxy.Server = "127.0.0.1";
  cases[2].config.Proxy.Port = silent.port();
  cases[2].config.Proxy.Timeout = std::chrono::seconds(1);
  cases[3].config.Timeout = Duration(0);
  cases[3].config.Proxy = JumpConfigFor(*jump);
  cases[3].config.Proxy.Timeout = std::chrono::seconds(1);
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ConnectAndExec(c.config, "true"),
              "ssh: handshake failed: " + c.peer + " did not complete the handshake within 1s")
        << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
  }
}

TEST(Connect, WithoutAConnectLimitTheHandshakeWaits) {
  SilentListener target(4);
  MakeConfig config;
  config.Server = "127.0.0.1";
  config.Port = target.port();
  auto [result, waited] = ConnectToLateHangUp(config, target);
  EXPECT_THAT(result, testing::StartsWith("ssh: handshake failed: "));
  EXPECT_THAT(result, Not(HasSubstr("within")));
  EXPECT_GE(waited, std::chrono::seconds(2)) << result;
}

TEST(Connect, ThroughJumpHostTheTargetsConnectLimitPlaysNoPart) {
  auto jump = StartSshd();
  ASSERT_NE(jump, nullptr);
  SilentListener target(4);
  MakeConfig config;
  config.Server = "127.0.0.1";
  config.Port = target.port();
  config.Timeout = std::chrono::seconds(1);
  config.Proxy = JumpConfigFor(*jump);
  auto [result, waited] = ConnectToLateHangUp(config, target);
  EXPECT_THAT(result, testing::StartsWith("ssh: handshake failed: "));
  EXPECT_GE(waited, std::chrono::seconds(2)) << result;
}

// Takes one connection on `listener`, sends `greeting` and then nothing
// until the client hangs up; with `trickle`, one more zero byte every 50 ms.
std::thread ServeSilence(SilentListener& listener, std::string greeting,
                         std::promise<void>* accepted = nullptr, bool trickle = false) {
  return std::thread([&listener, greeting, accepted, trickle] {
    int fd = listener.Accept();
    if (accepted != nullptr) accepted->set_value();
    [[maybe_unused]] ssize_t sent = send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    char discard[4096];
    for (;;) {
      pollfd readable{fd, POLLIN, 0};
      const int ready = poll(&readable, 1, trickle ? 50 : -1);
      if (ready > 0 && read(fd, discard, sizeof discard) <= 0) break;
      if (ready == 0) sent = send(fd, "", 1, MSG_NOSIGNAL);
    }
    close(fd);
  });
}

// Without a connect limit, a server that sends nothing for the keepalive's
// whole bound while we wait on it ends the setup of its leg, on the direct
// path and on both legs through a jump host, before the banner, in the
// middle of the key exchange and during the login. A jump host that stops
// answering during the target's handshake is named as the cause.
TEST(Connect, WithoutAConnectLimitASilentServerIsGivenUp) {
  auto jump = StartSshd();
  // Public-key logins wait on a key lookup that takes 20 s.
  auto stalled_login =
      StartSshd(WithLines({"AuthorizedKeysFile none", "AuthorizedKeysCommand /bin/sleep 20",
                           "AuthorizedKeysCommandUser " + jump->user()}));
  ASSERT_NE(jump, nullptr);
  ASSERT_NE(stalled_login, nullptr);
  SilentListener silent(8);
  const std::string silent_address = "127.0.0.1:" + silent.port();
  const std::string stalled_address = "127.0.0.1:" + stalled_login->port_text();
  const KeepAlive quick{std::chrono::milliseconds(250), 3};  // lost after 1 s
  // Where the jump host's watch and its target's race, the jump host counts
  // as the cause only once its keepalive has gone unanswered for half an
  // interval. At 250 ms that is 125 ms, a margin that scheduling on a loaded
  // machine can eat up for a jump host that answers; at 1 s it is 500 ms.
  const KeepAlive paced{std::chrono::seconds(1), 3};  // lost after 4 s
  auto sent_nothing = [](const std::string& peer, const char* bound) {
    return "ssh: handshake failed: " + peer + " sent nothing for " + bound +
           " during the handshake";
  };
  // The banner and the start of a packet of 4 KiB, whose rest never comes.
  const std::string banner_and_packet_start =
      std::string("SSH-2.0-OpenSSH_9.2\r\n") + std::string("\0\0\x10\0\x04", 5);

  MakeConfig to_silent;
  to_silent.Server = "127.0.0.1";
  to_silent.Port = silent.port();
  MakeConfig jump_silent = ConfigFor(*jump);
  jump_silent.Proxy.Server = "127.0.0.1";
  jump_silent.Proxy.Port = silent.port();
  MakeConfig behind_jump = to_silent;
  behind_jump.Proxy = JumpConfigFor(*jump);
  MakeConfig stalled_behind_jump = ConfigFor(*stalled_login);
  stalled_behind_jump.Proxy = JumpConfigFor(*jump);

  struct Case {
    const char* name;
    MakeConfig config;
    KeepAlive keepalive;
    std::string greeting;  // what the silent listener sends first
    // Once the jump host has reached the target, the listener trickles bytes
    // and the jump host is frozen: both watches then last heard from their
    // servers at the same moment, however long the freeze takes to land (it
    // scans /proc, which took up to 0.7 s under ThreadSanitizer on a loaded
    // machine, and the target alone had been silent for most of its bound).
    bool freeze_jump;
    std::string error;
  };
  Case cases[] = {
      {"no banner", to_silent, quick, "", false, sent_nothing(silent_address, "1s")},
      {"banner, then nothing", to_silent, quick, "SSH-2.0-OpenSSH_9.2\r\n", false,
       sent_nothing(silent_address, "1s")},
      {"stalled login", ConfigFor(*stalled_login), quick, "", false,
       sent_nothing(stalled_address, "1s")},
      {"jump host without a banner", jump_silent, quick, "", false,
       sent_nothing("jump host " + silent_address, "1s")},
      {"target behind the jump host without a banner", behind_jump, paced, "", false,
       sent_nothing(silent_address, "4s")},
      {"target behind the jump host stalls its login", stalled_behind_jump, paced, "", false,
       sent_nothing(stalled_address, "4s")},
      {"jump host frozen during the target's handshake", behind_jump, paced,
       banner_and_packet_start, true,
       "ssh: jump host 127.0.0.1:" + jump->port_text() +
           " stopped answering: no reply to 3 keepalives sent 1s apart"},
  };

  ConnectAndExec(ConfigFor(*jump), "true");  // what libssh sets up once per process
  const int fds = support::DescriptorCount();
  const int threads = support::ThreadCount();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.config.KeepAlive = c.keepalive;
    const bool to_listener = c.config.Port == silent.port() || c.config.Proxy.Port == silent.port();
    std::promise<void> accepted;
    std::future<void> reached = accepted.get_future();
    std::thread server;
    if (to_listener) server = ServeSilence(silent, c.greeting, &accepted, c.freeze_jump);
    auto start = std::chrono::steady_clock::now();
    std::future<std::string> result =
        std::async(std::launch::async, [&c] { return ConnectAndExec(c.config, "true"); });
    std::optional<fixture::Frozen> frozen;
    if (c.freeze_jump) {
      ASSERT_EQ(reached.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      frozen.emplace(jump->ConnectionProcesses());
    }
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.get(), c.error);
    EXPECT_GE(waited, c.keepalive.LostAfter());
    frozen.reset();
    if (server.joinable()) server.join();
    EXPECT_EQ(support::DescriptorCount(), fds);
    EXPECT_EQ(support::ThreadCount(), threads);
  }
}

// Passes bytes between one client and a loopback server, holding each piece
// back for `delay` on its way: a link so slow that a handshake over it takes
// longer than the silence bound, but never falls silent for that long.
class SlowRelay {
 public:
  SlowRelay(const std::string& server_port, std::chrono::milliseconds delay)
      : listener_(1), relay_([this, server_port, delay] { Relay(server_port, delay); }) {}
  ~SlowRelay() { relay_.join(); }
  const std::string& port() const { return listener_.port(); }

 private:
  void Relay(const std::string& server_port, std::chrono::milliseconds delay) {
    int client = listener_.Accept();
    int server = -1;
    if (!DialTcp("tcp", "127.0.0.1:" + server_port, Deadline(), &server).ok()) {
      close(client);
      return;
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char piece[65536];
    for (bool open = true; open && poll(ends, 2, -1) > 0;) {
      for (int from = 0; from < 2 && open; ++from) {
        if (ends[from].revents == 0) continue;
        ssize_t n = read(ends[from].fd, piece, sizeof piece);
        std::this_thread::sleep_for(delay);
        open = n > 0 && write(ends[1 - from].fd, piece, static_cast<size_t>(n)) == n;
      }
    }
    close(client);
    close(server);
  }

  SilentListener listener_;
  std::thread relay_;
};

TEST(Connect, WithoutAConnectLimitASlowButSteadyServerIsNotCut) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  SlowRelay relay(sshd->port_text(), std::chrono::milliseconds(300));
  MakeConfig config = ConfigFor(*sshd);
  config.Port = relay.port();
  config.KeepAlive = {std::chrono::milliseconds(500), 3};  // lost after 2 s of silence
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ConnectAndExec(config, "echo slow"), "slow\n");
  // A dozen pieces each way, each held back: far more than the bound in all.
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(Connect, ThroughJumpHostTheTargetNameTravelsUnresolved) {
  auto jump = StartSshd();
  auto target = StartSshd();
  ASSERT_NE(jump, nullptr);
  ASSERT_NE(target, nullptr);
  MakeConfig config = ConfigFor(*target);
  config.Server = "localhost";  // resolved by the jump host
  config.Protocol = "tcp6";     // plays no part in the forwarded dial
  config.Fingerprint = {target->HostFingerprint("ed25519")};
  config.Proxy = JumpConfigFor(*jump);
  config.Proxy.Fingerprint = {jump->HostFingerprint("ed25519")};
  EXPECT_EQ(ConnectAndExec(config, "echo through"), "through\n");
  EXPECT_EQ(CountInLog(*target, "Disconnected from user", 1), 1);
  EXPECT_EQ(CountInLog(*jump, "Disconnected from user", 1), 1);
  EXPECT_THAT(jump->ReadLog(), HasSubstr("ctype direct-tcpip"));
  EXPECT_THAT(jump->ReadLog(),
              HasSubstr("originator 0.0.0.0 port 0, target localhost port " + target->port_text()));
}

TEST(Connect, JumpHostFailuresStopBeforeTheTarget) {
  auto jump = StartSshd();
  auto target = StartSshd();
  ASSERT_NE(jump, nullptr);
  ASSERT_NE(target, nullptr);
  MakeConfig base = ConfigFor(*target);
  base.Fingerprint = {target->HostFingerprint("ed25519")};
  base.Proxy = JumpConfigFor(*jump);

  MakeConfig wrong_fingerprint = base;
  wrong_fingerprint.Proxy.Fingerprint = {target->HostFingerprint("ed25519")};
  const std::string named = "jump host 127.0.0.1:" + jump->port_text() + ": ";
  EXPECT_EQ(ConnectAndExec(wrong_fingerprint, "true"),
            named + "ssh: handshake failed: ssh: host key fingerprint mismatch");

  MakeConfig no_login = base;
  no_login.Proxy.KeyPath.clear();
  unsetenv("SSH_AUTH_SOCK");
  EXPECT_EQ(ConnectAndExec(no_login, "true"),
            named +
                "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none], no "
                "supported methods remain");

  // Its refusal of the channel to the target is its answer too.
  MakeConfig unforwarded = base;
  unforwarded.Port = std::to_string(fixture::FreePort("127.0.0.1"));
  EXPECT_THAT(ConnectAndExec(unforwarded, "true"),
              testing::StartsWith(named + "ssh: rejected: connect failed ("));

  MakeConfig other_network = base;
  other_network.Protocol = "udp";
  EXPECT_EQ(ConnectAndExec(other_network, "true"), "ssh: unsupported protocol: udp");

  MakeConfig bad_port = base;
  bad_port.Port = "70000";
  EXPECT_EQ(ConnectAndExec(bad_port, "true"),
            "strconv.ParseUint: parsing \"70000\": value out of range");

  EXPECT_THAT(target->ReadLog(), Not(HasSubstr("Connection from")));
}

TEST(Connect, PseudoTerminalOfFortyColumnsAndEightyRows) {
  if (getuid() != 0) GTEST_SKIP() << "an sshd not run as root cannot hand out terminals";
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  MakeConfig config = ConfigFor(*sshd);
  config.RequestPty = true;
  EXPECT_EQ(ConnectAndExec(config, "stty size"), "80 40\r\n");
}

TEST(Connect, RefusedPseudoTerminal) {
  auto no_tty = StartSshd(WithLines({"PermitTTY no"}));
  ASSERT_NE(no_tty, nullptr);
  MakeConfig refused = ConfigFor(*no_tty);
  refused.RequestPty = true;
  EXPECT_EQ(ConnectAndExec(refused, "true"), "ssh: pty-req failed");
}

TEST(Connect, RefusedSessionIsRejected) {
  auto sshd = StartSshd(WithLines({"MaxSessions 0"}));
  ASSERT_NE(sshd, nullptr);
  EXPECT_EQ(ConnectAndExec(ConfigFor(*sshd), "true"),
            "ssh: rejected: connect failed (open failed)");
}

TEST(Connect, ManyConnectionsAtOnce) {
  auto jump = StartSshd();
  auto target = StartSshd();
  ASSERT_NE(jump, nullptr);
  ASSERT_NE(target, nullptr);
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < 12; ++i) {
    MakeConfig config = ConfigFor(*target);
    if (i % 2 == 1) config.Proxy = JumpConfigFor(*jump);
    results.push_back(std::async(std::launch::async, [config, i] {
      return ConnectAndExec(config, "echo " + std::to_string(i));
    }));
  }
  for (int i = 0; i < 12; ++i) EXPECT_EQ(results[i].get(), std::to_string(i) + "\n");
}

// A port of 127.0.0.1 that was free a moment ago: connections to it are refused.
std::string RefusedPort() {
  const int port = fixture::FreePort("127.0.0.1");
  EXPECT_NE(port, 0);
  return std::to_string(port);
}

// What a Connect asked of its pause: the pause before each attempt after the
// first. With `go_on` false, none follows the first failure.
struct RecordedPauses {
  std::vector<Duration> asked;
  bool go_on = false;
  RetryPause pause() {
    return [this](Duration wait) {
      asked.push_back(wait);
      return go_on;
    };
  }
};

// Only a failure before the server took part in the connection, on the
// target or on the jump host, is tried again; one that the server or our
// settings made (the login, the host key, the offer, the port) is final.
TEST(Connect, OnlyFailuresBeforeTheServerTookPartAreTriedAgain) {
  auto target = StartSshd();
  auto jump = StartSshd();
  auto other = StartSshd();
  // Public-key logins wait on a key lookup that takes 20 s.
  auto stalled_login =
      StartSshd(WithLines({"AuthorizedKeysFile none", "AuthorizedKeysCommand /bin/sleep 20",
                           "AuthorizedKeysCommandUser " + target->user()}));
  ASSERT_TRUE(target && jump && other && stalled_login);
  TempDir dir;
  const std::string unknown_key = NewKey(dir.path() + "/unknown", "ed25519");
  const std::string other_keys = dir.path() + "/other_known_hosts";
  ASSERT_TRUE(support::WriteFile(other_keys,
                                 other->KnownHostsEntries("[127.0.0.1]:" + target->port_text())));
  SilentListener full(0);  // its accept queue full: a dial is never answered
  full.Fill();
  SilentListener silent(8);  // takes connections, never says a word
  SilentListener hangs_up(8);
  std::thread hang_up([&hangs_up] { close(hangs_up.Accept()); });
  const std::string refused_port = RefusedPort();

  struct Case {
    const char* name;
    bool through_jump;
    std::function<void(MakeConfig&)> change;  // to the settings that reach the target
    bool tried_again;
  };
  const Case cases[] = {
      {"a refused dial", false, [&](MakeConfig& c) { c.Port = refused_port; }, true},
      {"a dial unanswered by the limit", false,
       [&](MakeConfig& c) {
         c.Port = full.port();
         c.Timeout = std::chrono::milliseconds(300);
       },
       true},
      {"no banner by the limit", false,
       [&](MakeConfig& c) {
         c.Port = silent.port();
         c.Timeout = std::chrono::milliseconds(500);
       },
       true},
      {"a server that hangs up in the handshake", false,
       [&](MakeConfig& c) { c.Port = hangs_up.port(); }, true},
      {"a refused jump host", true, [&](MakeConfig& c) { c.Proxy.Port = refused_port; }, true},
      {"a target the jump host cannot reach", true, [&](MakeConfig& c) { c.Port = refused_port; },
       true},
      {"a port that is no number or service", false, [](MakeConfig& c) { c.Port = "no-such"; },
       false},
      {"no common key exchange", false, [](MakeConfig& c) { c.KeyExchanges = {"no-such-kex"}; },
       false},
      {"a fingerprint that does not match", false,
       [](MakeConfig& c) { c.Fingerprint = {"SHA256:wrong"}; }, false},
      {"a host key that known_hosts does not list for it", false,
       [&](MakeConfig& c) { c.KnownHosts.User = other_keys; }, false},
      {"a refused login", false, [&](MakeConfig& c) { c.KeyPath = unknown_key; }, false},
      {"a login stalled past the limit", false,
       [&](MakeConfig& c) {
         c.Port = stalled_login->port_text();
         c.KnownHosts.User = stalled_login->known_hosts_path();
         c.Timeout = std::chrono::milliseconds(500);
       },
       false},
      {"a refused login on the jump host", true,
       [&](MakeConfig& c) { c.Proxy.KeyPath = unknown_key; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeConfig config = ConfigFor(*target);
    if (c.through_jump) config.Proxy = JumpConfigFor(*jump);
    c.change(config);
    config.ConnectRetries = 3;
    RecordedPauses pauses;
    std::unique_ptr<Client> client;
    Error error = Connect(config, &client, /*prepare_next=*/false, pauses.pause());
    EXPECT_FALSE(error.ok());
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(pauses.asked, c.tried_again ? std::vector<Duration>{std::chrono::seconds(1)}
                                          : std::vector<Duration>{})
        << error.text();
  }
  hang_up.join();
}

// The attempt after the pause reaches the sshd that started during it; no
// more pauses follow, and the one connection logs in once.
TEST(Connect, AnAttemptAfterThePauseReachesAServerThatStartedMeanwhile) {
  std::string why;
  auto late = Sshd::Prepare({}, &why);
  ASSERT_NE(late, nullptr) << why;
  MakeConfig config = ConfigFor(*late);
  config.ConnectRetries = 2;
  std::vector<Duration> asked;
  RetryPause start_then_go_on = [&](Duration wait) {
    asked.push_back(wait);
    return late->Listen(&why);
  };
  std::unique_ptr<Client> client;
  Error error = Connect(config, &client, /*prepare_next=*/false, start_then_go_on);
  ASSERT_TRUE(error.ok()) << error.text() << why;
  EXPECT_EQ(Exec(*client, "echo ok"), "ok\n");
  EXPECT_EQ(asked, std::vector<Duration>{std::chrono::seconds(1)});
  EXPECT_EQ(late->Logins(), 1);
}

TEST(Connect, NothingStaysOpenOnceTheClientIsClosed) {
  auto jump = StartSshd();
  auto target = StartSshd();
  ASSERT_NE(jump, nullptr);
  ASSERT_NE(target, nullptr);
  std::string why;
  auto agent = fixture::Agent::Start({target->client_key_path()}, &why);
  ASSERT_NE(agent, nullptr) << why;
  ScopedEnv env("SSH_AUTH_SOCK", agent->socket_path());

  MakeConfig direct = ConfigFor(*target);
  MakeConfig through_jump = ConfigFor(*target);
  through_jump.Proxy = JumpConfigFor(*jump);
  MakeConfig by_agent = ConfigFor(*target);
  by_agent.KeyPath.clear();
  by_agent.Proxy = JumpConfigFor(*jump);
  by_agent.Proxy.KeyPath.clear();
  MakeConfig wrong_fingerprint = through_jump;
  wrong_fingerprint.Fingerprint = {"SHA256:wrong"};
  MakeConfig jump_refused = through_jump;
  jump_refused.Proxy.Fingerprint = {"SHA256:wrong"};
  MakeConfig no_login = direct;
  no_login.User = "no-such-user";
  MakeConfig legacy_only = direct;
  legacy_only.Ciphers = {"arcfour"};

  // Warm up what libssh sets up once per process.
  ConnectAndExec(direct, "true");
  int fds = support::DescriptorCount();
  int threads = support::ThreadCount();
  for (const MakeConfig& config :
       {direct, through_jump, by_agent, wrong_fingerprint, jump_refused, no_login, legacy_only}) {
    std::unique_ptr<Client> client;
    Error error = Connect(const_cast<MakeConfig&>(config), &client);
    if (client != nullptr) {
      EXPECT_EQ(Exec(*client, "echo x"), "x\n");
      EXPECT_GT(support::DescriptorCount(), fds);
      client->Close();
    }
    EXPECT_EQ(support::DescriptorCount(), fds)
        << ::testing::PrintToString(config.Fingerprint) << error.text();
    EXPECT_EQ(support::ThreadCount(), threads) << error.text();
  }
}

}  // namespace
}  // namespace quarn::sshsession
