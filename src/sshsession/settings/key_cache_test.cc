/*
 * Checks the cache by counting how often its parser runs. CountingCache wraps the real parsers in
 * a lambda that adds to parses_, and the tests compare that count after concurrent, repeated and
 * early requests, along with the error text and the key each caller gets. The last test goes
 * through getKeyFile and the process-wide cache instead, where no count is available, and tells
 * results apart by comparing keys.
 */
#include "sshsession/settings/key_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "fixture/sshd.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quarn::sshsession {
namespace {

constexpr const char* kPassphrase = "correct horse";

class KeyCacheTest : public testing::Test {
 protected:
  std::string NewKeyFile(const std::string& name, const std::string& passphrase) {
    std::string path = dir_ / name;
    std::string why;
    EXPECT_TRUE(fixture::GenerateKey(path, "ed25519", passphrase, "", &why)) << why;
    return path;
  }

  // A cache whose parser counts its calls and takes a while, so that callers
  // that start together overlap inside it.
  KeyCache CountingCache() {
    // KeyCache can be neither copied nor moved; returning the temporary directly builds it in the
    // caller's variable. The lambda holds this, so a cache must not outlive its fixture.
    return KeyCache([this](std::string_view text, const std::string& passphrase, Key* key) {
      ++parses_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return passphrase.empty() ? ParsePrivateKey(text, key)
                                : ParsePrivateKeyWithPassphrase(text, passphrase, key);
    });
  }

  support::TempDir dir_{"quarn-key-cache"};
  std::atomic<int> parses_{0};
};

TEST_F(KeyCacheTest, ConcurrentFirstUsesParseOnceAndEachGetsItsOwnCopy) {
  std::string text = support::ReadFile(NewKeyFile("enc", kPassphrase));
  KeyCache cache = CountingCache();
  constexpr int kThreads = 32;
  std::vector<Key> keys(kThreads);
  std::vector<Error> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own slot of keys and errors, so the vectors need no lock; i is
    // captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { errors[i] = cache.Get(text, kPassphrase, &keys[i]); });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(parses_, 1);
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(errors[i].ok()) << errors[i].text();
    ASSERT_NE(keys[i], nullptr);
    EXPECT_TRUE(ssh_key_is_private(keys[i].get()));
    EXPECT_EQ(ssh_key_cmp(keys[i].get(), keys[0].get(), SSH_KEY_CMP_PRIVATE), 0);
    if (i > 0) {
      // Two Key owners of one ssh_key would free it twice.
      EXPECT_NE(keys[i].get(), keys[0].get());
    }
  }
  // A copy outlives the others.
  keys.resize(1);
  Key again;
  ASSERT_TRUE(cache.Get(text, kPassphrase, &again).ok());
  EXPECT_EQ(ssh_key_cmp(again.get(), keys[0].get(), SSH_KEY_CMP_PRIVATE), 0);
  EXPECT_EQ(parses_, 1);
}

TEST_F(KeyCacheTest, KeyedByTextAndPassphraseWithFailuresKeptToo) {
  std::string encrypted = support::ReadFile(NewKeyFile("enc", kPassphrase));
  std::string plain = support::ReadFile(NewKeyFile("plain", ""));
  KeyCache cache = CountingCache();
  struct Case {
    std::string name, text, passphrase, error;
    // A running total, so the order of rows matters: three new pairs bring it to 3, the repeated
    // failure leaves it there, the plain text makes it 4 and the first pair again adds nothing.
    int parses_after;
  } cases[] = {
      {"first use", encrypted, kPassphrase, "", 1},
      {"wrong passphrase, same text", encrypted, "wrong", "x509: decryption password incorrect", 2},
      {"no passphrase, same text", encrypted, "", "ssh: this private key is passphrase protected",
       3},
      {"wrong passphrase again: the kept failure", encrypted, "wrong",
       "x509: decryption password incorrect", 3},
      {"other text", plain, "", "", 4},
      {"right passphrase again", encrypted, kPassphrase, "", 4},
  };
  for (const Case& c : cases) {
    Key key;
    Error error = cache.Get(c.text, c.passphrase, &key);
    EXPECT_EQ(error.text(), c.error) << c.name;
    EXPECT_EQ(key != nullptr, c.error.empty()) << c.name;
    EXPECT_EQ(parses_, c.parses_after) << c.name;
  }
}

TEST_F(KeyCacheTest, AParseAheadIsTheOneLaterCallersGet) {
  std::string encrypted = support::ReadFile(NewKeyFile("enc", kPassphrase));
  KeyCache cache = CountingCache();
  struct Case {
    std::string name, passphrase, error;
  } cases[] = {
      {"right passphrase", kPassphrase, ""},
      {"wrong passphrase", "wrong", "x509: decryption password incorrect"},
  };
  for (const Case& c : cases) {
    const int before = parses_;
    {
      // The Get comes while the parse ahead runs (it takes 20 ms), or before
      // it has begun: one parse either way, and the same result.
      std::jthread ahead = cache.ParseAhead(encrypted, c.passphrase);
      // An empty thread would leave the parse to the Get below, and the count would still match.
      ASSERT_TRUE(ahead.joinable()) << c.name;
      Key key;
      EXPECT_EQ(cache.Get(encrypted, c.passphrase, &key).text(), c.error) << c.name;
      EXPECT_EQ(key != nullptr, c.error.empty()) << c.name;
    }
    Key again;
    // The thread has been joined by now; this request finds the finished entry, a kept failure in
    // the second row.
    EXPECT_EQ(cache.Get(encrypted, c.passphrase, &again).text(), c.error) << c.name;
    EXPECT_EQ(parses_, before + 1) << c.name;
  }
}

TEST_F(KeyCacheTest, KeyFileIsReadAgainOnEveryUse) {
  std::string path = NewKeyFile("key", kPassphrase);
  Key first;
  ASSERT_TRUE(getKeyFile(path, kPassphrase, &first).ok());
  std::filesystem::remove(path);
  NewKeyFile("key", kPassphrase);
  Key second;
  ASSERT_TRUE(getKeyFile(path, kPassphrase, &second).ok());
  // Path and passphrase are the same as before, but the text is new: a cache keyed by path would
  // have returned the first key.
  EXPECT_NE(ssh_key_cmp(first.get(), second.get(), SSH_KEY_CMP_PUBLIC), 0);
  std::filesystem::remove(path);
  EXPECT_EQ(getKeyFile(path, kPassphrase, &second).text(),
            "open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace quarn::sshsession
