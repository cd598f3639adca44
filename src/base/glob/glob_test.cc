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
      {"*", "a/b", false},   // a star stays within one element
      {"**", "a/b", false},  // and two stars are one star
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

TEST(MatchTest, MalformedPatternsAreErrorsWhateverTheName) {
  for (const char* pattern : {"[", "[a", "[]", "[^]", "a\\", "[a-]", "[ab-]", "[-a]", "[z-a]",
                              "[\\", "x*[", "nomatch[", "[a-b"}) {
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

TEST_F(ExpandTest, MalformedPatternAddsNothing) {
  for (const char* pattern : {"[", "*.txt[", "src[/]x", "[z-a]*", "src/\\"}) {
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
