/*
 * Pins down how an upload's remote path becomes a bare name, and the exact header line made from a
 * size and that name.
 */
#include "sshsession/upload/scp_record.h"

#include <gtest/gtest.h>

namespace quarn::sshsession {
namespace {

TEST(ScpBaseName, Rules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/x.tar.gz", "x.tar.gz"},
      {"x.tar.gz", "x.tar.gz"},
      {"/srv/app/", "app"},
      {"/srv/app///", "app"},
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"/top", "top"},
      {"a b/c d", "c d"},
      {"C:\\dir\\f", "C:\\dir\\f"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ScpBaseName(path), name) << path;
}

TEST(ScpFileHeader, AnnouncesModeSizeAndName) {
  EXPECT_EQ(ScpFileHeader(1234, "x.tar.gz"), "C0644 1234 x.tar.gz\n");
  EXPECT_EQ(ScpFileHeader(0, "e"), "C0644 0 e\n");
  // A negative size is printed as it stands: the header neither clamps nor refuses it.
  EXPECT_EQ(ScpFileHeader(-5, "n"), "C0644 -5 n\n");
}

}  // namespace
}  // namespace quarn::sshsession
