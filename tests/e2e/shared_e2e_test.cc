// A release's shared paths against three real OpenSSH servers: what each
// new release and the target read through their links, a first deploy over
// a real folder that holds them and a rollback to that folder's release, the
// failures that leave every host as it was, a shared path the archive holds
// too, and hostile names.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path) {
  std::error_code none;
  return fs::exists(fs::symlink_status(path, none));
}

// The names in a folder, sorted; none when it is missing.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SharedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir();
    hosts_ = new std::vector<std::unique_ptr<Host>>(
        StartHosts({"127.0.0.211", "127.0.0.212", "127.0.0.213"}, root_->path()));
  }
  static void TearDownTestSuite() {
    delete hosts_;
    delete root_;
  }
  void SetUp() override {
    for (const auto& host : Hosts()) host->Reset();
  }
  static const std::vector<std::unique_ptr<Host>>& Hosts() { return *hosts_; }

  // Deploys the workspace's dist folder, with `index` as its index.html, to
  // "site" on every host as a release with the shared paths `shared`, and
  // the options `more`.
  ProgramRun Deploy(const std::string& index, const std::string& shared,
                    const std::vector<std::string>& more = {}) {
    WriteFile(ws_.dir() + "/dist/index.html", index);
    std::string entries;
    for (const auto& host : Hosts()) entries += (entries.empty() ? "" : ",") + host->entry();
    std::vector<std::string> args = {"--username",       Hosts()[0]->user(),
                                     "--key-path",       Hosts()[0]->key_path(),
                                     "--source",         "dist",
                                     "--host",           entries,
                                     "--target",         "site",
                                     "--release.keep",   "1",
                                     "--release.shared", shared};
    args.insert(args.end(), more.begin(), more.end());
    return ws_.Run(args);
  }

  static std::string Site(const Host& host) { return host.work_dir() + "/site"; }
  static std::string Shared(const Host& host) { return host.work_dir() + "/.site.shared"; }

  static TempDir* root_;
  static std::vector<std::unique_ptr<Host>>* hosts_;
  Workspace ws_;
};

TempDir* SharedTest::root_ = nullptr;
std::vector<std::unique_ptr<Host>>* SharedTest::hosts_ = nullptr;

TEST_F(SharedTest, WhatTheSharedFolderHoldsIsInEveryNextReleaseAndOutlivesThePrune) {
  for (const auto& host : Hosts()) {
    fs::create_directories(Shared(*host));
    ASSERT_TRUE(WriteFile(Shared(*host) + "/.env", "KEY=1\n"));
  }
  // The stage command reads the shared file through the release's link.
  const std::vector<std::string> stage = {"--command.stage", "cat .env > seen-env"};
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ProgramRun run = Deploy("v" + std::to_string(i) + "\n", ".env,storage/", stage);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    for (const auto& host : Hosts()) {
      SCOPED_TRACE(host->address());
      const std::string key = "KEY=" + std::to_string(i) + "\n";
      EXPECT_EQ(ReadFile(Site(*host) + "/dist/index.html"), "v" + std::to_string(i) + "\n");
      EXPECT_EQ(ReadFile(Site(*host) + "/.env"), key);
      EXPECT_EQ(ReadFile(Site(*host) + "/seen-env"), key) << "the stage saw it";
      EXPECT_EQ(fs::read_symlink(Site(*host) + "/storage"), "../../.site.shared/storage");
      // Written between two deploys: an upload, a new key.
      for (int j = 1; j < i; ++j) {
        EXPECT_EQ(ReadFile(Site(*host) + "/storage/upload-" + std::to_string(j)), "png\n");
      }
      EXPECT_NE(run.out.find(host->address() + ": link ./.site.releases/"), std::string::npos)
          << run.out;
      ASSERT_TRUE(WriteFile(Shared(*host) + "/storage/upload-" + std::to_string(i), "png\n"));
      ASSERT_TRUE(WriteFile(Shared(*host) + "/.env", "KEY=" + std::to_string(i + 1) + "\n"));
    }
    if (i == 3) {
      EXPECT_NE(run.out.find(": remove old release "), std::string::npos) << run.out;
    }
  }
  for (const auto& host : Hosts()) {
    EXPECT_EQ(Names(Shared(*host) + "/storage"),
              (std::vector<std::string>{"upload-1", "upload-2", "upload-3"}))
        << "the prune removed a release's links only";
  }
}

