// The whole program against real OpenSSH servers on loopback: successful
// deployments to one, two and many hosts, the unpack options and IPv6 (a
// Windows host's are in windows_e2e_test.cc).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

// The tests run the program against freshly started servers and compare its output, exit status,
// logged remote commands and the hosts' files with lists written out here. The archive's name is
// known only after a run, so expected lists carry "{a}" until ArchiveName has read the name from
// the output and WithArchive puts it in. With several hosts the output is first split by host,
// because their lines mix; a lone host's output can be compared as it stands. SampleIn and Sorted
// build file lists in the order that FilesUnder is compared in. Credentials takes one host's login
// for the whole job, so jobs with several hosts rely on all of them accepting it.
std::vector<std::string> Credentials(const Host& host) {
  return {"--username", host.user(), "--key-path", host.key_path()};
}

TEST(SingleHostTest, DeploysWithUnprefixedLinesAndCleansUp) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path());
  Workspace ws;

  ProgramRun run =
      ws.Run(Concat(Credentials(*host), {"--host", host->address(), "--port", host->port(),
                                         "--source", "dist", "--target", "site"}));
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out;

  EXPECT_EQ(run.out, Joined(DeployedToOneHost(ws, archive, "site")));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(host->Commands(), (Lines{"ver", "scp -tr " + archive, "mkdir -p site",
                                     "tar -zxf " + archive + " -C site", "rm -rf " + archive}));
  EXPECT_EQ(host->Logins(), 1);  // every step on one connection
  for (const auto& [path, content] : kSampleFiles) {
    EXPECT_EQ(ReadFile(host->work_dir() + "/site/" + path), content) << path;
  }
  EXPECT_EQ(host->LeftArchives(), Lines{});
  EXPECT_EQ(FilesUnder(ws.tmp_dir()), Lines{});  // the local archive goes with the job
}

// The lines with "{a}" standing for the archive name filled in.
Lines WithArchive(const Lines& lines, const std::string& archive) {
  return Fill(lines, {{"{a}", archive}});
}

// The sample files as they land in `target`, optionally without their first
// path component, optionally without the excluded directory.
Lines SampleIn(const std::string& target, bool strip_first = false, bool with_skip = true) {
  Lines files;
  for (const auto& [path, content] : kSampleFiles) {
    // Tested on the path as archived, before any stripping, so the two options can be combined.
    if (!with_skip && path.starts_with("dist/skip/")) continue;
    // With target "site", dist/index.html becomes site/dist/index.html; stripped, find gives 4 and
    // substr(5) leaves index.html, hence site/index.html. A path without a slash would stay whole,
    // since npos + 1 wraps to 0.
    files.push_back(target + "/" + (strip_first ? path.substr(path.find('/') + 1) : path));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Two sorted lists joined end to end need not be sorted, and vector equality depends on order, so
// joined expectations pass through here first.
Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ManyHostsTest, EveryHostGetsEveryTargetWithPrefixedLines) {
  TempDir root;
  std::vector<std::string> addresses;
  // 21 loopback addresses, one for each server, so that the address prefixed to an output line
  // tells which host it belongs to.
  for (int i = 101; i <= 121; ++i) addresses.push_back("127.0.0." + std::to_string(i));
  auto hosts = StartHosts(addresses, root.path());
  Workspace ws;

  std::string entries;
  for (const auto& host : hosts) {
    if (!entries.empty()) entries += ',';  // piece by piece: GCC 12's false -Wrestrict
    entries += host->entry();
  }
  // No --port is given: each entry brings its own. The first host's user and key log in to all 21.
  ProgramRun run =
      ws.Run(Concat(Credentials(*hosts[0]), {"--host", entries, "--source", "dist", "--target",
                                             "release/app", "--target", "my dir"}));
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;

  // Hosts work side by side, so only the order within one host is fixed. The key "" collects the
  // lines without a host prefix, here the job's start and the closing banner.
  auto lines = LinesByHost(run.out, addresses);
  EXPECT_EQ(lines[""], Concat(JobStart(ws, archive), kBanner));
  const Lines host_lines = WithArchive(
      {"remote server os type is unix", "scp file to server.", "create folder release/app",
       "untar file {a}", "create folder my\\ dir", "untar file {a}", "remove file {a}"},
      archive);
  for (const auto& host : hosts) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(lines[host->address()], host_lines);
    // Compares the whole working directory, so a leftover archive would fail this as well. The
    // directory's real name has no backslash.
    EXPECT_EQ(FilesUnder(host->work_dir()),
              Sorted(Concat(SampleIn("my dir"), SampleIn("release/app"))));
  }
}

// Holds only what differs between options; the test adds the probe and upload in front and the
// archive's removal behind. "{a}" may appear in `steps` and `commands`.
struct OptionCase {
  std::string name;
  Lines args;      // besides hosts and credentials
  Lines existing;  // files in the working directory before the job
  Lines steps;     // progress lines between the upload and the archive's removal
  Lines commands;  // commands between the upload and the archive's removal
  Lines files;     // files in the working directory afterwards
};

