#include "glob/glob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "glob/path.h"
#include "support/temp_dir.h"

namespace quarn::glob {
namespace {

TEST(MatchTest, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matched;
  };
  const Case cases[] = {
      {"*", ".hidden", true},  // dot names are not special
      {"?hidden", ".hidden", true},
      {"[.]hidden", ".hidden", true},
      {"*", "", true},
      {"*", "a/b", false},  // a star stays within one element
      {"a*/b", "a/b", true},
      {"a*/b", "axx/b", true},
      {"a?b", "a/b", false},
      {"a?b",
       "a\xC3\xA9"
       "b",
       true},  // ? takes one character, not one byte
      {"*.c", "x.c.c", true},
      {"*.c", "x.cc", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"[é]", "é", true},
  };
  for (const Case& c : cases) {
    bool matched = !c.matched;
    Error err = Match(c.pattern, c.name, &matched);
    ASSERT_TRUE(err.ok()) << c.pattern << ": " << err.text();
    EXPECT_EQ(matched, c.matched) << c.pattern << " vs " << c.name;
  }
}

// A "**" element stands for any number of elements, none included; after the
// last "/" it stands for one at least: what is inside, not the folder itself.
TEST(MatchTest, AnyDepth) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matched;
  };
  const Case cases[] = {
      {"**", "a", true},
      {"**", "a/b/.c", true},
      {"**/x", "x", true},
      {"**/x", "a/b/x", true},
      {"**/x", "a/bx", false},
      {"**/a/b", "a/a/b", true},  // the "**" takes one element after all
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/b/c", false},
      {"a/**/b", "ab", false},
      {"a/**/**/b", "a/b", true},
      {"a/**/b/**/c", "a/b/x/b/y/c", true},
      {"a/**/b/**/c", "a/b/c/d", false},
      {"dist/**/*.map", "dist/a.map", true},
      {"dist/**/*.map", "dist/x/y/.a.map", true},
      {"dist/**/*.map", "dist/x/a.js", false},
      {"dist/**/*.map", "other/dist/a.map", false},
      {"a/**", "a", false},
      {"a/**", "a/b", true},
      {"a/**", "a/b/c", true},
      {"a/**", "b/a/c", false},
      {"/**/x", "/a/x", true},
      {"/**/x", "a/x", false},
      // anything else with two stars is a star
      {"a**b", "axxb", true},
      {"a**b", "a/b", false},
      {"a/**b", "a/x/b", false},
      {"a/**b", "a/xb", true},
      {"**.map", "x/a.map", false},
      {"\\*\\*/x", "**/x", true},
      {"\\*\\*/x", "a/x", false},
  };
  for (const Case& c : cases) {
    bool matched = !c.matched;
    Error err = Match(c.pattern, c.name, &matched);
    ASSERT_TRUE(err.ok()) << c.pattern << ": " << err.text();
    EXPECT_EQ(matched, c.matched) << c.pattern << " vs " << c.name;
  }
}

TEST(MatchTest, MalformedPatternsAreErrorsWhateverTheName) {
  for (const char* pattern : {"[", "[a", "[]", "[^]", "a\\", "[a-]", "[ab-]", "[-a]", "[z-a]",
                              "[\\", "x*[", "nomatch[", "[a-b", "**/[", "a/**/x\\", "[/]/**"}) {
    for (const char* name : {"", "a", "nomatch", "x"}) {
      bool matched = true;
      Error err = Match(pattern, name, &matched);
      EXPECT_EQ(err.text(), "syntax error in pattern") << pattern << " vs " << name;
      EXPECT_FALSE(matched);
    }
  }
}

