#include "plugin/job/host_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugin/job/plugin.h"

namespace quarn::plugin {
namespace {

TEST(HostPortTest, SplitsOnlyForIpv4CapableNetworks) {
  const struct {
    std::string protocol, entry, host, port;
  } cases[] = {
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
    EXPECT_EQ(hostPort(job, c.entry), (HostEntry{c.entry, c.host, c.port}));
  }
}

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

// One worker per host and port: the first entry that names them is kept.
TEST(HostEntriesTest, EachHostAndPortOnceInOrder) {
  const struct {
    std::string protocol;
    std::vector<std::string> hosts, entries;
  } cases[] = {
      {"tcp",
       {"a", " a ", "", "b", "a:22", "A", "a:2222", "a:2222:x", "\t", "b"},
       {"a", "b", "a:2222"}},
      {"tcp6", {"a", "a:22", " a", "A:22"}, {"a", "a:22"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    Plugin job;
    job.Config.Port = 22;
    job.Config.Protocol = c.protocol;
    job.Config.Host = c.hosts;
    std::vector<std::string> entries;
    for (const HostEntry& host : hostEntries(job)) entries.push_back(host.entry);
    EXPECT_EQ(entries, c.entries);
  }
}

}  // namespace
}  // namespace quarn::plugin
