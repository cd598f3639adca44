// The whole program against hosts that are not there yet: with
// connect.retries, a host whose sshd comes up late is reached and deployed
// to, with a dated line on standard error for each failed attempt, and one
// that never comes up is waited for once; a login or host-key failure is
// never tried again; a signal during the pause ends the job at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hosts.h"
#include "support/log_lines.h"

namespace quarn::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

Lines Arguments(const Host& host, const Lines& more) {
  return Concat({"--username", host.user(), "--key-path", host.key_path(), "--host", host.entry(),
                 "--source", "dist", "--target", "site"},
                more);
}

Lines LinesOf(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The retry lines of standard error, undated, and whether every line there
// was one.
Lines RetryLines(const std::string& err, bool* only_those) {
  const std::regex retry(R"(.*: connection attempt \d+ of \d+ failed: .*; trying again in .*)");
  Lines retries;
  *only_those = true;
  for (const std::string& line : LinesOf(support::Undated(err))) {
    if (std::regex_match(line, retry)) {
      retries.push_back(line);
    } else {
      *only_those = false;
    }
  }
  return retries;
}

// The line before the pause that follows failed attempt `attempt`.
std::string RetryLine(const Host& host, int attempt, int attempts, const std::string& pause) {
  return host.entry() + ": connection attempt " + std::to_string(attempt) + " of " +
         std::to_string(attempts) + " failed: dial tcp " + host.entry() +
         ": connect: connection refused; trying again in " + pause;
}

// The host's sshd starts 2 s after the program: its first attempts are
// refused. Retries 1 s, 2 s, 4 s apart reach it on the third attempt or the
// fourth; without them the job fails with the refusal at once.
TEST(RetryTest, AHostWhoseSshdStartsLateIsReachedOnlyWithRetries) {
  struct Case {
    const char* name;
    Lines more;  // arguments
    Lines env;
    bool deploys;
  } cases[] = {
      {"without retries", {}, {}, false},
      {"with three retries", {"--connect.retries", "3"}, {}, true},
      {"with three retries from the variable", {}, {"PLUGIN_CONNECT_RETRIES=3"}, true},
  };
  TempDir root;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto host = Host::Prepare("127.0.0.18" + std::to_string(i + 1), root.path());
    Workspace ws;
    StartedProgram started = ws.Start(Arguments(*host, c.more), c.env);
    std::this_thread::sleep_for(seconds(2));
    host->Listen();
    ProgramRun run = started.Wait();
    const std::string archive = ArchiveName(run.out);
    ASSERT_FALSE(archive.empty()) << run.out << run.err;

    bool only_retry_lines = false;
    const Lines retries = RetryLines(run.err, &only_retry_lines);
    if (c.deploys) {
      EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
      EXPECT_EQ(run.out, Joined(DeployedToOneHost(ws, archive, "site")));
      EXPECT_TRUE(only_retry_lines) << run.err;
      ASSERT_THAT(retries.size(), testing::AllOf(testing::Ge(2u), testing::Le(3u))) << run.err;
      const std::string pauses[] = {"1s", "2s", "4s"};
      for (std::size_t n = 0; n < retries.size(); ++n) {
        EXPECT_EQ(retries[n], RetryLine(*host, static_cast<int>(n) + 1, 4, pauses[n]));
      }
      EXPECT_EQ(host->Logins(), 1);
      EXPECT_EQ(ReadFile(host->work_dir() + "/site/dist/index.html"),
                kSampleFiles.at("dist/index.html"));
    } else {
      const std::string refused = "dial tcp " + host->entry() + ": connect: connection refused";
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(retries, Lines{}) << run.err;
      EXPECT_TRUE(IsFatalLine(run.err, "error copy file to dest: " + host->address() +
                                           ", error message: " + refused + "\n"))
          << run.err;
      EXPECT_EQ(host->Logins(), 0);
    }
  }
}