// Two hosts, one given with its port in the entry and one through --port.
TEST(OptionsTest, UnpackOptionsReachEveryHost) {
  TempDir root;
  auto hosts = StartHosts({"127.0.0.61", "127.0.0.62"}, root.path());
  // The first file is also in the archive and the second is not, so a case can tell a replaced
  // file from one that was deleted or left alone.
  const Lines old_files = {"site/dist/index.html", "site/old.txt"};
  // With --rm the old target goes first, so site/old.txt is missing from the expected files;
  // --overwrite and --unlink.first replace only files of the same name and keep it. The tar
  // options stand between the archive and -C, in the order given here.
  const OptionCase cases[] = {
      {"rm",
       {"--source", "dist", "--target", "site", "--rm"},
       old_files,
       {"Remove target folder: site", "create folder site", "untar file {a}"},
       {"rm -rf site", "mkdir -p site", "tar -zxf {a} -C site"},
       SampleIn("site")},
      {"strip.components",
       {"--source", "dist", "--target", "site", "--strip.components", "1"},
       {},
       {"create folder site", "untar file {a}"},
       {"mkdir -p site", "tar -zxf {a} --strip-components 1 -C site"},
       SampleIn("site", true)},
      {"overwrite",
       {"--source", "dist", "--target", "site", "--overwrite"},
       old_files,
       {"create folder site", "untar file {a}"},
       {"mkdir -p site", "tar -zxf {a} --overwrite -C site"},
       Sorted(Concat(SampleIn("site"), {"site/old.txt"}))},
      // Unlinking first fails on a directory that is not empty, so the archive's
      // files go straight into the target here.
      {"unlink.first",
       {"--source", "dist", "--target", "site", "--strip.components", "1", "--unlink.first"},
       {"site/index.html", "site/old.txt"},
       {"create folder site", "untar file {a}"},
       {"mkdir -p site", "tar -zxf {a} --strip-components 1 --unlink-first -C site"},
       Sorted(Concat(SampleIn("site", true), {"site/old.txt"}))},
      {"exclusions",
       {"--source", "dist", "--source", "!dist/skip", "--target", "site"},
       {},
       {"create folder site", "untar file {a}"},
       {"mkdir -p site", "tar -zxf {a} -C site"},
       SampleIn("site", false, false)},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& host : hosts) {
      // All cases share the two servers, and the command log and files are compared exactly, so
      // nothing of an earlier case may remain.
      host->Reset();
      for (const std::string& file : c.existing) {
        std::filesystem::create_directories(
            std::filesystem::path(host->work_dir() + "/" + file).parent_path());
        // The text "old" marks the files that were there before the job; the last loop looks for
        // it.
        WriteFile(host->work_dir() + "/" + file, "old\n");
      }
    }
    Workspace ws;
    // --port holds the second host's port, so the first is reached only if the port in its entry
    // takes precedence.
    ProgramRun run = ws.Run(Concat(
        Concat(Credentials(*hosts[0]), {"--host", hosts[0]->entry() + "," + hosts[1]->address(),
                                        "--port", hosts[1]->port()}),
        c.args));
    const std::string archive = ArchiveName(run.out);
    ASSERT_FALSE(archive.empty()) << run.out;
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;

    auto lines = LinesByHost(run.out, {hosts[0]->address(), hosts[1]->address()});
    EXPECT_EQ(lines[""], Concat(JobStart(ws, archive), kBanner));
    for (const auto& host : hosts) {
      SCOPED_TRACE(host->address());
      EXPECT_EQ(lines[host->address()],
                WithArchive(Concat(Concat({"remote server os type is unix", "scp file to server."},
                                          c.steps),
                                   {"remove file {a}"}),
                            archive));
      EXPECT_EQ(
          host->Commands(),
          WithArchive(Concat(Concat({"ver", "scp -tr {a}"}, c.commands), {"rm -rf {a}"}), archive));
      EXPECT_EQ(FilesUnder(host->work_dir()), c.files);
      // Every file the archive brought has replaced the old one of its name.
      for (const std::string& file : c.files) {
        // No archive contains this file, so where it survives it rightly still holds the old text.
        if (file == "site/old.txt") continue;
        EXPECT_NE(ReadFile(host->work_dir() + "/" + file), "old\n") << file;
      }
    }
  }
}

// An IPv6 address: bare with tcp6, whose entries are never split at their
// colons (the port comes from --port), or in brackets with its port under
// either protocol.
TEST(Ipv6Test, DeploysToAnIpv6Literal) {
  TempDir root;
  auto host = Host::Start("::1", root.path());
  const std::vector<Lines> forms = {
      {"--protocol", "tcp6", "--host", "::1", "--port", host->port()},
      {"--host", "[::1]:" + host->port()},
      {"--protocol", "tcp6", "--host", "[::1]:" + host->port()},
  };
  for (const Lines& form : forms) {
    SCOPED_TRACE(Joined(form));
    host->Reset();
    Workspace ws;
    ProgramRun run =
        ws.Run(Concat(Credentials(*host), Concat(form, {"--source", "dist", "--target", "site"})));
    const std::string archive = ArchiveName(run.out);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(LinesByHost(run.out, {"::1"})[""],
              Concat(Concat(JobStart(ws, archive),
                            WithArchive({"remote server os type is unix", "scp file to server.",
                                         "create folder site", "untar file {a}", "remove file {a}"},
                                        archive)),
                     kBanner));
    EXPECT_EQ(FilesUnder(host->work_dir()), SampleIn("site"));
  }
}

}  // namespace
}  // namespace quarn::e2e
