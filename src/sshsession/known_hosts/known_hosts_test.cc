#include "sshsession/known_hosts/known_hosts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sshsession/known_hosts/known_hosts_table.h"
#include "sshsession/known_hosts/test_keys.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quarn::sshsession {
namespace {

using ::testing::HasSubstr;
using testing::Key;

KnownHostKey Listed(const std::string& name, KnownHostMarker marker = KnownHostMarker::kNone) {
  return KnownHostKey{marker, BlobType(Key(name).blob), Key(name).blob};
}

std::string Line(const std::string& names, const std::string& key) {
  return names + " " + Key(key).type + " " + Key(key).base64;
}

TEST(KnownHostsName, PlainOnPort22ElseBracketedWithThePort) {
  EXPECT_EQ(KnownHostsName("Web-1.Example.COM", "22"), "web-1.example.com");
  EXPECT_EQ(KnownHostsName("web-1", ""), "web-1");
  EXPECT_EQ(KnownHostsName("web-1", "2222"), "[web-1]:2222");
  EXPECT_EQ(KnownHostsName("2001:DB8::1", "22"), "2001:db8::1");
  EXPECT_EQ(KnownHostsName("::1", "2222"), "[::1]:2222");
}

TEST(KnownHostsTable, EveryLineOfTheHostWhateverComesBeforeIt) {
  support::TempDir dir("quarn-known-hosts");
  const std::string path = dir / "known_hosts";
  // What libssh 0.10 reads as "nothing known": tab separators, CRLF line
  // ends, lines over its 8 KiB, a malformed line of the same host first; and
  // a line across the boundary of two 64 KiB reads.
  std::string content = "web-1\t" + Key("other").type + "\ttruncated\r\n";
  content += "# " + std::string(100 << 10, 'x') + "\r\n";
  content += std::string(1 << 20, 'n') + "," + Line("web-2", "dsa") + "\r\n";
  const size_t piece = 64 << 10;  // the next line starts 20 bytes before a piece ends
  content += std::string(2 * piece - content.size() % piece - 21, '#') + "\n";
  content += "web-1\t" + Key("ed25519").type + "\t" + Key("ed25519").base64 + "\tcomment\r\n";
  content += "@revoked web-2,web-1 " + Key("ecdsa").type + " " + Key("ecdsa").base64;  // no LF
  ASSERT_TRUE(support::WriteFile(path, content));
  std::vector<KnownHostKey> keys = {Listed("rsa")};
  const KnownHostsTable table = KnownHostsTable::Read({path}, "");
  ASSERT_EQ(table.error().text(), "");
  table.FindKeys("web-1", &keys);
  EXPECT_EQ(keys, (std::vector<KnownHostKey>{Listed("rsa"), Listed("ed25519"),
                                             Listed("ecdsa", KnownHostMarker::kRevoked)}));
}

TEST(KnownHostsTable, AMissingFileListsNothingAnyOtherFileThatCannotBeReadIsAnError) {
  support::TempDir dir("quarn-known-hosts");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir / "large";
  ASSERT_TRUE(support::WriteFile(large, ""));
  ASSERT_EQ(truncate(large.c_str(), kLargestKnownHostsFile + 1), 0);  // sparse: nothing written
  const std::string just_fits = dir / "just-fits";
  ASSERT_TRUE(support::WriteFile(just_fits, ""));
  ASSERT_EQ(truncate(just_fits.c_str(), kLargestKnownHostsFile), 0);
  struct Case {
    std::string path, error;
  } cases[] = {
      {dir / "missing", ""},
      {just_fits, ""},
      {fifo, "ssh: known_hosts file \"" + fifo + "\": not a regular file"},
      {dir.path(), "ssh: known_hosts file \"" + dir.path() + "\": not a regular file"},
      {large, "ssh: known_hosts file \"" + large + "\": larger than 64 MiB"},
      {dir / "missing/known_hosts", ""},
      {large + "/known_hosts",
       "ssh: known_hosts file \"" + large + "/known_hosts\": Not a directory"},
  };
  for (const Case& c : cases) {
    std::vector<KnownHostKey> keys;
    const auto start = std::chrono::steady_clock::now();
    const KnownHostsTable table = KnownHostsTable::Read({c.path}, "");
    EXPECT_EQ(table.error().text(), c.error) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
    table.FindKeys("web-1", &keys);
    EXPECT_TRUE(keys.empty()) << c.path;
  }
}

TEST(KnownHostsTable, LinesOfASettingAsOfAFile) {
  std::vector<KnownHostKey> keys;
  KnownHostsTable::Read(
      {}, "\n" + Line("web-1", "ecdsa") + "\r\n\n" + Line("web-2", "rsa") + "\n" + Line("*", "rsa"))
      .FindKeys("web-1", &keys);
  EXPECT_EQ(keys, (std::vector<KnownHostKey>{Listed("ecdsa"), Listed("rsa")}));
}

// The files in the order given, then the lines of the setting; a file that
// cannot be read stops the reading, whatever came before it or would after.
TEST(KnownHostsTable, FilesInTheirOrderThenTheSettingsLines) {
  support::TempDir dir("quarn-known-hosts");
  const std::string user = dir / "user", global = dir / "global";
  ASSERT_TRUE(support::WriteFile(user, Line("web-1", "rsa") + "\n" + Line("web-2", "dsa")));
  ASSERT_TRUE(support::WriteFile(global, "@revoked " + Line("web-1,web-2", "ecdsa") + "\n"));
  const std::string text = Line("web-?", "ed25519");
  struct Case {
    std::vector<std::string> paths;
    std::string name, error;
    std::vector<KnownHostKey> want;
  } cases[] = {
      {{user, global},
       "web-1",
       "",
       {Listed("rsa"), Listed("ecdsa", KnownHostMarker::kRevoked), Listed("ed25519")}},
      {{global, user},
       "web-2",
       "",
       {Listed("ecdsa", KnownHostMarker::kRevoked), Listed("dsa"), Listed("ed25519")}},
      {{dir / "missing", global},
       "web-1",
       "",
       {Listed("ecdsa", KnownHostMarker::kRevoked), Listed("ed25519")}},
      {{user, dir.path(), global},
       "web-1",
       "ssh: known_hosts file \"" + dir.path() + "\": not a regular file",
       {}},
  };
  for (const Case& c : cases) {
    const KnownHostsTable table = KnownHostsTable::Read(c.paths, text);
    EXPECT_EQ(table.error().text(), c.error) << c.paths[0] << " " << c.name;
    std::vector<KnownHostKey> keys;
    table.FindKeys(c.name, &keys);
    EXPECT_EQ(keys, c.want) << c.paths[0] << " " << c.name;
  }
}

// Threads that ask at once all get the one table, read once: a file changed
// after it is not read again.
TEST(SharedKnownHosts, ReadOnceForEveryCallerWhateverComesLater) {
  support::TempDir dir("quarn-known-hosts");
  const std::string path = dir / "known_hosts";
  ASSERT_TRUE(support::WriteFile(path, Line("web-1", "ed25519") + "\n"));
  SharedKnownHosts shared;
  std::vector<const KnownHostsTable*> got(8);
  std::vector<std::vector<KnownHostKey>> keys(got.size());
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] {
        got[i] = &shared.Get({path}, Line("web-1", "rsa"));
        got[i]->FindKeys("web-1", &keys[i]);
      });
    }
  }
  ASSERT_TRUE(support::WriteFile(path, Line("web-1", "ecdsa") + "\n"));
  const KnownHostsTable& later = shared.Get({dir / "other"}, "");
  std::vector<KnownHostKey> later_keys;
  later.FindKeys("web-1", &later_keys);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], &later) << i;
    EXPECT_EQ(keys[i], (std::vector<KnownHostKey>{Listed("ed25519"), Listed("rsa")})) << i;
  }
  EXPECT_EQ(later_keys, keys[0]);
}

