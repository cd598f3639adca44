// The program against many hosts at once: a rollback over all of them, side
// by side, still writes its lines in host order, cleans every host and uses
// the failed host's own connection; under limits too tight for every host at
// once, the hosts wait their turn instead of running the program out of
// descriptors or threads; a limit too tight for even one host is said
// before any host is contacted; and a release with one host down leaves
// every host as it was, its releases removed side by side in host order.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

std::vector<std::string> Addresses(int count, int first) {
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i) addresses.push_back("127.0.3." + std::to_string(first + i));
  return addresses;
}

std::string Entries(const std::vector<std::unique_ptr<Host>>& hosts) {
  std::string entries;
  for (const auto& host : hosts) entries += (entries.empty() ? "" : ",") + host->entry();
  return entries;
}

// The lines of `out` after the line `from`.
Lines LinesAfter(const std::string& out, const std::string& from) {
  std::istringstream in(out);
  Lines lines;
  bool seen = false;
  for (std::string line; std::getline(in, line);) {
    if (seen) lines.push_back(line);
    seen = seen || line == from;
  }
  return lines;
}

TEST(FleetTest, RollbackLinesComeInHostOrderAndEveryHostIsCleaned) {
  TempDir root;
  auto hosts = StartHosts(Addresses(8, 10), root.path());
  const std::size_t last = hosts.size() - 1;
  // The last host fails once every other host has deployed; in the rollback,
  // the earlier a host, the longer its removal takes, so they end in
  // reverse order.
  std::string await_all;
  for (std::size_t i = 0; i < last; ++i) {
    await_all += " await_logged " + hosts[i]->log_path() + " 'rm -rf ';";
    const double delay = 0.15 * static_cast<double>(last - i);
    hosts[i]->SetRules("case $cmd in 'rm -rf '*.tar.gz) [ $(times_run) -ge 2 ] && sleep " +
                       std::to_string(delay) + ";; esac");
  }
  hosts[last]->SetRules("case $cmd in 'mkdir -p '*)" + await_all +
                        " echo 'mkdir: no space' >&2; exit 1;; esac");
  Workspace ws;
  ProgramRun run = ws.Run({"--username", hosts[0]->user(), "--key-path", hosts[0]->key_path(),
                           "--source", "dist", "--target", "site", "--host", Entries(hosts)});
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out << run.err;

  Lines rollback;
  for (const auto& host : hosts) rollback.push_back(host->address() + ": remove file " + archive);
  EXPECT_EQ(LinesAfter(run.out, "quarn-scp rollback: remove all target tmp file"), rollback)
      << run.out;
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(IsFatalLine(LastLine(run.err), "Process exited with status 1")) << run.err;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(hosts[i]->address());
    const Lines commands = hosts[i]->Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(Lines(commands.end() - 2, commands.end()), Lines({"ver", "rm -rf " + archive}));
    EXPECT_TRUE(hosts[i]->LeftArchives().empty());
    // The failed host is rolled back over its worker's connection; the
    // others had closed theirs when they were done.
    EXPECT_EQ(hosts[i]->Logins(), i == last ? 1 : 2);
  }
}

// A pids cgroup of its own for the program, made under the first pids
// hierarchy that can be written (cgroup v2, then v1); removed again with the
// object. Empty procs_file() when there is none.
class PidsCgroup {
 public:
  explicit PidsCgroup(int max) {
    const std::string name = "/quarn-fleet-test-" + std::to_string(getpid());
    for (const std::string parent : {"/sys/fs/cgroup", "/sys/fs/cgroup/pids"}) {
      if (parent == "/sys/fs/cgroup" && !Holds(parent + "/cgroup.subtree_control", "pids")) {
        continue;
      }
      if (mkdir((parent + name).c_str(), 0755) != 0) {
        why_ += parent + ": " + std::strerror(errno) + "; ";
        continue;
      }
      dir_ = parent + name;
      std::ofstream(dir_ + "/pids.max") << max << "\n";
      return;
    }
  }
  ~PidsCgroup() {
    if (!dir_.empty()) rmdir(dir_.c_str());  // once its processes have ended
  }
  std::string procs_file() const { return dir_.empty() ? "" : dir_ + "/cgroup.procs"; }
  const std::string& why() const { return why_; }

 private:
  static bool Holds(const std::string& path, const std::string& word) {
    std::ifstream in(path);
    for (std::string w; in >> w;) {
      if (w == word) return true;
    }
    return false;
  }
  std::string dir_, why_;
};

