// Progress of a long upload: a sink that takes the archive at a fixed rate
// (pv in the host's forced command) makes the upload last about 25 s.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

constexpr std::size_t kBigFile = 64 << 20;  // random bytes, so the archive is as large

TEST(UploadProgressTest, SlowUploadLogsAProgressLineEveryTenSeconds) {
  TempDir root;
  auto host = Host::Start("127.0.0.161", root.path());
  // 2.5 MiB/s: 64 MiB in 25.6 s, less what the connection buffers at the end.
  host->SetRules("case $cmd in 'scp -tr '*) exec sh -c \"pv -q -L 2560k | $cmd\";; esac");
  Workspace ws;
  AddRandomFile(ws, kBigFile);

  ProgramRun run =
      ws.Run({"--host", host->address(), "--port", host->port(), "--username", host->user(),
              "--key-path", host->key_path(), "--source", "dist", "--target", "site"});
  const std::string archive = ArchiveName(run.out);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, Joined(DeployedToOneHost(ws, archive, "site")));

  const std::regex progress(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 127\.0\.0\.161: upload (\d+(\.\d)?) MiB of (6[45]|6[45]\.\d) MiB \((\d+)%\), \d+(\.\d)? (KiB|MiB)/s)");
  std::istringstream lines(run.err);
  int count = 0, last_percent = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, progress)) << line;
    const int percent = std::stoi(parts[4].str());
    EXPECT_GT(percent, last_percent) << line;
    last_percent = percent;
  }
  EXPECT_GE(count, 2) << run.err;
  EXPECT_LE(count, 3) << run.err;
  EXPECT_EQ(ReadFile(host->work_dir() + "/site/dist/random.bin").size(), kBigFile);
}

}  // namespace
}  // namespace quarn::e2e
