#include "command/release.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::command {
namespace {

constexpr const char* kRelease = "20261225T221900.042Z-AbCdEfGhIj";

TEST(ReleaseLayoutTest, EachPathIsOneWordBesideTheTarget) {
  const std::string r = kRelease;
  struct Case {
    std::string target, link, parent, releases, release, content, next_link;
  };
  const Case cases[] = {
      {"site", "site", ".", "./.site.releases", "./.site.releases/" + r, ".site.releases/" + r,
       "./.site." + r + ".link"},
      {"/var/www/html//", "/var/www/html", "/var/www", "/var/www/.html.releases",
       "/var/www/.html.releases/" + r, ".html.releases/" + r, "/var/www/.html." + r + ".link"},
      {"/srv", "/srv", "/", "/.srv.releases", "/.srv.releases/" + r, ".srv.releases/" + r,
       "/.srv." + r + ".link"},
      {"~/my site", "~/my\\ site", "~", "~/.my\\ site.releases", "~/.my\\ site.releases/" + r,
       ".my\\ site.releases/" + r, "~/.my\\ site." + r + ".link"},
      {"-x/$(id)", "./-x/\\$\\(id\\)", "./-x", "./-x/.\\$\\(id\\).releases",
       "./-x/.\\$\\(id\\).releases/" + r, ".\\$\\(id\\).releases/" + r,
       "./-x/.\\$\\(id\\)." + r + ".link"},
      // A byte from 0x80 up puts every path of the layout in single quotes,
      // the link's content too.
      {"~/a\x81;id", "~/'a\x81;id'", "~", "~/'.a\x81;id.releases'",
       "~/'.a\x81;id.releases/" + r + "'", "'.a\x81;id.releases/" + r + "'",
       "~/'.a\x81;id." + r + ".link'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.target));
    ReleaseLayout layout;
    ASSERT_TRUE(MakeReleaseLayout(c.target, kRelease, &layout).ok());
    EXPECT_EQ(layout.target.text(), c.link);
    EXPECT_EQ(layout.parent.text(), c.parent);
    EXPECT_EQ(layout.releases.text(), c.releases);
    EXPECT_EQ(layout.release.text(), c.release);
    EXPECT_EQ(layout.content.text(), c.content);
    EXPECT_EQ(layout.next_link.text(), c.next_link);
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
  ASSERT_TRUE(MakeReleaseLayout("my site", "R-x", &layout).ok());
  Word moved;
  ASSERT_TRUE(Word::Quote(kUnix, "release", "./.my site.releases/O-y", &moved).ok());
  Word previous;
  ASSERT_TRUE(Word::Quote(kUnix, "link", "/elsewhere;rm", &previous).ok());
  const struct {
    std::string got, want;
  } cases[] = {
      {TargetStateCmd(layout),
       "if [ -L my\\ site ]; then echo link && readlink my\\ site; elif [ -d my\\ site ]; then "
       "echo dir; elif [ -e my\\ site ]; then echo other; else echo none; fi"},
      {PrepareSwitchCmd(layout),
       "mkdir -p . && ln -s .my\\ site.releases/R-x ./.my\\ site.R-x.tmp && "
       "mv -T ./.my\\ site.R-x.tmp ./.my\\ site.R-x.link"},
      {SwitchCmd(layout, nullptr), "mv -T ./.my\\ site.R-x.link my\\ site"},
      {SwitchCmd(layout, &moved),
       "mv -T my\\ site ./.my\\ site.releases/O-y && mv -T ./.my\\ site.R-x.link my\\ site"},
      {RestoreLinkCmd(layout, &previous),
       "rm -f ./.my\\ site.R-x.tmp && ln -s /elsewhere\\;rm ./.my\\ site.R-x.tmp && "
       "mv -T ./.my\\ site.R-x.tmp my\\ site"},
      {RestoreLinkCmd(layout, nullptr), "rm -f my\\ site"},
      {RestoreFolderCmd(layout, moved),
       "if [ -d ./.my\\ site.releases/O-y ]; then rm -f my\\ site && "
       "mv -T ./.my\\ site.releases/O-y my\\ site; fi"},
      {DiscardReleaseCmd(layout),
       "rm -rf ./.my\\ site.releases/R-x ./.my\\ site.R-x.tmp ./.my\\ site.R-x.link && "
       "{ rmdir ./.my\\ site.releases 2>/dev/null || true; }"},
      {ListReleasesCmd(layout), "ls -1 ./.my\\ site.releases"},
      {RemoveFoldersCmd({moved, layout.release}),
       "rm -rf ./.my\\ site.releases/O-y ./.my\\ site.releases/R-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ReleasesToPruneTest, KeepsTheLiveThePreviousAndTheNewestOthers) {
  const std::vector<std::string> listed = {"20260101T000000.000Z-a", "20260102T000000.000Z-b",
                                           "20260103T000000.000Z-c", "20260104T000000.000Z-d",
                                           "20260105T000000.000Z-e", "notes",
                                           "20260106T000000.000Z-f1"};
  const struct {
    std::string previous;
    std::int64_t keep;
    std::vector<std::string> removed;
  } cases[] = {
      {"20260104T000000.000Z-d",
       1,
       {"20260103T000000.000Z-c", "20260102T000000.000Z-b", "20260101T000000.000Z-a"}},
      {"20260104T000000.000Z-d", 2, {"20260102T000000.000Z-b", "20260101T000000.000Z-a"}},
      {"20260102T000000.000Z-b", 2, {"20260103T000000.000Z-c", "20260101T000000.000Z-a"}},
      {"", 1, {"20260103T000000.000Z-c", "20260102T000000.000Z-b", "20260101T000000.000Z-a"}},
      {"/elsewhere", 2, {"20260102T000000.000Z-b", "20260101T000000.000Z-a"}},
      {"20260104T000000.000Z-d", 9, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReleasesToPrune(listed, "20260105T000000.000Z-e", c.previous, c.keep), c.removed)
        << c.previous << " keep " << c.keep;
  }
}

}  // namespace
}  // namespace quarn::command
