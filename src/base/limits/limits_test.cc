// The room that the limits leave: descriptors under a lowered soft limit, and
// the pids cgroups of made-up hierarchies.

#include "limits/limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/counts.h"
#include "support/temp_dir.h"

namespace quarn::limits {
namespace {

TEST(LimitsTest, DescriptorsAreTheSoftLimitLessThoseOpen) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const Room room = Descriptors();
  const int open = support::DescriptorCount();
  RaiseDescriptorLimit();
  rlimit raised;
  getrlimit(RLIMIT_NOFILE, &raised);
  setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_EQ(room.count, 200u - open);
  EXPECT_EQ(room.limit, "RLIMIT_NOFILE 200");
  EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
}

TEST(LimitsTest, SoftLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  RaiseDescriptorLimit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST(LimitsTest, CgroupPidsRoomIsTheTightestLevel) {
  struct Case {
    const char* name;
    std::string cgroup, mountinfo;
    std::map<std::string, std::string> files;  // path under the root: content
    Room room;
  };
  const std::string v2_mount = "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  const std::string v1_mount =
      "31 1 0:27 / /sys/fs/cgroup/pids rw,nosuid - cgroup cgroup rw,pids\n"
      "32 1 0:28 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n";
  const Case cases[] = {
      {"v2: the parent's limit is tighter than the child's",
       "0::/ci/job\n",
       v2_mount,
       {{"/sys/fs/cgroup/ci/job/pids.max", "500\n"},
        {"/sys/fs/cgroup/ci/job/pids.current", "20\n"},
        {"/sys/fs/cgroup/ci/pids.max", "100\n"},
        {"/sys/fs/cgroup/ci/pids.current", "70\n"}},
       {30, "pids.max 100 of /sys/fs/cgroup/ci"}},
      {"v2: max at every level",
       "0::/ci\n",
       v2_mount,
       {{"/sys/fs/cgroup/ci/pids.max", "max\n"}, {"/sys/fs/cgroup/ci/pids.current", "9\n"}},
       {kUnlimited, ""}},
      {"v1: the pids hierarchy, not the memory one",
       "5:memory:/a\n4:pids:/a\n0::/\n",
       v1_mount,
       {{"/sys/fs/cgroup/pids/a/pids.max", "60\n"},
        {"/sys/fs/cgroup/pids/a/pids.current", "4\n"},
        {"/sys/fs/cgroup/memory/a/pids.max", "1\n"},
        {"/sys/fs/cgroup/memory/a/pids.current", "0\n"}},
       {56, "pids.max 60 of /sys/fs/cgroup/pids/a"}},
      {"a container's mount shows its own cgroup at the mount point",
       "0::/docker/abc\n",
       "40 1 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/pids.max", "64\n"}, {"/sys/fs/cgroup/pids.current", "64\n"}},
       {0, "pids.max 64 of /sys/fs/cgroup"}},
      {"no pids hierarchy", "3:cpu:/\n", v1_mount, {}, {kUnlimited, ""}},
  };
  for (const Case& c : cases) {
    support::TempDir root;
    for (const auto& [path, content] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(root.path() + path).parent_path());
      std::ofstream(root.path() + path) << content;
    }
    const Room room = CgroupPidsRoom(c.cgroup, c.mountinfo, root.path());
    EXPECT_EQ(room.count, c.room.count) << c.name;
    EXPECT_EQ(room.limit, c.room.limit) << c.name;
  }
}

}  // namespace
}  // namespace quarn::limits
