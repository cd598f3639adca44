/*
 * Runs the two parsers, getKeyFile and ParseKeyFileAhead on freshly generated keys in a temporary
 * directory, and checks the Base64 functions on fixed strings. The parser tests pair each input
 * with its exact error text, where an empty text means success and the key must be set exactly
 * then. Tests that go through getKeyFile share the process-wide key cache, so what they parse
 * stays in it for later calls.
 */
#include "sshsession/settings/private_key.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "fixture/sshd.h"
#include "sshsession/settings/pem.h"
#include "support/files.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace quarn::sshsession {
namespace {

constexpr const char* kPassphrase = "correct horse";

class PrivateKeyTest : public testing::Test {
 protected:
  // A new key of the type in the format, under the name, as text.
  std::string NewKey(const std::string& name, const std::string& type,
                     const std::string& passphrase, const std::string& format,
                     const std::string& cipher = "") {
    std::string path = dir_ / name;
    std::string why;
    if (cipher.empty()) {
      EXPECT_TRUE(fixture::GenerateKey(path, type, passphrase, format, &why)) << why;
    } else {
      // GenerateKey is not told a cipher, so ssh-keygen is run directly with -Z. This branch does
      // not use format; the calls that name a cipher leave it empty.
      support::ProgramRun run = support::RunProgram(
          {"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", passphrase, "-Z", cipher, "-f", path});
      EXPECT_EQ(run.exit_status, 0) << run.out;
    }
    return support::ReadFile(path);
  }

