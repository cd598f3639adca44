#include "sshsession/upload/scp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture/session_config.h"
#include "fixture/session_test.h"
#include "fixture/sshd.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "text/quote.h"

namespace quarn::sshsession {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fixture::ConfigFor;
using fixture::PathWord;

// The client port of each login in the server's log text.
std::vector<std::string> LoginPorts(const std::string& log) {
  std::vector<std::string> ports;
  const std::string marker = "Accepted publickey for ";
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    std::size_t port = log.find(" port ", at) + 6;
    ports.push_back(log.substr(port, log.find(' ', port) - port));
  }
  return ports;
}

// Whether the server saw the client close the connection from this port,
// with or without a goodbye.
bool SawClose(const std::string& log, const std::string& port) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if ((line.starts_with("Disconnected from") || line.starts_with("Connection closed by")) &&
        line.ends_with(" port " + port)) {
      return true;
    }
  }
  return false;
}

// Bytes of a varied pattern, so that a lost or repeated piece shows.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// Yields a text in pieces of at most `piece` bytes, then optionally fails.
class TextSource : public ByteSource {
 public:
  explicit TextSource(std::string text, std::size_t piece = 1 << 16, Error failure = Error())
      : text_(std::move(text)), piece_(piece), failure_(std::move(failure)) {}

  Error Read(char* dest, std::size_t capacity, std::size_t* count) override {
    ++reads_;
    *count = std::min({capacity, piece_, text_.size() - offset_});
    if (*count == 0 && !failure_.ok()) return failure_;
    text_.copy(dest, *count, offset_);
    offset_ += *count;
    return Error();
  }
  int reads() const { return reads_; }

 private:
  std::string text_;
  std::size_t piece_;
  Error failure_;
  std::size_t offset_ = 0;
  int reads_ = 0;
};

// Against a server whose every session runs a recorder instead of the
// command: it keeps the command text and the bytes sent to its input, then
// exits with the status the test chose.
class WriteFileTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new support::TempDir("quarn-scp-record");
    const std::string dir = dir_->path();
    const std::string script = "printf '%s' \"$SSH_ORIGINAL_COMMAND\" > " + dir + "/command\n" +
                               "if [ -e " + dir + "/read ]; then cat > " + dir + "/input; fi\n" +
                               "exit $(cat " + dir + "/status)\n";
    ASSERT_TRUE(support::WriteFile(*dir_ / "record.sh", script, 0755));
    fixture::SshdOptions options;
    options.forced_command = "/bin/sh " + dir + "/record.sh";
    std::string why;
    sshd_ = fixture::Sshd::Start(options, &why).release();
    ASSERT_NE(sshd_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_NE(sshd_, nullptr);
    config_ = ConfigFor(*sshd_);
    Recorder(true, 0);
  }

  // Whether the recorder reads its input, and the status it exits with.
  void Recorder(bool read_input, int status) {
    fs::remove(*dir_ / "read");
    fs::remove(*dir_ / "input");
    if (read_input) support::WriteFile(*dir_ / "read", "");
    support::WriteFile(*dir_ / "status", std::to_string(status) + "\n");
  }
  std::string RecordedCommand() const { return support::ReadFile(*dir_ / "command"); }
  std::string RecordedInput() const { return support::ReadFile(*dir_ / "input"); }

  static fixture::Sshd* sshd_;
  static support::TempDir* dir_;
  MakeConfig config_;
};

fixture::Sshd* WriteFileTest::sshd_ = nullptr;
support::TempDir* WriteFileTest::dir_ = nullptr;

