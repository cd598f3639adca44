// The dry run against real OpenSSH servers: three hosts, one whose target
// lies on a read-only file system, one on a full one and one fine; what
// each host's lines say, the exit status, and that nothing changed on any
// host, where only the OS probe and the read-only check ran.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "command/dry_run.h"
#include "e2e/hosts.h"
#include "fixture/home_namespace.h"
#include "version/version.h"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::TmpfsMount;

// Every entry under `dir` with its type, mode, size and modification time,
// sorted, so that any change to it shows.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    // Not fs::relative: it resolves /proc/PID/root, which leaves the namespace.
    entries.push_back(entry.path().string().substr(dir.size()) + " " + std::to_string(st.st_mode) +
                      " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
                      "." + std::to_string(st.st_mtim.tv_nsec));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The one command line the check of these paths sends, with the default tar.
std::string CheckCommand(const std::vector<std::string>& paths) {
  command::Word tar;
  EXPECT_TRUE(command::Word::Quote(command::kUnix, "tar", "tar", &tar).ok());
  std::vector<command::Word> words(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(command::Word::Quote(command::kUnix, "path", paths[i], &words[i]).ok());
  }
  return command::DryRunCheckCmd(tar, words);
}

// The job's lines before the hosts': the archive counted, then removed.
const std::string kPacked =
    "dry run: 4 files, 3 folders, 69 B \\(28 KiB on disk\\); archive \\d+ B, removed";
// What a fine host has room for: "28 KiB needed of 12.3 GiB free".
const std::string kRoom = "\\d+(\\.\\d)? KiB needed of \\d+(\\.\\d)? [KMGT]iB free";

class DryRunTest : public ::testing::Test {
 protected:
  ProgramRun DryRun(const std::vector<const Host*>& hosts, std::vector<std::string> args) {
    std::string entries;
    for (const Host* host : hosts) entries += (entries.empty() ? "" : ",") + host->entry();
    args.insert(args.end(), {"--username", hosts[0]->user(), "--key-path", hosts[0]->key_path(),
                             "--source", "dist", "--host", entries, "--dry-run"});
    return ws_.Run(args);
  }

  // Each line of `out` matches the pattern in its place.
  static void ExpectLines(const std::string& out, const std::vector<std::string>& patterns) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), patterns.size()) << out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i])))
          << lines[i] << "\n  does not match\n"
          << patterns[i];
    }
  }

  TempDir root_;
  Workspace ws_;
};

TEST_F(DryRunTest, NamesEachHostsFaultAndChangesNothing) {
  std::string why;
  if (!fixture::HomeNamespaceSupported("dry run's full and read-only hosts", &why)) {
    GTEST_SKIP() << why;
  }
  auto fine = Host::Start("127.0.0.121", root_.path());
  auto read_only = Host::StartWithTmpfs("127.0.0.122", root_.path(),
                                        {{.target = "srv", .kind = TmpfsMount::Kind::kReadOnly}});
  auto full = Host::StartWithTmpfs("127.0.0.123", root_.path(),
                                   {{.target = "srv", .kind = TmpfsMount::Kind::kFull}});
  fs::create_directories(fine->work_dir() + "/srv");
  const std::vector<const Host*> hosts = {fine.get(), read_only.get(), full.get()};
  for (const Host* host : hosts) host->Authorize(fine->key_path());
  std::vector<std::vector<std::string>> before;
  for (const Host* host : hosts) before.push_back(Tree(host->SeenPath(host->work_dir())));

  ProgramRun run = DryRun(hosts, {"--target", "srv/site"});

  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  const std::string archive = ArchiveName(run.out);
  ASSERT_NE(archive, "") << run.out;
  std::map<std::string, std::vector<std::string>> by_host =
      LinesByHost(run.out, {fine->address(), read_only->address(), full->address()});
  ExpectLines(Joined(by_host[""]), {"quarn-scp version: " QUARN_VERSION,
                                    "tar all files into " + ws_.tmp_dir() + "/" + archive, kPacked,
                                    "quarn-scp error:  dry run: 2 of 3 hosts would fail: " +
                                        read_only->entry() + ", " + full->entry()});
  const std::string upload_ok =
      "dry run upload to \\.: writable by root, " + kRoom + "; tar and scp found: ok";
  ExpectLines(Joined(by_host[fine->address()]),
              {"remote server os type is unix", upload_ok,
               "dry run target srv/site: new in srv, writable by root, " + kRoom + ": ok"});
  ExpectLines(Joined(by_host[read_only->address()]),
              {"remote server os type is unix", upload_ok,
               "dry run target srv/site: would fail: srv is not writable by root"});
  ExpectLines(Joined(by_host[full->address()]),
              {"remote server os type is unix", upload_ok,
               "dry run target srv/site: would fail: no room: 28 KiB needed of 0 B free"});

  for (std::size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(hosts[i]->address());
    EXPECT_EQ(Tree(hosts[i]->SeenPath(hosts[i]->work_dir())), before[i]);
    EXPECT_EQ(hosts[i]->Commands(),
              (std::vector<std::string>{"ver", CheckCommand({archive, "srv/site"})}));
  }
  EXPECT_EQ(FilesUnder(ws_.tmp_dir()), std::vector<std::string>{}) << "the archive went";
}

// With releases the check looks at the folder beside the target too, where
// the links and the releases would go, and makes none of them.
TEST_F(DryRunTest, AReleaseIsCheckedWhereItsLinksWouldGo) {
  auto host = Host::Start("127.0.0.124", root_.path());
  fs::create_directories(host->work_dir() + "/site/old");
  const std::vector<std::string> before = Tree(host->work_dir());

  ProgramRun run = DryRun({host.get()}, {"--target", "site", "--release.keep", "1"});

  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::string archive = ArchiveName(run.out);
  ExpectLines(
      run.out,
      {"quarn-scp version: " QUARN_VERSION, "tar all files into " + ws_.tmp_dir() + "/" + archive,
       kPacked, "remote server os type is unix",
       "dry run upload to \\.: writable by root, " + kRoom + "; tar and scp found: ok",
       "dry run target site: releases new in \\., links in \\., writable by "
       "root, takes symbolic links, " +
           kRoom + ": ok",
       "quarn-scp dry run: 1 host would pass"});
  EXPECT_EQ(Tree(host->work_dir()), before);
  EXPECT_EQ(
      host->Commands(),
      (std::vector<std::string>{"ver", CheckCommand({archive, "site", ".", "./.site.releases"})}));
  EXPECT_EQ(FilesUnder(ws_.tmp_dir()), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarn::e2e
