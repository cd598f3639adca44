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

}  // namespace
}  // namespace quarn::plugin