// How the hosts stood before a first deploy: each a real folder with its
// own .env and storage/, which the job's shared paths name.
void MakeLiveFolder(const Host& host) {
  fs::create_directories(host.work_dir() + "/site/dist");
  fs::create_directories(host.work_dir() + "/site/storage/cache");
  ASSERT_TRUE(WriteFile(host.work_dir() + "/site/dist/index.html", "old\n"));
  ASSERT_TRUE(WriteFile(host.work_dir() + "/site/.env", "KEY=live\n"));
  ASSERT_TRUE(WriteFile(host.work_dir() + "/site/storage/app.db", "db\n"));
}

TEST_F(SharedTest, AFirstDeployOverARealFolderMovesItsSharedPathsOrLeavesItAsItWas) {
  const struct {
    std::string name;
    int failing;  // the host whose stage fails, or -1
    std::vector<std::string> options;
    std::string fatal;
  } cases[] = {
      // The live site still reads its .env in the middle of the job.
      {"a good deploy", -1, {"--command.stage", "cat ../../site/.env > live-env"}, ""},
      {"a failing stage command on one host",
       1,
       {"--command.stage",
        "test ! -e \"${PWD%/*/*}/fail-stage\" || { echo 'check failed' >&2; exit 3; }"},
       "command.stage failed on " + Hosts()[1]->address()},
      {"a shared file missing on one host",
       2,
       {},
       "release.shared: " + Hosts()[2]->address() +
           ": target site: shared file .env is missing: put it in ./.site.shared/.env (looked "
           "there and in site/.env)"},
      // The others have switched, and the links left in their folders
      // read the shared copies, when they are switched back.
      {"the last host's switch failing", 2, {}, "switch site to release"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < Hosts().size(); ++i) {
      const Host& host = *Hosts()[i];
      host.Reset();
      MakeLiveFolder(host);
      if (static_cast<int>(i) != c.failing) continue;
      if (c.fatal.starts_with("command.stage")) WriteFile(host.work_dir() + "/fail-stage", "");
      if (c.fatal.starts_with("release.shared")) fs::remove(Site(host) + "/.env");
      if (c.fatal.starts_with("switch")) {
        host.SetRules("case $cmd in 'mv -T '*) await_logged " + Hosts()[0]->log_path() +
                      " 'mv -T ' && await_logged " + Hosts()[1]->log_path() +
                      " 'mv -T ' && sleep 0.2; exit 1;; esac");
      }
    }
    ProgramRun run = Deploy("new\n", ".env,storage/", c.options);
    for (std::size_t i = 0; i < Hosts().size(); ++i) {
      const Host& host = *Hosts()[i];
      SCOPED_TRACE(host.address());
      const bool missing = static_cast<int>(i) == c.failing && c.fatal.starts_with("release");
      if (c.failing < 0) {
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_TRUE(fs::is_symlink(Site(host)));
        EXPECT_EQ(ReadFile(Site(host) + "/dist/index.html"), "new\n");
        EXPECT_EQ(ReadFile(Site(host) + "/.env"), "KEY=live\n");
        EXPECT_EQ(ReadFile(Site(host) + "/live-env"), "KEY=live\n");
        EXPECT_EQ(ReadFile(Site(host) + "/storage/app.db"), "db\n");
        EXPECT_FALSE(fs::is_symlink(Shared(host) + "/.env"));
        EXPECT_NE(run.out.find(host.address() + ": move site/.env into shared ./.site.shared/.env"),
                  std::string::npos)
            << run.out;
        // The folder that moved into its release reads them from there too.
        std::string original;
        for (const std::string& name : Names(host.work_dir() + "/.site.releases")) {
          if (name.ends_with("-original")) original = host.work_dir() + "/.site.releases/" + name;
        }
        ASSERT_NE(original, "");
        EXPECT_EQ(ReadFile(original + "/.env"), "KEY=live\n");
        EXPECT_EQ(ReadFile(original + "/storage/app.db"), "db\n");
        EXPECT_EQ(ReadFile(original + "/dist/index.html"), "old\n");
        continue;
      }
      EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
      EXPECT_NE(run.out.find(c.fatal), std::string::npos) << run.out;
      if (!c.fatal.starts_with("switch")) {
        EXPECT_EQ(run.out.find(": switch site to release"), std::string::npos) << run.out;
      } else {
        // Every host staged, so each moved its copies and takes them back.
        EXPECT_NE(
            run.out.find(host.address() + ": move shared ./.site.shared/.env back to site/.env\n"),
            std::string::npos)
            << run.out;
      }
      // As before: real files in a real folder, and nothing beside it.
      EXPECT_FALSE(fs::is_symlink(Site(host)));
      EXPECT_EQ(ReadFile(Site(host) + "/dist/index.html"), "old\n");
      EXPECT_FALSE(fs::is_symlink(Site(host) + "/.env"));
      EXPECT_EQ(Exists(Site(host) + "/.env"), !missing);
      if (!missing) {
        EXPECT_EQ(ReadFile(Site(host) + "/.env"), "KEY=live\n");
      }
      EXPECT_FALSE(fs::is_symlink(Site(host) + "/storage"));
      EXPECT_EQ(ReadFile(Site(host) + "/storage/app.db"), "db\n");
      EXPECT_TRUE(fs::is_directory(Site(host) + "/storage/cache"));
      std::vector<std::string> left = Names(host.work_dir());
      std::erase(left, "fail-stage");
      EXPECT_EQ(left, std::vector<std::string>{"site"});
    }
    if (c.failing >= 0) continue;
    // A rollback goes back to the folder's release, which reads the shared
    // copies through its links, pointed from there.
    ProgramRun back = Deploy("new\n", ".env,storage/", {"--release.rollback"});
    ASSERT_EQ(back.exit_status, 0) << back.out << back.err;
    for (const auto& host : Hosts()) {
      SCOPED_TRACE(host->address());
      EXPECT_EQ(ReadFile(Site(*host) + "/dist/index.html"), "old\n");
      EXPECT_EQ(ReadFile(Site(*host) + "/.env"), "KEY=live\n");
      EXPECT_EQ(ReadFile(Site(*host) + "/storage/app.db"), "db\n");
    }
  }
}

