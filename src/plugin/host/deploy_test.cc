// The per-host helpers that need no server: host settings, progress lines and the unpack command's
// settings. The steps on real hosts are covered by the end-to-end tests.

#include "plugin/host/deploy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command/command.h"
#include "plugin/host/host_settings.h"
#include "plugin/host/progress.h"
#include "plugin/job/plugin.h"
#include "sshsession/known_hosts/known_hosts_table.h"

namespace quarn::plugin {
namespace {

// Every field of the job's settings set to a value of its own, none the
// default, so that a field the copy forgets or mixes up shows in the
// comparison of the whole record.
Config Sentinels() {
  return Config{
      .Host = {"h1", "h2"},
      .Port = 2022,
      .Protocol = "tcp",
      .Username = "deploy",
      .Password = "pw",
      .Key = "key text",
      .Passphrase = "phrase",
      .Fingerprint = {"SHA256:abc", " ", "SHA256:def"},
      .KnownHosts = "web1 ssh-ed25519 AAAA",
      .StrictHostKeys = true,
      .KeyPath = "/keys/id",
      .Timeout = Duration(5),
      .ConnectRetries = 3,
      .CommandTimeout = Duration(7),
      .Target = {"/srv"},
      .Source = {"dist/*"},
      .Remove = true,
      .StripComponents = 2,
      .TarExec = "gtar",
      .TarTmpPath = "/tmp/t",
      .Proxy = {.User = "jump",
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
                .Fingerprint = {"", "SHA256:jump"},
                .UseInsecureCipher = true},
      .Debug = true,
      .Overwrite = true,
      .UnlinkFirst = true,
      .Ciphers = {"aes128-ctr"},
      .UseInsecureCipher = true,
      .TarDereference = true,
  };
}

TEST(HostSettingsTest, CopiesEveryConnectionSettingIncludingTheNetworks) {
  Plugin job;
  job.Config = Sentinels();
  job.KnownHosts = std::make_shared<sshsession::SharedKnownHosts>();
  // The jump host's settings as the options gave them, but for two.
  sshsession::DefaultConfig proxy = job.Config.Proxy;
  proxy.KeyExchanges = {};  // never set, like the target's
  proxy.Fingerprint = {"SHA256:jump"};
  const sshsession::MakeConfig expected = {
      .User = "deploy",
      .Server = "web1",
      .Key = "key text",
      .KeyPath = "/keys/id",
      .Port = "2222",
      .Protocol = "tcp",
      .Passphrase = "phrase",
      .Password = "pw",
      .Timeout = Duration(5),
      .ConnectRetries = 3,
      .Proxy = proxy,
      .Ciphers = {"aes128-ctr"},
      .KeyExchanges = {},
      .Fingerprint = {"SHA256:abc", "SHA256:def"},
      .UseInsecureCipher = true,
      .RequestPty = false,
      .KeepAlive = {},
      .KnownHosts = {.User = "",
                     .Global = "/etc/ssh/ssh_known_hosts",
                     .Lines = "web1 ssh-ed25519 AAAA",
                     .Shared = job.KnownHosts},
      .StrictHostKeys = true,
  };
  EXPECT_TRUE(hostSettings(job, {"web1:2222", "web1", "2222"}) == expected);
}

TEST(HostSettingsTest, CipherListsLoseTheirEmptyEntries) {
  Plugin job;
  job.Config.Ciphers = {""};
  job.Config.Proxy.Ciphers = {" ", "aes256-ctr", ""};
  sshsession::MakeConfig s = hostSettings(job, {"web1", "web1", "22"});
  EXPECT_TRUE(s.Ciphers.empty());
  EXPECT_EQ(s.Proxy.Ciphers, std::vector<std::string>{"aes256-ctr"});
}

std::string CapturedLog(const std::vector<std::string>& hosts) {
  Plugin job;
  job.Config.Host = hosts;
  testing::internal::CaptureStdout();
  log(job, "web1", {"untar file", "x.tar.gz"});
  logOutput(job, "web1", "output: ", "done\n");
  return testing::internal::GetCapturedStdout();
}

TEST(LogTest, PrefixesTheHostUnlessTheJobHasExactlyOneEntry) {
  EXPECT_EQ(CapturedLog({"web1"}), "untar file x.tar.gz\noutput:  done\n\n");
  EXPECT_EQ(CapturedLog({"web1", "web2"}), "web1: untar file x.tar.gz\nweb1: output:  done\n\n");
  // Blank entries count: they are dropped only when the hosts are served.
  EXPECT_EQ(CapturedLog({"web1", " "}), "web1: untar file x.tar.gz\nweb1: output:  done\n\n");
}

// A value that would end the line or drive the terminal is shown escaped;
// what a host's command wrote is shown as it came, over as many lines.
TEST(LogTest, ValuesShowTheirControlBytesEscapedAndOutputItsLines) {
  Plugin job;
  job.Config.Host = {"web1"};
  testing::internal::CaptureStdout();
  log(job, "web1", {"create folder", "a\x1b[2J\\\"b"});
  log(job, "web1", {"create folder", "nl'\n'::error::x", "and", "my\\ dir"});
  logOutput(job, "web1", "error: ", "line 1\nline\x1b 2\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "create folder \"a\\x1b[2J\\\\\\\"b\"\n"
            "create folder \"nl'\\n'::error::x\" and my\\ dir\n"
            "error:  line 1\nline\x1b 2\n\n");
}

// The unpack list itself is command::untarargs's; here only that the words
// and every unpack setting reach it, each in its own place.
TEST(BuildUnTarArgsTest, HandsTheWordsAndEveryUnpackSettingOn) {
  Plugin job;
  job.Config.TarExec = "gtar";
  job.Config.StripComponents = 3;
  job.Config.Overwrite = false;
  job.Config.UnlinkFirst = true;
  for (std::string_view os_type : {command::kUnix, command::kWindows}) {
    SCOPED_TRACE(os_type);
    command::Word tar;
    command::Word archive;
    command::Word target;
    ASSERT_TRUE(command::Word::Quote(os_type, "tar", job.Config.TarExec, &tar).ok());
    ASSERT_TRUE(command::Word::Quote(os_type, "archive", "/tmp/a b.tar.gz", &archive).ok());
    ASSERT_TRUE(command::Word::Quote(os_type, "target", "my dir", &target).ok());
    const command::UnTar untar = {.tar = tar,
                                  .archive = archive,
                                  .strip_components = 3,
                                  .overwrite = false,
                                  .unlink_first = true};
    EXPECT_EQ(buildUnTarArgs(job, tar, archive, target), command::untarargs(untar, target));
  }
}

}  // namespace
}  // namespace quarn::plugin
