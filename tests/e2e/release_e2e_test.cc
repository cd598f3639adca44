// Atomic releases against three real OpenSSH servers: what each target links
// to after a good deploy, a stage failure, a switch failure and a signal,
// the pruning of old releases, a first deploy over a real folder, two jobs
// on one target, login shells that are not POSIX shells, and rollbacks on
// demand.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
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
  // With an error code, read_symlink reports failure instead of throwing, so a missing target and
  // a real folder both come back as the empty string. Callers that must tell the two apart also
  // look at the target itself.
  std::error_code no_link;
  const fs::path link = fs::read_symlink(host.work_dir() + "/site", no_link);
  if (no_link) return "";
  const std::string content = link.string();
  const std::string prefix = std::string(kReleases) + "/";
  // Only the relative form counts: ".site.releases/R1" gives "R1", while a link elsewhere, or an
  // absolute path to the same folder, gives the "not a release" text, which no expected name
  // equals and which shows up in the failure message.
  return content.starts_with(prefix) ? content.substr(prefix.size()) : "not a release: " + content;
}

// The names in the host's releases folder but its manifest, sorted; none
// when it is gone.
std::vector<std::string> Releases(const Host& host) {
  std::vector<std::string> names;
  std::error_code gone;
  for (const auto& entry : fs::directory_iterator(host.work_dir() + "/" + kReleases, gone)) {
    const std::string name = entry.path().filename().string();
    if (name != ".manifest") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of the host's manifest, the releases the program recorded.
std::vector<std::string> Manifest(const Host& host) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(host.work_dir() + "/" + kReleases + "/.manifest"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Exists(const std::string& path) {
  std::error_code none;
  return fs::exists(fs::symlink_status(path, none));
}

// The cells of the host's row in the job summary's last table.
std::vector<std::string> SummaryRow(const std::string& md, const Host& host) {
  const std::size_t at = md.rfind("| " + host.entry() + " |");
  if (at == std::string::npos) return {};
  std::istringstream row(md.substr(at + 2, md.find('\n', at) - at - 2));
  std::vector<std::string> cells;
  for (std::string cell; std::getline(row, cell, '|');) {
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    cells.push_back(cell);
  }
  return cells;  // host, OS type, result, seconds, release
}

// What the host's working folder holds besides the target and its
// releases: left-over links and archives.
std::vector<std::string> Leftovers(const Host& host) {
  std::vector<std::string> names;
  // No error code here: the working folder itself has to exist, or the iterator throws and the
  // test fails. The names stay unsorted because callers only compare them with an empty list.
  for (const auto& entry : fs::directory_iterator(host.work_dir())) {
    const std::string name = entry.path().filename().string();
    if (name != "site" && name != kReleases) names.push_back(name);
  }
  return names;
}

// Makes the host's target a real folder that serves "old".
void MakeRealFolder(const Host& host) {
  // The ASSERT on the next line is why this helper returns void. A failure there leaves only the
  // helper, and the calling test goes on.
  fs::create_directories(host.work_dir() + "/site/dist");
  ASSERT_TRUE(WriteFile(host.work_dir() + "/site/dist/index.html", "old\n"));
}

// The path reads the same through a link or a real folder, so this gives what the target serves in
// either state.
std::string Index(const Host& host) { return ReadFile(host.work_dir() + "/site/dist/index.html"); }

class ReleaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the hosts are started with its path; the teardown deletes in
    // the opposite order, hosts before folder.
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

  // Valid only between the suite's setup and teardown, as it dereferences the static pointer.
  static const std::vector<std::unique_ptr<Host>>& Hosts() { return *hosts_; }

  // Deploys the workspace's dist folder to "site" on every host, keeping
  // `keep` previous releases, with `index` as its index.html.
  ProgramRun Deploy(const std::string& index, int keep = 1,
                    const std::vector<std::string>& env = {}) {
    return ws_.Run(DeployArguments(ws_, index, keep), env);
  }

  // The same from `ws`, returning while the program runs.
  static StartedProgram StartDeploy(const Workspace& ws, const std::string& index,
                                    const std::vector<std::string>& env = {}) {
    return ws.Start(DeployArguments(ws, index, 1), env);
  }

  static std::vector<std::string> DeployArguments(const Workspace& ws, const std::string& index,
                                                  int keep, const std::string& target = "site") {
    WriteFile(ws.dir() + "/dist/index.html", index);
    std::string entries;
    for (const auto& host : Hosts()) entries += (entries.empty() ? "" : ",") + host->entry();
    return {"--username",     Hosts()[0]->user(),
            "--key-path",     Hosts()[0]->key_path(),
            "--source",       "dist",
            "--host",         entries,
            "--target",       target,
            "--release.keep", std::to_string(keep)};
  }

  // Every host on `release`, serving `index`, and nothing left over: no
  // link, no archive, no lock.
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

  // A good deploy of "old\n", whose release it returns, and the hosts'
  // command logs emptied after it.
  std::string DeployOld() {
    ProgramRun first = Deploy("old\n");
    EXPECT_EQ(first.exit_status, 0) << first.out << first.err;
    for (const auto& host : Hosts()) WriteFile(host->log_path(), "");
    return StagedName(first.out);
  }

  static TempDir* root_;
  static std::vector<std::unique_ptr<Host>>* hosts_;
  Workspace ws_;
};

TempDir* ReleaseTest::root_ = nullptr;
std::vector<std::unique_ptr<Host>>* ReleaseTest::hosts_ = nullptr;

TEST_F(ReleaseTest, GoodDeploysSwitchEveryHostAndPruneToTheKeptCount) {
  const std::string summary = ws_.tmp_dir() + "/summary.md";
  // A release of another program's, a lookalike and a file are never pruned.
  const std::string foreign = "20200101T000000.000Z-foreign";
  for (const auto& host : Hosts()) {
    fs::create_directories(host->work_dir() + "/" + kReleases + "/" + foreign);
    fs::create_directories(host->work_dir() + "/" + kReleases + "/20200101T000000.000Z-x1");
    WriteFile(host->work_dir() + "/" + kReleases + "/notes", "");
  }
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string index = "<h1>v" + std::to_string(i) + "</h1>\n";
    ProgramRun run = Deploy(index, 2, {"GITHUB_STEP_SUMMARY=" + summary});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    names.push_back(StagedName(run.out));
    ExpectEveryHostOn(names.back(), index);
    // The live release and two previous ones, the oldest going first.
    const std::vector<std::string> kept(names.end() - std::min<int>(names.size(), 3), names.end());
    Lines pruned;
    if (names.size() > 3) {
      for (const auto& host : Hosts()) {
        pruned.push_back(host->address() + ": remove old release ./" + kReleases + "/" +
                         names[names.size() - 4]);
      }
    }
    Lines removals;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(": remove old release ") != std::string::npos) removals.push_back(line);
    }
    EXPECT_EQ(removals, pruned) << "after every switch, in host order";
    for (const auto& host : Hosts()) {
      SCOPED_TRACE(host->address());
      const std::string h = host->address() + ": ";
      const std::size_t stage = run.out.find(h + "stage release " + names.back() + " for site\n");
      const std::size_t switched =
          run.out.find(h + "switch site to release " + names.back() + "\n");
      EXPECT_NE(stage, std::string::npos) << run.out;
      EXPECT_NE(switched, std::string::npos) << run.out;
      if (!removals.empty()) {
        EXPECT_LT(switched, run.out.find(removals.front())) << run.out;
      }
      std::vector<std::string> listed = kept;
      listed.insert(listed.begin(), {"20200101T000000.000Z-x1", foreign, "notes"});
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(Releases(*host), listed);
      EXPECT_EQ(Manifest(*host), kept);
    }
  }
  EXPECT_LT(names[0], names[1]) << "names sort by age";
  const std::string md = ReadFile(summary);
  EXPECT_NE(md.find("| Host | OS type | Result | Seconds | Release |"), std::string::npos) << md;
  for (const auto& host : Hosts()) {
    const std::vector<std::string> row = SummaryRow(md, *host);
    ASSERT_EQ(row.size(), 5u) << md;
    EXPECT_EQ(row[2], "deployed");
    EXPECT_EQ(row[4], names.back());
  }
}