// Runs the program through `wrapper` (words put before it), as a pipeline
// step would, in the workspace.
ProgramRun RunWrapped(const Workspace& ws, Lines wrapper, const Lines& args) {
  wrapper.push_back(QUARN_BINARY);
  wrapper.insert(wrapper.end(), args.begin(), args.end());
  return support::RunProgram(wrapper, {.env = {"TMPDIR=" + ws.tmp_dir(), "HOME=" + KnownHostsHome(),
                                               "PLUGIN_HOST", "SSH_HOST", "INPUT_HOST"},
                                       .cwd = ws.dir(),
                                       .separate_err = true});
}

TEST(FleetTest, TightLimitsMakeHostsWaitTheirTurnAndTooTightOnesAreSaidFirst) {
  TempDir root;
  // Every host at once would take about 200 descriptors and 260 threads.
  auto hosts = StartHosts(Addresses(64, 30), root.path());
  PidsCgroup cgroup(60);
  struct Case {
    std::string name;
    Lines wrapper;
    std::string refusal;  // what the error line says when not one host fits
  };
  std::vector<Case> cases = {
      {"a hard descriptor limit of 64", {"/usr/bin/prlimit", "--nofile=64:64", "--"}, ""},
      {"a hard descriptor limit of 36, too low for one host",
       {"/usr/bin/prlimit", "--nofile=36:36", "--"},
       " descriptors left under RLIMIT_NOFILE 36, and one host needs 5 beside the 32 kept for the "
       "program"}};
  if (!cgroup.procs_file().empty()) {
    cases.push_back(
        {"a pids cgroup of 60",
         {"/bin/sh", "-c", "echo $$ > '" + cgroup.procs_file() + "' && exec \"$@\"", "sh"},
         ""});
  } else {
    std::cout << "no pids cgroup can be made here (" << cgroup.why()
              << "): the thread limit's case is skipped\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& host : hosts) host->Reset();
    Workspace ws;
    ProgramRun run = RunWrapped(ws, c.wrapper,
                                {"--username", hosts[0]->user(), "--key-path", hosts[0]->key_path(),
                                 "--source", "dist", "--target", "site", "--host", Entries(hosts)});
    const std::string archive = ArchiveName(run.out);
    ASSERT_FALSE(archive.empty()) << run.out << run.err;
    if (!c.refusal.empty()) {
      // Said before any host is contacted.
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_NE(run.out.find("quarn-scp error:  can't serve any host: "), std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find(c.refusal), std::string::npos) << run.out;
      for (const auto& host : hosts) EXPECT_EQ(host->Commands(), Lines()) << host->address();
      continue;
    }
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(kBanner[1]), std::string::npos) << run.out;
    for (const auto& host : hosts) {
      SCOPED_TRACE(host->address());
      EXPECT_EQ(FilesUnder(host->work_dir() + "/site").size(), kSampleFiles.size());
      EXPECT_TRUE(host->LeftArchives().empty());
    }
  }
}

TEST(FleetTest, AReleaseWithOneHostDownChangesNoHost) {
  TempDir root;
  auto hosts = StartHosts(Addresses(24, 100), root.path());
  // The down host comes in the middle: under the limit, six hosts at a
  // time, hosts before it have staged by then.
  const std::size_t down = 12;
  std::unique_ptr<Host> refusing = Host::Prepare("127.0.3.124", root.path());
  hosts.insert(hosts.begin() + down, std::move(refusing));
  Workspace ws;
  ProgramRun run =
      RunWrapped(ws, {"/usr/bin/prlimit", "--nofile=64:64", "--"},
                 {"--username", hosts[0]->user(), "--key-path", hosts[0]->key_path(), "--source",
                  "dist", "--target", "www/site", "--host", Entries(hosts), "--release.keep", "1"});
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  // The hosts of the "stage release" and the "remove release" lines, as
  // they came.
  std::vector<std::size_t> staged, removed;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      if (!line.starts_with(hosts[i]->address() + ": ")) continue;
      if (line.find(": stage release ") != std::string::npos) staged.push_back(i);
      if (line.find(": remove release ") != std::string::npos) removed.push_back(i);
    }
  }
  std::sort(staged.begin(), staged.end());
  EXPECT_GE(staged.size(), 6u) << run.out;
  EXPECT_EQ(removed, staged) << "every staged host, in host order\n" << run.out;
  for (const auto& host : hosts) {
    SCOPED_TRACE(host->address());
    std::error_code gone;
    EXPECT_TRUE(std::filesystem::is_empty(host->work_dir(), gone))
        << FilesUnder(host->work_dir()).size();
  }
}

}  // namespace
}  // namespace quarn::e2e
