/*
 * Checks host key decisions end to end, by connecting to real sshd servers that the fixture starts
 * with chosen key types. ConnectAndRun makes a connection and returns its result with what was
 * logged, while the server's own log tells which algorithm was negotiated and whether a login was
 * tried. Server logs grow from case to case, so counts are compared with one taken before the
 * connection, or with 0 on a server not logged in to yet. The client says each log line once per
 * process, so an expected line must not have been said earlier for the same peer and key.
 */
#include "sshsession/connect/host_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixture/session_config.h"
#include "fixture/sshd.h"
#include "sshsession/connect/connect.h"
#include "sshsession/known_hosts/known_hosts_table.h"
#include "support/files.h"
#include "support/log_lines.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::sshsession {
namespace {

using fixture::ConfigFor;
using fixture::JumpConfigFor;
using fixture::Sshd;
using testing::HasSubstr;
using testing::Not;

// The check itself returns the part after "handshake failed: "; the text here is the whole error
// as Connect gives it.
const std::string kMismatch = "ssh: handshake failed: ssh: host key fingerprint mismatch";

// A server that does not start is reported here with the reason, and null is returned, so callers
// assert on the pointer before they use it.
std::unique_ptr<Sshd> StartSshd(const std::vector<std::string>& host_key_types) {
  fixture::SshdOptions options;
  options.host_key_types = host_key_types;
  std::string why;
  auto sshd = Sshd::Start(options, &why);
  EXPECT_NE(sshd, nullptr) << why;
  return sshd;
}

// The login requests the server has seen so far.
int LoginRequests(const Sshd& sshd) {
  // Counts over the whole log since the server started, not since the last connection.
  return support::Occurrences(sshd.ReadLog(), "userauth-request");
}

// The host key algorithm of the server's last key exchange.
std::string NegotiatedHostKey(const Sshd& sshd) {
  const std::string log = sshd.ReadLog();
  const std::string key = "kex: host key algorithm: ";
  // Searches from the end, because a server that was connected to several times has one such line
  // for each key exchange.
  size_t at = log.rfind(key);
  if (at == std::string::npos) return "none in log";
  at += key.size();
  // The name ends at a space or a line end: from "ssh-ed25519 [preauth]" it takes "ssh-ed25519".
  return log.substr(at, log.find_first_of(" \n", at) - at);
}

struct Outcome {
  std::string result;  // "ok\n" or the error
  std::string err;     // what was logged meanwhile
};

Outcome ConnectAndRun(MakeConfig config) {
  // Capturing starts before Connect, as the host key lines are logged during the handshake.
  testing::internal::CaptureStderr();
  std::unique_ptr<Client> client;
  Error error = Connect(config, &client);
  std::string result = error.ok() ? "ok\n" : error.text();
  // Asking for a command shows that the client holds a usable channel, not just that Connect
  // returned no error.
  if (error.ok() && ssh_channel_request_exec(client->channel(), "true") != SSH_OK) {
    result = "exec failed";
  }
  // The client is closed while stderr is still captured, so that what closing it logs is part of
  // the outcome too.
  client.reset();
  return {result, testing::internal::GetCapturedStderr()};
}

// The known_hosts files of one case, in a directory of its own.
class KnownHosts {
 public:
  // An empty argument makes an empty file, not a missing one. dir_ is built before this body runs,
  // so files() has its paths already.
  KnownHosts(const std::string& user, const std::string& global) {
    support::WriteFile(files().User, user);
    support::WriteFile(files().Global, global);
  }
  // Both paths are set so that the check reads these files and not the known_hosts of the user and
  // the machine running the tests. They lie in dir_, so the object is kept alive while connections
  // may read them.
  KnownHostsSources files() const {
    return {.User = dir_.path() + "/user", .Global = dir_.path() + "/global", .Lines = ""};
  }

