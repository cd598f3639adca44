#include "cli/option_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quarn::cli {
namespace {

class OptionFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  support::TempDir dir_{"option_file_test"};
};

TEST_F(OptionFileTest, ARegularFileIsReadAsItIsAndAMissingOneGivesNothing) {
  const std::string content("h1\r\nh2\0x\n", 9);
  ASSERT_TRUE(support::WriteFile(Path("hosts"), content));
  ASSERT_TRUE(support::WriteFile(Path("full"), std::string(kLargestOptionFile, 'h')));
  for (const auto& [name, expected] :
       {std::pair{"hosts", content}, {"full", std::string(kLargestOptionFile, 'h')}}) {
    std::optional<std::string> read;
    ASSERT_TRUE(ReadOptionFile(Path(name), &read).ok()) << name;
    EXPECT_EQ(read, expected) << name;
  }
  std::optional<std::string> read = "left";
  ASSERT_TRUE(ReadOptionFile(Path("missing"), &read).ok());
  EXPECT_EQ(read, std::nullopt);
}

// Nothing but a regular file of at most 16 MiB is read: a link to a secret
// or to a device that never ends, a FIFO that no one writes (read at once,
// without waiting), a folder, a socket, a larger file.
TEST_F(OptionFileTest, AnythingButASmallRegularFileIsRefusedUnread) {
  ASSERT_TRUE(support::WriteFile(Path("secret"), "PLUGIN_PASSWORD=hunter2\n"));
  std::filesystem::create_symlink(Path("secret"), Path("to-secret"));
  std::filesystem::create_symlink("/dev/zero", Path("to-zero"));
  std::filesystem::create_symlink(Path("missing"), Path("dangling"));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder"));
  ASSERT_TRUE(support::WriteFile(Path("large"), std::string(kLargestOptionFile + 1, 'h')));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = Path("socket");
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  socket_path.copy(addr.sun_path, socket_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {Path("to-secret"), "it is a symbolic link, not a regular file"},
      {Path("to-zero"), "it is a symbolic link, not a regular file"},
      {Path("dangling"), "it is a symbolic link, not a regular file"},
      {Path("fifo"), "it is a FIFO, not a regular file"},
      {Path("folder"), "it is a directory, not a regular file"},
      {"/dev/null", "it is a character device, not a regular file"},
      {socket_path, "no such device or address"},
      {Path("large"), "it is larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> read = "left";
    EXPECT_EQ(ReadOptionFile(c.path, &read).text(), c.error) << c.path;
    EXPECT_EQ(read, "left") << c.path;
  }
  close(sock);
}

}  // namespace
}  // namespace quarn::cli
