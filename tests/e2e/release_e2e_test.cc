// Atomic releases against three real OpenSSH servers: what each target links
// to after a good deploy, a stage failure and a switch failure, the pruning
// of old releases, and a first deploy over a real folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;

// The folder a target's releases live in, beside it.
constexpr const char* kReleases = ".site.releases";

// The release the host's target links to; empty when it is no link.
std::string Live(const Host& host) {
  std::error_code no_link;
  const fs::path link = fs::read_symlink(host.work_dir() + "/site", no_link);
  if (no_link) return "";
  const std::string content = link.string();
  const std::string prefix = std::string(kReleases) + "/";
  return content.starts_with(prefix) ? content.substr(prefix.size()) : "not a release: " + content;
}

// The folders in the host's releases folder, sorted; none when it is gone.
std::vector<std::string> Releases(const Host& host) {
  std::vector<std::string> names;
  std::error_code gone;
  for (const auto& entry : fs::directory_iterator(host.work_dir() + "/" + kReleases, gone)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What the host's working folder holds besides the target and its
// releases: left-over links and archives.
std::vector<std::string> Leftovers(const Host& host) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(host.work_dir())) {
    const std::string name = entry.path().filename().string();
    if (name != "site" && name != kReleases) names.push_back(name);
  }
  return names;
}

// Makes the host's target a real folder that serves "old".
void MakeRealFolder(const Host& host) {
  fs::create_directories(host.work_dir() + "/site/dist");
  ASSERT_TRUE(WriteFile(host.work_dir() + "/site/dist/index.html", "old\n"));
}

std::string Index(const Host& host) { return ReadFile(host.work_dir() + "/site/dist/index.html"); }

class ReleaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir();
    hosts_ = new std::vector<std::unique_ptr<Host>>(
        StartHosts({"127.0.0.91", "127.0.0.92", "127.0.0.93"}, root_->path()));
  }
  static void TearDownTestSuite() {
    delete hosts_;
    delete root_;
  }
  void SetUp() override {
    for (const auto& host : Hosts()) host->Reset();
  }

  static const std::vector<std::unique_ptr<Host>>& Hosts() { return *hosts_; }

  // Deploys the workspace's dist folder to "site" on every host, keeping
  // `keep` previous releases, with `index` as its index.html.
  ProgramRun Deploy(const std::string& index, int keep = 1,
                    const std::vector<std::string>& env = {}) {
    return ws_.Run(DeployArguments(index, keep), env);
  }

  // The same, returning while the program runs.
  StartedProgram StartDeploy(const std::string& index) {
    return ws_.Start(DeployArguments(index, 1));
  }

  std::vector<std::string> DeployArguments(const std::string& index, int keep) {
    WriteFile(ws_.dir() + "/dist/index.html", index);
    std::string entries;
    for (const auto& host : Hosts()) entries += (entries.empty() ? "" : ",") + host->entry();
    return {"--username",     Hosts()[0]->user(),
            "--key-path",     Hosts()[0]->key_path(),
            "--source",       "dist",
            "--host",         entries,
            "--target",       "site",
            "--release.keep", std::to_string(keep)};
  }

  // Every host on `release`, serving `index`, and nothing left over.
  static void ExpectEveryHostOn(const std::string& release, const std::string& index) {
    for (const auto& host : Hosts()) {
      SCOPED_TRACE(host->address());
      EXPECT_EQ(Live(*host), release);
      EXPECT_EQ(Index(*host), index);
      EXPECT_EQ(Leftovers(*host), std::vector<std::string>{});
    }
  }

  // The release name the run's first host staged, from its stage line.
  static std::string StagedName(const std::string& out) {
    const std::string marker = Hosts()[0]->address() + ": stage release ";
    const std::size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t start = at + marker.size();
    return out.substr(start, out.find(' ', start) - start);
  }

  static TempDir* root_;
  static std::vector<std::unique_ptr<Host>>* hosts_;
  Workspace ws_;
};

TempDir* ReleaseTest::root_ = nullptr;
std::vector<std::unique_ptr<Host>>* ReleaseTest::hosts_ = nullptr;