 private:
  support::TempDir dir_{"quarn-known-hosts"};
};

// The known_hosts line of `keys_of`'s host key of `type`, under the name that
// `listed_as` is reached by.
std::string Entry(const Sshd& keys_of, const std::string& type, const Sshd& listed_as) {
  // The bracketed form with the port is how known_hosts names a host on a port other than 22.
  const std::string name = "[127.0.0.1]:" + listed_as.port_text();
  const std::string lines = keys_of.KnownHostsEntries(name);
  // Turns the fixture's type into the start of the key type in the line: "ecdsa" into
  // "ecdsa-sha2", "rsa" into "ssh-rsa". The server must have been started with that type: with no
  // match, substr throws.
  size_t at = lines.find(name + " " + (type == "ecdsa" ? "ecdsa-sha2" : "ssh-" + type));
  // The line end is kept, so entries can be joined with + into a file of several lines.
  return lines.substr(at, lines.find('\n', at) + 1 - at);
}

// The fixture's key type ("rsa") of a host key algorithm ("rsa-sha2-256").
std::string KeyType(const std::string& algorithm) {
  // Whatever is neither RSA nor ECDSA counts as Ed25519, which covers the three types the servers
  // here are started with.
  if (algorithm.starts_with("rsa")) return "rsa";
  if (algorithm.starts_with("ecdsa")) return "ecdsa";
  return "ed25519";
}

// Runs each case against a running server and checks the result, the key negotiated and the log.
// The order of the offer matters as much as the verdict: a listed type has to move to the front,
// or the server would present a key that the entry cannot judge.
TEST(HostKey, KnownHostsEntriesDecideWithoutAFingerprint) {
  // Two servers with keys of all three types, and one with Ed25519 only.
  auto sshd = StartSshd({"ecdsa", "rsa", "ed25519"});
  // Supplies keys that are valid but not sshd's; listed under sshd's name they play the wrong or
  // outdated key.
  auto other = StartSshd({"ecdsa", "rsa", "ed25519"});
  auto ed25519_only = StartSshd({"ed25519"});
  ASSERT_TRUE(sshd && other && ed25519_only);
  auto entry = [&](const Sshd& keys_of, const std::string& type) {
    // The name is sshd's whichever server the key comes from, so entry(*other, "ed25519") is a
    // wrong key for sshd.
    return Entry(keys_of, type, *sshd);
  };
  // In "another key of the listed type", Ed25519 goes first because it is listed, sshd presents
  // its own Ed25519 key, and the two differ: a mismatch. With the new key listed beside the old
  // one, the same key passes. In "only a type the server lacks", the server can present nothing
  // but Ed25519 while ECDSA is listed, and that is a mismatch too.
  struct Case {
    std::string name;
    const Sshd* server;
    std::string user, global, fingerprint;
    std::string result, host_key;  // host_key: the algorithm negotiated
  } cases[] = {
      {"the listed type goes first in the offer", sshd.get(), entry(*sshd, "ed25519"), "", "",
       "ok\n", "ssh-ed25519"},
      {"hashed names", sshd.get(), fixture::HashKnownHosts(entry(*sshd, "ed25519")), "", "", "ok\n",
       "ssh-ed25519"},
      {"the global file", sshd.get(), "", entry(*sshd, "rsa"), "", "ok\n", "rsa-sha2-256"},
      {"of two types listed, the offer's first", sshd.get(),
       entry(*sshd, "ed25519") + entry(*sshd, "rsa"), "", "", "ok\n", "rsa-sha2-256"},
      {"an old key beside the new one", sshd.get(),
       entry(*other, "ed25519") + entry(*sshd, "ed25519"), "", "", "ok\n", "ssh-ed25519"},
      {"another key of the listed type", sshd.get(), entry(*other, "ed25519"), "", "", kMismatch,
       "ssh-ed25519"},
      {"the global file contradicts", sshd.get(), "",
       fixture::HashKnownHosts(entry(*other, "ecdsa")), "", kMismatch, "ecdsa-sha2-nistp256"},
      {"a pinned fingerprint reads no file", sshd.get(), entry(*other, "ed25519"),
       entry(*other, "ed25519"), sshd->HostFingerprint("ecdsa"), "ok\n", "ecdsa-sha2-nistp256"},
      {"a pinned fingerprint of another of its keys", sshd.get(), "", "",
       sshd->HostFingerprint("ed25519"), "ok\n", "ssh-ed25519"},
      {"only a type the server lacks is listed", ed25519_only.get(),
       Entry(*other, "ecdsa", *ed25519_only), "", "", kMismatch, "ssh-ed25519"},
      {"a revoked key of an unlisted host", sshd.get(), "", "@revoked " + entry(*sshd, "ecdsa"), "",
       kMismatch, "ecdsa-sha2-nistp256"},
      {"a revoked key beside its own entry", sshd.get(),
       entry(*sshd, "ed25519") + " @revoked " + fixture::HashKnownHosts(entry(*sshd, "ed25519")),
       "", "", kMismatch, "ssh-ed25519"},
      {"another host's revoked key", sshd.get(), entry(*sshd, "ed25519"),
       "@revoked " + Entry(*sshd, "ed25519", *other), "", "ok\n", "ssh-ed25519"},
  };
  for (const Case& c : cases) {
    KnownHosts files(c.user, c.global);
    // One config per case, so no setting of an earlier case carries over; the servers, however,
    // are shared by the cases.
    MakeConfig config = ConfigFor(*c.server);
    config.KnownHosts = files.files();
    // Cases without a pin put an empty string in the list, and their expected results hold only if
    // it counts as no pin.
    config.Fingerprint = {c.fingerprint};
    const int logins_before = LoginRequests(*c.server);
    Outcome outcome = ConnectAndRun(config);
    EXPECT_EQ(outcome.result, c.result) << c.name;
    // Checked for refused cases too, as the key exchange is complete before the key is judged. For
    // a pin on another of the server's keys, this is the last of several exchanges.
    EXPECT_EQ(NegotiatedHostKey(*c.server), c.host_key) << c.name;
    // Each case has a pin or an entry that decides, so none may end on the path that accepts an
    // unlisted host with a warning.
    EXPECT_THAT(outcome.err, Not(HasSubstr("warning"))) << c.name;
    if (c.result == kMismatch) {
      // A refusal has to come before authentication, so that no credentials go to a server whose
      // key failed.
      EXPECT_EQ(LoginRequests(*c.server), logins_before) << c.name << ": a login was tried";
      // The log line names the key that the server presented (an RSA key by
      // its key type, whichever signature was negotiated).
      const std::string key_type = c.host_key.starts_with("rsa") ? "ssh-rsa" : c.host_key;
      // The refused cases differ in server, key or reason, so each has a log line of its own. A
      // new case that repeats such a combination would find nothing logged.
      EXPECT_THAT(outcome.err,
                  HasSubstr("host key of 127.0.0.1:" + c.server->port_text() + " is " + key_type +
                            " " + c.server->HostFingerprint(KeyType(c.host_key))))
          << c.name;
    }
  }
}

// With a pin that the first key does not match, the client asks for the server's other key types
// one by one. The first half ends at a match, the second finds none.
TEST(HostKey, APinPassesAnyOfTheServersKeysAndAMismatchNamesEachKeyPresented) {
  auto sshd = StartSshd({"ecdsa", "rsa", "ed25519"});
  auto other = StartSshd({"ed25519"});
  ASSERT_TRUE(sshd && other);
  const std::string peer = "127.0.0.1:" + sshd->port_text();
  MakeConfig config = ConfigFor(*sshd);
  // The server presents ECDSA first, so RSA is reached only by asking again.
  config.Fingerprint = {sshd->HostFingerprint("rsa")};
  EXPECT_EQ(ConnectAndRun(config).result, "ok\n");
  EXPECT_EQ(NegotiatedHostKey(*sshd), "rsa-sha2-256");

  // Taken after the passing connection, whose own retries would otherwise be counted below.
  const int connections_before = sshd->Connections();
  const int logins_before = LoginRequests(*sshd);
  // A well-formed fingerprint that none of sshd's three keys has, so each of them is asked for and
  // turned down.
  config.Fingerprint = {other->HostFingerprint("ed25519")};
  Outcome outcome = ConnectAndRun(config);
  EXPECT_EQ(outcome.result, kMismatch);
  // The keys come in the order they were presented: ECDSA from the first offer, then Ed25519 and
  // RSA. As a line is said once per process, finding all three here also shows that the passing
  // connection above logged none of them.
  EXPECT_EQ(support::Undated(outcome.err),
            "host key of " + peer + " is ecdsa-sha2-nistp256 " + sshd->HostFingerprint("ecdsa") +
                ", not the --fingerprint value\n"
                "host key of " +
                peer + " is ssh-ed25519 " + sshd->HostFingerprint("ed25519") +
                ", not the --fingerprint value\n"
                "host key of " +
                peer + " is ssh-rsa " + sshd->HostFingerprint("rsa") +
                ", not the --fingerprint value\n");
  EXPECT_EQ(LoginRequests(*sshd), logins_before) << "a login was tried";
  // The first offer, then Ed25519, RSA and ECDSA P-384 alone; the last one's
  // failure says which types the server has, so P-521 is not asked for.
  EXPECT_EQ(sshd->Connections() - connections_before, 4);
}

// Both servers present ECDSA first and are pinned by their Ed25519 key, so the search for another
// key has to work on the direct connection and on the one through the jump host.
TEST(HostKey, APinPassesAnotherKeyOfTheJumpHostAndOfATargetBehindIt) {
  auto jump = StartSshd({"ecdsa", "ed25519"});
  auto target = StartSshd({"ecdsa", "ed25519"});
  ASSERT_TRUE(jump && target);
  MakeConfig config = ConfigFor(*target);
  config.Proxy = JumpConfigFor(*jump);
  config.Proxy.Fingerprint = {jump->HostFingerprint("ed25519")};
  config.Fingerprint = {target->HostFingerprint("ed25519")};
  Outcome outcome = ConnectAndRun(config);
  EXPECT_EQ(outcome.result, "ok\n");
  // The ECDSA keys turned down on the way are not logged, because a pinned key was found in the
  // end.
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(NegotiatedHostKey(*jump), "ssh-ed25519");
  EXPECT_EQ(NegotiatedHostKey(*target), "ssh-ed25519");
  EXPECT_EQ(LoginRequests(*jump), 1);  // the signed key alone: on the one connection
}

// Without a pin, an entry or the strict setting, the host is accepted, and only the first
// connection of the process says so.
TEST(HostKey, AHostNothingVouchesForIsAcceptedWithOneWarning) {
  auto sshd = StartSshd({"ecdsa", "rsa", "ed25519"});
  ASSERT_NE(sshd, nullptr);
  // Empty files leave the host unlisted, whatever the machine's own known_hosts files hold.
  KnownHosts files("", "");
  MakeConfig config = ConfigFor(*sshd);
  config.KnownHosts = files.files();
  // The order counts: the second connection has to stay silent because the first has already
  // logged the line.
  Outcome first = ConnectAndRun(config);
  Outcome second = ConnectAndRun(config);
  EXPECT_EQ(first.result, "ok\n");
  EXPECT_EQ(second.result, "ok\n");
  // The key named is the ECDSA one: with nothing listed, the offer keeps its default order.
  EXPECT_EQ(support::Undated(first.err),
            "warning: host key of 127.0.0.1:" + sshd->port_text() +
                " is not verified: ecdsa-sha2-nistp256 " + sshd->HostFingerprint("ecdsa") +
                " (no known_hosts entry); pin it with --fingerprint\n");
  EXPECT_EQ(second.err, "") << "one warning per host";
}

// The lines given in the setting are judged by the same rules as the files, here with both files
// empty.
TEST(HostKey, LinesOfTheSettingVouchOrRefuseAsTheFilesDo) {
  auto sshd = StartSshd({"ecdsa", "ed25519"});
  auto other = StartSshd({"ed25519"});
  ASSERT_TRUE(sshd && other);
  KnownHosts files("", "");
  // The first case puts a comment that ends in "\r\n" before the entry, so a foreign line end must
  // not spoil the line after it. In the last, the same key is listed and revoked, and the
  // revocation wins.
  struct Case {
    std::string name, lines, result;
  } cases[] = {
      {"its key", "# given\r\n" + Entry(*sshd, "ed25519", *sshd), "ok\n"},
      {"another key of its type", Entry(*other, "ed25519", *sshd), kMismatch},
      {"its key and its revocation",
       Entry(*sshd, "ed25519", *sshd) + "@revoked " + Entry(*sshd, "ed25519", *sshd), kMismatch},
  };
  for (const Case& c : cases) {
    MakeConfig config = ConfigFor(*sshd);
    config.KnownHosts = files.files();
    config.KnownHosts.Lines = c.lines;
    const int logins_before = LoginRequests(*sshd);
    Outcome outcome = ConnectAndRun(config);
    EXPECT_EQ(outcome.result, c.result) << c.name;
    // Without the lines, ECDSA would be negotiated, so Ed25519 shows that they also steer the
    // offer. This holds for the refused cases as well.
    EXPECT_EQ(NegotiatedHostKey(*sshd), "ssh-ed25519") << c.name;
    EXPECT_THAT(outcome.err, Not(HasSubstr("warning"))) << c.name;
    if (c.result == kMismatch) {
      EXPECT_EQ(LoginRequests(*sshd), logins_before) << c.name;
    }
  }
  // A key the files list beside the lines passes too.
  KnownHosts listed(Entry(*sshd, "ecdsa", *sshd), "");
  MakeConfig config = ConfigFor(*sshd);
  config.KnownHosts = listed.files();
  // The file lists the server's ECDSA key and the line a wrong Ed25519 key, so both types are
  // listed and the offer keeps its own order. ECDSA comes first, and the file's entry vouches for
  // it; the wrong key is never compared with one of its type.
  config.KnownHosts.Lines = Entry(*other, "ed25519", *sshd);
  EXPECT_EQ(ConnectAndRun(config).result, "ok\n");
  EXPECT_EQ(NegotiatedHostKey(*sshd), "ecdsa-sha2-nistp256");
}

// With strict-host-keys, an unlisted host is refused, first as the target alone, then as the jump
// host before a listed target. The log line has to give an entry that could be pasted into
// known_hosts.
TEST(HostKey, StrictRefusesAnUnlistedHostOrJumpHostBeforeLoginWithItsLine) {
  auto jump = StartSshd({"ed25519"});
  auto target = StartSshd({"ecdsa", "ed25519"});
  ASSERT_TRUE(jump && target);
  const std::string unknown =
      "ssh: handshake failed: ssh: host key is unknown and "
      "strict-host-keys is set";
  KnownHosts files("", "");
  MakeConfig config = ConfigFor(*target);
  config.KnownHosts = files.files();
  // Set once on the whole config; the jump host is held to it as well, as the second connection
  // shows.
  config.StrictHostKeys = true;
  // The line that would vouch for the key, in the form a file takes it.
  auto line = [](const Sshd& sshd, const std::string& type) {
    std::string entry = Entry(sshd, type, sshd);  // "name type base64 comment"
    // Cuts at the third space, which drops the comment and the line end: "name type base64
    // comment" has spaces at 4, 9 and 16, so the first 16 characters stay. An entry without a
    // comment would keep its line end.
    return entry.substr(0, entry.find(' ', entry.find(' ', entry.find(' ') + 1) + 1));
  };
  Outcome target_alone = ConnectAndRun(config);
  EXPECT_EQ(target_alone.result, unknown);
  EXPECT_EQ(support::Undated(target_alone.err),
            "host key of 127.0.0.1:" + target->port_text() + " is ecdsa-sha2-nistp256 " +
                target->HostFingerprint("ecdsa") +
                ", which no fingerprint and no known_hosts line vouches for; its known_hosts "
                "line: " +
                line(*target, "ecdsa") + "\n");
  // Zero needs no earlier count: this is the first connection to a server that the test has just
  // started.
  EXPECT_EQ(LoginRequests(*target), 0);

  config.Proxy = JumpConfigFor(*jump);
  // The target is now listed, so the refusal that follows can only be about the jump host.
  config.KnownHosts.Lines = Entry(*target, "ed25519", *target);
  Outcome jump_unlisted = ConnectAndRun(config);
  EXPECT_EQ(jump_unlisted.result, "jump host 127.0.0.1:" + jump->port_text() + ": " + unknown);
  EXPECT_EQ(support::Undated(jump_unlisted.err),
            "host key of jump host 127.0.0.1:" + jump->port_text() + " is ssh-ed25519 " +
                jump->HostFingerprint("ed25519") +
                ", which no fingerprint and no known_hosts line vouches for; its known_hosts "
                "line: " +
                line(*jump, "ed25519") + "\n");
  // The jump host's key is checked before the login there, just as the target's is.
  EXPECT_EQ(LoginRequests(*jump), 0);

  // Pinned or listed, both pass.
  config.Proxy.Fingerprint = {jump->HostFingerprint("ed25519")};
  // Two ways to vouch in one connection: the jump host passes by its pin, the target by the given
  // line.
  Outcome vouched = ConnectAndRun(config);
  EXPECT_EQ(vouched.result, "ok\n");
  EXPECT_EQ(vouched.err, "");
  // Ed25519 instead of the default ECDSA, because the line lists that type for the target.
  EXPECT_EQ(NegotiatedHostKey(*target), "ssh-ed25519");
}

// The three blocks have the jump host's key contradicted, then not listed, then right with the
// target's contradicted. Errors and log lines must name the right one of the two servers.
TEST(HostKey, TheJumpHostIsCheckedTheSameWay) {
  auto jump = StartSshd({"ed25519"});
  auto target = StartSshd({"ed25519"});
  auto other = StartSshd({"ed25519"});
  ASSERT_TRUE(jump && target && other);
  MakeConfig config = ConfigFor(*target);
  config.Proxy = JumpConfigFor(*jump);
  {
    // The jump host is listed with another server's key and the target with its own, so the jump
    // host alone can fail.
    KnownHosts files(Entry(*other, "ed25519", *jump) + Entry(*target, "ed25519", *target), "");
    config.KnownHosts = files.files();
    Outcome outcome = ConnectAndRun(config);
    EXPECT_EQ(outcome.result, "jump host 127.0.0.1:" + jump->port_text() + ": " + kMismatch);
    EXPECT_THAT(outcome.err, HasSubstr("host key of jump host 127.0.0.1:" + jump->port_text() +
                                       " is ssh-ed25519 " + jump->HostFingerprint("ed25519")));
    EXPECT_EQ(LoginRequests(*jump), 0);
    // The target sees no connection at all, since it is reached only through a jump host that has
    // passed.
    EXPECT_THAT(target->ReadLog(), Not(HasSubstr("Connection from")));
  }
  {
    // Only the target is listed. The jump host is accepted with a warning, which names the jump
    // host's own pin option and not the target's.
    KnownHosts files(Entry(*target, "ed25519", *target), "");
    config.KnownHosts = files.files();
    Outcome outcome = ConnectAndRun(config);
    EXPECT_EQ(outcome.result, "ok\n");
    EXPECT_EQ(support::Undated(outcome.err),
              "warning: host key of jump host 127.0.0.1:" + jump->port_text() +
                  " is not verified: ssh-ed25519 " + jump->HostFingerprint("ed25519") +
                  " (no known_hosts entry); pin it with --proxy.fingerprint\n");
  }
  {
    // The jump host's entry is right and the target's wrong, so the error carries no "jump host"
    // prefix.
    KnownHosts files(Entry(*jump, "ed25519", *jump) + Entry(*other, "ed25519", *target), "");
    config.KnownHosts = files.files();
    // The block before this one logged in to the target, so its count is no longer zero.
    const int logins_before = LoginRequests(*target);
    Outcome outcome = ConnectAndRun(config);
    EXPECT_EQ(outcome.result, kMismatch);
    EXPECT_THAT(outcome.err, HasSubstr("host key of 127.0.0.1:" + target->port_text() + " is "));
    EXPECT_EQ(LoginRequests(*target), logins_before);
  }
}

// The connections that share one reading judge by it, the jump host's and
// the target's alike, each time: files changed after it are not read again,
// and a file that could not be read fails each of them before any login.
TEST(HostKey, ConnectionsSharingOneReadingJudgeByIt) {
  // A first part changes the file after the shared reading, a second makes the reading fail.
  auto jump = StartSshd({"ed25519"});
  auto target = StartSshd({"ed25519"});
  ASSERT_TRUE(jump && target);
  const std::string unknown =
      "ssh: handshake failed: ssh: host key is unknown and "
      "strict-host-keys is set";
  const std::string jump_host = "jump host 127.0.0.1:" + jump->port_text() + ": ";
  KnownHosts files(Entry(*jump, "ed25519", *jump) + Entry(*target, "ed25519", *target), "");
  MakeConfig config = ConfigFor(*target);
  config.Proxy = JumpConfigFor(*jump);
  config.KnownHosts = files.files();
  // The connection that uses this object first does the reading; copies of config that hold the
  // same pointer get its result.
  config.KnownHosts.Shared = std::make_shared<SharedKnownHosts>();
  // Strict, so that a connection which did read the emptied file would fail instead of passing
  // with a warning.
  config.StrictHostKeys = true;
  EXPECT_EQ(ConnectAndRun(config).result, "ok\n");
  // Emptied after the shared reading: the next connection passes only if it judges by what was
  // read before.
  ASSERT_TRUE(support::WriteFile(config.KnownHosts.User, ""));
  Outcome again = ConnectAndRun(config);
  EXPECT_EQ(again.result, "ok\n");
  EXPECT_EQ(again.err, "");
  config.KnownHosts.Shared = nullptr;  // reads the emptied file
  // The counterpart to the pass above: a fresh reading finds the jump host unlisted, which proves
  // that the file had really been emptied.
  EXPECT_EQ(ConnectAndRun(config).result, jump_host + unknown);

  support::TempDir dir("quarn-known-hosts");
  // A directory in place of the file fails for whoever runs the tests, while a file without read
  // permission could still be read by root.
  config.KnownHosts.User = dir.path();
  // A new object is needed, as the first one still holds the good reading.
  config.KnownHosts.Shared = std::make_shared<SharedKnownHosts>();
  const std::string unreadable =
      "ssh: handshake failed: ssh: known_hosts file \"" + dir.path() + "\": not a regular file";
  const int jump_logins = LoginRequests(*jump), target_logins = LoginRequests(*target);
  // Twice, because the second connection gets the shared result and must fail with the same error,
  // not go on as if nothing were listed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ConnectAndRun(config).result, jump_host + unreadable) << attempt;
  }
  EXPECT_EQ(LoginRequests(*jump), jump_logins);
  // A pinned host needs no known_hosts, so the jump host now passes and the target's check meets
  // the failed reading. The error therefore comes without the jump host's prefix.
  config.Proxy.Fingerprint = {jump->HostFingerprint("ed25519")};
  EXPECT_EQ(ConnectAndRun(config).result, unreadable);
  EXPECT_EQ(LoginRequests(*target), target_logins);
}

