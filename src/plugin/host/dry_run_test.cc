// What the dry run makes of a host's check: the paths it asks about and the
// plan lines and faults for what the check found. The check itself runs in
// command/dry_run_test.cc, and against real hosts in the end-to-end tests.

#include "plugin/host/dry_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "plugin/job/release_fleet.h"

namespace quarn::plugin {
namespace {

using command::PathCheck;
using Access = PathCheck::Access;
using Kind = PathCheck::Kind;

constexpr std::uint64_t kMiB = 1024;  // in KiB, as df gives it

// An existing folder on file system `fs` with `free_kib` free.
PathCheck Folder(std::uint64_t free_kib = kMiB, const std::string& fs = "disk") {
  return {.kind = Kind::kFolder,
          .levels_up = 0,
          .access = Access::kWritable,
          .takes_links = true,
          .free_kib = free_kib,
          .file_system = fs};
}

// A path that is not there, whose entry `levels` up is a writable folder.
PathCheck Missing(int levels, std::uint64_t free_kib = kMiB, const std::string& fs = "disk") {
  PathCheck check = Folder(free_kib, fs);
  check.kind = Kind::kNone;
  check.levels_up = levels;
  return check;
}

PathCheck With(PathCheck check, Access access) {
  check.access = access;
  if (access != Access::kWritable) {
    check.free_kib.reset();
    check.file_system.clear();
  }
  return check;
}

struct PlanCase {
  std::string name;
  bool rm = false;
  bool release = false;
  std::string tmp_path = "";
  std::vector<PathCheck> paths;  // the upload's, then the target's
  std::string lines;
  std::vector<std::string> faults = {};
  bool tar_found = true;
};

const std::string kUploadOk =
    "dry run upload to .: writable by deploy, 12 KiB needed of 1.0 MiB free; tar and scp found: ok";

TEST(DryRunPlanTest, EachFindingGivesItsLineAndFault) {
  const PlanCase cases[] = {
      {.name = "a new target in a writable folder, with the upload on its file system",
       .paths = {Missing(1), Missing(1)},
       .lines = kUploadOk +
                "\ndry run target srv/site: new in srv, writable by deploy, 12 KiB needed of "
                "1.0 MiB free: ok\n"},
      {.name = "a target folder the login user may not write to",
       .paths = {Missing(1), With(Folder(), Access::kNotWritable)},
       .lines = "dry run upload to .: writable by deploy, 4.0 KiB needed of 1.0 MiB free; tar "
                "and scp found: ok\n"
                "dry run target srv/site: would fail: srv/site is not writable by deploy\n",
       .faults = {"target srv/site: srv/site is not writable by deploy"}},
      {.name = "a file where a folder above the target should be",
       .paths = {Missing(1), With(Missing(1), Access::kNotFolder)},
       .lines = "dry run upload to .: writable by deploy, 4.0 KiB needed of 1.0 MiB free; tar "
                "and scp found: ok\n"
                "dry run target srv/site: would fail: srv is not a folder\n",
       .faults = {"target srv/site: srv is not a folder"}},
      {.name = "a file system too small for the upload and the target together",
       .paths = {Missing(1, 8), Folder(8)},
       .lines = "dry run upload to .: would fail: no room: 12 KiB needed of 8.0 KiB free\n"
                "dry run target srv/site: would fail: no room: 12 KiB needed of 8.0 KiB free\n",
       .faults = {"upload: no room: 12 KiB needed of 8.0 KiB free",
                  "target srv/site: no room: 12 KiB needed of 8.0 KiB free"}},
      {.name = "a full file system of the target's own, and one df says nothing of",
       .paths = {[] {
                   PathCheck unknown = Missing(1);
                   unknown.free_kib.reset();
                   return unknown;
                 }(),
                 Folder(0, "full")},
       .lines = "dry run upload to .: writable by deploy, free room not known; tar and scp "
                "found: ok\n"
                "dry run target srv/site: would fail: no room: 8.0 KiB needed of 0 B free\n",
       .faults = {"target srv/site: no room: 8.0 KiB needed of 0 B free"}},
      {.name = "no upload folder and no tar",
       .tmp_path = "up/",
       .paths = {Missing(2), Folder()},
       .lines = "dry run upload to up: would fail: upload folder up does not exist; tar.exec tar "
                "not found\n"
                "dry run target srv/site: folder, writable by deploy, 12 KiB needed of 1.0 MiB "
                "free: ok\n",
       .faults = {"upload: upload folder up does not exist", "upload: tar.exec tar not found"},
       .tar_found = false},
      {.name = "rm needs the folder that holds the target, not the target",
       .rm = true,
       .paths = {Missing(1), With(Folder(), Access::kNotWritable),
                 With(Folder(), Access::kNotWritable)},
       .lines = "dry run upload to .: writable by deploy, 4.0 KiB needed of 1.0 MiB free; tar "
                "and scp found: ok\n"
                "dry run target srv/site: would fail: srv is not writable by deploy\n",
       .faults = {"target srv/site: srv is not writable by deploy"}},
      {.name = "rm, with a writable folder above a missing target",
       .rm = true,
       .paths = {Missing(1), Missing(2), Missing(1)},
       .lines = kUploadOk +
                "\ndry run target srv/site: removed and made anew in ., writable by deploy, 12 KiB "
                "needed of 1.0 MiB free: ok\n"},
      {.name = "a release beside a link, where symbolic links are taken",
       .release = true,
       .paths =
           {Missing(1), {.kind = Kind::kLink, .access = Access::kNotFolder}, Folder(), Missing(1)},
       .lines = kUploadOk +
                "\ndry run target srv/site: releases new in srv, links in srv, writable by "
                "deploy, takes symbolic links, 12 KiB needed of 1.0 MiB free: ok\n"},
      {.name = "a release where a file is the target and no symbolic links are taken",
       .release = true,
       .paths = {Missing(1),
                 {.kind = Kind::kOther, .access = Access::kNotFolder},
                 [] {
                   PathCheck no_links = Folder();
                   no_links.takes_links = false;
                   return no_links;
                 }(),
                 With(Folder(), Access::kNotWritable)},
       .lines = "dry run upload to .: writable by deploy, 4.0 KiB needed of 1.0 MiB free; tar "
                "and scp found: ok\n"
                "dry run target srv/site: would fail: srv/site is neither a folder nor a link; "
                "srv/.site.releases is not writable by deploy; the file system of srv takes no "
                "symbolic links\n",
       .faults = {"target srv/site: srv/site is neither a folder nor a link",
                  "target srv/site: srv/.site.releases is not writable by deploy",
                  "target srv/site: the file system of srv takes no symbolic links"}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Plugin job;
    job.Config.Host = {"h"};
    job.Config.Username = "deploy";
    job.Config.TarExec = "tar";
    job.Config.Target = {"srv/site"};
    job.Config.Remove = c.rm;
    job.DestFile = c.tmp_path + "abcdefghij.tar.gz";
    if (c.release) {
      job.Releases =
          std::make_shared<ReleaseFleet>(std::chrono::system_clock::now(), "abcdefghij.tar.gz", 1);
    }
    std::vector<TargetPaths> targets;
    ASSERT_TRUE(PathsToCheck(job, &targets).ok());
    command::Word archive;
    ASSERT_TRUE(ArchiveWord(job, command::kUnix, &archive).ok());
    ASSERT_EQ(CheckedPaths(archive, targets).size(), c.paths.size());
    const command::CheckReport report{
        .tar_found = c.tar_found, .scp_found = true, .paths = c.paths};
    const PackedArchive packed{.archive_bytes = 300, .files = 1, .bytes = 10, .room = 8192};
    HostPlan plan = PlanHost(job, "h", packed, archive, targets, report);
    EXPECT_EQ(plan.lines, c.lines);
    EXPECT_EQ(plan.faults, c.faults);
  }
}

TEST(DryRunPlanTest, EachTargetIsCheckedWhereTheDeploymentWouldWrite) {
  Plugin job;
  job.Config.Target = {"/var/www/html/", "~/my site", "app"};
  std::vector<TargetPaths> targets;
  command::Word archive;
  ASSERT_TRUE(command::Word::Quote(command::kUnix, "path", "/tmp/a.tar.gz", &archive).ok());
  auto texts = [&archive, &targets] {
    std::vector<std::string> words;
    for (const command::Word& word : CheckedPaths(archive, targets)) words.push_back(word.text());
    return words;
  };

  ASSERT_TRUE(PathsToCheck(job, &targets).ok());
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"/tmp/a.tar.gz", "/var/www/html/", "~/my\\ site", "app"}));
  job.Config.Remove = true;
  ASSERT_TRUE(PathsToCheck(job, &targets).ok());
  EXPECT_EQ(texts(), (std::vector<std::string>{"/tmp/a.tar.gz", "/var/www/html/", "/var/www",
                                               "~/my\\ site", "~", "app", "."}));
  job.Releases =
      std::make_shared<ReleaseFleet>(std::chrono::system_clock::now(), "abcdefghij.tar.gz", 1);
  ASSERT_TRUE(PathsToCheck(job, &targets).ok());
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"/tmp/a.tar.gz", "/var/www/html", "/var/www",
                                      "/var/www/.html.releases", "~/my\\ site", "~",
                                      "~/.my\\ site.releases", "app", ".", "./.app.releases"}));
  // As the deployment would: a release cannot replace the home.
  job.Config.Target = {"~"};
  EXPECT_EQ(PathsToCheck(job, &targets).text(),
            "release.keep: target ~ cannot be replaced by a link to a release");
}

}  // namespace
}  // namespace quarn::plugin