// Where every host is served at once, a release's switch and prune passes
// run on the connection that each host's stage made: one login a host, and
// the prune's listing goes beside the switch. With fewer at once, each pass
// connects as it always did. Either way the releases are listed once.
TEST_F(ReleaseTest, ThePassesShareEachHostsStageConnectionWhereEveryHostIsServedAtOnce) {
  const struct {
    Lines options;
    int logins;
  } cases[] = {{{}, 1}, {{"--max-parallel", "2"}, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logins);
    std::vector<int> before;
    for (const auto& host : Hosts()) {
      before.push_back(host->Logins());
      WriteFile(host->log_path(), "");
    }
    ProgramRun run = ws_.Run(Concat(DeployArguments(ws_, "v\n", 1), c.options));
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    ExpectEveryHostOn(StagedName(run.out), "v\n");
    for (std::size_t i = 0; i < Hosts().size(); ++i) {
      EXPECT_EQ(Hosts()[i]->Logins() - before[i], c.logins) << Hosts()[i]->address();
      const Lines commands = Hosts()[i]->Commands();
      EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                              [](const std::string& c) { return c.starts_with("ls -1 "); }),
                1)
          << Hosts()[i]->address();
    }
  }
}

// The last target's stage command runs beside the upload. Here each host's
// sink waits until the stage command has come, and the stage command until
// the archive is being written: the job gets through only if both run at
// once. Where the archive's folder may be one the stage command makes (the
// upload folder beside the target, and missing), the command runs first:
// taking its time, it still makes the folder before the upload writes
// into it.
TEST_F(ReleaseTest, TheStageCommandRunsBesideTheUploadUnlessItMayMakeTheArchivesFolder) {
  const struct {
    std::string name;
    std::string target;
    Lines options;
    std::string rules;
  } cases[] = {
      {"beside",
       "site",
       {},
       "case $cmd in 'scp -tr '*) await_logged {log} 'case x in' || exit 1;; "
       "'case x in'*) await_archive . || exit 1;; esac"},
      {"first",
       "srv/site",
       {"--tar.tmp-path", "srv/"},
       "case $cmd in 'case x in'*) sleep 0.5;; esac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& host : Hosts()) {
      host->Reset();
      host->SetRules(Fill(c.rules, {{"{log}", host->log_path()}}));
    }
    ProgramRun run = ws_.Run(Concat(DeployArguments(ws_, "new\n", 1, c.target), c.options));
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    for (const auto& host : Hosts()) {
      SCOPED_TRACE(host->address());
      EXPECT_EQ(ReadFile(host->work_dir() + "/" + c.target + "/dist/index.html"), "new\n");
      EXPECT_EQ(host->LeftArchives(), Lines{});
      // The lines in the order they had with the stage before the upload.
      const std::string h = host->address() + ": ";
      const std::size_t staged = run.out.find(h + "stage release ");
      const std::size_t uploaded = run.out.find(h + "scp file to server.\n");
      ASSERT_NE(staged, std::string::npos) << run.out;
      EXPECT_LT(staged, uploaded) << run.out;
      EXPECT_LT(uploaded, run.out.find(h + "create folder " + (c.target == "site" ? "./" : "srv/") +
                                       kReleases + "/"))
          << run.out;
    }
  }
}

// With two targets, the first one's stage command runs before the upload
// and the last one's beside it: each target gets the release, their lines
// come in the targets' order, and both locks go after the prune.
TEST_F(ReleaseTest, TwoTargetsStageInTheirOrderAndSwitchTogether) {
  ProgramRun run = ws_.Run(DeployArguments(ws_, "two\n", 1, "site,www/other"));
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::string name = StagedName(run.out);
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    const std::string& work = host->work_dir();
    EXPECT_EQ(Live(*host), name);
    EXPECT_EQ(fs::read_symlink(work + "/www/other").string(), ".other.releases/" + name);
    for (const char* target : {"/site", "/www/other"}) {
      EXPECT_EQ(ReadFile(work + target + "/dist/index.html"), "two\n") << target;
    }
    EXPECT_FALSE(Exists(work + "/.site.releases.lock"));
    EXPECT_FALSE(Exists(work + "/www/.other.releases.lock"));
    const std::string h = host->address() + ": ";
    const std::string lines[] = {h + "stage release " + name + " for site\n",
                                 h + "stage release " + name + " for www/other\n",
                                 h + "scp file to server.\n",
                                 h + "create folder ./.site.releases/" + name + "\n",
                                 h + "create folder www/.other.releases/" + name + "\n"};
    std::size_t at = 0;
    for (const std::string& line : lines) {
      const std::size_t found = run.out.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << run.out;
      at = found + line.size();
    }
    Lines staged;
    for (const std::string& command : host->Commands()) {
      if (command.starts_with("case x in")) staged.push_back(command);
    }
    ASSERT_EQ(staged.size(), 2u);
    EXPECT_NE(staged[0].find(" ./.site.releases.lock "), std::string::npos) << staged[0];
    EXPECT_NE(staged[1].find(" www/.other.releases.lock "), std::string::npos) << staged[1];
  }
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
    EXPECT_EQ(Manifest(*host), releases) << "the moved folder is a release of the program's";
  }
}

