/*
 * Checks the reading of entries and of answers as plain functions, and runs the generated command
 * lines under real shells in a temporary folder. In the shell tests, Layout parses the entries and
 * builds the words for the target "www/site", and Link runs the linking, compares its output and
 * returns the outcomes. These then feed the restore and repoint commands, and the tests judge the
 * result by the files and links on disk. Layout also creates the new release's folder, so it comes
 * before Link.
 */
#include "command/shared.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace quarn::command {
namespace {

namespace fs = std::filesystem;
using Step = SharedOutcome::Step;

// No shell runs here. Names full of shell characters have to come back byte for byte, since
// quoting is done later, when the layout is made.
TEST(SharedPathsTest, ReadsRelativePathsAndRefusesTheRest) {
  // The last row is accepted because lying inside goes by whole elements: "storage-old" only
  // shares its first letters with "storage".
  const struct {
    std::vector<std::string> entries;
    std::vector<SharedPath> paths;
  } good[] = {
      {{}, {}},
      {{""}, {}},  // an input left out
      {{".env", "storage/"}, {{".env", false}, {"storage", true}}},
      {{"./config//app.env", "var/./cache/"}, {{"config/app.env", false}, {"var/cache", true}}},
      {{"a b;c", "-x/$(id)\n'\"/"}, {{"a b;c", false}, {"-x/$(id)\n'\"", true}}},
      {{"storage-old/", "storage/"}, {{"storage-old", true}, {"storage", true}}},
  };
  for (const auto& c : good) {
    std::vector<SharedPath> paths;
    Error err = ParseSharedPaths(c.entries, &paths);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(paths, c.paths);
  }
  // Each error is looked for as a part of the message, so a row may leave out the prefix or the
  // end. The two rows with "storage/logs/" differ only in their order and expect the same text, as
  // the inner path is the one named either way.
  const struct {
    std::vector<std::string> entries;
    std::string error;
  } bad[] = {
      {{".env", ""}, "release.shared: entry 2 of 2 is empty"},
      {{"/etc/app.env"}, "release.shared: \"/etc/app.env\" is an absolute path"},
      {{"../shared/.env"}, "release.shared: \"../shared/.env\" holds a .. element"},
      {{"a/../../b"}, "holds a .. element"},
      {{"."}, "release.shared: \".\" names the whole target"},
      {{"./"}, "names the whole target"},
      {{"a/."}, "release.shared: \"a/.\" ends in . or .."},
      {{"~"}, "release.shared: \"~\" is a home directory"},
      {{"~/.env"}, "release.shared: \"~/.env\" begins with a home directory"},
      {{".env", "./.env/"}, "release.shared: \"./.env/\" is given twice"},
      {{"storage/", "storage/logs/"}, "release.shared: \"storage/logs/\" lies inside storage/"},
      {{"storage/logs/", "storage/"}, "release.shared: \"storage/logs/\" lies inside storage/"},
  };
  for (const auto& c : bad) {
    std::vector<SharedPath> paths;
    Error err = ParseSharedPaths(c.entries, &paths);
    EXPECT_NE(err.text().find(c.error), std::string::npos)
        << c.entries.front() << ": " << err.text();
  }
}

// The shared paths' commands as the POSIX shells run them, in a folder of
// their own that holds the target "www/site".
class SharedShellTest : public ::testing::TestWithParam<const char*> {
 protected:
  static constexpr const char* kNew = "R-new";

