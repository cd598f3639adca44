#include "plugin/job/shared_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/job/pack.h"
#include "support/files.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace quarn::plugin {
namespace {

std::vector<command::SharedPath> Paths(const std::vector<std::string>& entries) {
  std::vector<command::SharedPath> paths;
  EXPECT_TRUE(command::ParseSharedPaths(entries, &paths).ok());
  return paths;
}

TEST(SharedPathsGivenTest, OneEmptyEntryIsNone) {
  Config config;
  EXPECT_FALSE(SharedPathsGiven(config));
  config.ReleaseShared = {""};
  EXPECT_FALSE(SharedPathsGiven(config));
  config.ReleaseShared = {".env"};
  EXPECT_TRUE(SharedPathsGiven(config));
}

TEST(CheckArchiveAgainstSharedTest, NamesTheFirstMemberInOrAboveASharedPath) {
  const std::vector<command::SharedPath> shared = Paths({".env", "storage/", "config/app.env"});
  const struct {
    std::string names;
    std::int64_t strip;
    std::string error;  // empty: none
  } cases[] = {
      {"app/\napp/index.php\napp/.env.example\napp/storage-old/x\napp/config/\n", 1, ""},
      {"app/\napp/.env\n", 1, "release.shared: the archive holds .env, a shared path (.env)"},
      {"./app/storage/\n", 2,
       "release.shared: the archive holds storage, a shared path (storage/): leave it out of the "
       "sources"},
      {"app/storage/logs/.gitignore\n", 1,
       "release.shared: the archive holds storage/logs/.gitignore, inside the shared path "
       "storage/"},
      {"app/config\n", 1,
       "release.shared: the archive holds config as no folder, above the shared path "
       "config/app.env"},
      {"/abs/.env\n", 1, "release.shared: the archive holds .env, a shared path"},
      {"app//.env\n", 1, "release.shared: the archive holds .env, a shared path"},
      {".env\n", 1, ""},  // the unpack strips it away
      {"app/.env\n", 0, ""},
  };
  for (const auto& c : cases) {
    Error err = CheckArchiveAgainstShared(c.names, c.strip, shared);
    EXPECT_EQ(err.text().substr(0, c.error.size()), c.error) << c.names;
    EXPECT_EQ(err.ok(), c.error.empty()) << c.names << err.text();
  }
}

// The names as GNU tar lists them, escapes and all, for names that need them.
TEST(CheckArchiveAgainstSharedTest, ReadsGnuTarsListingOfHostileNames) {
  support::TempDir dir;
  const std::vector<std::string> names = {
      "a b;c", "line\nfeed", "back\\slash", "tab\there", "K\xc3\xb6ln \x81", "-rf", "\"q'"};
  std::filesystem::create_directories(dir / "app");
  for (const std::string& name : names) ASSERT_TRUE(support::WriteFile(dir / ("app/" + name), "x"));
  const std::string listing = dir / "names.list";
  std::vector<std::string> args =
      ListingArgs(listing, Listing::kNames, {"-zcf", dir / "a.tar.gz", "app"});
  args.insert(args.begin(), "/usr/bin/tar");
  const support::ProgramRun run = support::RunProgram(args, {.cwd = dir.path()});
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string listed = support::ReadFile(listing);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Error err = CheckArchiveAgainstShared(listed, 1, Paths({name}));
    EXPECT_NE(err.text().find(", a shared path ("), std::string::npos) << listed;
    EXPECT_TRUE(CheckArchiveAgainstShared(listed, 1, Paths({name + "x"})).ok()) << listed;
  }
}

}  // namespace
}  // namespace quarn::plugin