TEST(CleanTest, LexicalForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},       {"/tmp/", "/tmp"}, {"/tmp//x", "/tmp/x"}, {"./a/./b/", "a/b"},
      {"a/../b", "b"}, {"../a", "../a"},  {"/../a", "/a"},       {"a/b/../../..", ".."},
      {"/", "/"},      {"//", "/"},
  };
  for (const auto& [path, cleaned] : cases) EXPECT_EQ(Clean(path), cleaned) << path;
  EXPECT_EQ(Join("/tmp/", "x.tar.gz"), "/tmp/x.tar.gz");
  EXPECT_EQ(Join(".", "x"), "x");
  EXPECT_EQ(Outermost({"a", "a/b", "ab", "a", "/x", "/", "c/d", "c", "../x", ".."}),
            (std::vector<std::string>{"a", "ab", "/", "c", ".."}));
}

// A small tree in a temporary directory, entered for the test.
class ExpandTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    for (const char* dir : {"src", "src/sub", "src/.cache", "docs", "empty"})
      ASSERT_EQ(mkdir(dir, 0755), 0);
    for (const char* file :
         {"a.txt", "B.txt", "b.txt", ".env", "[x]", "star*", "src/main.c", "src/util.c",
          "src/.hidden.c", "src/sub/deep.c", "src/.cache/c.c", "docs/read.md"}) {
      std::ofstream(file) << "x";
    }
    ASSERT_EQ(symlink("missing-target", "dangling"), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

  support::TempDir temp_{"glob_test"};
  const std::string root_ = temp_.path();
  char old_cwd_[4096];
};