  // The layout of `paths` for the new release, with the live site's copies
  // in `live`.
  SharedLayout Layout(const std::vector<std::string>& entries, const LiveSite& live) {
    ReleaseLayout release;
    EXPECT_TRUE(MakeReleaseLayout("www/site", kNew, &release).ok());
    std::vector<SharedPath> paths;
    EXPECT_TRUE(ParseSharedPaths(entries, &paths).ok());
    SharedLayout layout;
    EXPECT_TRUE(MakeSharedLayout(release, paths, live, &layout).ok());
    // For a path of one element the linking makes no folder in the release, so the release has to
    // be there first.
    fs::create_directories(Path("www/.site.releases/R-new"));
    return layout;
  }
  // Runs `cmd` under the shell; its standard output, and "exit N" when it failed.
  std::string Run(const std::string& cmd) {
    // The commands use relative paths, which start from the temporary folder. Error output is kept
    // apart because the tests compare standard output exactly.
    support::ProgramRun run =
        support::RunProgram({GetParam(), "-c", cmd}, {.cwd = dir_.path(), .separate_err = true});
    // The printed words end their own lines, so a linking that stopped reads as "1", "missing" and
    // "exit 1" on three lines.
    return run.out + (run.exit_status == 0 ? "" : "exit " + std::to_string(run.exit_status));
  }
  // Links, and reads back what the command said.
  std::vector<SharedOutcome> Link(const SharedLayout& layout, const std::string& want) {
    const std::string out = Run(LinkSharedCmd(layout));
    EXPECT_EQ(out, want);
    std::vector<SharedOutcome> outcomes;
    // The "exit N" that Run adds is no part of the answer and is cut off; without one, find gives
    // npos and substr keeps the whole text.
    EXPECT_TRUE(ParseSharedAnswer(out.substr(0, out.find("exit")), &outcomes)) << out;
    return outcomes;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }
  bool Exists(const std::string& name) const {
    std::error_code none;
    // symlink_status looks at the link itself, so a link that leads nowhere still counts as there.
    return fs::exists(fs::symlink_status(Path(name), none));
  }
  bool IsLink(const std::string& name) const { return fs::is_symlink(Path(name)); }
  std::string Read(const std::string& name) const { return support::ReadFile(Path(name)); }
  // Everything under "www", links not followed, sorted.
  std::vector<std::string> Tree() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(Path("www"))) {
      names.push_back(e.path().string());
    }
    // Directory iteration has no fixed order, and the trees are compared as lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories(fs::path(Path(name)).parent_path());
    // A failed ASSERT_TRUE returns from this helper only; the test is marked as failed but goes
    // on.
    ASSERT_TRUE(support::WriteFile(Path(name), text));
  }

  // GoogleTest builds a new fixture for each test and shell, so no run sees the files of another.
  support::TempDir dir_;
};

// Each TEST_P below runs once per shell, so the host needs all three at these paths.
INSTANTIATE_TEST_SUITE_P(Shells, SharedShellTest,
                         ::testing::Values("/bin/sh", "/bin/bash", "/usr/bin/zsh"));

TEST_P(SharedShellTest, ALiveReleasesCopiesMoveIntoTheSharedFolderAndBack) {
  const std::string old = "www/.site.releases/R-old/";
  Write(old + ".env", "KEY=1\n");
  Write(old + "storage/logs/app.log", "log\n");
  fs::create_directory_symlink(".site.releases/R-old", Path("www/site"));
  const SharedLayout layout =
      Layout({".env", "storage/logs/", "cache/"}, {LiveSite::Kind::kRelease, "R-old"});
  // The first 1 is the shared folder itself and the second is "storage" in it. "cache" needs no
  // folder above it, and as the live release has none, it is made empty.
  const std::vector<SharedOutcome> outcomes = Link(layout, "1\nmoved\n1\nmoved\n0\nmade\n");
  EXPECT_EQ(outcomes[1], (SharedOutcome{1, Step::kMoved}));
  // The live site reads the same bytes through the links it was left.
  EXPECT_TRUE(IsLink(old + ".env"));
  EXPECT_EQ(Read("www/site/.env"), "KEY=1\n");
  EXPECT_EQ(Read("www/site/storage/logs/app.log"), "log\n");
  EXPECT_EQ(Read("www/.site.shared/.env"), "KEY=1\n");
  // So does the new release, whose links are relative.
  const std::string release = "www/.site.releases/R-new/";
  // The link's folder is R-new/storage: three steps up pass R-new and .site.releases and reach
  // "www", which holds .site.shared.
  EXPECT_EQ(fs::read_symlink(Path(release + "storage/logs")), "../../../.site.shared/storage/logs");
  EXPECT_EQ(Read(release + ".env"), "KEY=1\n");
  EXPECT_EQ(Read(release + "storage/logs/app.log"), "log\n");
  EXPECT_TRUE(fs::is_directory(Path(release + "cache")));
  // A second job finds every path in the shared folder.
  fs::remove_all(Path(release));
  // The release was removed first because ln would fail on the links already in it; Layout makes
  // its folder again. The live release now holds links, but the shared folder is looked at first,
  // so they play no part.
  EXPECT_EQ(Run(LinkSharedCmd(
                Layout({".env", "storage/logs/", "cache/"}, {LiveSite::Kind::kRelease, "R-old"}))),
            "0\nkept\n0\nkept\n0\nkept\n");
  // Removing a release removes its links, not what they name.
  ReleaseLayout new_release;
  ASSERT_TRUE(MakeReleaseLayout("www/site", kNew, &new_release).ok());
  EXPECT_EQ(Run(DiscardReleaseCmd(new_release)), "");
  EXPECT_EQ(Read("www/.site.shared/storage/logs/app.log"), "log\n");
  // Taking the first job back leaves the live release as it was.
  EXPECT_EQ(Run(RestoreSharedCmd(layout, outcomes)), "");
  EXPECT_FALSE(IsLink(old + ".env"));
  EXPECT_EQ(Read(old + ".env"), "KEY=1\n");
  EXPECT_FALSE(IsLink(old + "storage/logs"));
  EXPECT_EQ(Read(old + "storage/logs/app.log"), "log\n");
  // The restore works backwards: "cache" goes, the logs move back and "storage" goes, then ".env"
  // moves back. Only then is the shared folder empty enough for rmdir.
  EXPECT_FALSE(Exists("www/.site.shared"));
}

