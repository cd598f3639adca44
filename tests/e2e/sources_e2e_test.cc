// The whole program against a real OpenSSH server, from the runner's side:
// what the source entries must name, and what a run leaves in the
// temporary directory.

#include <gtest/gtest.h>

#include <algorithm>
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

// The sample tree and more: source maps at three depths, one in a hidden
// folder, a folder whose name ends in ".map", a map outside dist, a hidden
// file and a link from dist to itself.
const Lines kMoreFiles = {"dist/.env",
                          "dist/a.map",
                          "dist/js/app.js",
                          "dist/js/app.js.map",
                          "dist/js/vendor/lib.js",
                          "dist/js/vendor/lib.js.map",
                          "dist/js/vendor/.cache/x.map",
                          "dist/maps.map/inner.txt",
                          "other/x.map"};

// The files of the tree under dist, less `left_out`, as they land in site.
Lines DistIn(const Lines& left_out = {}) {
  Lines files;
  for (const auto& [path, content] : kSampleFiles) files.push_back(path);
  for (const std::string& path : kMoreFiles) {
    if (path.starts_with("dist/")) files.push_back(path);
  }
  std::erase_if(files, [&](const std::string& path) {
    return std::ranges::find(left_out, path) != left_out.end();
  });
  for (std::string& path : files) path = "site/" + path;
  std::sort(files.begin(), files.end());
  return files;
}

// "**" at the start, in the middle and at the end, with and without a name
// after it, in inclusions and exclusions, and the one-level patterns as they
// were: what the archive brings to the host.
TEST(PatternsTest, AnyDepthSelectsWhatTheHostGets) {
  TempDir root;
  auto host = Host::Start("127.0.0.203", root.path());
  const Lines maps = {"site/dist/a.map", "site/dist/js/app.js.map",
                      "site/dist/js/vendor/.cache/x.map", "site/dist/js/vendor/lib.js.map",
                      "site/dist/maps.map/inner.txt"};
  const struct {
    std::string sources;
    Lines more_args;
    Lines files;  // under the host's working directory
  } cases[] = {
      {"dist,!dist/**/*.map",
       {},
       DistIn({"dist/a.map", "dist/js/app.js.map", "dist/js/vendor/.cache/x.map",
               "dist/js/vendor/lib.js.map", "dist/maps.map/inner.txt"})},
      {"dist/**/*.map", {}, maps},
      {"**/*.map", {}, Concat(maps, {"site/other/x.map"})},
      // every name inside dist once, or the second unpacking of a name fails
      {"dist/**", {"--unlink.first"}, DistIn()},
      {"dist,!**/vendor",
       {},
       DistIn(
           {"dist/js/vendor/lib.js", "dist/js/vendor/lib.js.map", "dist/js/vendor/.cache/x.map"})},
      {"dist,!dist/js/**",
       {},
       DistIn({"dist/js/app.js", "dist/js/app.js.map", "dist/js/vendor/lib.js",
               "dist/js/vendor/lib.js.map", "dist/js/vendor/.cache/x.map"})},
      {"dist,!**/.*", {}, DistIn({"dist/.env", "dist/js/vendor/.cache/x.map"})},
      // one level for each "*", and two stars within a name are one
      {"dist,!dist/*.map,!dist/*/*.map",
       {},
       DistIn({"dist/a.map", "dist/maps.map/inner.txt", "dist/js/app.js.map"})},
      {"dist/**.map", {}, {"site/dist/a.map", "site/dist/maps.map/inner.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources);
    host->Reset();
    Workspace ws;
    for (const std::string& path : kMoreFiles) {
      std::filesystem::create_directories(
          std::filesystem::path(ws.dir() + "/" + path).parent_path());
      WriteFile(ws.dir() + "/" + path, path + "\n");
    }
    std::filesystem::create_directory_symlink(".", ws.dir() + "/dist/loop");
    ProgramRun run = ws.Run(Concat(Deploy(*host, c.sources), c.more_args));
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(FilesUnder(host->work_dir()), c.files);
    const bool with_loop = c.sources.starts_with("dist,") || c.sources == "dist/**";
    EXPECT_EQ(std::filesystem::is_symlink(host->work_dir() + "/site/dist/loop"), with_loop);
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