TEST_F(ReleaseTest, GoodDeploysSwitchEveryHostAndPruneToTheKeptCount) {
  const std::string summary = ws_.tmp_dir() + "/summary.md";
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string index = "<h1>v" + std::to_string(i) + "</h1>\n";
    ProgramRun run = Deploy(index, 2, {"GITHUB_STEP_SUMMARY=" + summary});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    names.push_back(StagedName(run.out));
    ExpectEveryHostOn(names.back(), index);
    for (const auto& host : Hosts()) {
      const std::string h = host->address() + ": ";
      EXPECT_NE(run.out.find(h + "stage release " + names.back() + " for site\n"),
                std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find(h + "switch site to release " + names.back() + "\n"),
                std::string::npos)
          << run.out;
      // The live release and two previous ones, the oldest going first.
      std::vector<std::string> kept(names.end() - std::min<int>(names.size(), 3), names.end());
      EXPECT_EQ(Releases(*host), kept);
    }
  }
  EXPECT_LT(names[0], names[1]) << "names sort by age";
  const std::string md = ReadFile(summary);
  EXPECT_NE(md.find("| Host | OS type | Result | Seconds | Release |"), std::string::npos) << md;
  EXPECT_NE(md.find("| deployed | "), std::string::npos) << md;
  EXPECT_NE(md.find(" | " + names.back() + " |\n"), std::string::npos) << md;
}

TEST_F(ReleaseTest, FirstDeployMovesARealFolderIntoTheFirstRelease) {
  for (const auto& host : Hosts()) MakeRealFolder(*host);
  ProgramRun run = Deploy("new\n");
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::string name = StagedName(run.out);
  ExpectEveryHostOn(name, "new\n");
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    const std::vector<std::string> releases = Releases(*host);
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_TRUE(releases[0].ends_with("-original")) << releases[0];
    EXPECT_EQ(ReadFile(host->work_dir() + "/" + kReleases + "/" + releases[0] + "/dist/index.html"),
              "old\n");
    EXPECT_NE(run.out.find(host->address() + ": move folder site into release ./" + kReleases +
                           "/" + releases[0] + "\n"),
              std::string::npos)
        << run.out;
  }
}

// How the live targets stood before the failed deploy.
enum class Before { kNothing, kFolder, kRelease };

struct FailureCase {
  std::string name;
  Before before;
  std::array<std::string, 3> rules;  // host.sh rules per host
  std::string fatal;                 // part of the fatal line
};

// After a failure every host is as before: the target, and the releases there were.
void ExpectAsBefore(const Host& host, Before before, const std::vector<std::string>& releases,
                    const std::string& live) {
  SCOPED_TRACE(host.address());
  std::error_code none;
  switch (before) {
    case Before::kNothing:
      EXPECT_FALSE(fs::exists(fs::symlink_status(host.work_dir() + "/site", none)));
      break;
    case Before::kFolder:
    case Before::kRelease:
      EXPECT_EQ(ReadFile(host.work_dir() + "/site/dist/index.html"), "old\n");
      break;
  }
  EXPECT_EQ(Live(host), live);
  EXPECT_EQ(Releases(host), releases);
  EXPECT_EQ(Leftovers(host), std::vector<std::string>{});
}