TEST_P(SharedShellTest, ARealFoldersLinksWorkBeforeAndAfterItMovesIntoItsRelease) {
  Write("www/site/.env", "KEY=2\n");
  Write("www/site/storage/app.db", "db\n");
  // "R-orig" does not exist yet: it is the release that the real folder will become at the switch.
  const LiveSite live{LiveSite::Kind::kFolder, "R-orig"};
  const SharedLayout layout = Layout({".env", "storage/"}, live);
  const std::vector<SharedOutcome> outcomes = Link(layout, "1\nmoved\n0\nmoved\n");
  // The links left here hold one step up, "../.site.shared/.env", since the target lies directly
  // in "www".
  EXPECT_EQ(Read("www/site/.env"), "KEY=2\n");
  EXPECT_EQ(Read("www/site/storage/app.db"), "db\n");
  // The switch: the folder moves into its release, the target links to the new one.
  ASSERT_EQ(Run("mv -T www/site www/.site.releases/R-orig && ln -s .site.releases/R-new www/site"),
            "");
  // This read goes through R-new's links. Those in R-orig still have one step too few and lead
  // nowhere until the repoint below.
  EXPECT_EQ(Read("www/site/.env"), "KEY=2\n");
  EXPECT_EQ(Run(RepointSharedCmd(layout, outcomes)), "");
  EXPECT_EQ(Read("www/.site.releases/R-orig/.env"), "KEY=2\n");
  EXPECT_EQ(Read("www/.site.releases/R-orig/storage/app.db"), "db\n");
  // A switch back after that: the folder returns, and its copies with it.
  ASSERT_EQ(Run("rm www/site && mv -T www/.site.releases/R-orig www/site"), "");
  // The links now carry the release's form, "../../.site.shared/.env", which is wrong again from
  // www/site. The restore knows them by their text and does not follow them, so the copies still
  // come back.
  EXPECT_EQ(Run(RestoreSharedCmd(layout, outcomes)), "");
  EXPECT_FALSE(IsLink("www/site/.env"));
  EXPECT_EQ(Read("www/site/.env"), "KEY=2\n");
  EXPECT_FALSE(IsLink("www/site/storage"));
  EXPECT_EQ(Read("www/site/storage/app.db"), "db\n");
  EXPECT_FALSE(Exists("www/.site.shared"));
}

