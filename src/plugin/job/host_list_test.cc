#include "plugin/job/host_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/job/plugin.h"

namespace quarn::plugin {
namespace {

// Brackets split whatever the protocol; a bare colon only for IPv4-capable
// networks. What follows the port stays in the port part, for the port
// check to refuse.
TEST(HostPortTest, SplitsBracketsAlwaysAndColonsForIpv4CapableNetworks) {
  const struct {
    std::string protocol, entry, host, port;
  } cases[] = {
      {"tcp", "example.com:2222", "example.com", "2222"},
      {"tcp4", "10.0.0.1:2200", "10.0.0.1", "2200"},
      {"tcp", "a:1:2", "a", "1:2"},
      {"tcp", "h:22:/srv", "h", "22:/srv"},
      {"tcp", "example.com:", "example.com", ""},
      {"tcp", "[::1]:2222", "::1", "2222"},
      {"tcp6", "[::1]:2222", "::1", "2222"},
      {"tcp4", "[example.com]:2222", "example.com", "2222"},
      {"tcp6", "[fe80::1%lo]", "fe80::1%lo", "22"},
      {"tcp", "[::1]:", "::1", ""},
      {"tcp", "[::1]:22:/srv", "::1", "22:/srv"},
      {"tcp6", "[::1]2222", "[::1]2222", "22"},
      {"tcp", "[a]2222:1", "[a]2222", "1"},
      {"tcp6", "[::1", "[::1", "22"},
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

// One worker per host and port: the first entry that names them is kept.
TEST(HostEntriesTest, EachHostAndPortOnceInOrder) {
  const struct {
    std::string protocol;
    std::vector<std::string> hosts, entries;
  } cases[] = {
      {"tcp",
       {"a", " a ", "", "b", "a:22", "A", "[a]:22", "a:2222", "[A]:2222", "\t", "b"},
       {"a", "b", "a:2222"}},
      {"tcp6", {"a", "a:22", " a", "A:22", "[a]", "[::1]:22", "::1"}, {"a", "a:22", "[::1]:22"}},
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
