// When the create command may run beside the upload: only where the
// archive's folder and the target are told apart by their text.

#include "plugin/host/create_beside.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "command/command.h"
#include "plugin/job/plugin.h"
#include "plugin/job/release_fleet.h"

namespace quarn::plugin {
namespace {

TEST(FoldersApartTest, OnlyPathsFromOneStartThatNeitherHoldsTheOther) {
  struct Case {
    const char* archive;
    const char* target;
    bool apart;
  } cases[] = {
      {"a.tar.gz", "site", true},  // the login folder exists already
      {"a.tar.gz", "/", true},
      {"/tmp/a.tar.gz", "/srv/www", true},
      {"/srv/www2/a.tar.gz", "/srv/www", true},
      {"~/up/a.tar.gz", "~/www", true},
      {"up/a.tar.gz", "www", true},
      {"/tmp/a.tar.gz", "/tmp", false},
      {"/tmp/a.tar.gz", "/tmp/www", false},
      {"/srv/www/up/a.tar.gz", "/srv/www", false},
      {"//srv//www//up/a.tar.gz", "/srv/www/", false},
      {"/a.tar.gz", "/srv", false},
      {"up/a.tar.gz", "up/www", false},
      {"~/a.tar.gz", "~", false},
      {"/tmp/a.tar.gz", "www", false},
      {"~/up/a.tar.gz", "/home/u/www", false},
      {"/tmp/a.tar.gz", "/srv/../tmp", false},
      {"./up/a.tar.gz", "www", false},
      {"~other/up/a.tar.gz", "~other/www", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldersApart(c.archive, c.target), c.apart) << c.archive << " and " << c.target;
  }
}

TEST(CreateBesideUploadTest, NotAfterARemovalNorInAReleaseNorPastTheLoginFolderOnWindows) {
  Plugin job;
  job.DestFile = "a.tar.gz";
  job.Config.Target = {"site", "other"};
  EXPECT_TRUE(CreateBesideUpload(job, command::kUnix));
  EXPECT_TRUE(CreateBesideUpload(job, command::kWindows));
  job.Config.Remove = true;
  EXPECT_FALSE(CreateBesideUpload(job, command::kUnix));
  job.Config.Remove = false;
  job.Releases = std::make_shared<ReleaseFleet>(std::chrono::system_clock::now(), "a.tar.gz", 1);
  EXPECT_FALSE(CreateBesideUpload(job, command::kUnix));
  job.Releases = nullptr;
  job.DestFile = "C:\\tmp\\a.tar.gz";
  EXPECT_FALSE(CreateBesideUpload(job, command::kWindows));
  job.DestFile = "/tmp/a.tar.gz";
  job.Config.Target = {"/srv/www"};
  EXPECT_TRUE(CreateBesideUpload(job, command::kUnix));
  EXPECT_FALSE(CreateBesideUpload(job, command::kWindows));
  job.Config.Target.clear();
  EXPECT_FALSE(CreateBesideUpload(job, command::kUnix));
}

}  // namespace
}  // namespace quarn::plugin