// Each case stops at an entry that cannot be provided. The printed lines are checked first, then
// that the restore leaves the tree as it was before the linking.
TEST_P(SharedShellTest, WhatCannotBeSharedStopsTheLinkingAndIsTakenBack) {
  const struct {
    std::string name;
    std::vector<std::string>
        before;  // files ("f:PATH") and folders ("d:PATH"), links ("l:PATH>TO")
    std::vector<std::string> entries;
    // The count in front of the word covers the shared folder too: in the last case it is 2, for
    // .site.shared and "config". Where the case itself puts something in .site.shared, it is 0.
    std::string out;
  } cases[] = {
      {"a file nowhere", {}, {"cache/", "config/app.env"}, "1\nmade\n1\nmissing\nexit 1"},
      {"a folder where a file is shared",
       {"d:www/.site.shared/.env"},
       {".env"},
       "0\nnotfile\nexit 1"},
      {"a file where a folder is shared",
       {"f:www/.site.shared/storage"},
       {"storage/"},
       "0\nnotfolder\nexit 1"},
      {"a dangling link", {"l:www/.site.shared/.env>gone"}, {".env"}, "0\nmissing\nexit 1"},
      {"a live folder where a file is shared",
       {"d:www/site/.env"},
       {".env"},
       "1\nlivenotfile\nexit 1"},
      {"a live file where a folder is shared",
       {"f:www/site/storage"},
       {"storage/"},
       "1\nlivenotfolder\nexit 1"},
      {"a live copy that is a link",
       {"l:www/site/.env>/etc/passwd"},
       {".env"},
       "1\nmissing\nexit 1"},
      {"a live copy below a link",
       {"f:www/elsewhere/.env", "l:www/site/config>../elsewhere"},
       {"config/.env"},
       "2\nmissing\nexit 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("www"));
    fs::create_directories(Path("www/site"));
    for (const std::string& item : c.before) {
      // Takes what stands between the two-character mark and ">": "l:www/site/.env>/etc/passwd"
      // gives "www/site/.env". Without a ">" the count is npos - 2, still more than any item
      // holds, so the rest is taken.
      const std::string path = item.substr(2, item.find('>') - 2);
      fs::create_directories(fs::path(Path(path)).parent_path());
      if (item[0] == 'f') Write(path, "x\n");
      if (item[0] == 'd') fs::create_directory(Path(path));
      // The link's own target need not exist, which the case of the dangling link relies on.
      if (item[0] == 'l') fs::create_symlink(item.substr(item.find('>') + 1), Path(path));
    }
    // Taken before Layout, which adds the releases folder; that folder is removed again before the
    // trees are compared.
    const std::vector<std::string> kept = Tree();
    const SharedLayout layout = Layout(c.entries, {LiveSite::Kind::kFolder, "R-orig"});
    const std::vector<SharedOutcome> outcomes = Link(layout, c.out);
    // Where nothing was made or moved, the restore command is empty, and the shell runs an empty
    // line with status 0.
    EXPECT_EQ(Run(RestoreSharedCmd(layout, outcomes)), "");
    fs::remove_all(Path("www/.site.releases"));
    EXPECT_EQ(Tree(), kept) << "the host as before";
  }
}

// Names that a shell would split, expand or run have to pass through linking, reading and
// restoring as plain names.
TEST_P(SharedShellTest, HostileNamesAreNamesOnly) {
  const std::vector<std::string> names = {"a b;touch pwned",    "line\nfeed",    "-rf",
                                          "$(touch pwned)",     "`touch pwned`", "it's \"quoted\"",
                                          "K\xc3\xb6ln \x81\\", "~x/y",          "*"};
  std::vector<std::string> entries;
  for (const std::string& name : names) {
    entries.push_back("d/" + name);
    // Each file holds its own name, so a read shows that the link leads to the right file and not
    // just to some file.
    Write("www/site/d/" + name, name);
  }
  // A folder the live site lacks, so that mkdir gets such a name as well, not only mv and ln.
  entries.push_back("d2/-x $(touch pwned)/");
  const SharedLayout layout = Layout(entries, {LiveSite::Kind::kFolder, "R-orig"});
  // The folders "d" and "d/~x" are made for the first name of each.
  std::string want;
  for (const std::string& name : names) {
    // The first name counts 2 because .site.shared is missing along with "d". "~x/y" is two
    // elements, so it needs one more folder; the others find theirs in place.
    want += std::string(name == names.front() ? "2" : name == "~x/y" ? "1" : "0") + "\nmoved\n";
  }
  const std::vector<SharedOutcome> outcomes = Link(layout, want + "1\nmade\n");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Read("www/.site.shared/d/" + name), name);
    EXPECT_EQ(Read("www/site/d/" + name), name);
    EXPECT_EQ(Read("www/.site.releases/R-new/d/" + name), name);
  }
  EXPECT_TRUE(fs::is_directory(Path("www/.site.releases/R-new/d2/-x $(touch pwned)")));
  // All the names share the folder "d", which the first entry made, so its rmdir works only after
  // the other copies have moved back.
  EXPECT_EQ(Run(RestoreSharedCmd(layout, outcomes)), "");
  for (const std::string& name : names) {
    EXPECT_FALSE(IsLink("www/site/d/" + name)) << name;
    EXPECT_EQ(Read("www/site/d/" + name), name);
  }
  EXPECT_FALSE(Exists("www/.site.shared"));
  // A name that was run as a command would have left a file called "pwned" in the shell's working
  // folder. The hostile names only contain that word, so comparing whole file names does not match
  // them.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
  }
}

// The second entry has a count but no word, as when the command stops while it works on that
// entry; its folders may exist, so the outcome is kept with kUnknown.
TEST(SharedAnswerTest, ReadsTheOutcomesSaidSoFar) {
  std::vector<SharedOutcome> outcomes;
  ASSERT_TRUE(ParseSharedAnswer("1\nmoved\n2\n", &outcomes));
  EXPECT_EQ(outcomes, (std::vector<SharedOutcome>{{1, Step::kMoved}, {2, Step::kUnknown}}));
  // A run of digits beyond any count is no answer of the linking's either.
  for (const char* out : {"moved\n", "1\n2\n", "1\nlinked\n", "x\n", "-1\nkept\n", "+1\nkept\n",
                          "99999999999999999999999\nkept\n"}) {
    // The rows cover a word without a count, two counts in a row, words that are not in the table,
    // and counts with a sign or too large to hold.
    EXPECT_FALSE(ParseSharedAnswer(out, &outcomes)) << out;
  }
}

}  // namespace
}  // namespace quarn::command