// How the live targets stood before the failed deploy.
enum class Before { kNothing, kFolder, kRelease };

// The rules go by position, the first string to the first host, and an empty string sets no rule.
// The fatal text does double duty: the test compares it with "switch site to release" to decide
// whether to look for the undo lines, so rewording it in a case also turns that check off.
struct FailureCase {
  std::string name;
  Before before;
  std::array<std::string, 3> rules;  // host.sh rules per host
  std::string fatal;                 // part of the fatal line
};

// After a failure every host is as before: the target, and the releases
// there were (none: no releases folder either).
void ExpectAsBefore(const Host& host, Before before, const std::vector<std::string>& releases,
                    const std::string& live) {
  SCOPED_TRACE(host.address());
  switch (before) {
    case Before::kNothing:
      EXPECT_FALSE(Exists(host.work_dir() + "/site"));
      break;
    case Before::kFolder:
    case Before::kRelease:
      EXPECT_EQ(ReadFile(host.work_dir() + "/site/dist/index.html"), "old\n");
      break;
  }
  EXPECT_EQ(Live(host), live);
  EXPECT_EQ(Releases(host), releases);
  if (releases.empty()) {
    EXPECT_FALSE(Exists(host.work_dir() + "/" + kReleases));
  }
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

TEST_F(ReleaseTest, LoginShellsThatAreNoPosixShellFailAtOnce) {
  for (const char* shell : {"/usr/bin/fish", "/usr/bin/tcsh"}) {
    SCOPED_TRACE(shell);
    for (const auto& host : Hosts()) host->Reset();
    // The second host's login shell runs every command it is given.
    Hosts()[1]->SetRules(std::string("exec ") + shell + " -c \"$cmd\"");
    ProgramRun run = Deploy("new\n");
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_TRUE(IsFatalLine(run.err,
                            "release.keep: the login shell on 127.0.0.92 is no POSIX "
                            "shell (a release's commands are written for sh, dash, "
                            "bash, zsh, ksh or ash)"))
        << run.err;
    for (const auto& host : Hosts()) ExpectAsBefore(*host, Before::kNothing, {}, "");
    // Nothing of the release's first command ran there: no folder, no lock.
    EXPECT_EQ(FilesUnder(Hosts()[1]->work_dir()), Lines{});
    EXPECT_EQ(run.out.find("127.0.0.92: stage release"), std::string::npos) << run.out;
  }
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
       // The stage's command runs with an ln whose -s (not the lock's -sT)
       // fails, once the other hosts' stage commands have come.
       {"",
        "case $cmd in 'case x in'*) await_logged {log1} 'case x in'; "
        "await_logged {log3} 'case x in'; "
        R"(cmd="ln() { if [ \"\$1\" = -s ]; then )"
        R"(echo 'ln: Operation not permitted' >&2; return 1; fi; command ln \"\$@\"; }; $cmd";; esac)",
        ""},
       "release.keep: " + Hosts()[1]->address() +
           ": target site: its folder takes no renamed link"},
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
    const std::string previous = c.before == Before::kRelease ? DeployOld() : "";
    const std::map<std::string, std::string> logs = {{"{log1}", Hosts()[0]->log_path()},
                                                     {"{log2}", Hosts()[1]->log_path()},
                                                     {"{log3}", Hosts()[2]->log_path()}};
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
      EXPECT_NE(run.err.find(" on " + Hosts()[2]->address() + ": "), std::string::npos) << run.err;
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
    for (const auto& host : Hosts()) {
      const std::vector<std::string> row = SummaryRow(md, *host);
      ASSERT_EQ(row.size(), 5u) << md;
      EXPECT_EQ(row[4], previous.empty() ? "–" : previous) << md;
    }
    std::error_code gone;
    fs::remove(summary, gone);
  }
}

TEST_F(ReleaseTest, AFailedStageRemovesTheFoldersItMade) {
  WriteFile(ws_.dir() + "/dist/index.html", "new\n");
  Hosts()[2]->SetRules("case $cmd in 'tar '*) exit 2;; esac");
  std::vector<std::string> args = DeployArguments(ws_, "new\n", 1, "www/app/site");
  // One host has the first of them already, and keeps it.
  fs::create_directories(Hosts()[1]->work_dir() + "/www");
  ProgramRun run = ws_.Run(args);
  EXPECT_EQ(run.exit_status, 1) << run.out;
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(FilesUnder(host->work_dir()), Lines{});
    EXPECT_EQ(Exists(host->work_dir() + "/www"), host == Hosts()[1]);
  }
}

// A stage failure on one host while the others still unpack: the clean-up
// waits for their unpacks before it removes their archives, so they print
// no tar error, and the summary shows their new release taken back.
TEST_F(ReleaseTest, AStageFailureLetsTheOthersUnpackAndRollsThemBack) {
  // The second host fails once the others have begun their unpacks, which
  // take a second.
  const std::string slow_unpack = "case $cmd in 'tar '*) sleep 1;; esac";
  Hosts()[0]->SetRules(slow_unpack);
  Hosts()[1]->SetRules("case $cmd in 'tar '*) await_logged " + Hosts()[0]->log_path() +
                       " 'tar '; await_logged " + Hosts()[2]->log_path() +
                       " 'tar '; echo 'tar: write error' >&2; exit 2;; esac");
  Hosts()[2]->SetRules(slow_unpack);
  const std::string summary = ws_.tmp_dir() + "/failed.md";
  ProgramRun run = Deploy("new\n", 1, {"GITHUB_STEP_SUMMARY=" + summary});
  EXPECT_EQ(run.exit_status, 1) << run.out;
  const std::string md = ReadFile(summary);
  for (std::size_t i = 0; i < Hosts().size(); ++i) {
    const Host& host = *Hosts()[i];
    SCOPED_TRACE(host.address());
    ExpectAsBefore(host, Before::kNothing, {}, "");
    const bool failing = i == 1;
    EXPECT_EQ(run.out.find(host.address() + ": error:") == std::string::npos, !failing) << run.out;
    const std::string row = "| " + host.entry() + " | unix | " +
                            (failing ? "failed: Process exited with status 2" : "rolled back");
    EXPECT_NE(md.find(row + " |"), std::string::npos) << md;
  }
}

// Whether the host ran a command that starts with `prefix`.
bool Logged(const Host& host, const std::string& prefix) {
  for (const std::string& command : host.Commands()) {
    if (command.starts_with(prefix)) return true;
  }
  return false;
}