TEST_F(WriteFileTest, SendsOneFileRecord) {
  struct Case {
    std::int64_t size;
    std::string content;
    std::string path;
    std::string input;  // what the remote command reads
  };
  const std::string big = Pattern(3 * (1 << 20) + 5);
  const Case cases[] = {
      {4, "abcd", "/tmp/x.tar.gz", std::string("C0644 4 x.tar.gz\nabcd\0", 22)},
      {10, "abc", "f", std::string("C0644 10 f\nabc\0", 15)},      // fewer than announced
      {2, "abcdef", "f", std::string("C0644 2 f\nabcdef\0", 17)},  // more than announced
      {0, "abc", "up/dir/", std::string("C0644 0 dir\n\0", 13)},   // not read at all
      {-1, "abc", "f", std::string("C0644 -1 f\n\0", 12)},
      {static_cast<std::int64_t>(big.size()), big, "/srv/big",
       "C0644 " + std::to_string(big.size()) + " big\n" + big + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    Recorder(true, 0);
    TextSource source(c.content, 100000);
    Error err = WriteFile(config_, source, c.size, PathWord(c.path));
    EXPECT_TRUE(err.ok()) << c.path << ": " << err.text();
    EXPECT_EQ(RecordedCommand(), "scp -tr " + c.path);
    EXPECT_TRUE(RecordedInput() == c.input) << c.path << " size " << c.size;
    if (c.size <= 0) {
      EXPECT_EQ(source.reads(), 0);
    }
  }
}

// The header is one line: a line feed in the announced name is refused before
// any connection, and one in a folder of the path goes through quoted.
TEST_F(WriteFileTest, ALineFeedInTheAnnouncedNameIsRefused) {
  struct Case {
    std::string path;
    bool sent;
  };
  const Case cases[] = {
      {"/tmp/a\nD0755 0 b", false},
      {"/tmp/x.tar.gz\n", false},
      {"/tmp/a\nC0644 1 b/x.tar.gz", true},
  };
  for (const Case& c : cases) {
    Recorder(true, 0);
    fs::remove(*dir_ / "command");
    TextSource source("abcd");
    Error err = WriteFile(config_, source, 4, PathWord(c.path));
    if (c.sent) {
      EXPECT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(RecordedInput(), std::string("C0644 4 x.tar.gz\nabcd\0", 22));
    } else {
      EXPECT_EQ(err.text(),
                "remote path " + text::Quote(c.path) +
                    ": a line feed cannot be part of the file name an upload announces");
      EXPECT_FALSE(fs::exists(*dir_ / "command"))
          << "a sink was started for " << text::Quote(c.path);
    }
  }
}

TEST_F(WriteFileTest, RemoteFailureWinsOverWrites) {
  // Everything was written and read, but the command failed.
  Recorder(true, 3);
  TextSource small("abc");
  EXPECT_EQ(WriteFile(config_, small, 3, PathWord("/x")).text(), "Process exited with status 3");
  EXPECT_EQ(RecordedInput(), std::string("C0644 3 x\nabc\0", 14));

  // The command quits without reading: the writes fail, and its status decides.
  const std::string big = Pattern(64 << 20);
  Recorder(false, 5);
  TextSource unread(big, 1 << 20);
  EXPECT_EQ(
      WriteFile(config_, unread, static_cast<std::int64_t>(big.size()), PathWord("/x")).text(),
      "Process exited with status 5");

  Recorder(false, 0);
  TextSource unread_ok(big, 1 << 20);
  Error write_err =
      WriteFile(config_, unread_ok, static_cast<std::int64_t>(big.size()), PathWord("/x"));
  EXPECT_FALSE(write_err.ok());
}

TEST_F(WriteFileTest, SourceErrorEndsTheRecord) {
  Recorder(true, 0);
  TextSource failing("abc", 2, Error("read /local: input/output error"));
  EXPECT_EQ(WriteFile(config_, failing, 9, PathWord("/x")).text(),
            "read /local: input/output error");
  // The bytes before the failure went out; no closing zero byte, then the end.
  EXPECT_EQ(RecordedInput(), "C0644 9 x\nabc");
}

// Against the system's own scp as the sink.
class ScpTest : public fixture::SessionTest {};

TEST_F(ScpTest, UploadsFiles) {
  struct Case {
    std::string content;
    std::string remote;  // below dir_
    std::string lands;   // where the file ends up, below dir_
  };
  const Case cases[] = {
      {Pattern(3 * (1 << 20) + 17), "/archive.tar.gz", "/archive.tar.gz"},
      {"", "/empty", "/empty"},
      {"into a directory\n", "/sub/", "/sub/sub"},
  };
  fs::create_directory(dir_ / "sub");
  for (const Case& c : cases) {
    std::string local = dir_ / "local";
    ASSERT_TRUE(support::WriteFile(local, c.content));
    std::size_t log_before = sshd_->ReadLog().size();
    Error err = Scp(config_, local, PathWord(dir_.path() + c.remote));
    EXPECT_TRUE(err.ok()) << c.remote << ": " << err.text();
    EXPECT_TRUE(support::ReadFile(dir_.path() + c.lands) == c.content) << c.remote;
    EXPECT_TRUE(fs::exists(dir_.path() + c.lands)) << c.remote;
    // The idle first connection and the transfer connection.
    EXPECT_EQ(LoginPorts(sshd_->ReadLog().substr(log_before)).size(), 2u) << c.remote;
  }
}

// Through a jump host every byte crosses the tunnel, a channel of the jump
// connection that the target connection runs over; 20 MB is many windows of
// either, so a tunnel that loses, repeats or holds back a piece shows.
TEST_F(ScpTest, UploadsThroughAJumpHost) {
  std::string why;
  auto jump = fixture::Sshd::Start({}, &why);
  ASSERT_NE(jump, nullptr) << why;
  config_.Proxy = fixture::JumpConfigFor(*jump);
  const std::string content = Pattern((20 << 20) + 17);
  const std::string local = dir_ / "local";
  ASSERT_TRUE(support::WriteFile(local, content));
  Error err = Scp(config_, local, PathWord(dir_ / "through-jump.tar.gz"));
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_TRUE(support::ReadFile(dir_ / "through-jump.tar.gz") == content);
  EXPECT_NE(jump->ReadLog().find("ctype direct-tcpip"), std::string::npos)
      << "the upload went past the jump host";
}

TEST_F(ScpTest, MissingLocalFileOpensNoTransfer) {
  std::size_t log_before = sshd_->ReadLog().size();
  std::string missing = dir_ / "missing";
  EXPECT_EQ(Scp(config_, missing, PathWord(dir_ / "x")).text(),
            "open " + missing + ": no such file or directory");
  std::vector<std::string> logins = LoginPorts(sshd_->ReadLog().substr(log_before));
  ASSERT_EQ(logins.size(), 1u);
  // The first connection is closed again (the server may log it a bit later).
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!SawClose(sshd_->ReadLog(), logins[0]) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(SawClose(sshd_->ReadLog(), logins[0]));
}

TEST_F(ScpTest, RefusingSinkFailsTheUpload) {
  std::string local = dir_ / "local";
  ASSERT_TRUE(support::WriteFile(local, "some bytes\n"));
  EXPECT_EQ(Scp(config_, local, PathWord(dir_ / "no/such/dir/file")).text(),
            "Process exited with status 1");
}

TEST_F(ScpTest, ConnectFailureComesFirst) {
  config_.Port = "1";
  std::string local = dir_ / "local";
  ASSERT_TRUE(support::WriteFile(local, "x"));
  Error err = Scp(config_, local, PathWord(dir_ / "x"));
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

}  // namespace
}  // namespace quarn::sshsession