// Connects over IPv6, where the address itself contains colons and the brackets keep it apart from
// the port.
TEST(HostKey, AnIpv6HostIsListedUnderItsBracketedAddress) {
  fixture::SshdOptions options;
  options.address = "::1";
  std::string why;
  auto sshd = Sshd::Start(options, &why);
  ASSERT_NE(sshd, nullptr) << why;
  MakeConfig config = ConfigFor(*sshd);  // its file lists "[::1]:PORT"
  config.Protocol = "tcp6";
  Outcome outcome = ConnectAndRun(config);
  EXPECT_EQ(outcome.result, "ok\n");
  // An empty log tells a listed host from an unlisted one, which would also give "ok\n" but with a
  // warning.
  EXPECT_EQ(outcome.err, "");
}

// Asks the password database, so that the expected paths fit whichever user runs the tests.
std::string HomeOfPasswordEntry() {
  passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_dir : "";
}

// Only an absolute HOME is used; empty, relative and unset ones all fall back to the password
// entry.
TEST(HostKey, TildeIsAnAbsoluteHomeElseThePasswordEntrysHome) {
  support::ScopedEnv home("HOME");
  struct Case {
    // No value means that HOME is unset, which is not the same as an empty one: getenv returns
    // null for the first and "" for the second.
    std::optional<std::string> home;
    std::string path;
  } cases[] = {
      {"/runner/home", "/runner/home/.ssh/known_hosts"},
      {"", HomeOfPasswordEntry() + "/.ssh/known_hosts"},
      {"work/home", HomeOfPasswordEntry() + "/.ssh/known_hosts"},
      {std::nullopt, HomeOfPasswordEntry() + "/.ssh/known_hosts"},
  };
  for (const Case& c : cases) {
    // The conditional is used as a statement, to set or unset the variable for this case.
    c.home ? home.Set(*c.home) : home.Unset();
    EXPECT_EQ(UserKnownHostsPath(), c.path) << c.home.value_or("unset");
  }
}

// A path from the settings must be used literally, even where it holds what libssh would expand in
// a path option of its own.
TEST(HostKey, APathWithAPercentSignIsReadAsItIs) {
  auto sshd = StartSshd({"ed25519"});
  auto other = StartSshd({"ed25519"});
  ASSERT_TRUE(sshd && other);
  // The "%d" in the directory's name is one of those escapes, so expanding it would lead to
  // another path.
  support::TempDir dir("quarn-100%d");
  const std::string path = dir.path() + "/known_hosts";
  // Lists another server's key on purpose: a mismatch shows that the file was read. With the right
  // key the test would prove nothing, as an unlisted host gives "ok\n" as well.
  support::WriteFile(path, Entry(*other, "ed25519", *sshd));
  MakeConfig config = ConfigFor(*sshd);
  config.KnownHosts.User = path;
  EXPECT_EQ(ConnectAndRun(config).result, kMismatch);
}

}  // namespace
}  // namespace quarn::sshsession
