// max-parallel: the most hosts served at once, counted at the hosts' sshds.
// Each host's forced command records when each command of a connection
// starts and ends; a connection is open from its first command's start to
// its last command's end, and the hosts at once are the connections open at
// once. A connection kept from a release's stage for its switch counts as
// two: its switch, and the rest. Without the option every host is served at once; with it, no more
// than it says, in a release's stage and switch passes alike.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

// One connection as its commands show it.
struct Connection {
  std::int64_t opened = INT64_MAX, closed = 0;  // nanoseconds
  bool switches = false;                        // it ran a release's switch ("mv -T")
};

// The connections of the record that the rules below write, by their
// SSH_CONNECTION (client address and port, server address and port), and
// by whether the command is a release's switch.
std::map<std::string, Connection> ReadConnections(const std::string& record) {
  std::map<std::string, Connection> connections;
  std::istringstream lines(record);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::int64_t at = 0;
    std::string edge, id, command;
    fields >> at >> edge >> id;
    std::getline(fields, command);
    const bool switches = command.starts_with(" mv -T ");
    Connection& c = connections[id + (switches ? " switch" : "")];
    c.opened = std::min(c.opened, at);
    c.closed = std::max(c.closed, at);
    c.switches = switches;
  }
  return connections;
}

// The most connections open at once among those of the pass (`switches`).
int MostAtOnce(const std::map<std::string, Connection>& connections, bool switches) {
  std::vector<std::pair<std::int64_t, int>> edges;  // an end sorts before a start at the same time
  for (const auto& [id, c] : connections) {
    if (c.switches != switches) continue;
    edges.emplace_back(c.opened, 1);
    edges.emplace_back(c.closed, -1);
  }
  std::sort(edges.begin(), edges.end());
  int open = 0, most = 0;
  for (const auto& [at, change] : edges) most = std::max(most, open += change);
  return most;
}

// Every command is recorded at its start and its end; the OS probe and the
// switch take 0.3 s, so that connections served at once overlap for long.
std::string RecordingRules(const std::string& record) {
  return "id=$(printf %s \"$SSH_CONNECTION\" | tr ' ' _)\n"
         "printf '%s + %s %s\\n' \"$(date +%s%N)\" \"$id\" \"$cmd\" >>" +
         record +
         "\n"
         "case $cmd in ver | 'mv -T '*) sleep 0.3;; esac\n"
         "/bin/sh -c \"$cmd\"\n"
         "status=$?\n"
         "printf '%s - %s %s\\n' \"$(date +%s%N)\" \"$id\" \"$cmd\" >>" +
         record +
         "\n"
         "exit $status\n";
}

TEST(MaxParallelTest, NoMoreHostsAtOnceThanItSaysInEveryPassAndAllDeployed) {
  TempDir root;
  std::vector<std::string> addresses;
  for (int i = 11; i <= 16; ++i) addresses.push_back("127.0.4." + std::to_string(i));
  auto hosts = StartHosts(addresses, root.path());
  std::string entries;
  for (const auto& host : hosts) entries += (entries.empty() ? "" : ",") + host->entry();
  const std::string record = root.path() + "/connections.log";
  Workspace ws;

  const struct {
    std::string name;
    Lines options;
    int stage_at_once, switch_at_once;  // 0: no switch pass
  } cases[] = {
      {"in place, no cap: every host at once", {}, 6, 0},
      {"in place, two at a time", {"--max-parallel", "2"}, 2, 0},
      {"releases, no cap: both passes every host at once", {"--release.keep", "1"}, 6, 6},
      {"releases, two at a time", {"--release.keep", "1", "--max-parallel", "2"}, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& host : hosts) {
      host->Reset();
      host->SetRules(RecordingRules(record));
    }
    WriteFile(record, "");
    ProgramRun run = ws.Run(Concat({"--host", entries, "--username", hosts[0]->user(), "--key-path",
                                    hosts[0]->key_path(), "--source", "dist", "--target", "site"},
                                   c.options));
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    const auto connections = ReadConnections(ReadFile(record));
    EXPECT_EQ(MostAtOnce(connections, false), c.stage_at_once) << ReadFile(record);
    EXPECT_EQ(MostAtOnce(connections, true), c.switch_at_once) << ReadFile(record);
    for (const auto& host : hosts) {
      EXPECT_EQ(ReadFile(host->work_dir() + "/site/dist/index.html"),
                kSampleFiles.at("dist/index.html"))
          << host->address();
    }
  }
}

}  // namespace
}  // namespace quarn::e2e