// A host that never comes up is waited for once: after the probe's
// attempts it fails there, with the refusal as its upload error, and is not
// dialled again; no step's line is printed for it.
TEST(RetryTest, AHostThatNeverListensWaitsOutItsRetriesOnce) {
  TempDir root;
  auto host = Host::Prepare("127.0.0.186", root.path());  // never listens
  Workspace ws;
  ProgramRun run = ws.Run(Arguments(*host, {"--connect.retries", "2"}));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, Joined(Concat(JobStart(ws, ArchiveName(run.out)),
                                   {"quarn-scp error:  error copy file to dest: " +
                                        host->address() + ", error message: dial tcp " +
                                        host->entry() + ": connect: connection refused",
                                    ""})));
  EXPECT_EQ(support::Undated(run.err),
            Joined({RetryLine(*host, 1, 3, "1s"), RetryLine(*host, 2, 3, "2s"),
                    "error copy file to dest: " + host->address() + ", error message: dial tcp " +
                        host->entry() + ": connect: connection refused"}));
}

// A refused login or a host key other than the one given ends the host at
// its first attempt: the server sees as many connections with retries as
// without, and the job fails with the same line.
TEST(RetryTest, ALoginOrHostKeyFailureIsNotTriedAgain) {
  TempDir root;
  auto host = Host::Start("127.0.0.184", root.path());
  TempDir keys;
  const std::string other_key = keys.path() + "/other_key";
  std::string why;
  ASSERT_TRUE(fixture::GenerateKey(other_key, "ed25519", "", "", &why)) << why;
  struct Case {
    const char* name;
    Lines args;
    std::string cause;
  } cases[] = {
      {"a refused key",
       {"--key-path", other_key},
       "ssh: unable to authenticate, attempted methods [none publickey], no supported methods "
       "remain"},
      {"a host key other than the one given",
       {"--key-path", host->key_path(), "--fingerprint", "SHA256:not-this-hosts-key"},
       "ssh: host key fingerprint mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int connections[2] = {0, 0};
    std::string errors[2];
    for (int with_retries = 0; with_retries < 2; ++with_retries) {
      const int before = host->Connections();
      Lines args = Concat({"--username", host->user(), "--host", host->entry(), "--source", "dist",
                           "--target", "site"},
                          c.args);
      if (with_retries == 1) args = Concat(args, {"--connect.retries", "3"});
      ProgramRun run = Workspace().Run(args);
      EXPECT_EQ(run.exit_status, 1) << run.out;
      connections[with_retries] = host->Connections() - before;
      errors[with_retries] = support::Undated(run.err);
    }
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_THAT(errors[1], testing::HasSubstr("ssh: handshake failed: " + c.cause + "\n"));
    EXPECT_THAT(errors[1], testing::Not(testing::HasSubstr("connection attempt")));
    EXPECT_GT(connections[0], 0);
    EXPECT_EQ(connections[1], connections[0]);
  }
}

// SIGTERM while a host waits to connect again: the job ends at once, the
// usual way, with the retry lines it had written.
TEST(RetryTest, ASignalDuringThePauseEndsTheJobAtOnce) {
  TempDir root;
  auto host = Host::Prepare("127.0.0.185", root.path());  // never listens
  Workspace ws;
  StartedProgram started = ws.Start(Arguments(*host, {"--connect.retries", "5"}));
  // A refused attempt takes well under a millisecond: at 1.5 s the host is
  // in its first pause (until 1 s) or its second (until 3 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(kill(started.pid(), SIGTERM), 0);
  const auto signalled = Clock::now();
  ProgramRun run = started.Wait();
  const auto took = Clock::now() - signalled;

  EXPECT_EQ(run.exit_status, 128 + SIGTERM);
  EXPECT_LT(took, seconds(1));
  EXPECT_TRUE(run.out.ends_with("\nquarn-scp error:  cancelled by SIGTERM\n")) << run.out;
  bool only_retry_lines = false;
  const Lines retries = RetryLines(run.err, &only_retry_lines);
  EXPECT_TRUE(only_retry_lines) << run.err;
  ASSERT_THAT(retries.size(), testing::AllOf(testing::Ge(1u), testing::Le(2u))) << run.err;
  EXPECT_EQ(retries[0], RetryLine(*host, 1, 6, "1s"));
}

}  // namespace
}  // namespace quarn::e2e
