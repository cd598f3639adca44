#include "sshsession/known_hosts/known_hosts_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixture/sshd.h"
#include "sshsession/known_hosts/test_keys.h"

namespace quarn::sshsession {
namespace {

using testing::Key;

constexpr KnownHostMarker kNone = KnownHostMarker::kNone;
constexpr KnownHostMarker kRevoked = KnownHostMarker::kRevoked;
constexpr KnownHostMarker kAuthority = KnownHostMarker::kCertAuthority;

// "TYPE BASE64" of a test key.
std::string KeyText(const std::string& name) { return Key(name).type + " " + Key(name).base64; }

KnownHostKey Listed(const std::string& name, KnownHostMarker marker = kNone) {
  const testing::TestKey& key = Key(name);
  return KnownHostKey{marker, BlobType(key.blob), key.blob};
}

TEST(ParseKnownHostsLine, FieldsBlanksAndLineEnds) {
  const std::string ed25519 = KeyText("ed25519");
  struct Case {
    std::string line;
    std::optional<KnownHostKey> want;
  } cases[] = {
      {"web-1 " + ed25519, Listed("ed25519")},
      {"web-1 " + ed25519 + " a comment", Listed("ed25519")},
      {" \t web-1\t\t" + Key("ed25519").type + "\t" + Key("ed25519").base64 + "\tcomment",
       Listed("ed25519")},
      {"web-1 " + ed25519 + "\r", Listed("ed25519")},
      {"web-1 " + ed25519 + " comment\r", Listed("ed25519")},
      {"web-1 " + ed25519 + std::string("\0garbage", 8), Listed("ed25519")},
      {std::string("web-1\0 ", 7) + ed25519, std::nullopt},  // the line ends at the NUL
      {"web-1 " + KeyText("ecdsa"), Listed("ecdsa")},
      {"web-1 " + KeyText("rsa"), Listed("rsa")},
      {"web-1 rsa-sha2-512 " + Key("rsa").base64, Listed("rsa")},  // the key is an ssh-rsa one
      {"web-1 " + KeyText("dsa"), Listed("dsa")},
      {"web-1 " + KeyText("cert"), Listed("cert")},
      {"", std::nullopt},
      {" \t", std::nullopt},
      {"# web-1 " + ed25519, std::nullopt},
      {"  #web-1 " + ed25519, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseKnownHostsLine(c.line, "web-1"), c.want) << c.line;
  }
}

TEST(ParseKnownHostsLine, Markers) {
  const std::string ed25519 = KeyText("ed25519");
  struct Case {
    std::string line;
    std::optional<KnownHostKey> want;
  } cases[] = {
      {"@revoked web-1 " + ed25519, Listed("ed25519", kRevoked)},
      {"  @revoked \t web-1 " + ed25519, Listed("ed25519", kRevoked)},
      {"@cert-authority web-1 " + ed25519, Listed("ed25519", kAuthority)},
      // OpenSSH ends the marker at the line's first space and so skips this
      // line; the key is revoked here.
      {"@revoked\tweb-1 " + ed25519 + " comment", Listed("ed25519", kRevoked)},
      {"@revoked\tweb-1\t" + Key("ed25519").type + "\t" + Key("ed25519").base64,
       Listed("ed25519", kRevoked)},
      {"@Revoked web-1 " + ed25519, std::nullopt},
      {"@trusted web-1 " + ed25519, std::nullopt},
      {"@ web-1 " + ed25519, std::nullopt},
      {"@revoked @revoked web-1 " + ed25519, std::nullopt},
      {"@revoked @cert-authority web-1 " + ed25519, std::nullopt},
      {"@revoked", std::nullopt},
      {"@revoked ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseKnownHostsLine(c.line, "web-1"), c.want) << c.line;
  }
}

TEST(ParseKnownHostsLine, NamesPatternsAndHashes) {
  const std::string ed25519 = KeyText("ed25519");
  const std::string hashed = fixture::HashKnownHosts("web-1 " + ed25519 + "\n");
  ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;
  const std::string hash = hashed.substr(0, hashed.find(' '));
  const std::string salt = hash.substr(3, hash.find('|', 3) - 3);
  struct Case {
    std::string names, name;
    bool listed;
  } cases[] = {
      {"web-1", "web-1", true},
      {"web-2,web-1", "web-1", true},
      {"WEB-1", "web-1", true},
      {"web-?", "web-1", true},
      {"*,!web-1", "web-1", false},
      {"*,!web-1", "web-2", true},
      {"[web-1]:2222", "[web-1]:2222", true},
      {"[web-1]:2222", "web-1", false},
      {"web-1", "[web-1]:2222", false},
      {hash, "web-1", true},
      {hash, "web-2", false},
      {hash + ",web-2", "web-2", false},  // a hashed field is one hash, never a list
      {"|2|" + hash.substr(3), "web-1", false},
      {"|1|" + salt.substr(0, salt.size() - 1) + hash.substr(3 + salt.size()), "web-1", false},
      {"|1|c2FsdA==" + hash.substr(3 + salt.size()), "web-1", false},  // a salt of 4 bytes
      {"|1|", "web-1", false},
  };
  for (const Case& c : cases) {
    std::optional<KnownHostKey> key = ParseKnownHostsLine(c.names + " " + ed25519, c.name);
    EXPECT_EQ(key.has_value(), c.listed) << c.names << " for " << c.name;
  }
}

TEST(ParseKnownHostsLine, MalformedKeysAreSkipped) {
  const std::string type = Key("ed25519").type;
  const std::string base64 = Key("ed25519").base64;
  const std::string ecdsa = Key("ecdsa").base64;  // 104 bytes: its Base64 ends in "="
  ASSERT_TRUE(ecdsa.ends_with("=")) << ecdsa;
  const std::string lines[] = {
      "web-1",
      "web-1 ",
      "web-1 # " + type + " " + base64,
      "web-1 " + type,
      "web-1 " + type + " ",
      "web-1 " + type + " \r",
      "web-1 ssh-ed448 " + base64,
      "web-1 ED25519 " + base64,  // OpenSSH knows no short names here
      "web-1 " + type + " " + base64.substr(0, base64.size() - 4),
      "web-1 " + type + " " + base64.substr(0, 20) + "!" + base64.substr(21),
      "web-1 " + type + " " + ecdsa,
      "web-1 ecdsa-sha2-nistp384 " + ecdsa,
      "web-1 ecdsa-sha2-nistp256 " + ecdsa.substr(0, ecdsa.size() - 1),
      "web-1 ssh-rsa " + base64,
      "web-1 " + type + " #" + base64,
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(ParseKnownHostsLine(line, "web-1"), std::nullopt) << line;
  }
}

TEST(BlobType, TheFirstStringOfTheEncoding) {
  EXPECT_EQ(BlobType(Key("ecdsa384").blob), "ecdsa-sha2-nistp384");
  EXPECT_EQ(BlobType(std::string("\0\0\0\x03ssh", 7)), "ssh");
  EXPECT_EQ(BlobType(std::string("\0\0\0\x04ssh", 7)), "");
  EXPECT_EQ(BlobType(std::string("\xff\xff\xff\xff", 4)), "");
  EXPECT_EQ(BlobType(""), "");
}

}  // namespace
}  // namespace quarn::sshsession
