// The program's reading of known_hosts held to OpenSSH's own: each file of
// the table is the runner's ~/.ssh/known_hosts for a deploy and the
// UserKnownHostsFile of `ssh -o StrictHostKeyChecking=yes`, against the same
// server, and both must come to the same verdict on its key.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hosts.h"
#include "fixture/sshd.h"
#include "support/log_lines.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace quarn::e2e {
namespace {

using fixture::Sshd;

// What ssh, or the program, made of a host's key.
enum class Verdict { kVouched, kChanged, kRevoked, kUnknown };

const char* Name(Verdict verdict) {
  switch (verdict) {
    case Verdict::kVouched:
      return "vouched";
    case Verdict::kChanged:
      return "changed";
    case Verdict::kRevoked:
      return "revoked";
    case Verdict::kUnknown:
      return "unknown";
  }
  return "?";
}

// Opens and closes the FIFO for writing, again and again until stopped, so
// that ssh, which opens its known_hosts without O_NONBLOCK (twice: to order
// its offer and to check), reads it to an end of file instead of waiting.
class EmptyFifoWriter {
 public:
  explicit EmptyFifoWriter(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}
  ~EmptyFifoWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    while (!stop_) {
      int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// OpenSSH's verdict, from its messages.
Verdict SshVerdict(const Sshd& sshd, const std::string& known_hosts, std::string* output) {
  support::ProgramRun run = support::RunProgram({"/usr/bin/ssh",
                                                 "-F",
                                                 "/dev/null",
                                                 "-o",
                                                 "BatchMode=yes",
                                                 "-o",
                                                 "StrictHostKeyChecking=yes",
                                                 "-o",
                                                 "UserKnownHostsFile=" + known_hosts,
                                                 "-o",
                                                 "GlobalKnownHostsFile=/dev/null",
                                                 "-o",
                                                 "CheckHostIP=no",
                                                 "-o",
                                                 "UpdateHostKeys=no",
                                                 "-i",
                                                 sshd.client_key_path(),
                                                 "-p",
                                                 sshd.port_text(),
                                                 sshd.user() + "@" + sshd.address(),
                                                 "true"},
                                                {.limit = std::chrono::seconds(30)});
  *output = run.out;
  if (run.exit_status == 0) return Verdict::kVouched;
  if (run.out.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos) {
    return Verdict::kChanged;
  }
  if (run.out.find("REVOKED HOST KEY") != std::string::npos) return Verdict::kRevoked;
  return Verdict::kUnknown;
}

// A server whose sessions run in a working directory of their own, with
// an ECDSA key, which the program's offer prefers, and an Ed25519 one,
// which ssh's does.
struct Server {
  TempDir work{"quarn-known-hosts"};
  std::unique_ptr<Sshd> sshd;

  Server() {
    fixture::SshdOptions options;
    options.host_key_types = {"ecdsa", "ed25519"};
    options.work_dir = work.path();
    std::string why;
    sshd = Sshd::Start(options, &why);
    EXPECT_NE(sshd, nullptr) << why;
  }
};

// The program's verdict: a deploy with the runner's ~/.ssh/known_hosts
// being `known_hosts` (a file, a FIFO, a directory), judged by its exit
// status and its log lines. One that cannot be read refuses the host, as
// ssh refuses one that it knows nothing of, having read nothing of such a
// file.
Verdict ProgramVerdict(const Server& server, const std::function<void(const std::string&)>& make,
                       std::string* output) {
  TempDir home("quarn-home");
  std::filesystem::create_directories(home / ".ssh");
  make(home / ".ssh/known_hosts");
  Workspace ws;
  ProgramRun run = ws.Run(
      {"--host", "127.0.0.1", "--port", server.sshd->port_text(), "--username", server.sshd->user(),
       "--key-path", server.sshd->client_key_path(), "--source", "dist", "--target", "site"},
      {"HOME=" + home.path()});
  *output = run.err;
  if (run.exit_status == 0) {
    return run.err.find("is not verified") != std::string::npos ? Verdict::kUnknown
                                                                : Verdict::kVouched;
  }
  if (run.err.find("marks revoked") != std::string::npos) return Verdict::kRevoked;
  if (run.err.find("but known_hosts lists") != std::string::npos) return Verdict::kChanged;
  return Verdict::kUnknown;
}

int LoginRequests(const Sshd& sshd) {
  return support::Occurrences(sshd.ReadLog(), "userauth-request");
}

TEST(KnownHostsAsSshTest, EveryFileOfTheTableGetsSshsVerdict) {
  Server server;
  ASSERT_NE(server.sshd, nullptr);
  const Sshd& sshd = *server.sshd;
  TempDir dir("quarn-known-hosts-keys");
  std::string why;
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    ASSERT_TRUE(fixture::GenerateKey(dir / ("other_" + std::string(type)), type, "", "", &why))
        << why;
  }
  // "TYPE BASE64" of the server's keys and of the others.
  auto key_text = [](const std::string& public_file) {
    std::string line = ReadFile(public_file);
    return line.substr(0, line.find(' ', line.find(' ') + 1));
  };
  const std::string own = key_text(sshd.dir() + "/host_ed25519.pub");
  const std::string own_ecdsa = key_text(sshd.dir() + "/host_ecdsa.pub");
  const std::string other = key_text(dir / "other_ed25519.pub");
  const std::string other_ecdsa = key_text(dir / "other_ecdsa.pub");
  const std::string other_rsa = key_text(dir / "other_rsa.pub");
  const std::string n = "[127.0.0.1]:" + sshd.port_text();  // the name the host is listed under
  const std::string tabbed_own =
      own.substr(0, own.find(' ')) + "\t" + own.substr(own.find(' ') + 1);
  const std::string truncated = own.substr(0, own.size() - 8);
  std::string other_hosts;  // 17 MiB of lines about other hosts, more than libssh reads
  for (int i = 0; other_hosts.size() < (17u << 20); ++i) {
    other_hosts += "host-" + std::to_string(i) + ".example.com " + other + "\n";
  }

  struct Case {
    std::string name;
    std::string content;
    Verdict want;
    bool departure = false;  // see below
  } cases[] = {
      {"listed", n + " " + own + "\n", Verdict::kVouched},
      {"another key of the type", n + " " + other + "\n", Verdict::kChanged},
      {"keys of other types only", n + " " + other_rsa + "\n", Verdict::kChanged},
      {"an old key beside the listed one", n + " " + other + "\n" + n + " " + own + "\n",
       Verdict::kVouched},
      {"tabs", n + "\t" + tabbed_own + "\n", Verdict::kVouched},
      {"tabs, another key", n + "\t" + other + "\n", Verdict::kChanged},
      {"CRLF", n + " " + own + " comment\r\n", Verdict::kVouched},
      {"CRLF, another key", "# known\r\n" + n + " " + other + "\r\n", Verdict::kChanged},
      {"a NUL ends the line", n + " " + own + std::string("\0 junk", 6) + "\n", Verdict::kVouched},
      {"a long line first", "# " + std::string(20000, 'x') + "\n" + n + " " + other + "\n",
       Verdict::kChanged},
      {"a pattern of 1,100 characters ends its list",
       std::string(1100, 'h') + "," + n + " " + other + "\n", Verdict::kUnknown},
      {"a malformed line first", n + " " + truncated + "\n" + n + " " + other_ecdsa + "\n",
       Verdict::kChanged},
      {"a malformed line alone", n + " " + truncated + "\n", Verdict::kUnknown},
      {"a malformed marker", "@trusted " + n + " " + own + "\n", Verdict::kUnknown},
      {"negated", "*,!" + n + " " + other + "\n", Verdict::kUnknown},
      {"another name negated", "*,![10.0.0.1]:22 " + other + "\n", Verdict::kChanged},
      {"the plain name on another port", "127.0.0.1 " + other + "\n", Verdict::kUnknown},
      {"a port pattern", "[127.0.0.1]:* " + other + "\n", Verdict::kChanged},
      {"hashed", fixture::HashKnownHosts(n + " " + own + "\n"), Verdict::kVouched},
      {"hashed, another key", fixture::HashKnownHosts(n + " " + other_ecdsa + "\n"),
       Verdict::kChanged},
      {"revoked", n + " " + own + "\n@revoked " + n + " " + own + "\n", Verdict::kRevoked},
      {"revoked beside another key",
       "@revoked " + n + " " + own_ecdsa + "\n" + n + " " + other_ecdsa + "\n", Verdict::kRevoked},
      {"a certificate authority only", "@cert-authority " + n + " " + own + "\n",
       Verdict::kUnknown},
      {"a large file", other_hosts + n + " " + other + "\n", Verdict::kChanged},
      // OpenSSH ends a marker at the first space of the line, so it reads
      // "@revoked<TAB>name" as a malformed marker and skips the revocation;
      // the program revokes the key.
      {"revoked after a tab", n + " " + own + "\n@revoked\t" + n + " " + own + "\n",
       Verdict::kRevoked, true},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "known_hosts";
    ASSERT_TRUE(WriteFile(path, c.content));
    std::string ssh_output, program_output;
    const Verdict ssh = SshVerdict(sshd, path, &ssh_output);
    const int logins_before = LoginRequests(sshd);
    const Verdict program = ProgramVerdict(
        server, [&](const std::string& at) { WriteFile(at, c.content); }, &program_output);
    EXPECT_STREQ(Name(program), Name(c.want)) << c.name << "\n" << program_output;
    const Verdict ssh_want = c.departure ? Verdict::kVouched : c.want;
    EXPECT_STREQ(Name(ssh), Name(ssh_want)) << c.name << "\n" << ssh_output;
    if (program == Verdict::kChanged || program == Verdict::kRevoked) {
      EXPECT_EQ(LoginRequests(sshd), logins_before) << c.name << ": a login was tried";
    }
  }
}

TEST(KnownHostsAsSshTest, AFifoOrADirectoryRefusesTheHostAtOnce) {
  Server server;
  ASSERT_NE(server.sshd, nullptr);
  TempDir dir("quarn-known-hosts-fifo");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string ssh_path;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a FIFO", fifo, [](const std::string& at) { mkfifo(at.c_str(), 0600); }},
      {"a directory", dir.path(),
       [](const std::string& at) { std::filesystem::create_directory(at); }},
  };
  for (const Case& c : cases) {
    std::string ssh_output, program_output;
    Verdict ssh = Verdict::kVouched;
    {
      EmptyFifoWriter writer(fifo);
      ssh = SshVerdict(*server.sshd, c.ssh_path, &ssh_output);
    }
    const int logins_before = LoginRequests(*server.sshd);
    const auto start = std::chrono::steady_clock::now();
    const Verdict program = ProgramVerdict(server, c.make, &program_output);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    // ssh reads nothing from either, and so knows nothing of the host.
    EXPECT_STREQ(Name(ssh), Name(Verdict::kUnknown)) << c.name << "\n" << ssh_output;
    EXPECT_STREQ(Name(program), Name(Verdict::kUnknown)) << c.name;
    EXPECT_NE(program_output.find("ssh: handshake failed: ssh: known_hosts file \""),
              std::string::npos)
        << program_output;
    EXPECT_NE(program_output.find("/.ssh/known_hosts\": not a regular file"), std::string::npos)
        << program_output;
    EXPECT_EQ(LoginRequests(*server.sshd), logins_before) << c.name;
  }
}

}  // namespace
}  // namespace quarn::e2e
