#include "plugin/job/archive_listing.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::plugin {
namespace {

TEST(ArchiveListingTest, CountsMembersAndTheRoomTheyTake) {
  // As GNU tar 1.34 lists what it packs with -vv: names escaped, an owner's
  // name with a blank, a device's numbers where a size stands.
  const std::string listing =
      "drwxr-xr-x root/root         0 2027-01-04 11:48 dist/\n"
      "-rw-r--r-- root/root      5000 2027-01-04 11:48 dist/css/big 2027-01-04.css\n"
      "-rw-r--r-- root/root         0 2027-01-04 11:48 dist/we ird\\nname\n"
      "-rw-r--r-- ci user/domain users 4096 2027-01-04 11:48 dist/page\n"
      "lrwxrwxrwx root/root         0 2027-01-04 11:48 dist/link -> index.html\n"
      "hrw-r--r-- root/root         0 2027-01-04 11:48 dist/hard link to dist/page\n"
      "crw-r--r-- root/root       1,3 2027-01-04 11:48 dist/null\n"
      "drwxr-xr-x 1000/1000         0 1969-12-31 23:59 dist/old/\n";
  PackedArchive packed{.archive_bytes = 99};
  ASSERT_TRUE(AddListing(listing, &packed).ok());
  EXPECT_EQ(packed.archive_bytes, 99u);
  EXPECT_EQ(packed.files, 6u);
  EXPECT_EQ(packed.folders, 2u);
  EXPECT_EQ(packed.bytes, 9096u);
  // 5000 B in two blocks, 4096 B in one, an empty file in none, two folders.
  EXPECT_EQ(packed.room, 5 * kBlockBytes);
  EXPECT_EQ(BlockRoom(0), 0u);
  EXPECT_EQ(BlockRoom(1), kBlockBytes);
}

TEST(ArchiveListingTest, ALineThatNamesNoMemberIsAnError) {
  for (const std::string& listing :
       {std::string("tar: dist: Cannot stat: No such file or directory\n"), std::string("\n"),
        std::string("-rw-r--r-- root/root x1 2027-01-04 11:48 a\n")}) {
    PackedArchive packed;
    const Error err = AddListing(listing, &packed);
    EXPECT_TRUE(err.text().starts_with("the packing's listing has a line that names no member: "))
        << listing;
    EXPECT_EQ(packed.files, 0u);
  }
}

}  // namespace
}  // namespace quarn::plugin