TEST(JudgeHostKey, AsSshDecides) {
  using V = KnownHostsVerdict;
  const KnownHostMarker revoked = KnownHostMarker::kRevoked;
  const KnownHostMarker authority = KnownHostMarker::kCertAuthority;
  struct Case {
    std::string name;
    std::vector<KnownHostKey> listed;
    V want;
  } cases[] = {
      {"nothing", {}, V::kUnlisted},
      {"listed", {Listed("ed25519")}, V::kVouched},
      {"an old key beside it", {Listed("other"), Listed("ed25519")}, V::kVouched},
      {"another key of its type", {Listed("other")}, V::kChanged},
      {"keys of other types", {Listed("ecdsa"), Listed("rsa")}, V::kOtherTypes},
      {"of both", {Listed("ecdsa"), Listed("other")}, V::kChanged},
      {"revoked", {Listed("ed25519", revoked)}, V::kRevoked},
      {"revoked and listed", {Listed("ed25519"), Listed("ed25519", revoked)}, V::kRevoked},
      {"another key revoked", {Listed("other", revoked)}, V::kUnlisted},
      {"its own key as authority", {Listed("ed25519", authority)}, V::kUnlisted},
      {"an authority beside another key",
       {Listed("ed25519", authority), Listed("other")},
       V::kChanged},
      {"its certificate", {Listed("cert")}, V::kOtherTypes},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeHostKey(c.listed, Key("ed25519").blob), c.want) << c.name;
  }
}

TEST(ListedAlgorithmsFirst, KeepsTheOffersOrderWithinEachPart) {
  const std::vector<std::string> offer = {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                          "rsa-sha2-256", "rsa-sha2-512", "ssh-ed25519"};
  using Keys = std::vector<KnownHostKey>;
  EXPECT_EQ(ListedAlgorithmsFirst({}, offer), offer);
  EXPECT_EQ(ListedAlgorithmsFirst(Keys{Listed("ed25519"), Listed("rsa")}, offer),
            (std::vector<std::string>{"rsa-sha2-256", "rsa-sha2-512", "ssh-ed25519",
                                      "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384"}));
  EXPECT_EQ(ListedAlgorithmsFirst(Keys{Listed("ecdsa384")}, offer)[0], "ecdsa-sha2-nistp384");
  // Marked lines do not count, as in ssh.
  EXPECT_EQ(ListedAlgorithmsFirst(Keys{Listed("ed25519", KnownHostMarker::kRevoked),
                                       Listed("rsa", KnownHostMarker::kCertAuthority)},
                                  offer),
            offer);
}

TEST(KnownHostsLine, ReadsBackAsTheKey) {
  for (const char* key : {"ed25519", "ecdsa", "rsa"}) {
    const std::string line = KnownHostsLine("[127.0.0.1]:2222", Key(key).blob);
    EXPECT_EQ(line, "[127.0.0.1]:2222 " + Key(key).type + " " + Key(key).base64);
    EXPECT_EQ(ParseKnownHostsLine(line, "[127.0.0.1]:2222"), Listed(key)) << key;
  }
}

}  // namespace
}  // namespace quarn::sshsession
