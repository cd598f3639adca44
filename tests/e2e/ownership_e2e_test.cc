// Owners and modes of the packed files (tar.owner, tar.group, tar.mode): a
// host that unpacks as root gives its files what the options say, and
// without them the runner's ids and modes, as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;

// What a path has for its owner, group and modes: "uid:gid 0755".
std::string Ownership(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + mode;
}

// Every path under dir (directories too), relative to it, with its Ownership.
std::map<std::string, std::string> OwnershipUnder(const std::string& dir) {
  std::map<std::string, std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    paths[fs::relative(entry.path(), dir).string()] = Ownership(entry.path());
  }
  return paths;
}

TEST(OwnershipTest, AHostUnpackingAsRootGivesTheFilesTheOwnerGroupAndModesGiven) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give files to other users";
  TempDir root;
  auto host = Host::Start("127.0.4.1", root.path());
  Workspace ws;
  // The checkout as a runner leaves it: its user's ids, which name no user
  // here, and modes of its own.
  WriteFile(ws.dir() + "/dist/run.sh", "#!/bin/sh\n");
  fs::permissions(ws.dir() + "/dist/run.sh", fs::perms(0700));
  fs::permissions(ws.dir() + "/dist/index.html", fs::perms(0600));
  for (const auto& entry : fs::recursive_directory_iterator(ws.dir() + "/dist")) {
    ASSERT_EQ(lchown(entry.path().c_str(), 1001, 121), 0) << entry.path();
  }
  ASSERT_EQ(lchown((ws.dir() + "/dist").c_str(), 1001, 121), 0);
  const std::map<std::string, std::string> checkout = OwnershipUnder(ws.dir());

  // What each path of the checkout gets, by whether it is a directory,
  // an executable or another file.
  auto given = [&](const std::string& dirs, const std::string& programs, const std::string& files) {
    std::map<std::string, std::string> paths;
    for (const auto& [path, unused] : checkout) {
      const bool dir = fs::is_directory(ws.dir() + "/" + path);
      paths[path] = dir ? dirs : path == "dist/run.sh" ? programs : files;
    }
    return paths;
  };
  const struct {
    std::string name;
    Lines options;
    std::map<std::string, std::string> paths;
  } cases[] = {
      {"none: the runner's ids and modes", {}, checkout},
      {"names the host knows, and a symbolic mode",
       {"--tar.owner", "www-data", "--tar.group", "nogroup", "--tar.mode", "u=rwX,go=rX"},
       given("33:65534 0755", "33:65534 0755", "33:65534 0644")},
      {"ids: a bare one, and a name the host lacks with its id; an octal mode (on folders too)",
       {"--tar.owner", "+4321", "--tar.group", "ghost:4322", "--tar.mode", "0640"},
       given("4321:4322 0640", "4321:4322 0640", "4321:4322 0640")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->Reset();
    ProgramRun run =
        ws.Run(Concat({"--host", host->entry(), "--username", host->user(), "--key-path",
                       host->key_path(), "--source", "dist", "--target", "site"},
                      c.options));
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(OwnershipUnder(host->work_dir() + "/site"), c.paths);
  }
}

TEST(OwnershipTest, ABadValueFailsBeforeAnythingIsPacked) {
  Workspace ws;
  ProgramRun run = ws.Run({"--host", "127.0.4.2", "--password", "x", "--source", "dist", "--target",
                           "site", "--tar.owner", "--to-command=sh"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(IsFatalLine(run.err,
                          "tar.owner \"--to-command=sh\" is not a name, a number or "
                          "name:number"))
      << run.err;
  EXPECT_TRUE(FilesUnder(ws.tmp_dir()).empty());
}

}  // namespace
}  // namespace quarn::e2e
