/*
 * Checks the rollback's commands as exact text, its parsers on hand-written listings, and then the
 * whole sequence under real shells in a temporary folder. The shell test hands each step's result
 * to the next: listing, live release, the one before it, repointed layout, prepared link, switch.
 * The job's name differs from the three releases' names, so a path that holds it comes from the
 * layout and not from the release gone back to.
 */
#include "command/release_rollback.h"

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

constexpr const char* kJob = "20270104T120000.000Z-JobName";
constexpr const char* kFirst = "20270101T000000.000Z-First";
constexpr const char* kSecond = "20270102T000000.000Z-Second";
constexpr const char* kThird = "20270103T000000.000Z-Third";

ReleaseLayout Layout(const std::string& target) {
  ReleaseLayout layout;
  // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
  // that returns one.
  EXPECT_TRUE(MakeReleaseLayout(target, kJob, &layout).ok()) << target;
  return layout;
}

TEST(ReleaseRollbackTest, CommandLines) {
  ReleaseLayout layout = Layout("www/my site");
  // From here the layout mixes two names: `ln -s` gets Second as its content, while the ".tmp" and
  // ".link" names keep the job's. The cases below pin both halves.
  ASSERT_TRUE(PointAtRelease(kSecond, &layout).ok());
  Word live;
  // Quoted as a whole, so that the space in the folder's name stays within one word of the shell's
  // `[ ... != ... ]` test.
  ASSERT_TRUE(Word::Quote(kUnix, "link", std::string(".my site.releases/") + kThird, &live).ok());
  const std::string job = kJob;
  const struct {
    std::string got, want;
  } cases[] = {
      {ListReleaseFoldersCmd(layout),
       "ls -1qp www/.my\\ site.releases && echo / && if [ -e www/.my\\ site.releases/.manifest ]; "
       "then cat www/.my\\ site.releases/.manifest; fi"},
      {PrepareRollbackCmd(layout, live),
       "if [ \"$(readlink www/my\\ site)\" != .my\\ site.releases/" + std::string(kThird) +
           " ]; then echo 'the link is not as read' >&2; exit 1; fi; ln -s .my\\ site.releases/" +
           kSecond + " www/.my\\ site." + job + ".tmp && mv -T www/.my\\ site." + job +
           ".tmp www/.my\\ site." + job + ".link"},
      {DropPreparedLinkCmd(layout),
       "rm -f www/.my\\ site." + job + ".tmp www/.my\\ site." + job + ".link"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(layout.release.text(), "www/.my\\ site.releases/" + job) << "no folder has that name";
  EXPECT_EQ(layout.lock.text(), "www/.my\\ site.releases.lock");
}

TEST(ReleaseRollbackTest, OnlyReleaseNamesAreTaken) {
  const ReleaseLayout layout = Layout("site");
  const std::string third = kThird;
  // The match is on the text, not on where a path leads: "./.site.releases/..." reaches the same
  // folder and still gives an empty name. In the "/.." row the prefix fits, but what follows it is
  // no release name.
  const struct {
    std::string content, live;
  } links[] = {
      {".site.releases/" + third, third},
      {"./.site.releases/" + third, ""},
      {".other.releases/" + third, ""},
      {".site.releases/" + third + "/..", ""},
      {".site.releases/x;id", ""},
      {"/etc", ""},
      {"", ""},
  };
  for (const auto& c : links) EXPECT_EQ(LinkedReleaseName(layout, c.content), c.live) << c.content;

  // Link is recorded but has no slash, Failed has the slash but no record, and Gone is recorded
  // but not listed. Each is left out, which shows that one condition alone is not enough.
  const std::string listed = std::string(kFirst) + "/\n" + kSecond + "/\nx;id/\n" +
                             "20270102T120000.000Z-Link\n" +  // a link or a file: no "/"
                             "20270102T130000.000Z-a?b/\n" +  // a name with a line feed
                             "20270102T140000.000Z-x1/\n" + kThird + "/\nnotes\n" +
                             // A folder the manifest does not record (a failed deploy's).
                             "20270102T150000.000Z-Failed/\n";
  // The manifest: a name listed as no folder, and one not listed at all.
  const std::string recorded = std::string(kFirst) + "\n" + kSecond + "\n" + kThird +
                               "\n20270102T120000.000Z-Link\n20270102T160000.000Z-Gone\n";
  const std::vector<std::string> releases = ParseReleaseFolders(listed + "/\n" + recorded);
  EXPECT_EQ(ParseReleaseFolders(listed), std::vector<std::string>{}) << "no manifest read";
  EXPECT_EQ(ParseReleaseFolders(listed + "/\n"), std::vector<std::string>{}) << "none recorded";
  EXPECT_EQ(releases, (std::vector<std::string>{kFirst, kSecond, kThird}));
  // The live name is compared, not looked up. "Sa" sorts before "Second" at the same time, so the
  // answer is First; "Later" is not in the list at all and gets the newest, Third.
  const struct {
    std::string live, before;
  } befores[] = {
      {kThird, kSecond},
      {kSecond, kFirst},
      {kFirst, ""},
      {"20270102T000000.000Z-Sa", kFirst},  // the same time: the letters sort
      {"20280101T000000.000Z-Later", kThird},
  };
  for (const auto& c : befores) EXPECT_EQ(ReleaseBefore(releases, c.live), c.before) << c.live;
}

// The commands as each POSIX shell runs them, in a folder of their own.
class RollbackShellTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The standard output, or "exit N" and standard error after it when the
  // command failed.
  std::string Run(const std::string& cmd) {
    const support::ProgramRun run =
        support::RunProgram({GetParam(), "-c", cmd}, {.cwd = dir_.path(), .separate_err = true});
    // Standard error is added on failure alone, so an empty result means exit status 0 and nothing
    // on standard output.
    return run.out +
           (run.exit_status == 0 ? "" : "exit " + std::to_string(run.exit_status) + ": " + run.err);
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  support::TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Shells, RollbackShellTest,
                         ::testing::Values("/bin/sh", "/bin/bash", "/usr/bin/zsh"));

TEST_P(RollbackShellTest, HostileNamesAreNeverListedAndTheTargetGoesToTheReleaseBefore) {
  // The last name would fool a plain `ls -1`: its second half, after the line feed, would stand on
  // a line of its own as a well-formed release. With `-q` the line feed is a "?" and the name
  // stays on one line.
  for (const char* name : {kFirst, kSecond, kThird, "x;id", "20270102T120000.000Z-a\nb",
                           "20270102T120000.000Z-\n20270102T130000.000Z-Split"}) {
    fs::create_directories(Path(std::string(".site.releases/") + name));
  }
  // A link and a file named as releases, newer than the second.
  fs::create_directory_symlink("/", Path(".site.releases/20270102T140000.000Z-Link"));
  support::WriteFile(Path(".site.releases/20270102T150000.000Z-File"), "");
  // A folder named as a release, newer than the second, that no deploy recorded.
  fs::create_directories(Path(".site.releases/20270102T160000.000Z-Failed"));
  // Link and File are recorded on purpose, so that what leaves them out is the missing slash and
  // not the manifest. Failed is the reverse: a real folder without a record.
  support::WriteFile(Path(".site.releases/.manifest"),
                     std::string(kFirst) + "\n" + kSecond + "\n" + kThird +
                         "\n20270102T140000.000Z-Link\n20270102T150000.000Z-File\n");
  const std::string live_content = std::string(".site.releases/") + kThird;
  fs::create_symlink(live_content, Path("site"));

  ReleaseLayout layout = Layout("site");
  const std::vector<std::string> releases = ParseReleaseFolders(Run(ListReleaseFoldersCmd(layout)));
  EXPECT_EQ(releases, (std::vector<std::string>{kFirst, kSecond, kThird}));
  const std::string live = LinkedReleaseName(layout, live_content);
  ASSERT_EQ(live, kThird);
  const std::string before = ReleaseBefore(releases, live);
  ASSERT_EQ(before, kSecond);
  ASSERT_TRUE(PointAtRelease(before, &layout).ok());
  Word live_word;
  ASSERT_TRUE(Word::Quote(kUnix, "link", live_content, &live_word).ok());
  EXPECT_EQ(Run(PrepareRollbackCmd(layout, live_word)), "");
  EXPECT_EQ(fs::read_symlink(Path("site")).string(), live_content) << "not switched yet";
  // A null second argument fits a target that is itself a link: there is no real folder to move
  // aside first.
  EXPECT_EQ(Run(SwitchCmd(layout, nullptr)), "");
  EXPECT_EQ(fs::read_symlink(Path("site")).string(), std::string(".site.releases/") + kSecond);
  EXPECT_TRUE(fs::is_directory(Path(std::string(".site.releases/") + kThird))) << "it stays";

  // A link that holds more than the line that was read is not prepared.
  fs::remove(Path("site"));
  // `$(readlink ...)` strips line feeds at the end alone, so "\nmore" stays in the value and it
  // differs from `live`.
  fs::create_symlink(live_content + "\nmore", Path("site"));
  EXPECT_EQ(Run(PrepareRollbackCmd(layout, live_word)), "exit 1: the link is not as read\n");
  // symlink_status looks at the link itself, so that a leftover would be found even if it pointed
  // nowhere. None is there, because `exit 1` comes before `ln -s`.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path(".site.20270104T120000.000Z-JobName.tmp"))));
  // A prepared link left by a target that did not switch goes.
  fs::create_symlink("x", Path(".site.20270104T120000.000Z-JobName.link"));
  // The ".tmp" name does not exist here, and `rm -f` passes over it without an error.
  EXPECT_EQ(Run(DropPreparedLinkCmd(layout)), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path(".site.20270104T120000.000Z-JobName.link"))));
}

}  // namespace
}  // namespace quarn::command