// Waits up to 60 s for `ready`; false when it never came.
bool Await(const std::function<bool()>& ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Makes `host`'s switch stall past the wait for the hosts still switching,
// so that it runs after the switch-back, once the program has ended; returns
// the file that its exit status goes to then.
std::string StallSwitch(Host& host) {
  const std::string done = host.work_dir() + ".stalled";
  host.SetRules("case $cmd in 'mv -T '*) sleep 4; /bin/sh -c \"$cmd\"; echo $? >" + done +
                "; exit;; esac");
  return done;
}

// A SIGTERM half a second after every host has begun its switch: what the
// run gave, how long after the signal it ended, and whether every switch
// had begun.
struct Signalled {
  ProgramRun run;
  std::chrono::steady_clock::duration took;
  bool switching;
};
Signalled SignalWhileSwitching(StartedProgram& started,
                               const std::vector<std::unique_ptr<Host>>& hosts) {
  const bool switching = Await([&] {
    for (const auto& host : hosts) {
      if (!Logged(*host, "mv -T ")) return false;
    }
    return true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(kill(started.pid(), SIGTERM), 0);
  const auto signalled = std::chrono::steady_clock::now();
  ProgramRun run = started.Wait();
  return {std::move(run), std::chrono::steady_clock::now() - signalled, switching};
}

TEST_F(ReleaseTest, ASignalDuringAStalledSwitchLeavesEveryHostOnItsPreviousRelease) {
  const std::string previous = DeployOld();
  const std::string stalled_done = StallSwitch(*Hosts()[1]);
  const std::string summary = ws_.tmp_dir() + "/cancelled.md";
  StartedProgram started = StartDeploy(ws_, "new\n", {"GITHUB_STEP_SUMMARY=" + summary});
  auto [run, took, switching] = SignalWhileSwitching(started, Hosts());
  ASSERT_TRUE(switching) << run.out << run.err;
  ASSERT_TRUE(Await([&] { return Exists(stalled_done); }));

  EXPECT_EQ(run.exit_status, 128 + SIGTERM) << run.out << run.err;
  // CI runners kill a job about 10 s after they ask it to stop.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_NE(run.out.find("quarn-scp error:  cancelled by SIGTERM\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Successfully"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(ReadFile(stalled_done), "0\n") << "the stalled switch failed: its link was gone";
  ExpectEveryHostOn(previous, "old\n");
  const std::string md = ReadFile(summary);
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(Releases(*host), std::vector<std::string>{previous});
    EXPECT_EQ(Manifest(*host), std::vector<std::string>{previous});
    EXPECT_NE(run.out.find(host->address() + ": switch site back to release " + previous + "\n"),
              std::string::npos)
        << run.out;
    const std::vector<std::string> row = SummaryRow(md, *host);
    ASSERT_EQ(row.size(), 5u) << md;
    EXPECT_EQ(row[2], "rolled back") << md;
    EXPECT_EQ(row[4], previous) << md;
  }
}

TEST_F(ReleaseTest, AFailedSwitchBackIsSaidAndTheHostKeepsItsLiveRelease) {
  const std::string previous = DeployOld();
  const std::map<std::string, std::string> logs = {{"{log1}", Hosts()[0]->log_path()},
                                                   {"{log2}", Hosts()[1]->log_path()}};
  // The first host cannot be switched back; the last one's switch fails
  // once the others have switched.
  Hosts()[0]->SetRules(
      "case $cmd in 'rm -f '*) echo 'rm: Read-only file system' >&2; exit 1;; esac");
  Hosts()[2]->SetRules(Fill(
      "case $cmd in 'mv -T '*) await_logged {log1} 'mv -T ' && await_logged {log2} 'mv -T ' && "
      "sleep 0.2; exit 1;; esac",
      logs));
  const std::string summary = ws_.tmp_dir() + "/failed.md";
  ProgramRun run = Deploy("new\n", 1, {"GITHUB_STEP_SUMMARY=" + summary});
  EXPECT_EQ(run.exit_status, 1) << run.out;
  const std::string name = StagedName(run.out);
  const std::string h1 = Hosts()[0]->address() + ": ", h2 = Hosts()[1]->address() + ": ";
  // The host that stayed serves the new release, which is kept there.
  EXPECT_EQ(Live(*Hosts()[0]), name);
  EXPECT_EQ(Index(*Hosts()[0]), "new\n");
  EXPECT_EQ(Releases(*Hosts()[0]), (std::vector<std::string>{previous, name}));
  EXPECT_EQ(run.out.find(h1 + "switch site back"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(h1 + "error: switch site back to release " + previous +
                         ": Process exited with status 1: rm: Read-only file system\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(h2 + "switch site back to release " + previous + "\n"), std::string::npos)
      << run.out;
  const std::string md = ReadFile(summary);
  const std::vector<std::string> rows[] = {SummaryRow(md, *Hosts()[0]), SummaryRow(md, *Hosts()[1]),
                                           SummaryRow(md, *Hosts()[2])};
  for (const auto& row : rows) ASSERT_EQ(row.size(), 5u) << md;
  EXPECT_EQ(rows[0][2], "deployed") << md;
  EXPECT_EQ(rows[0][4], name) << md;
  EXPECT_EQ(rows[1][2], "rolled back") << md;
  EXPECT_EQ(rows[1][4], previous) << md;
  EXPECT_EQ(rows[2][4], previous) << md;
  for (std::size_t i = 1; i < 3; ++i) {
    ExpectAsBefore(*Hosts()[i], Before::kRelease, {previous}, previous);
  }
  EXPECT_EQ(Leftovers(*Hosts()[0]), std::vector<std::string>{}) << "its lock released too";
}

// A release name of the runner's clock now, less `age`.
std::string ReleaseNameAged(std::chrono::seconds age, const std::string& letters) {
  const std::time_t when =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S.000Z-", &utc);
  return stamp + letters;
}

TEST_F(ReleaseTest, TwoJobsOnOneTargetOneWinsAndTheOtherFailsNamingTheLock) {
  const std::string previous = DeployOld();
  // Each unpack takes a while, so that the other job comes during it.
  for (const auto& host : Hosts()) host->SetRules("case $cmd in 'tar '*) sleep 1;; esac");
  Workspace first_ws, second_ws;
  for (int i = 0; i < 2000; ++i) {
    const std::string dir = first_ws.dir() + "/dist/many/" + std::to_string(i % 20);
    fs::create_directories(dir);
    WriteFile(dir + "/" + std::to_string(i) + ".txt", std::to_string(i) + "\n");
  }
  StartedProgram started = StartDeploy(first_ws, "A\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ProgramRun second = StartDeploy(second_ws, "B\n").Wait();
  ProgramRun first = started.Wait();
  // The first job packs 2,000 files, so on a loaded machine (a sanitizer
  // build beside others) the second can reach the locks first: either may
  // win, but exactly one, and the other names the winner's lock.
  const bool first_won = first.exit_status == 0;
  const ProgramRun& won = first_won ? first : second;
  const ProgramRun& lost = first_won ? second : first;
  const Workspace& won_ws = first_won ? first_ws : second_ws;

  ASSERT_EQ(won.exit_status, 0) << first.out << first.err << second.out << second.err;
  const std::string name = StagedName(won.out);
  EXPECT_EQ(lost.exit_status, 1) << lost.out;
  // Whichever host's lock was met first.
  EXPECT_NE(lost.err.find("release.keep: 127.0.0.9"), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find(": target site is locked by release " + name +
                          " of another job (./.site.releases.lock)"),
            std::string::npos)
      << lost.err;
  EXPECT_EQ(lost.out.find(": stage release"), std::string::npos) << lost.out;
  ExpectEveryHostOn(name, first_won ? "A\n" : "B\n");
  const std::vector<std::string> files = FilesUnder(won_ws.dir() + "/dist");
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(FilesUnder(host->work_dir() + "/site/dist"), files);
    EXPECT_EQ(Releases(*host), (std::vector<std::string>{previous, name}));
    EXPECT_EQ(host->LeftArchives(), Lines{});
  }
}

TEST_F(ReleaseTest, AStaleLockIsTakenOverAndAFreshOneStopsTheJob) {
  const struct {
    std::string holder;
    bool taken_over;
    std::string shown = holder;  // as the error line names it
  } cases[] = {
      {ReleaseNameAged(std::chrono::hours(2), "Stale"), true},
      {ReleaseNameAged(std::chrono::minutes(10), "Fresh"), false},
      {"made by hand", false, "\"made by hand\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    for (const auto& host : Hosts()) host->Reset();
    const std::string lock = Hosts()[1]->work_dir() + "/.site.releases.lock";
    fs::create_symlink(c.holder, lock);
    ProgramRun run = Deploy("new\n");
    const std::string h2 = Hosts()[1]->address() + ": ";
    if (c.taken_over) {
      EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
      EXPECT_NE(run.out.find(h2 + "take over stale lock ./.site.releases.lock of release " +
                             c.holder + "\n"),
                std::string::npos)
          << run.out;
      ExpectEveryHostOn(StagedName(run.out), "new\n");
    } else {
      EXPECT_EQ(run.exit_status, 1) << run.out;
      EXPECT_NE(run.err.find("release.keep: " + Hosts()[1]->address() +
                             ": target site is locked by release " + c.shown +
                             " of another job (./.site.releases.lock)"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(fs::read_symlink(lock).string(), c.holder);
      // Refused beside the upload: the rollback took the archive away, and
      // the host holds nothing but the other job's lock.
      EXPECT_EQ(FilesUnder(Hosts()[1]->work_dir()), Lines{".site.releases.lock"});
      EXPECT_EQ(run.out.find(h2 + "scp file to server."), std::string::npos) << run.out;
      for (const auto& host : Hosts()) {
        if (host != Hosts()[1]) ExpectAsBefore(*host, Before::kNothing, {}, "");
      }
    }
  }
}

// The prune and the lock's release are one command: a prune that fails is
// said, and the lock goes all the same.
TEST_F(ReleaseTest, AFailedPruneIsSaidAndTheLockIsReleasedAllTheSame) {
  const std::string previous = DeployOld();
  // The second host cannot write its new manifest.
  fs::create_directories(Hosts()[1]->work_dir() + "/" + kReleases + "/.manifest.tmp/kept");
  ProgramRun run = Deploy("new\n");
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::string name = StagedName(run.out);
  EXPECT_NE(run.out.find(Hosts()[1]->address() + ": error: prune ./" + kReleases +
                         ": Process exited with status "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("release the lock"), std::string::npos) << run.out;
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(Live(*host), name);
    EXPECT_FALSE(Exists(host->work_dir() + "/" + kReleases + ".lock"));
    const Lines recorded = host == Hosts()[1] ? Lines{previous} : Lines{previous, name};
    EXPECT_EQ(Manifest(*host), recorded) << "the second host's manifest is as it was";
  }
}

// The deployer's commands around the switch: command.stage in each new
// release before any host switches, command.after once every host has.
class CommandTest : public ReleaseTest {
 protected:
  ProgramRun DeployWith(const std::string& index, const std::vector<std::string>& options,
                        int keep = 1, const std::string& target = "site") {
    std::vector<std::string> args = DeployArguments(ws_, index, keep, target);
    args.insert(args.end(), options.begin(), options.end());
    return ws_.Run(args);
  }
};

// The ctime of the host's target link, in nanoseconds: when it was renamed
// into place.
std::int64_t SwitchedAt(const Host& host) {
  struct stat link {};
  EXPECT_EQ(lstat((host.work_dir() + "/site").c_str(), &link), 0);
  return std::int64_t{link.st_ctim.tv_sec} * 1'000'000'000 + link.st_ctim.tv_nsec;
}

TEST_F(CommandTest, AFailedStageCommandSwitchesNoHostAndNamesTheHostAndItsStderr) {
  const std::string old = DeployOld();
  // The release folder is <work>/.site.releases/NAME: the marker is <work>'s.
  WriteFile(Hosts()[1]->work_dir() + "/fail-stage", "");
  ProgramRun run = DeployWith("new\n", {"--command.stage",
                                        "test ! -e \"${PWD%/*/*}/fail-stage\" || "
                                        "{ echo 'config check failed' >&2; echo 'at line 2' >&2; "
                                        "echo 'third' >&2; echo 'fourth' >&2; exit 3; }"});
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("command.stage failed on " + Hosts()[1]->address() +
                         ": Process exited with status 3: config check failed; at line 2; third"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(Hosts()[1]->address() + ": command.stage: fourth\n"), std::string::npos)
      << "its whole output is shown";
  EXPECT_EQ(run.out.find(": switch site to release"), std::string::npos) << run.out;
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(Live(*host), old);
    EXPECT_EQ(Index(*host), "old\n");
    EXPECT_EQ(Releases(*host), std::vector<std::string>{old}) << "no new release is left";
    EXPECT_EQ(Leftovers(*host), host == Hosts()[1] ? std::vector<std::string>{"fail-stage"}
                                                   : std::vector<std::string>{});
  }
}

TEST_F(CommandTest, TheStageWritesIntoTheReleaseAndTheAfterCommandRunsOnceAllHaveSwitched) {
  ProgramRun run = DeployWith(
      "new\n", {"--command.stage", "printf '%s\\n' \"$QUARN_RELEASE\" > built.txt; echo staged",
                "--command.after", "date +%s%N > ran-at; echo reloaded"});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::string name = StagedName(run.out);
  ExpectEveryHostOn(name, "new\n");
  std::int64_t last_switch = 0;
  std::size_t last_switch_line = 0;
  for (const auto& host : Hosts()) {
    last_switch = std::max(last_switch, SwitchedAt(*host));
    const std::size_t at = run.out.find(host->address() + ": switch site to release " + name);
    ASSERT_NE(at, std::string::npos) << run.out;
    last_switch_line = std::max(last_switch_line, at);
  }
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    const std::string h = host->address() + ": ";
    EXPECT_EQ(ReadFile(host->work_dir() + "/site/built.txt"), name + "\n") << "live after switch";
    const std::size_t staged = run.out.find(h + "command.stage: staged\n");
    EXPECT_NE(staged, std::string::npos) << run.out;
    EXPECT_LT(staged, run.out.find(": switch site to release")) << run.out;
    const std::size_t after = run.out.find(h + "command.after: reloaded\n");
    ASSERT_NE(after, std::string::npos) << run.out;
    EXPECT_GT(after, last_switch_line) << run.out;
    EXPECT_NE(run.out.find(h + "run command.after in site\n"), std::string::npos) << run.out;
    EXPECT_GT(std::stoll(ReadFile(host->work_dir() + "/site/ran-at")), last_switch);
  }
}

TEST_F(CommandTest, AFailedAfterCommandFailsTheJobAndLeavesEveryHostOnTheNewRelease) {
  DeployOld();
  WriteFile(Hosts()[2]->work_dir() + "/fail-after", "");
  const std::string summary = ws_.tmp_dir() + "/summary.md";
  std::vector<std::string> args = DeployArguments(ws_, "new\n", 1);
  args.insert(args.end(), {"--command.after",
                           "touch ran; test ! -e \"${PWD%/*}/fail-after\" || "
                           "{ echo 'reload failed' >&2; exit 1; }"});
  ProgramRun run = ws_.Run(args, {"GITHUB_STEP_SUMMARY=" + summary});
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  const Host& failed = *Hosts()[2];
  EXPECT_NE(run.out.find("command.after failed on " + failed.address() +
                         ": Process exited with status 1: reload failed"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(failed.address() + ": command.after: reload failed\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("rollback"), std::string::npos) << run.out;
  const std::string name = StagedName(run.out);
  const std::string md = ReadFile(summary);
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(Live(*host), name) << "a command is not taken back";
    EXPECT_EQ(Index(*host), "new\n");
    EXPECT_TRUE(Exists(host->work_dir() + "/site/ran")) << "every host ran its command";
    const std::vector<std::string> row = SummaryRow(md, *host);
    ASSERT_EQ(row.size(), 5u) << md;
    EXPECT_TRUE(
        row[2].starts_with(host.get() == &failed ? "failed: command.after failed on " : "deployed"))
        << md;
    EXPECT_EQ(row[4], name);
  }
}

TEST_F(CommandTest, AFailedAfterCommandInPlaceFailsTheJobAndLeavesTheHostsFiles) {
  ProgramRun run =
      DeployWith("new\n", {"--command.after", "echo 'cache clear failed' >&2; exit 1"}, 0);
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("command.after failed on "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(": command.after: cache clear failed\n"), std::string::npos) << run.out;
  std::size_t ran = 0;
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    if (run.out.find(host->address() + ": run command.after in site\n") == std::string::npos) {
      continue;  // stopped by the first host's failure, as after any step's
    }
    ++ran;
    EXPECT_EQ(Index(*host), "new\n") << "nothing is taken back";
  }
  EXPECT_GE(ran, 1u) << run.out;
}

TEST_F(CommandTest, ASignalDuringTheAfterCommandsLeavesEveryHostOnTheNewRelease) {
  DeployOld();
  std::vector<std::string> args = DeployArguments(ws_, "new\n", 1);
  args.insert(args.end(), {"--command.after", "touch began; sleep 5"});
  StartedProgram started = ws_.Start(args);
  const bool began = Await([&] {
    for (const auto& host : Hosts()) {
      if (!Exists(host->work_dir() + "/site/began")) return false;
    }
    return true;
  });
  ASSERT_EQ(kill(started.pid(), SIGTERM), 0);
  ProgramRun run = started.Wait();
  ASSERT_TRUE(began) << run.out << run.err;
  EXPECT_EQ(run.exit_status, 128 + SIGTERM) << run.out << run.err;
  EXPECT_EQ(run.out.find(" back "), std::string::npos) << run.out;
  ExpectEveryHostOn(StagedName(run.out), "new\n");
}

TEST_F(CommandTest, HostileTargetsReachTheCommandsAsValuesOnly) {
  const std::string target = "s ite;touch pwned$(touch pwned)`touch pwned`'\"&";
  const std::string record =
      "printf '%s\\n' \"$QUARN_TARGET\" \"$QUARN_RELEASE\" \"${PWD##*/}\" > seen";
  for (int keep : {0, 1}) {
    SCOPED_TRACE(keep);
    for (const auto& host : Hosts()) host->Reset();
    ProgramRun run = DeployWith("new\n",
                                keep == 0 ? std::vector<std::string>{"--command.after", record}
                                          : std::vector<std::string>{"--command.stage", record},
                                keep, target);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    const std::string release = keep == 0 ? "" : StagedName(run.out);
    for (const auto& host : Hosts()) {
      SCOPED_TRACE(host->address());
      const std::string dir = host->work_dir() + "/" + target;
      EXPECT_EQ(ReadFile(dir + "/dist/index.html"), "new\n");
      EXPECT_EQ(ReadFile(dir + "/seen"),
                target + "\n" + release + "\n" + (keep == 0 ? target : release) + "\n");
      for (const auto& entry : fs::recursive_directory_iterator(host->work_dir())) {
        EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
      }
    }
  }
}

// Rollbacks on demand (release.rollback) after deploys.
class RollbackTest : public ReleaseTest {
 protected:
  // Deploys "v1\n", "v2\n", ... to every host, keeping them all; returns the
  // releases' names, oldest first, with the hosts' command logs emptied.
  std::vector<std::string> DeployVersions(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
      ProgramRun run = Deploy("v" + std::to_string(i) + "\n", count);
      EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
      names.push_back(StagedName(run.out));
    }
    for (const auto& host : Hosts()) WriteFile(host->log_path(), "");
    return names;
  }

  // The arguments of a rollback of `target` on every host, with `options`
  // after the others.
  static Lines RollbackArguments(const Lines& options = {}, const std::string& target = "site") {
    std::string entries;
    for (const auto& host : Hosts()) entries += (entries.empty() ? "" : ",") + host->entry();
    return Concat({"--username", Hosts()[0]->user(), "--key-path", Hosts()[0]->key_path(), "--host",
                   entries, "--target", target, "--release.keep", "1", "--release.rollback"},
                  options);
  }
  ProgramRun RollBack(const Lines& options = {}, const Lines& env = {},
                      const std::string& target = "site") {
    return ws_.Run(RollbackArguments(options, target), env);
  }
};

TEST_F(RollbackTest, EachRollbackGoesOneReleaseFurtherBackAndRemovesNone) {
  const std::vector<std::string> names = DeployVersions(3);
  const std::vector<std::string> manifest = Manifest(*Hosts()[0]);
  const std::string summary = ws_.tmp_dir() + "/summary.md";
  // Back to the second, then the first: no source is needed, one given is
  // not read, command.stage does not run, and command.after runs once every
  // host has switched, in the release switched to.
  const struct {
    std::vector<std::string> options;
    std::string release, index;
  } rollbacks[] = {
      {{"--command.stage", "touch staged", "--command.after",
        "printf '%s\\n' \"$QUARN_RELEASE\" > after.txt"},
       names[1],
       "v2\n"},
      {{"--source", "no-such-folder"}, names[0], "v1\n"},
  };
  for (const auto& rollback : rollbacks) {
    SCOPED_TRACE(rollback.release);
    std::map<const Host*, int> logins;
    for (const auto& host : Hosts()) logins[host.get()] = host->Logins();
    ProgramRun run = RollBack(rollback.options, {"GITHUB_STEP_SUMMARY=" + summary});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("tar all files"), std::string::npos) << run.out;
    ExpectEveryHostOn(rollback.release, rollback.index);
    const std::string md = ReadFile(summary);
    for (const auto& host : Hosts()) {
      SCOPED_TRACE(host->address());
      const std::string h = host->address() + ": ";
      const std::size_t check =
          run.out.find(h + "roll back to release " + rollback.release + " for site\n");
      const std::size_t switched =
          run.out.find(h + "switch site to release " + rollback.release + "\n");
      EXPECT_NE(check, std::string::npos) << run.out;
      EXPECT_NE(switched, std::string::npos) << run.out;
      EXPECT_LT(check, switched) << run.out;
      EXPECT_EQ(Releases(*host), names) << "no release is removed";
      EXPECT_EQ(Manifest(*host), manifest);
      EXPECT_EQ(host->LeftArchives(), Lines{}) << "nothing was uploaded";
      EXPECT_FALSE(Logged(*host, "scp ")) << "nothing was uploaded";
      EXPECT_FALSE(Logged(*host, "ls -1 ")) << "no prune lists the releases";
      EXPECT_EQ(host->Logins() - logins[host.get()], 1) << "the check's connection is kept";
      for (const std::string& name : names) {
        EXPECT_FALSE(Exists(host->work_dir() + "/" + kReleases + "/" + name + "/staged"));
      }
      const std::vector<std::string> row = SummaryRow(md, *host);
      ASSERT_EQ(row.size(), 5u) << md;
      EXPECT_EQ(row[2], "deployed") << md;
      EXPECT_EQ(row[4], rollback.release) << md;
    }
    for (const auto& host : Hosts()) WriteFile(host->log_path(), "");
  }
  for (const auto& host : Hosts()) {
    EXPECT_EQ(ReadFile(host->work_dir() + "/" + kReleases + "/" + names[1] + "/after.txt"),
              names[1] + "\n");
  }

  // Before the first there is none: every host fails, and none switches.
  ProgramRun none = RollBack();
  EXPECT_EQ(none.exit_status, 1) << none.out;
  EXPECT_NE(none.err.find(": target site has no release before its live one " + names[0] +
                          " in ./.site.releases"),
            std::string::npos)
      << none.err;
  ExpectEveryHostOn(names[0], "v1\n");

  // A deploy rolls forward, and its prune treats the release rolled back
  // from as any: with release.keep 3, all four stay.
  ProgramRun forward = Deploy("v4\n", 3);
  ASSERT_EQ(forward.exit_status, 0) << forward.out << forward.err;
  const std::string fourth = StagedName(forward.out);
  ExpectEveryHostOn(fourth, "v4\n");
  std::vector<std::string> all = names;
  all.push_back(fourth);
  for (const auto& host : Hosts()) EXPECT_EQ(Releases(*host), all);
}

// A deploy that failed in its stage and could not remove its release (a
// host whose clean-up failed, or a job killed) leaves a folder named as a
// release, never recorded in the manifest: a rollback never goes to it.
TEST_F(RollbackTest, AReleaseLeftByAFailedDeployIsNeverRolledBackTo) {
  ProgramRun first = Deploy("v1\n", 3);
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  for (const auto& host : Hosts()) host->SetRules("case $cmd in 'rm -rf '*) exit 1;; esac");
  ProgramRun failed =
      ws_.Run(Concat(DeployArguments(ws_, "v2\n", 3), {"--command.stage", "exit 1"}));
  ASSERT_EQ(failed.exit_status, 1) << failed.out << failed.err;
  const std::string left = StagedName(failed.out);
  for (const auto& host : Hosts()) {
    host->SetRules("");
    ASSERT_TRUE(fs::is_directory(host->work_dir() + "/" + kReleases + "/" + left));
  }
  ProgramRun third = Deploy("v3\n", 3);
  ASSERT_EQ(third.exit_status, 0) << third.out << third.err;

  ProgramRun run = RollBack();
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(Live(*host), StagedName(first.out));
    EXPECT_EQ(Index(*host), "v1\n");
  }
}

TEST_F(RollbackTest, AHostThatCannotRollBackFailsTheJobBeforeAnyHostSwitches) {
  const struct {
    std::string name;
    std::function<void(const Host& host, const std::vector<std::string>& names)> make;
    std::string error;  // the fatal line's text, with the host and the live release filled in
  } cases[] = {
      {"no release before the live one",
       [](const Host& host, const std::vector<std::string>& names) {
         fs::remove_all(host.work_dir() + "/" + kReleases + "/" + names[0]);
       },
       "release.rollback: {host}: target site has no release before its live one {live} in "
       "./.site.releases"},
      {"a real folder",
       [](const Host& host, const std::vector<std::string>&) {
         fs::remove(host.work_dir() + "/site");
         MakeRealFolder(host);
       },
       "release.rollback: {host}: target site is no link into its releases folder "
       "./.site.releases"},
      {"a link that is no release's",
       [](const Host& host, const std::vector<std::string>& names) {
         fs::remove(host.work_dir() + "/site");
         fs::create_symlink(std::string(kReleases) + "/../" + kReleases + "/" + names[1],
                            host.work_dir() + "/site");
       },
       "release.rollback: {host}: target site is no link into its releases folder "
       "./.site.releases"},
      {"a login shell that is no POSIX one",
       [](const Host& host, const std::vector<std::string>&) {
         host.SetRules("exec /usr/bin/fish -c \"$cmd\"");
       },
       "release.rollback: the login shell on {host} is no POSIX shell (a release's commands are "
       "written for sh, dash, bash, zsh, ksh or ash)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& host : Hosts()) host->Reset();
    const std::vector<std::string> names = DeployVersions(2);
    const Host& odd = *Hosts()[1];
    c.make(odd, names);
    const std::string summary = ws_.tmp_dir() + "/failed.md";
    ProgramRun run = RollBack({}, {"GITHUB_STEP_SUMMARY=" + summary});
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_TRUE(
        IsFatalLine(run.err, Fill(c.error, {{"{host}", odd.address()}, {"{live}", names[1]}})))
        << run.err;
    EXPECT_EQ(run.out.find(": switch site"), std::string::npos) << run.out;
    const std::string md = ReadFile(summary);
    for (const auto& host : Hosts()) {
      SCOPED_TRACE(host->address());
      if (host.get() != &odd) {
        EXPECT_EQ(Live(*host), names[1]);
        EXPECT_EQ(Releases(*host), names);
      }
      EXPECT_EQ(Leftovers(*host), std::vector<std::string>{}) << "no lock, no prepared link";
      const std::vector<std::string> row = SummaryRow(md, *host);
      ASSERT_EQ(row.size(), 5u) << md;
      EXPECT_TRUE(row[2].starts_with(host.get() == &odd ? "failed: " : "stopped")) << md;
    }
    std::error_code gone;
    fs::remove(summary, gone);
  }
}

TEST_F(RollbackTest, AFailedSwitchSwitchesTheOthersBackToWhereTheyWere) {
  const std::vector<std::string> names = DeployVersions(2);
  Hosts()[2]->SetRules(Fill(
      "case $cmd in 'mv -T '*) await_logged {log1} 'mv -T ' && await_logged {log2} 'mv -T ' && "
      "sleep 0.2; echo 'mv: Read-only file system' >&2; exit 1;; esac",
      {{"{log1}", Hosts()[0]->log_path()}, {"{log2}", Hosts()[1]->log_path()}}));
  const std::string summary = ws_.tmp_dir() + "/failed.md";
  ProgramRun run = RollBack({}, {"GITHUB_STEP_SUMMARY=" + summary});
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_NE(run.out.find("switch site to release " + names[0] + " on " + Hosts()[2]->address() +
                         ": Process exited with status 1: mv: Read-only file system"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("quarn-scp rollback: switch every host back to its previous release\n"),
            std::string::npos)
      << run.out;
  const std::string md = ReadFile(summary);
  for (std::size_t i = 0; i < Hosts().size(); ++i) {
    const Host& host = *Hosts()[i];
    SCOPED_TRACE(host.address());
    if (i < 2) {
      EXPECT_NE(run.out.find(host.address() + ": switch site back to release " + names[1] + "\n"),
                std::string::npos)
          << run.out;
    }
    EXPECT_EQ(Live(host), names[1]);
    EXPECT_EQ(Index(host), "v2\n");
    EXPECT_EQ(Releases(host), names);
    EXPECT_EQ(Leftovers(host), std::vector<std::string>{}) << "no lock, no prepared link";
    const std::vector<std::string> row = SummaryRow(md, host);
    ASSERT_EQ(row.size(), 5u) << md;
    EXPECT_EQ(row[4], names[1]) << md;
  }
}

TEST_F(RollbackTest, ASignalDuringAStalledSwitchLeavesEveryHostWhereItWas) {
  const std::vector<std::string> names = DeployVersions(2);
  const std::string stalled_done = StallSwitch(*Hosts()[1]);
  StartedProgram started = ws_.Start(RollbackArguments());
  auto [run, took, switching] = SignalWhileSwitching(started, Hosts());
  ASSERT_TRUE(switching) << run.out << run.err;
  ASSERT_TRUE(Await([&] { return Exists(stalled_done); }));

  EXPECT_EQ(run.exit_status, 128 + SIGTERM) << run.out << run.err;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_NE(run.out.find("quarn-scp error:  cancelled by SIGTERM\n"), std::string::npos) << run.out;
  EXPECT_NE(ReadFile(stalled_done), "0\n") << "the stalled switch failed: its link was gone";
  ExpectEveryHostOn(names[1], "v2\n");
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(Releases(*host), names) << "no release is removed";
    EXPECT_NE(run.out.find(host->address() + ": switch site back to release " + names[1] + "\n"),
              std::string::npos)
        << run.out;
  }
}

TEST_F(RollbackTest, HostileNamesInTheReleasesFolderAreNeverUsed) {
  const std::string target = "s ite;touch pwned$(touch pwned)";
  const std::string releases = "." + target + ".releases";
  // Deploys twice to the hostile target.
  std::vector<std::string> names;
  for (const char* index : {"v1\n", "v2\n"}) {
    ProgramRun run = ws_.Run(DeployArguments(ws_, index, 2, target));
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    names.push_back(StagedName(run.out));
  }
  // Names newer than the first, each of which a listing read line by line
  // would take for a release: after a line feed, before one, a link, a file.
  const std::string lookalike = names[0].substr(0, names[0].find('-') + 1) + "zzzzzzzzzzzz";
  for (const auto& host : Hosts()) {
    const std::string dir = host->work_dir() + "/" + releases + "/";
    for (const std::string& name : Lines{"x;touch pwned", "x\n" + lookalike, lookalike + "\n"}) {
      fs::create_directories(dir + name);
    }
    fs::create_directory_symlink("/", dir + lookalike + "l");
    WriteFile(dir + lookalike + "f", "");
  }
  ProgramRun run = RollBack({}, {}, target);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(fs::read_symlink(host->work_dir() + "/" + target).string(),
              releases + "/" + names[0]);
    EXPECT_EQ(ReadFile(host->work_dir() + "/" + target + "/dist/index.html"), "v1\n");
    for (const auto& entry : fs::recursive_directory_iterator(host->work_dir())) {
      EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
    }
  }
}

}  // namespace
}  // namespace quarn::e2e
