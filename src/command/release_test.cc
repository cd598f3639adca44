#include "command/release.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace quarn::command {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRelease = "20261225T221900.042Z-AbCdEfGhIj";

std::vector<std::string> Texts(const std::vector<Word>& words) {
  std::vector<std::string> texts;
  for (const Word& word : words) texts.push_back(word.text());
  return texts;
}

TEST(ReleaseLayoutTest, EachPathIsOneWordBesideTheTarget) {
  const std::string r = kRelease;
  struct Case {
    std::string target, link, parent, releases, content, next_link;
    std::vector<std::string> parents = {};
  };
  const Case cases[] = {
      {"site", "site", ".", "./.site.releases", ".site.releases/" + r, "./.site." + r + ".link"},
      {"/var/www/html//",
       "/var/www/html",
       "/var/www",
       "/var/www/.html.releases",
       ".html.releases/" + r,
       "/var/www/.html." + r + ".link",
       {"/var/www", "/var"}},
      {"/srv", "/srv", "/", "/.srv.releases", ".srv.releases/" + r, "/.srv." + r + ".link"},
      {"~/my site/x",
       "~/my\\ site/x",
       "~/my\\ site",
       "~/my\\ site/.x.releases",
       ".x.releases/" + r,
       "~/my\\ site/.x." + r + ".link",
       {"~/my\\ site"}},
      {"-x/$(id)",
       "./-x/\\$\\(id\\)",
       "./-x",
       "./-x/.\\$\\(id\\).releases",
       ".\\$\\(id\\).releases/" + r,
       "./-x/.\\$\\(id\\)." + r + ".link",
       {"./-x"}},
      {"a//b/../c/site",
       "a//b/../c/site",
       "a//b/../c",
       "a//b/../c/.site.releases",
       ".site.releases/" + r,
       "a//b/../c/.site." + r + ".link",
       {"a//b/../c"}},
  };
  for (const Case& c : cases) {
    ReleaseLayout layout;
    ASSERT_TRUE(MakeReleaseLayout(c.target, kRelease, &layout).ok()) << c.target;
    EXPECT_EQ(layout.target.text(), c.link) << c.target;
    EXPECT_EQ(layout.parent.text(), c.parent) << c.target;
    EXPECT_EQ(layout.releases.text(), c.releases) << c.target;
    EXPECT_EQ(layout.release.text(), c.releases + "/" + kRelease) << c.target;
    EXPECT_EQ(layout.content.text(), c.content) << c.target;
    EXPECT_EQ(layout.next_link.text(), c.next_link) << c.target;
    EXPECT_EQ(layout.lock.text(), c.releases + ".lock") << c.target;
    EXPECT_EQ(layout.manifest.text(), c.releases + "/.manifest") << c.target;
    EXPECT_EQ(Texts(layout.parents), c.parents) << c.target;
  }
}

TEST(ReleaseLayoutTest, RefusesWhatCannotBeALink) {
  for (const char* target : {"/", ".", "a/..", "~", "~deploy/", ""}) {
    ReleaseLayout layout;
    EXPECT_FALSE(MakeReleaseLayout(target, kRelease, &layout).ok()) << target;
  }
  ReleaseLayout layout;
  EXPECT_FALSE(MakeReleaseLayout(std::string("a\0b", 3), kRelease, &layout).ok());
}

