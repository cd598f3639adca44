#include "sshsession/known_hosts/hashed_name.h"

#include <gtest/gtest.h>

#include <string>

#include "fixture/sshd.h"
#include "sshsession/known_hosts/test_keys.h"

namespace quarn::sshsession {
namespace {

// The hashed name that ssh-keygen -H writes for `name`.
std::string HashOf(const std::string& name) {
  const testing::TestKey& key = testing::Key("ed25519");
  const std::string line = fixture::HashKnownHosts(name + " " + key.type + " " + key.base64 + "\n");
  return line.substr(0, line.find(' '));
}

TEST(MatchHashedName, TheNamesThatSshKeygenHashed) {
  const std::string web = HashOf("web-1.example.com");
  const std::string bracketed = HashOf("[127.0.0.1]:2222");
  ASSERT_TRUE(web.starts_with("|1|") && bracketed.starts_with("|1|")) << web << bracketed;
  EXPECT_EQ(MatchHashedName("web-1.example.com", web), HashedMatch::kYes);
  EXPECT_EQ(MatchHashedName("web-2.example.com", web), HashedMatch::kNo);
  EXPECT_EQ(MatchHashedName("[127.0.0.1]:2222", bracketed), HashedMatch::kYes);
  EXPECT_EQ(MatchHashedName("127.0.0.1", bracketed), HashedMatch::kNo);
  EXPECT_EQ(MatchHashedName("[127.0.0.1]:22", bracketed), HashedMatch::kNo);
}

TEST(MatchHashedName, OnlyTheFormThatSshKeygenWritesMatches) {
  const std::string hash = HashOf("web-1");
  const size_t bar = hash.find('|', 3);
  const std::string salt = hash.substr(3, bar - 3);  // 20 bytes: 28 characters, one "="
  const std::string digest = hash.substr(bar + 1);
  ASSERT_TRUE(salt.ends_with("=") && digest.ends_with("=")) << hash;
  struct Case {
    std::string hashed;
    HashedMatch want;
  } cases[] = {
      {hash, HashedMatch::kYes},
      {"|1|" + salt + "|" + digest.substr(0, digest.size() - 1), HashedMatch::kNo},
      {hash + "=", HashedMatch::kNo},
      {"|1|" + salt.substr(0, salt.size() - 1) + "|" + digest, HashedMatch::kMalformed},
      {"|1|c2FsdA==|" + digest, HashedMatch::kMalformed},  // a salt of 4 bytes
      {"|1||" + digest, HashedMatch::kMalformed},
      {"|1|" + salt, HashedMatch::kMalformed},
      {"|2|" + salt + "|" + digest, HashedMatch::kMalformed},
      {"|", HashedMatch::kMalformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchHashedName("web-1", c.hashed), c.want) << c.hashed;
  }
}

}  // namespace
}  // namespace quarn::sshsession