TEST_F(ReleaseTest, AWindowsHostFailsBeforeAnyHostIsStaged) {
  TempDir root;
  std::unique_ptr<Host> windows = Host::Start("127.0.0.94", root.path(), "windows");
  windows->Authorize(Hosts()[0]->key_path());
  windows->SetRules("case $cmd in ver) sleep 0.3;; esac");  // the others get ahead
  ProgramRun run =
      ws_.Run({"--username", Hosts()[0]->user(), "--key-path", Hosts()[0]->key_path(), "--source",
               "dist", "--host", Hosts()[0]->entry() + "," + windows->entry(), "--target", "site",
               "--release.keep", "1"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(IsFatalLine(run.err,
                          "release.keep: 127.0.0.94 is a Windows host; a release "
                          "needs a Unix-like one\n"))
      << run.err;
  ExpectAsBefore(*Hosts()[0], Before::kNothing, {}, "");
  for (const std::string& cmd : windows->Commands()) {
    EXPECT_TRUE(cmd == "ver" || cmd.starts_with("scp -tr ") || cmd.starts_with("if exist ")) << cmd;
  }
  EXPECT_EQ(windows->LeftArchives(), std::vector<std::string>{});
}

TEST_F(ReleaseTest, AFailureLeavesEveryHostOnWhatItHadBefore) {
  const std::string await_switches =
      "await_logged {log1} 'mv -T ' && await_logged {log2} 'mv -T ' && sleep 0.2; ";
  const FailureCase cases[] = {
      {"an unpack failing on one host, over releases",
       Before::kRelease,
       {"", "case $cmd in 'tar '*) echo 'tar: write error' >&2; exit 2;; esac", ""},
       "Process exited with status 2"},
      {"an unpack failing on one host, over nothing",
       Before::kNothing,
       {"", "", "case $cmd in 'tar '*) exit 2;; esac"},
       "Process exited with status 2"},
      {"an upload failing on one host, over real folders",
       Before::kFolder,
       {"case $cmd in 'scp -tr '*) echo 'scp: disk full' >&2; exit 1;; esac", "", ""},
       "error copy file to dest"},
      {"a folder that takes no link on one host",
       Before::kRelease,
       {"", "case $cmd in *'&& ln -s '*) echo 'ln: Operation not permitted' >&2; exit 1;; esac",
        ""},
       "takes no renamed link"},
      {"the last host's switch failing once the others have switched, over releases",
       Before::kRelease,
       {"", "",
        "case $cmd in 'mv -T '*) " + await_switches +
            "echo 'mv: Read-only file system' >&2; exit 1;; esac"},
       "switch site to release"},
      {"the last host's switch failing, over real folders",
       Before::kFolder,
       {"", "", "case $cmd in 'mv -T '*) " + await_switches + "exit 1;; esac"},
       "switch site to release"},
      {"the last host's switch failing, over nothing",
       Before::kNothing,
       {"", "", "case $cmd in 'mv -T '*) " + await_switches + "exit 1;; esac"},
       "switch site to release"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& host : Hosts()) {
      host->Reset();
      if (c.before == Before::kFolder) MakeRealFolder(*host);
    }
    std::string previous;
    if (c.before == Before::kRelease) {
      ProgramRun first = Deploy("old\n");
      ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
      previous = StagedName(first.out);
      // The rules wait for this deploy's switch commands, not the first one's.
      for (const auto& host : Hosts()) ASSERT_TRUE(WriteFile(host->log_path(), ""));
    }
    const std::map<std::string, std::string> logs = {{"{log1}", Hosts()[0]->log_path()},
                                                     {"{log2}", Hosts()[1]->log_path()}};
    for (std::size_t i = 0; i < Hosts().size(); ++i) {
      if (!c.rules[i].empty()) Hosts()[i]->SetRules(Fill(c.rules[i], logs));
    }
    const std::string summary = ws_.tmp_dir() + "/failed.md";
    ProgramRun run = Deploy("new\n", 1, {"GITHUB_STEP_SUMMARY=" + summary});
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_NE(run.err.find(c.fatal), std::string::npos) << run.err;
    const std::vector<std::string> releases =
        previous.empty() ? std::vector<std::string>{} : std::vector<std::string>{previous};
    for (const auto& host : Hosts()) ExpectAsBefore(*host, c.before, releases, previous);
    if (c.fatal == "switch site to release") {
      for (std::size_t i = 0; i < 2; ++i) {
        const std::string h = Hosts()[i]->address() + ": ";
        const std::map<Before, std::string> back = {
            {Before::kRelease, "switch site back to release " + previous},
            {Before::kFolder, "move release ./.site.releases/"},
            {Before::kNothing, "remove link site"}};
        EXPECT_NE(run.out.find(h + back.at(c.before)), std::string::npos) << run.out;
      }
    }
    const std::string md = ReadFile(summary);
    EXPECT_EQ(md.find("| deployed |"), std::string::npos) << "no host keeps the release\n" << md;
    if (!previous.empty()) {
      EXPECT_NE(md.find(" | " + previous + " |\n"), std::string::npos) << md;
    }
    std::error_code gone;
    fs::remove(summary, gone);
  }
}

// Whether the host ran a command that starts with `prefix`.
bool Logged(const Host& host, const std::string& prefix) {
  for (const std::string& command : host.Commands()) {
    if (command.starts_with(prefix)) return true;
  }
  return false;
}

TEST_F(ReleaseTest, ASignalDuringTheSwitchLeavesEveryHostOnItsPreviousRelease) {
  ProgramRun first = Deploy("old\n");
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  const std::string previous = StagedName(first.out);
  for (const auto& host : Hosts()) ASSERT_TRUE(WriteFile(host->log_path(), ""));
  // The second host's switch is still running when the signal comes; the
  // others have switched and are listing their releases to prune.
  Hosts()[1]->SetRules("case $cmd in 'mv -T '*) sleep 3;; esac");
  StartedProgram started = StartDeploy("new\n");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(Logged(*Hosts()[0], "ls -1 ") && Logged(*Hosts()[2], "ls -1 ") &&
           Logged(*Hosts()[1], "mv -T "))) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << started.Wait().out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(kill(started.pid(), SIGTERM), 0);
  const auto signalled = std::chrono::steady_clock::now();
  ProgramRun run = started.Wait();
  const auto took = std::chrono::steady_clock::now() - signalled;

  EXPECT_EQ(run.exit_status, 128 + SIGTERM) << run.out << run.err;
  // The slow switch ends 3 s after it began; CI runners kill a job about
  // 10 s after they ask it to stop.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_NE(run.out.find("quarn-scp error:  cancelled by SIGTERM\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Successfully"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  ExpectEveryHostOn(previous, "old\n");
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(Releases(*host), std::vector<std::string>{previous});
    EXPECT_NE(run.out.find(host->address() + ": switch site back to release " + previous),
              std::string::npos)
        << run.out;
  }
}

}  // namespace
}  // namespace quarn::e2e
