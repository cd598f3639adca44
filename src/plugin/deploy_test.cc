// The per-host helpers that need no server: host entries, host settings,
// progress lines and the unpack command. The steps on real hosts are covered
// by the end-to-end tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/plugin.h"

namespace quarn::plugin {
namespace {

struct HostPortCase {
  std::string protocol;
  std::string entry;
  std::string host;
  std::string port;
};

TEST(HostPortTest, SplitsOnlyForIpv4CapableNetworks) {
  const HostPortCase cases[] = {
      {"tcp", "example.com:2222", "example.com", "2222"},
      {"tcp4", "10.0.0.1:2200", "10.0.0.1", "2200"},
      {"tcp", "a:1:2", "a", "1"},
      {"tcp", "example.com:", "example.com", ""},
      {"tcp", "example.com", "example.com", "22"},
      {"tcp6", "::1", "::1", "22"},
      {"tcp6", "example.com:2222", "example.com:2222", "22"},
      {"", "example.com:2222", "example.com:2222", "22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol + " " + c.entry);
    Plugin job;
    job.Config.Protocol = c.protocol;
    job.Config.Port = 22;
    EXPECT_EQ(job.hostPort(c.entry), std::make_pair(c.host, c.port));
  }
}

TEST(HostSettingsTest, CopiesEveryConnectionSettingIncludingTheNetworks) {
  Plugin job;
  Config& c = job.Config;
  c.Protocol = "tcp";
  c.Port = 2022;
  c.Username = "deploy";
  c.Password = "pw";
  c.Key = "key text";
  c.KeyPath = "/keys/id";
  c.Passphrase = "phrase";
  c.Timeout = Duration(5);
  c.CommandTimeout = Duration(7);
  c.Ciphers = {"aes128-ctr"};
  c.Fingerprint = "SHA256:abc";
  c.UseInsecureCipher = true;
  c.Proxy = {.User = "jump",
             .Server = "jump.example",
             .Key = "jump key",
             .KeyPath = "/keys/jump",
             .Port = "2200",
             .Protocol = "tcp6",
             .Passphrase = "jp",
             .Password = "jpw",
             .Timeout = Duration(9),
             .Ciphers = {"aes256-ctr"},
             .KeyExchanges = {"never-copied"},
             .Fingerprint = "SHA256:jump",
             .UseInsecureCipher = true};

  sshsession::MakeConfig s = job.hostSettings("web1:2222");
  EXPECT_EQ(s.Server, "web1");
  EXPECT_EQ(s.Port, "2222");
  EXPECT_EQ(s.Protocol, "tcp");
  EXPECT_EQ(s.User, "deploy");
  EXPECT_EQ(s.Password, "pw");
  EXPECT_EQ(s.Key, "key text");
  EXPECT_EQ(s.KeyPath, "/keys/id");
  EXPECT_EQ(s.Passphrase, "phrase");
  EXPECT_EQ(s.Timeout, Duration(5));
  EXPECT_EQ(s.Ciphers, std::vector<std::string>{"aes128-ctr"});
  EXPECT_EQ(s.Fingerprint, "SHA256:abc");
  EXPECT_TRUE(s.UseInsecureCipher);
  EXPECT_TRUE(s.KeyExchanges.empty());
  EXPECT_FALSE(s.RequestPty);

  EXPECT_EQ(s.Proxy.User, "jump");
  EXPECT_EQ(s.Proxy.Server, "jump.example");
  EXPECT_EQ(s.Proxy.Key, "jump key");
  EXPECT_EQ(s.Proxy.KeyPath, "/keys/jump");
  EXPECT_EQ(s.Proxy.Port, "2200");
  EXPECT_EQ(s.Proxy.Protocol, "tcp6");
  EXPECT_EQ(s.Proxy.Passphrase, "jp");
  EXPECT_EQ(s.Proxy.Password, "jpw");
  EXPECT_EQ(s.Proxy.Timeout, Duration(9));
  EXPECT_EQ(s.Proxy.Ciphers, std::vector<std::string>{"aes256-ctr"});
  EXPECT_TRUE(s.Proxy.KeyExchanges.empty());
  EXPECT_EQ(s.Proxy.Fingerprint, "SHA256:jump");
  EXPECT_TRUE(s.Proxy.UseInsecureCipher);
}

TEST(HostSettingsTest, CipherListsLoseTheirEmptyEntries) {
  Plugin job;
  job.Config.Ciphers = {""};
  job.Config.Proxy.Ciphers = {" ", "aes256-ctr", ""};
  sshsession::MakeConfig s = job.hostSettings("web1");
  EXPECT_TRUE(s.Ciphers.empty());
  EXPECT_EQ(s.Proxy.Ciphers, std::vector<std::string>{"aes256-ctr"});
}

std::string CapturedLog(const std::vector<std::string>& hosts) {
  Plugin job;
  job.Config.Host = hosts;
  testing::internal::CaptureStdout();
  job.log("web1", {"untar file", "x.tar.gz"});
  job.log("web1", {"output: ", "done\n"});
  return testing::internal::GetCapturedStdout();
}

TEST(LogTest, PrefixesTheHostUnlessTheJobHasExactlyOneEntry) {
  EXPECT_EQ(CapturedLog({"web1"}), "untar file x.tar.gz\noutput:  done\n\n");
  EXPECT_EQ(CapturedLog({"web1", "web2"}),
            "web1: untar file x.tar.gz\nweb1: output:  done\n\n");
  // Blank entries count: they are dropped only when the hosts are served.
  EXPECT_EQ(CapturedLog({"web1", " "}), "web1: untar file x.tar.gz\nweb1: output:  done\n\n");
}

struct UnTarCase {
  std::int64_t strip;
  bool overwrite;
  bool unlink_first;
  std::vector<std::string> args;
};

TEST(BuildUnTarArgsTest, OptionsComeInFixedOrderWithTheTargetLast) {
  const UnTarCase cases[] = {
      {0, false, false, {"tar", "-zxf", "/tmp/a.tar.gz", "-C", "my\\ dir"}},
      {-1, false, false, {"tar", "-zxf", "/tmp/a.tar.gz", "-C", "my\\ dir"}},
      {2, false, false,
       {"tar", "-zxf", "/tmp/a.tar.gz", "--strip-components", "2", "-C", "my\\ dir"}},
      {1, true, true,
       {"tar", "-zxf", "/tmp/a.tar.gz", "--strip-components", "1", "--overwrite",
        "--unlink-first", "-C", "my\\ dir"}},
      {0, false, true, {"tar", "-zxf", "/tmp/a.tar.gz", "--unlink-first", "-C", "my\\ dir"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Plugin job;
    job.Config.TarExec = "tar";
    job.Config.StripComponents = c.strip;
    job.Config.Overwrite = c.overwrite;
    job.Config.UnlinkFirst = c.unlink_first;
    job.DestFile = "/tmp/a.tar.gz";
    EXPECT_EQ(job.buildUnTarArgs("my\\ dir"), c.args);
  }
}

}  // namespace
}  // namespace quarn::plugin