  support::TempDir dir_{"quarn-keys"};
};

// An OpenSSH key whose header names another key derivation.
std::string WithKdf(const std::string& key_text, const std::string& from, const std::string& to) {
  PemBlock block = *DecodeFirstPemBlock(key_text);
  // Only the name changes, not the length stored in front of it, so from and to must be equally
  // long, as "bcrypt" and "scrypt" are. If from were absent, find would give npos and replace
  // would throw.
  block.bytes.replace(block.bytes.find(from), from.size(), to);
  return EncodePem(block);
}

TEST_F(PrivateKeyTest, PlainParserAcceptsUnencryptedKeysAndNamesWhatItRefuses) {
  std::string ed25519 = NewKey("ed25519", "ed25519", "", "");
  std::string pkcs8_ed25519;
  // openssl writes Ed25519 as PKCS #8, which ParsePrivateKey turns into OpenSSH form before libssh
  // gets it. The PKCS #8 ECDSA row enters the same branch but goes on unchanged.
  ASSERT_EQ(support::RunProgram({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out",
                                 dir_ / "pkcs8_ed25519"})
                .exit_status,
            0);
  pkcs8_ed25519 = support::ReadFile(dir_ / "pkcs8_ed25519");
  struct Case {
    std::string name, text, error;
  } cases[] = {
      {"openssh ed25519", ed25519, ""},
      {"openssh key after other text", "comment line\n" + ed25519, ""},
      {"pkcs1 rsa", NewKey("rsa", "rsa", "", "PEM"), ""},
      {"sec1 ecdsa", NewKey("ecdsa", "ecdsa", "", "PEM"), ""},
      {"pkcs8 ecdsa", NewKey("pkcs8", "ecdsa", "", "PKCS8"), ""},
      {"pkcs8 ed25519", pkcs8_ed25519, ""},
      {"no block", "not a key", "ssh: no key found"},
      {"encrypted openssh", NewKey("enc", "ed25519", kPassphrase, ""),
       "ssh: this private key is passphrase protected"},
      {"encrypted pem", NewKey("encpem", "rsa", kPassphrase, "PEM"),
       "ssh: this private key is passphrase protected"},
      {"other block", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "ssh: unsupported key type \"CERTIFICATE\""},
      // libssh reads DSA keys but cannot log in with them.
      {"openssh dsa", NewKey("dsa", "dsa", "", ""), "ssh: unsupported key type \"ssh-dss\""},
      {"pem dsa", NewKey("pemdsa", "dsa", "", "PEM"),
       "ssh: unsupported key type \"DSA PRIVATE KEY\""},
  };
  for (const Case& c : cases) {
    Key key;
    Error error = ParsePrivateKey(c.text, &key);
    EXPECT_EQ(error.text(), c.error) << c.name;
    // A DSA key has been imported by the time it is refused, so for those rows this shows that the
    // stored key was dropped again.
    EXPECT_EQ(key != nullptr, c.error.empty()) << c.name;
    if (key != nullptr) {
      EXPECT_TRUE(ssh_key_is_private(key.get())) << c.name;
    }
  }
}

TEST_F(PrivateKeyTest, PassphraseParserDecryptsAndNamesWhatItRefuses) {
  std::string openssh = NewKey("enc", "ed25519", kPassphrase, "");
  // The KDF and cipher rows carry the correct passphrase: they are refused from the header alone,
  // before any decryption. Both wrong-passphrase rows expect one text because any failed import is
  // reported that way.
  struct Case {
    std::string name, text, passphrase, error;
  } cases[] = {
      {"openssh aes256-ctr", openssh, kPassphrase, ""},
      {"openssh aes256-cbc", NewKey("cbc", "ecdsa", kPassphrase, "", "aes256-cbc"), kPassphrase,
       ""},
      {"legacy pem rsa", NewKey("pem", "rsa", kPassphrase, "PEM"), kPassphrase, ""},
      {"legacy pem ec", NewKey("pemec", "ecdsa", kPassphrase, "PEM"), kPassphrase, ""},
      {"openssh wrong passphrase", openssh, "wrong", "x509: decryption password incorrect"},
      {"pem wrong passphrase", NewKey("pem2", "rsa", kPassphrase, "PEM"), "wrong",
       "x509: decryption password incorrect"},
      {"openssh not encrypted", NewKey("plain", "ed25519", "", ""), kPassphrase,
       "ssh: key is not password protected"},
      {"pem not encrypted", NewKey("plainpem", "rsa", "", "PEM"), kPassphrase,
       "ssh: not an encrypted key"},
      {"no block", "", kPassphrase, "ssh: no key found"},
      {"other kdf", WithKdf(openssh, "bcrypt", "scrypt"), kPassphrase,
       "ssh: unknown KDF \"scrypt\", only supports \"bcrypt\""},
      {"other cipher", NewKey("gcm", "ed25519", kPassphrase, "", "aes256-gcm@openssh.com"),
       kPassphrase,
       "ssh: unknown cipher \"aes256-gcm@openssh.com\", only supports \"aes256-ctr\" or "
       "\"aes256-cbc\""},
      {"openssh dsa", NewKey("encdsa", "dsa", kPassphrase, ""), kPassphrase,
       "ssh: unsupported key type \"ssh-dss\""},
      {"legacy pem dsa", NewKey("pemdsa", "dsa", kPassphrase, "PEM"), kPassphrase,
       "ssh: unsupported key type \"DSA PRIVATE KEY\""},
  };
  for (const Case& c : cases) {
    Key key;
    Error error = ParsePrivateKeyWithPassphrase(c.text, c.passphrase, &key);
    EXPECT_EQ(error.text(), c.error) << c.name;
    EXPECT_EQ(key != nullptr, c.error.empty()) << c.name;
  }
}

TEST_F(PrivateKeyTest, KeyFileIsReadWholeAndParsedByPassphrase) {
  NewKey("plain", "ed25519", "", "");
  NewKey("enc", "ed25519", kPassphrase, "");
  Key key;
  EXPECT_TRUE(getKeyFile(dir_ / "plain", "", &key).ok());
  EXPECT_TRUE(getKeyFile(dir_ / "enc", kPassphrase, &key).ok());
  // A failed call leaves key as it was, here still the decrypted key from the line above, so only
  // the texts are compared from here on.
  EXPECT_EQ(getKeyFile(dir_ / "enc", "", &key).text(),
            "ssh: this private key is passphrase protected");
  EXPECT_EQ(getKeyFile(dir_ / "missing", "", &key).text(),
            "open " + dir_.path() + "/missing: no such file or directory");
  // A directory can be opened for reading; it is the read that fails, hence the other verb.
  EXPECT_EQ(getKeyFile(dir_.path(), "", &key).text(), "read " + dir_.path() + ": is a directory");
}

// Key text given as the key path is never echoed back in the error, which
// every connection logs; an ordinary path is named as it is. (Which open
// error a pasted key gives depends on the lengths of its parts.)
TEST_F(PrivateKeyTest, KeyTextGivenAsThePathIsWithheldFromTheError) {
  const std::string key_text = NewKey("pasted", "ed25519", "", "");
  const std::string withheld = "(key text withheld)";
  struct Case {
    std::string path;
    std::string shown;
  };
  // The second path is cut off four letters into the body, and the third has no PEM marker at all.
  // The last holds a marker but is an ordinary file name and must be shown.
  const Case cases[] = {
      {key_text, withheld},
      {key_text.substr(0, 40), withheld},
      {"AAAA\nBBBB", withheld},
      {dir_ / "-----END", dir_ / "-----END"},
  };
  for (const Case& c : cases) {
    Key key;
    const std::string error = getKeyFile(c.path, "", &key).text();
    EXPECT_TRUE(error.starts_with("open " + c.shown + ": ")) << error;
    // "open " is five characters, so a shown path is found at 5 and a withheld one nowhere.
    EXPECT_EQ(error.find(c.path), c.shown == withheld ? std::string::npos : 5u) << error;
  }
}

// Out of descriptors, the file is not to blame: the caller learns so, and
// the text names the cause.
TEST_F(PrivateKeyTest, KeyFileRefusedBySystemSaysSo) {
  NewKey("plain", "ed25519", "", "");
  Key key;
  // Starts as true, so the check below shows that getKeyFile clears it for a file that is just
  // missing.
  bool refused = true;
  EXPECT_FALSE(getKeyFile(dir_ / "missing", "", &key, &refused).ok());
  EXPECT_FALSE(refused);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none_left = saved;
  const int lowest_free = dup(0);  // the descriptor the next open would get
  close(lowest_free);
  // The limit is one above the highest number allowed: if 5 is the lowest free descriptor, a limit
  // of 5 leaves 0 to 4, all taken, and the next open fails with EMFILE.
  none_left.rlim_cur = lowest_free;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_left), 0);
  Error error = getKeyFile(dir_ / "plain", "", &key, &refused);
  // Put back before the checks, so that nothing after this call runs short of descriptors.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(error.text(), "open " + dir_.path() + "/plain: too many open files");
  EXPECT_TRUE(refused);
}

