#include "plugin/job/checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/job/host_list.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {
namespace {

TEST(IsPortTest, OnlyDecimalDigitsFromOneTo65535) {
  for (const char* port : {"1", "22", "65535", "0022"}) EXPECT_TRUE(IsPort(port)) << port;
  for (const char* port : {"", "0", "65536", "99999", "18446744073709551638", "-1", "+22", " 22",
                           "22 ", "0x16", "2a", "abc", "ssh"}) {
    EXPECT_FALSE(IsPort(port)) << port;
  }
}

TEST(CheckPortsTest, NamesTheFirstBadPortAndWhereItCameFrom) {
  const std::string rule = " is not a decimal number from 1 to 65535";
  const struct {
    std::string name;
    std::int64_t port;
    std::string protocol;
    std::vector<std::string> hosts;
    std::string proxy_server, proxy_port;
    std::string error;  // empty: every port is good
  } cases[] = {
      {"good ports", 22, "tcp", {"a", "b:2222"}, "jump", "2200", ""},
      {"an unused proxy.port", 22, "tcp", {"a"}, "", "", ""},
      {"a tcp6 entry keeps its colons", 22, "tcp6", {"::1"}, "", "22", ""},
      {"a bracketed address", 22, "tcp", {"[::1]:2222", "[::1]"}, "", "22", ""},
      {"port option first",
       99999,
       "tcp",
       {"a:0"},
       "",
       "22",
       "Error: port \"99999\" of the port option" + rule},
      {"negative port option",
       -1,
       "tcp",
       {"a"},
       "",
       "22",
       "Error: port \"-1\" of the port option" + rule},
      {"an entry's port",
       22,
       "tcp",
       {"a", "b:65536"},
       "",
       "22",
       "Error: port \"65536\" of the host entry \"b:65536\"" + rule},
      {"more parts than host:port",
       22,
       "tcp",
       {"a", "h:22:/srv"},
       "",
       "22",
       "Error: port \"22:/srv\" of the host entry \"h:22:/srv\"" + rule},
      {"an entry's empty port",
       22,
       "tcp4",
       {"b:"},
       "",
       "22",
       "Error: port \"\" of the host entry \"b:\"" + rule},
      {"the jump host's port",
       22,
       "tcp",
       {"a"},
       "jump",
       "abc",
       "Error: port \"abc\" of the proxy.port option" + rule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plugin job;
    job.Config.Port = c.port;
    job.Config.Protocol = c.protocol;
    job.Config.Proxy.Server = c.proxy_server;
    job.Config.Proxy.Port = c.proxy_port;
    std::vector<HostEntry> hosts;
    for (const std::string& entry : c.hosts) hosts.push_back(hostPort(job, entry));
    EXPECT_EQ(CheckPorts(job, hosts).text(), c.error);
  }
}

// --rm in place refuses a target whose removal takes a home or the root
// with it, before anything is contacted; a release never removes a target,
// but refuses the same targets as no place for its link, --rm or not.
TEST(CheckSettingsTest, RemovalRefusesAHomeARootAndDots) {
  const std::string never = ", which --rm never removes";
  const std::string no_link = " cannot be replaced by a link to a release";
  const struct {
    std::vector<std::string> targets;
    bool remove;
    std::int64_t release_keep;
    std::string error;
  } cases[] = {
      {{"site", "~"}, true, 0, "Error: target \"~\" is a home directory" + never},
      {{"~deploy/"}, true, 0, "Error: target \"~deploy/\" is a home directory" + never},
      {{"/"}, true, 0, "Error: target \"/\" is the root" + never},
      {{"//"}, true, 0, "Error: target \"//\" is the root" + never},
      {{"./"}, true, 0, "Error: target \"./\" ends in . or .." + never},
      {{"~/.."}, true, 0, "Error: target \"~/..\" ends in . or .." + never},
      {{""}, true, 0, "Error: target \"\" is empty" + never},
      {{"~/site", "/srv/www"}, true, 0, ""},
      {{"~", "/", "."}, false, 0, ""},
      {{"~", "/", "."}, true, 1, "release.keep: target ~" + no_link},
      {{"site", "~deploy/"}, false, 1, "release.keep: target ~deploy/" + no_link},
      {{"/"}, false, 1, "release.keep: target /" + no_link},
      {{"a/.."}, false, 3, "release.keep: target a/.." + no_link},
      {{"ok", ""}, false, 1, "release.keep: target " + no_link},
      {{"/srv/www", "~/site"}, true, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.targets));
    Plugin job;
    job.Config.Password = "p";
    job.Config.Source = {"dist"};
    job.Config.Target = c.targets;
    job.Config.Remove = c.remove;
    job.Config.ReleaseKeep = c.release_keep;
    EXPECT_EQ(CheckSettings(job, {{"h", "h", "22"}}).text(), c.error);
  }
}

// An entry that holds what no host name has is named by its place alone.
TEST(CheckHostNamesTest, AnEntryWithAStrangeCharacterIsRefusedUnshown) {
  const struct {
    std::vector<std::string> hosts;
    std::string error;
  } cases[] = {
      {{"web-1.example.com", " h_2:2222 ", "10.0.0.1", "[fe80::1%eth0]:22", "::1", ""}, ""},
      {{"h", "PLUGIN_PASSWORD=hunter2"},
       "Error: host entry 2 of 2 holds \"=\", which no host name or address has"},
      {{"", "-----BEGIN OPENSSH PRIVATE KEY-----", "h"},
       "Error: host entry 1 of 2 holds \" \", which no host name or address has"},
      {{"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ+/"},
       "Error: host entry 1 of 1 holds \"+\", which no host name or address has"},
      {{"deploy@h"}, "Error: host entry 1 of 1 holds \"@\", which no host name or address has"},
      {{"h\x1b[2J"}, "Error: host entry 1 of 1 holds \"\\x1b\", which no host name or address has"},
      {{"k\xc3\xb6ln"},
       "Error: host entry 1 of 1 holds \"\\xc3\", which no host name or address has"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.hosts));
    Plugin job;
    job.Config.Host = c.hosts;
    const std::string error = CheckHostNames(job).text();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find("hunter2"), std::string::npos);
  }
}

}  // namespace
}  // namespace quarn::plugin