TEST_F(ExpandTest, PatternsOverTheTree) {
  struct Case {
    std::string pattern;
    std::vector<std::string> matches;
  };
  const std::vector<Case> cases = {
      // byte order: upper case before lower case, "." before letters
      {"*.txt", {"B.txt", "a.txt", "b.txt"}},
      {"*",
       {".env", "B.txt", "[x]", "a.txt", "b.txt", "dangling", "docs", "empty", "src", "star*"}},
      {".*", {".env"}},
      {"src/*.c", {"src/.hidden.c", "src/main.c", "src/util.c"}},
      // all inside src, each folder standing for what it holds
      {"src/**", {"src/.cache", "src/.hidden.c", "src/main.c", "src/sub", "src/util.c"}},
      {"*/*.c", {"src/.hidden.c", "src/main.c", "src/util.c"}},
      {"*/*/*.c", {"src/.cache/c.c", "src/sub/deep.c"}},
      {"./src/./m*", {"src/main.c"}},
      {root_ + "/docs/*", {root_ + "/docs/read.md"}},
      {"src//s?b/", {}},  // a trailing separator matches no name
      {"[ab].txt", {"a.txt", "b.txt"}},
      {"[^a].txt", {"B.txt", "b.txt"}},
      {"\\[x]", {"[x]"}},
      {"star\\*", {"star*"}},
      {"nothing*", {}},
      {"missing/*", {}},  // a directory that does not exist
      {"a.txt/*", {}},    // a file is no directory
      {"empty/*", {}},
      // without wildcards: the pattern itself, unchanged, if it exists
      {"src/main.c", {"src/main.c"}},
      {"./src//main.c", {"./src//main.c"}},
      {"docs", {"docs"}},
      {"dangling", {"dangling"}},
      {"no-such-file", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> matches;
    Error err = Expand(c.pattern, &matches);
    ASSERT_TRUE(err.ok()) << c.pattern << ": " << err.text();
    EXPECT_EQ(matches, c.matches) << c.pattern;
  }
}

// "**" over a deeper tree: hidden names, a folder whose name matches, links
// to folders, one of them to its own folder. A "**" follows no link it meets
// (only a link that the pattern's elements before it name), and what lies
// inside a match is not listed again.
TEST_F(ExpandTest, AnyDepthOverTheTree) {
  for (const char* dir :
       {"site", "site/js", "site/js/vendor", "site/maps.map", "nest", "nest/x", "nest/x/x"}) {
    ASSERT_EQ(mkdir(dir, 0755), 0);
  }
  for (const char* file : {"site/.env", "site/a.map", "site/index.html", "site/js/app.js",
                           "site/js/app.js.map", "site/js/vendor/.hidden.map",
                           "site/js/vendor/lib.js.map", "site/maps.map/inner.map", "nest/x/x/c"}) {
    std::ofstream(file) << "x";
  }
  ASSERT_EQ(symlink("..", "site/js/up"), 0);
  ASSERT_EQ(symlink("js", "site/linked"), 0);
  ASSERT_EQ(symlink(".", "site/loop"), 0);
  struct Case {
    std::string pattern;
    std::vector<std::string> matches;
  };
  const std::vector<std::string> maps = {"site/a.map", "site/js/app.js.map",
                                         "site/js/vendor/.hidden.map", "site/js/vendor/lib.js.map",
                                         "site/maps.map"};
  const std::vector<std::string> in_site = {"site/.env",    "site/a.map",  "site/index.html",
                                            "site/js",      "site/linked", "site/loop",
                                            "site/maps.map"};
  const std::vector<Case> cases = {
      // in the middle: no folder, or any number
      {"site/**/*.map", maps},
      {"./site//**/*.map", maps},
      {root_ + "/site/**/lib*", {root_ + "/site/js/vendor/lib.js.map"}},
      {"site/**/inner.map", {"site/maps.map/inner.map"}},
      {"site/**/**/app.js", {"site/js/app.js"}},
      {"nest/**/x/c", {"nest/x/x/c"}},  // below an "x" that has no "c"
      {"site/**/nothing", {}},
      // at the start
      {"**/*.map", maps},
      {"**/.env", {".env", "site/.env"}},
      {"**/.*", {".env", "site/.env", "site/js/vendor/.hidden.map", "src/.cache", "src/.hidden.c"}},
      {"**/vendor", {"site/js/vendor"}},
      {"**/vendor/*", {"site/js/vendor/.hidden.map", "site/js/vendor/lib.js.map"}},
      {"**/x/*", {"nest/x/x"}},  // and not nest/x/x/c, which nest/x/x holds
      // at the end: what is inside, which a folder stands for
      {"site/**", in_site},
      {"site/js/**", {"site/js/app.js", "site/js/app.js.map", "site/js/up", "site/js/vendor"}},
      {"site/**/vendor/**", {"site/js/vendor/.hidden.map", "site/js/vendor/lib.js.map"}},
      {"site/l*/**",
       {"site/linked/app.js", "site/linked/app.js.map", "site/linked/up", "site/linked/vendor",
        "site/loop/.env", "site/loop/a.map", "site/loop/index.html", "site/loop/js",
        "site/loop/linked", "site/loop/loop", "site/loop/maps.map"}},
      {"missing/**", {}},
      {"a.txt/**", {}},
      {"empty/**", {}},
      // not a "**" element: one element, as before
      {"site/**.map", {"site/a.map", "site/maps.map"}},
      {"site/*/*.map",
       {"site/js/app.js.map", "site/linked/app.js.map", "site/loop/a.map", "site/loop/maps.map",
        "site/maps.map/inner.map"}},
      {"site/\\*\\*/*", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> matches;
    Error err = Expand(c.pattern, &matches);
    ASSERT_TRUE(err.ok()) << c.pattern << ": " << err.text();
    EXPECT_EQ(matches, c.matches) << c.pattern;
  }
}

TEST_F(ExpandTest, MalformedPatternAddsNothing) {
  for (const char* pattern : {"[", "*.txt[", "src[/]x", "[z-a]*", "src/\\", "**/[", "[/**"}) {
    std::vector<std::string> matches = {"kept"};
    EXPECT_EQ(Expand(pattern, &matches).text(), "syntax error in pattern") << pattern;
    EXPECT_EQ(matches, std::vector<std::string>{"kept"}) << pattern;
  }
}

TEST_F(ExpandTest, UnreadableDirectoryAddsNothing) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  ASSERT_EQ(chmod("docs", 0), 0);
  std::vector<std::string> matches;
  EXPECT_TRUE(Expand("docs/*", &matches).ok());
  EXPECT_TRUE(matches.empty());
  ASSERT_EQ(chmod("docs", 0755), 0);
}

}  // namespace
}  // namespace quarn::glob