// Only a regular file is read ahead; a named pipe is not even opened, which
// would wait for a writer (and release one that waits for a reader).
TEST_F(PrivateKeyTest, KeyFileAheadReadsRegularFilesOnly) {
  NewKey("enc", "ed25519", kPassphrase, "");
  // No one writes to this pipe, so code that opened it for reading would hang the test rather than
  // fail it.
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const struct {
    std::string path;
    bool parsed_ahead;
  } cases[] = {
      {dir_ / "enc", true},
      {dir_ / "missing", false},
      {dir_ / "pipe", false},
      {dir_.path(), false},
  };
  for (const auto& c : cases) {
    // Joined at the end of each round, so the parse of enc is over before getKeyFile asks for it
    // below.
    std::jthread ahead = ParseKeyFileAhead(c.path, kPassphrase);
    EXPECT_EQ(ahead.joinable(), c.parsed_ahead) << c.path;
  }
  // The file is still read and parsed as before once its text was parsed ahead.
  Key key;
  EXPECT_TRUE(getKeyFile(dir_ / "enc", kPassphrase, &key).ok());
  EXPECT_EQ(getKeyFile(dir_ / "enc", "wrong", &key).text(), "x509: decryption password incorrect");
}

TEST(Base64, EncodesWithOrWithoutPaddingAndDecodesEither) {
  // Lengths 0 to 3 cover each way a group can end. The last row reaches the two letters that are
  // not alphanumeric: fb ff is 111110 111111 1111, giving + (62), / (63) and, with two zero bits
  // added, 8 (60).
  struct Case {
    std::string bytes, padded, unpadded;
  } cases[] = {{"", "", ""},
               {"f", "Zg==", "Zg"},
               {"fo", "Zm8=", "Zm8"},
               {"foo", "Zm9v", "Zm9v"},
               {"\xfb\xff", "+/8=", "+/8"}};
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBase64(c.bytes, true), c.padded);
    EXPECT_EQ(EncodeBase64(c.bytes, false), c.unpadded);
    EXPECT_EQ(DecodeBase64(c.padded), c.bytes);
    EXPECT_EQ(DecodeBase64(c.unpadded), c.bytes);
  }
  EXPECT_EQ(DecodeBase64("Zm9v\nYmFy\n"), "foobar");
  EXPECT_EQ(DecodeBase64("Zm9v!"), std::nullopt);
  EXPECT_EQ(DecodeBase64("Z"), std::nullopt);
}

}  // namespace
}  // namespace quarn::sshsession