TEST_F(SharedTest, ASharedPathTheArchiveHoldsFailsBeforeAnyHostIsContacted) {
  std::vector<int> before;
  for (const auto& host : Hosts()) before.push_back(host->Connections());
  ProgramRun run = Deploy("new\n", ".env,dist/index.html");
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(LastLine(run.err).find("release.shared: the archive holds dist/index.html, a shared "
                                   "path (dist/index.html): leave it out of the sources\n"),
            std::string::npos)
      << run.err;
  for (std::size_t i = 0; i < Hosts().size(); ++i) {
    EXPECT_EQ(Hosts()[i]->Connections(), before[i]) << Hosts()[i]->address();
  }
}

TEST_F(SharedTest, HostileNamesAreNamesOnly) {
  const std::vector<std::string> files = {"a b;touch pwned", "$(touch pwned)", "-rf", "it's \"q\"",
                                          "K\xc3\xb6ln \x81"};
  std::string shared;
  for (const std::string& name : files) {
    shared += name + ",";
    for (const auto& host : Hosts()) {
      fs::create_directories(Shared(*host));
      ASSERT_TRUE(WriteFile(Shared(*host) + "/" + name, name));
    }
  }
  ProgramRun run = Deploy("new\n", shared + "line\nfeed `touch pwned`/");
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  for (const auto& host : Hosts()) {
    SCOPED_TRACE(host->address());
    for (const std::string& name : files) EXPECT_EQ(ReadFile(Site(*host) + "/" + name), name);
    EXPECT_TRUE(fs::is_directory(Shared(*host) + "/line\nfeed `touch pwned`"));
    EXPECT_TRUE(fs::is_directory(Site(*host) + "/line\nfeed `touch pwned`"));
    for (const auto& entry : fs::recursive_directory_iterator(host->work_dir())) {
      EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
    }
  }
}

}  // namespace
}  // namespace quarn::e2e
