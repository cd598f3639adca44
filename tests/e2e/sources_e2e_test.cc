// The whole program against a real OpenSSH server, from the runner's side:
// what the source entries must name, and what a run leaves in the
// temporary directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

Lines Deploy(const Host& host, const std::string& sources) {
  return {"--username", host.user(), "--key-path", host.key_path(), "--host",
          host.entry(), "--source",  sources,      "--target",      "site"};
}

// A name without pattern characters must exist; a pattern or an exclusion
// that matches nothing is only said; a selection of nothing is one error.
// A job that fails here has packed nothing and dialled no host.
TEST(SourcesTest, EachEntryThatSelectsNothingIsNamed) {
  TempDir root;
  auto host = Host::Start("127.0.0.201", root.path());
  const struct {
    std::string sources;
    Lines log;  // "{ws}" for the working directory
    int exit_status;
  } cases[] = {
      {"dist,missing-dir", {"Error: source \"missing-dir\" not found in {ws}"}, 1},
      {"missing-dir, dist, gone.txt",
       {"Error: sources \"missing-dir\", \"gone.txt\" not found in {ws}"},
       1},
      {"dist,*.map,!dist/*.bak,!nothing",
       {"warning: source \"*.map\" matches nothing in {ws}",
        "warning: source \"!dist/*.bak\" matches nothing in {ws}",
        "warning: source \"!nothing\" matches nothing in {ws}"},
       0},
      {"*.map,!dist",
       {"Error: the sources select nothing to pack in {ws}: \"*.map\", \"!dist\""},
       1},
      {" , ", {"Error: the sources select nothing to pack in {ws}"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources);
    host->Reset();
    Workspace ws;
    const int connections = host->Connections();
    ProgramRun run = ws.Run(Deploy(*host, c.sources));
    EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
    EXPECT_TRUE(IsLog(run.err, Fill(c.log, {{"{ws}", std::filesystem::canonical(ws.dir())}})))
        << run.err;
    if (c.exit_status == 0) {
      EXPECT_EQ(run.out, Joined(DeployedToOneHost(ws, ArchiveName(run.out), "site")));
    } else {
      EXPECT_EQ(run.out, Joined(JobStart(ws, ArchiveName(run.out)))) << run.out;
      EXPECT_EQ(host->Connections(), connections);
    }
    EXPECT_EQ(FilesUnder(ws.tmp_dir()), Lines{});
  }
}

// The local archive holds the sources: it goes when the job ends, whatever
// the end (a signal's is in the cancellation tests).
TEST(TempDirTest, NothingOfTheRunStaysThere) {
  TempDir root;
  auto host = Host::Start("127.0.0.202", root.path());
  const struct {
    std::string name, rules;
    int exit_status;
  } cases[] = {
      {"success", "", 0},
      {"a failing step", "case $cmd in 'mkdir '*) echo denied >&2; exit 1;; esac\n", 1},
      {"a failing upload", "case $cmd in 'scp '*) exit 1;; esac\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->Reset();
    host->SetRules(c.rules);
    Workspace ws;
    ProgramRun run = ws.Run(Deploy(*host, "dist"));
    EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
    ASSERT_FALSE(ArchiveName(run.out).empty()) << run.out;
    EXPECT_EQ(FilesUnder(ws.tmp_dir()), Lines{});
  }
}

}  // namespace
}  // namespace quarn::e2e