TEST(ReleaseCommandTest, CommandLines) {
  ReleaseLayout layout;
  ASSERT_TRUE(MakeReleaseLayout("www/my site", "R-x", &layout).ok());
  Word moved;
  ASSERT_TRUE(Word::Quote(kUnix, "release", "www/.my site.releases/O-y", &moved).ok());
  Word previous;
  ASSERT_TRUE(Word::Quote(kUnix, "link", "/elsewhere;rm", &previous).ok());
  const std::string state =
      "if [ -L www/my\\ site ]; then echo link && readlink www/my\\ site; elif [ -d www/my\\ site "
      "]; then echo dir; elif [ -e www/my\\ site ]; then echo other; else echo none; fi";
  const std::string lock = "www/.my\\ site.releases.lock";
  const struct {
    std::string got, want;
  } cases[] = {
      {LockCmd(layout),
       "case x in x) ;; esac; if [ -d www ]; then echo 0; else echo 1; fi; "
       "mkdir -p www && if ln -sT R-x " +
           lock + " 2>/dev/null || { [ ! -L " + lock + " ] && ln -sT R-x " + lock +
           "; }; then echo locked && " + state + "; else echo held && readlink " + lock + "; fi"},
      {StageCmd(layout),
       "case x in x) ;; esac; if [ -d www ]; then echo 0; else echo 1; fi; "
       "mkdir -p www && if ln -sT R-x " +
           lock + " 2>/dev/null || { [ ! -L " + lock + " ] && ln -sT R-x " + lock +
           "; }; then echo locked && " + state +
           " && { [ -L www/my\\ site ] || [ -d www/my\\ site ] || [ ! -e www/my\\ site ]; } && "
           "ln -s .my\\ site.releases/R-x www/.my\\ site.R-x.tmp && "
           "mv -T www/.my\\ site.R-x.tmp www/.my\\ site.R-x.link && echo prepared && "
           "mkdir -p www/.my\\ site.releases/R-x; else echo held && readlink " +
           lock + "; fi"},
      {TakeOverLockCmd(layout, previous),
       "if [ \"$(readlink " + lock + ")\" = /elsewhere\\;rm ]; then rm -f " + lock + "; fi"},
      {ReleaseLockCmd(layout, 0),
       "if [ \"$(readlink " + lock + ")\" = R-x ]; then rm -f " + lock + "; fi"},
      {ReleaseLockCmd(layout, 1), "if [ \"$(readlink " + lock + ")\" = R-x ]; then rm -f " + lock +
                                      "; fi && { rmdir www 2>/dev/null || true; }"},
      {PrepareSwitchCmd(layout),
       "ln -s .my\\ site.releases/R-x www/.my\\ site.R-x.tmp && "
       "mv -T www/.my\\ site.R-x.tmp www/.my\\ site.R-x.link"},
      {SwitchCmd(layout, nullptr), "mv -T www/.my\\ site.R-x.link www/my\\ site"},
      {SwitchCmd(layout, &moved),
       "mv -T www/my\\ site www/.my\\ site.releases/O-y && { mv -T www/.my\\ site.R-x.link "
       "www/my\\ site || { mv -T www/.my\\ site.releases/O-y www/my\\ site; exit 1; }; }"},
      {RestoreLinkCmd(layout, &previous),
       "rm -f www/.my\\ site.R-x.link www/.my\\ site.R-x.tmp && ln -s /elsewhere\\;rm "
       "www/.my\\ site.R-x.tmp && mv -T www/.my\\ site.R-x.tmp www/my\\ site"},
      {RestoreLinkCmd(layout, nullptr), "rm -f www/.my\\ site.R-x.link www/my\\ site"},
      {RestoreFolderCmd(layout, moved),
       "rm -f www/.my\\ site.R-x.link && if [ -d www/.my\\ site.releases/O-y ]; then rm -f "
       "www/my\\ site && mv -T www/.my\\ site.releases/O-y www/my\\ site; fi"},
      {DiscardReleaseCmd(layout),
       "rm -rf www/.my\\ site.releases/R-x www/.my\\ site.R-x.tmp www/.my\\ site.R-x.link && "
       "{ rmdir www/.my\\ site.releases 2>/dev/null || true; }"},
      {ListReleasesCmd(layout),
       "ls -1 www/.my\\ site.releases && echo / && if [ -e www/.my\\ site.releases/.manifest ]; "
       "then cat www/.my\\ site.releases/.manifest; fi"},
      {PruneCmd(layout, {moved}, {layout.name}),
       "rm -rf www/.my\\ site.releases/O-y && printf '%s\\n' R-x "
       ">www/.my\\ site.releases/.manifest.tmp && mv -f www/.my\\ site.releases/.manifest.tmp "
       "www/.my\\ site.releases/.manifest"},
      {PruneAndReleaseLockCmd(layout, {moved}, {layout.name}),
       "{ rm -rf www/.my\\ site.releases/O-y && printf '%s\\n' R-x "
       ">www/.my\\ site.releases/.manifest.tmp && mv -f www/.my\\ site.releases/.manifest.tmp "
       "www/.my\\ site.releases/.manifest; } 2>&1; echo $?; if [ \"$(readlink " +
           lock + ")\" = R-x ]; then rm -f " + lock + "; fi"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(LockAnswerTest, ReadsTheLockAndTheTarget) {
  struct Case {
    std::string out;
    bool read;
    LockAnswer want;
  };
  const Case cases[] = {
      {"2\nlocked\nnone\n", true, {.missing_parents = 2, .taken = true, .state = "none"}},
      {"0\nlocked\nlink\n.site.releases/R\n",
       true,
       {.taken = true, .state = "link", .link = ".site.releases/R"}},
      {"0\nheld\n20261225T221900.042Z-Other\n", true, {.holder = "20261225T221900.042Z-Other"}},
      {"1\nlocked\ndir\nprepared\n",
       true,
       {.missing_parents = 1, .taken = true, .state = "dir", .prepared = true}},
      {"0\nlocked\nlink\n.site.releases/R\nprepared\n",
       true,
       {.taken = true, .state = "link", .link = ".site.releases/R", .prepared = true}},
      {"0\nlocked\nlink\nprepared\n", true, {.taken = true, .state = "link", .link = "prepared"}},
      {"", false, {}},           // a login shell that refused the command
      {"0\nheld\n", false, {}},  // the lock's name is no link
      {"0\nlocked\nlink\n", false, {}},
      {"x\nlocked\nnone\n", false, {}},
      // A count no size_t holds, from a host's start-up files, is no answer
      // of the lock's: it must not throw out of the parser.
      {"99999999999999999999999\nlocked\nnone\n", false, {}},
  };
  for (const Case& c : cases) {
    LockAnswer got;
    ASSERT_EQ(ParseLockAnswer(c.out, &got), c.read) << c.out;
    if (!c.read) continue;
    EXPECT_EQ(got.missing_parents, c.want.missing_parents) << c.out;
    EXPECT_EQ(got.taken, c.want.taken) << c.out;
    EXPECT_EQ(got.holder, c.want.holder) << c.out;
    EXPECT_EQ(got.state, c.want.state) << c.out;
    EXPECT_EQ(got.link, c.want.link) << c.out;
    EXPECT_EQ(got.prepared, c.want.prepared) << c.out;
  }
}

TEST(PruneAnswerTest, ReadsThePrunesStatusAndWhatItWrote) {
  const struct {
    std::string out;
    bool read;
    PruneAnswer want;
  } cases[] = {
      {"0\n", true, {}},
      {"rm: cannot remove 'a': Permission denied\n1\n",
       true,
       {.status = 1, .output = "rm: cannot remove 'a': Permission denied\n"}},
      {"", false, {}},           // it never got so far
      {"written\n", false, {}},  // no status after the prune's lines
      {"1234\n", false, {}},
  };
  for (const auto& c : cases) {
    PruneAnswer got;
    ASSERT_EQ(ParsePruneAnswer(c.out, &got), c.read) << c.out;
    if (!c.read) continue;
    EXPECT_EQ(got.status, c.want.status) << c.out;
    EXPECT_EQ(got.output, c.want.output) << c.out;
  }
}

TEST(PlanPruneTest, RemovesOnlyRecordedOlderReleasesBeyondTheKeptOnes) {
  const std::string a = "20260101T000000.000Z-a", b = "20260102T000000.000Z-b",
                    c = "20260103T000000.000Z-c", d = "20260104T000000.000Z-d",
                    e = "20260105T000000.000Z-e", newer = "20260106T000000.000Z-f";
  const std::string unrecorded = "20251231T000000.000Z-z";
  const ReleaseListing listing = {
      .listed = {a, b, c, d, e, newer, unrecorded, "notes"},
      .recorded = {a, b, c, d, newer, "notes", "20250101T000000.000Z-gone"}};
  const struct {
    std::string previous;
    std::int64_t keep;
    std::vector<std::string> removed;
  } cases[] = {
      {d, 1, {c, b, a}},         {d, 2, {b, a}}, {b, 2, {c, a}}, {"", 1, {c, b, a}},
      {"/elsewhere", 2, {b, a}}, {d, 9, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.previous + " keep " + std::to_string(k.keep));
    const PrunePlan plan = PlanPrune(listing, {e}, e, k.previous, k.keep);
    EXPECT_EQ(plan.remove, k.removed);
    // The manifest keeps what stays of it, the newer release too, and
    // gains the live one; the unrecorded, the gone and the lookalike never.
    std::vector<std::string> record = {a, b, c, d, e, newer};
    std::erase_if(record, [&](const std::string& name) {
      return std::find(k.removed.begin(), k.removed.end(), name) != k.removed.end();
    });
    EXPECT_EQ(plan.record, record);
  }
}

// The commands as the login shells run them, in a folder of their own.
class ReleaseShellTest : public ::testing::Test {
 protected:
  // Runs `cmd` under `shell` in the folder.
  support::ProgramRun RunProgram(const std::string& cmd, const std::string& shell) {
    return support::RunProgram({shell, "-c", cmd}, {.cwd = dir_.path(), .separate_err = true});
  }
  ReleaseLayout Layout(const std::string& release, const std::string& target = "www/a/site") {
    ReleaseLayout layout;
    EXPECT_TRUE(MakeReleaseLayout(target, release, &layout).ok());
    return layout;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }
  bool Exists(const std::string& name) const {
    std::error_code none;
    return fs::exists(fs::symlink_status(Path(name), none));
  }
  std::string LinkOf(const std::string& name) const {
    std::error_code none;
    return fs::read_symlink(Path(name), none).string();
  }

  support::TempDir dir_;
};

// The same under each POSIX shell.
class PosixShellTest : public ReleaseShellTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The standard output, or "exit N" after it when the command failed.
  std::string Run(const std::string& cmd) {
    support::ProgramRun run = RunProgram(cmd);
    return run.out + (run.exit_status == 0 ? "" : "exit " + std::to_string(run.exit_status));
  }
  support::ProgramRun RunProgram(const std::string& cmd) {
    return ReleaseShellTest::RunProgram(cmd, GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Shells, PosixShellTest,
                         ::testing::Values("/bin/sh", "/bin/bash", "/usr/bin/zsh"));

TEST_P(PosixShellTest, OneJobHoldsTheLockAndReleasesOnlyItsOwn) {
  const ReleaseLayout first = Layout("R-first"), second = Layout("R-second");
  EXPECT_EQ(Run(LockCmd(first)), "2\nlocked\nnone\n");
  EXPECT_EQ(LinkOf("www/a/.site.releases.lock"), "R-first");
  EXPECT_EQ(Run(LockCmd(second)), "0\nheld\nR-first\n");
  EXPECT_EQ(Run(ReleaseLockCmd(second, 2)), "");
  EXPECT_EQ(LinkOf("www/a/.site.releases.lock"), "R-first") << "not the second job's";
  EXPECT_EQ(Run(TakeOverLockCmd(second, second.name)), "");
  EXPECT_EQ(LinkOf("www/a/.site.releases.lock"), "R-first") << "it holds no stale R-second";
  EXPECT_EQ(Run(TakeOverLockCmd(second, first.name)), "");
  EXPECT_EQ(Run(LockCmd(second)), "0\nlocked\nnone\n");
  EXPECT_EQ(Run(ReleaseLockCmd(first, 2)), "");
  EXPECT_EQ(LinkOf("www/a/.site.releases.lock"), "R-second");
  // The folders the first job made are left while anything is in them...
  EXPECT_TRUE(Exists("www/a"));
  support::WriteFile(Path("www/kept"), "");
  EXPECT_EQ(Run(ReleaseLockCmd(second, 2)), "");
  EXPECT_FALSE(Exists("www/a/.site.releases.lock"));
  // ...and removed once empty, up to the first one that is not.
  EXPECT_FALSE(Exists("www/a"));
  EXPECT_TRUE(Exists("www/kept"));
}

TEST_P(PosixShellTest, ANameThatIsNoLinkCannotBeLockedNorTakenOver) {
  const ReleaseLayout layout = Layout("R-x", "site");
  fs::create_directory(Path(".site.releases.lock"));
  const support::ProgramRun run = RunProgram(LockCmd(layout));
  LockAnswer answer;
  EXPECT_FALSE(ParseLockAnswer(run.out, &answer)) << run.out;
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("ln: "), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_directory(Path(".site.releases.lock")));
}

// The stage's one command on each kind of target and wherever it stops:
// its answer, and what it left.
TEST_P(PosixShellTest, TheStageCommandSaysWhereItStoppedAndMakesNothingBeyond) {
  enum class Before { kNothing, kFolder, kLink, kFile, kHeld, kNoRename, kNoFolder };
  const struct {
    const char* name;
    Before before;
    std::string out;
    bool ok;        // exit status 0
    bool prepared;  // the link waits for the switch
    bool made;      // the release folder is there
  } cases[] = {
      {"nothing there", Before::kNothing, "0\nlocked\nnone\nprepared\n", true, true, true},
      {"a real folder", Before::kFolder, "0\nlocked\ndir\nprepared\n", true, true, true},
      {"a release's link", Before::kLink, "0\nlocked\nlink\n.site.releases/R-old\nprepared\n", true,
       true, true},
      {"a file", Before::kFile, "0\nlocked\nother\n", false, false, false},
      {"another job's lock", Before::kHeld, "0\nheld\nR-other\n", true, false, false},
      {"a name mv -T cannot replace", Before::kNoRename, "0\nlocked\nnone\n", false, false, false},
      {"a releases folder that is a file", Before::kNoFolder, "0\nlocked\nnone\nprepared\n", false,
       true, false},
  };
  const ReleaseLayout layout = Layout("R-new", "site");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    switch (c.before) {
      case Before::kFolder:
        fs::create_directory(Path("site"));
        break;
      case Before::kLink:
        fs::create_directories(Path(".site.releases/R-old"));
        fs::create_symlink(".site.releases/R-old", Path("site"));
        break;
      case Before::kFile:
        support::WriteFile(Path("site"), "");
        break;
      case Before::kHeld:
        fs::create_symlink("R-other", Path(".site.releases.lock"));
        break;
      case Before::kNoRename:
        fs::create_directories(Path(".site.R-new.link/kept"));
        break;
      case Before::kNoFolder:
        support::WriteFile(Path(".site.releases"), "");
        break;
      case Before::kNothing:
        break;
    }
    const support::ProgramRun run = RunProgram(StageCmd(layout));
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_status == 0, c.ok) << run.err;
    LockAnswer answer;
    ASSERT_TRUE(ParseLockAnswer(run.out, &answer));
    EXPECT_EQ(answer.prepared, c.prepared);
    EXPECT_EQ(LinkOf(".site.R-new.link"), c.prepared ? ".site.releases/R-new" : "");
    EXPECT_EQ(fs::is_directory(Path(".site.releases/R-new")), c.made);
    EXPECT_EQ(LinkOf(".site.releases.lock"), c.before == Before::kHeld ? "R-other" : "R-new");
    if (c.before == Before::kNoFolder) {
      EXPECT_NE(run.err.find("mkdir"), std::string::npos) << "the folder's failure is said last";
    }
  }
}

// The prune and the lock's release in one command: the lock goes whatever
// the prune gave, and each part's outcome reads apart.
TEST_P(PosixShellTest, ThePrunesCommandReleasesTheLockWhateverThePruneGave) {
  const ReleaseLayout layout = Layout("R-new", "site");
  Word old;
  ASSERT_TRUE(Word::Quote(kUnix, "release", ".site.releases/R-old", &old).ok());
  const struct {
    const char* name;
    bool prune_fails;  // the new manifest cannot be written
    const char* lock;  // the lock's holder
  } cases[] = {
      {"a good prune", false, "R-new"},
      {"a failed prune", true, "R-new"},
      {"another job's lock", false, "R-other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    fs::create_directories(Path(".site.releases/R-old"));
    fs::create_directories(Path(".site.releases/R-new"));
    fs::create_symlink(c.lock, Path(".site.releases.lock"));
    if (c.prune_fails) fs::create_directories(Path(".site.releases/.manifest.tmp/kept"));
    const support::ProgramRun run =
        RunProgram(PruneAndReleaseLockCmd(layout, {old}, {layout.name}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    PruneAnswer answer;
    ASSERT_TRUE(ParsePruneAnswer(run.out, &answer)) << run.out;
    EXPECT_EQ(answer.status != 0, c.prune_fails) << answer.output;
    EXPECT_EQ(answer.output.empty(), !c.prune_fails) << answer.output;
    EXPECT_FALSE(Exists(".site.releases/R-old"));
    EXPECT_EQ(Exists(".site.releases/.manifest"), !c.prune_fails);
    EXPECT_EQ(LinkOf(".site.releases.lock"), c.lock == std::string("R-new") ? "" : c.lock);
  }
}

TEST_P(PosixShellTest, ASwitchBackBeforeAPendingSwitchKeepsTheTargetAsItWas) {
  // The target a link to an old release, and a real folder.
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a real folder" : "a link");
    fs::remove_all(Path("www"));
    const ReleaseLayout layout = Layout("R-new");
    fs::create_directories(Path("www/a/.site.releases/R-old"));
    fs::create_directories(Path("www/a/.site.releases/R-new"));
    if (folder) {
      fs::create_directories(Path("www/a/site"));
      support::WriteFile(Path("www/a/site/index.html"), "old\n");
    } else {
      fs::create_symlink(".site.releases/R-old", Path("www/a/site"));
    }
    Word moved, old;
    ASSERT_TRUE(Word::Quote(kUnix, "release", "www/a/.site.releases/R-orig", &moved).ok());
    ASSERT_TRUE(Word::Quote(kUnix, "link", ".site.releases/R-old", &old).ok());
    const std::string restore =
        folder ? RestoreFolderCmd(layout, moved) : RestoreLinkCmd(layout, &old);
    ASSERT_EQ(Run(PrepareSwitchCmd(layout)), "");
    // The switch-back comes first; the switch that was sent before it runs
    // late, and fails.
    EXPECT_EQ(Run(restore), "");
    EXPECT_EQ(Run(SwitchCmd(layout, folder ? &moved : nullptr)), "exit 1");
    if (folder) {
      EXPECT_EQ(support::ReadFile(Path("www/a/site/index.html")), "old\n");
      EXPECT_FALSE(Exists("www/a/.site.releases/R-orig"));
    } else {
      EXPECT_EQ(LinkOf("www/a/site"), ".site.releases/R-old");
    }
    // After the switch, the switch-back brings it back the same.
    ASSERT_EQ(Run(PrepareSwitchCmd(layout)), "");
    ASSERT_EQ(Run(SwitchCmd(layout, folder ? &moved : nullptr)), "");
    EXPECT_EQ(LinkOf("www/a/site"), ".site.releases/R-new");
    EXPECT_EQ(Run(restore), "");
    if (folder) {
      EXPECT_EQ(support::ReadFile(Path("www/a/site/index.html")), "old\n");
    } else {
      EXPECT_EQ(LinkOf("www/a/site"), ".site.releases/R-old");
    }
    EXPECT_FALSE(Exists("www/a/.site.R-new.link"));
  }
}

TEST_P(PosixShellTest, TheManifestNamesWhatStays) {
  const ReleaseLayout layout = Layout("20260103T000000.000Z-c", "site");
  for (const char* name : {"20260101T000000.000Z-a", "20260102T000000.000Z-b",
                           "20260103T000000.000Z-c", "20251231T000000.000Z-z"}) {
    fs::create_directories(Path(std::string(".site.releases/") + name));
  }
  support::WriteFile(Path(".site.releases/.manifest"),
                     "20260101T000000.000Z-a\n20260102T000000.000Z-b\n");
  const std::string out = Run(ListReleasesCmd(layout));
  ReleaseListing listing;
  ASSERT_TRUE(ParseReleaseListing(out, &listing)) << out;
  const PrunePlan plan =
      PlanPrune(listing, {"20260103T000000.000Z-c"}, "20260103T000000.000Z-c", "", 1);
  ASSERT_EQ(plan.remove, std::vector<std::string>{"20260101T000000.000Z-a"});
  Word old;
  ASSERT_TRUE(
      Word::Quote(kUnix, "release", layout.releases_path + "/" + plan.remove[0], &old).ok());
  std::vector<Word> record(plan.record.size());
  for (std::size_t i = 0; i < record.size(); ++i) {
    ASSERT_TRUE(Word::Quote(kUnix, "release", plan.record[i], &record[i]).ok());
  }
  EXPECT_EQ(Run(PruneCmd(layout, {old}, record)), "");
  EXPECT_FALSE(Exists(".site.releases/20260101T000000.000Z-a"));
  EXPECT_TRUE(Exists(".site.releases/20251231T000000.000Z-z")) << "never recorded";
  EXPECT_EQ(support::ReadFile(Path(".site.releases/.manifest")),
            "20260102T000000.000Z-b\n20260103T000000.000Z-c\n");
  // A manifest that cannot be read fails the listing.
  fs::permissions(Path(".site.releases/.manifest"), fs::perms::none);
  if (support::ReadFile(Path(".site.releases/.manifest")).empty()) {  // not as root
    EXPECT_TRUE(Run(ListReleasesCmd(layout)).ends_with("exit 1"));
  }
}

TEST_F(ReleaseShellTest, FishAndTcshRunNothingOfTheLockNorOfTheStageCommand) {
  const ReleaseLayout layout = Layout("R-x");
  for (const char* shell : {"/usr/bin/fish", "/usr/bin/tcsh"}) {
    ASSERT_TRUE(fs::exists(shell)) << "scripts/install-deps.sh --for test installs it";
    for (const std::string& cmd : {LockCmd(layout), StageCmd(layout)}) {
      SCOPED_TRACE(std::string(shell) + ": " + cmd);
      const support::ProgramRun run = RunProgram(cmd, shell);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err, "");
      EXPECT_FALSE(Exists("www"));
    }
  }
}

}  // namespace
}  // namespace quarn::command
