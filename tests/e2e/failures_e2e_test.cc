// The whole program against real OpenSSH servers whose commands fail on
// purpose: the lines, error texts and exit statuses of each failure, and what
// the rollback leaves on the hosts.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hosts.h"
#include "fixture/home_namespace.h"
#include "support/log_lines.h"
#include "version/version.h"

namespace quarn::e2e {
namespace {

constexpr const char* kNoHost = "127.0.0.74";  // nothing listens there

// A port on kNoHost that was free a moment ago, so a connection is refused.
std::string ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, kNoHost, &addr.sin_addr);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return std::to_string(ntohs(addr.sin_port));
}

struct FailureCase {
  std::string name;
  Lines args;                        // besides credentials and source
  std::array<std::string, 3> rules;  // host.sh rules per host
  Lines out;                         // expected output, host lines prefixed "{hN}: "
  // Standard error without its dates, the fatal line last; "*" stands for any
  // lines. Empty for success.
  Lines err;
  std::array<Lines, 3> commands;  // what each host was given
  std::array<std::size_t, 3> archives_left = {0, 0, 0};
};

const Lines kJobStart = {"quarn-scp version: " QUARN_VERSION, "tar all files into {tmp}/{a}"};
const std::string kRollback = "quarn-scp rollback: remove all target tmp file";

// One host's lines for a whole successful deployment to "site".
Lines Deployed(const std::string& prefix) {
  return {prefix + "remote server os type is unix", prefix + "scp file to server.",
          prefix + "create folder site", prefix + "untar file {a}", prefix + "remove file {a}"};
}

// Whether `lines` are `expected`, in which an entry "*" stands for any lines.
bool LinesMatch(const Lines& lines, const Lines& expected, std::size_t i = 0, std::size_t j = 0) {
  if (j == expected.size()) return i == lines.size();
  if (expected[j] == "*") {
    return LinesMatch(lines, expected, i, j + 1) ||
           (i < lines.size() && LinesMatch(lines, expected, i + 1, j));
  }
  return i < lines.size() && lines[i] == expected[j] && LinesMatch(lines, expected, i + 1, j + 1);
}

Lines LinesOf(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const Lines kDeployedCommands = {"ver", "scp -tr {a}", "mkdir -p site", "tar -zxf {a} -C site",
                                 "rm -rf {a}"};
const Lines kRollbackCommands = {"ver", "rm -rf {a}"};

TEST(FailuresTest, EachFailureEndsWithItsLinesErrorAndStatus) {
  TempDir root;
  auto hosts = StartHosts({"127.0.0.71", "127.0.0.72", "127.0.0.73"}, root.path());
  TempDir keys;
  const std::string other_key = keys.path() + "/other_key";
  std::string why;
  ASSERT_TRUE(fixture::GenerateKey(other_key, "ed25519", "", "", &why)) << why;

  const std::string closed_port = ClosedPort();
  const std::string closed_entry = std::string(kNoHost) + ":" + closed_port;
  const std::string kAuthFailure =
      "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none publickey], "
      "no supported methods remain";
  const std::string kRefused = "dial tcp " + closed_entry + ": connect: connection refused";
  const std::string copy_error = "error copy file to dest: {h1}, error message: ";
  const FailureCase cases[] = {
      {"an upload failure names the host without its port, skips the rollback and removes the "
       "upload quietly",
       {"--host", "{e1}", "--target", "site", "--tar.tmp-path", "missing/"},
       {},
       Concat(kJobStart, {"remote server os type is unix", "scp file to server.",
                          "quarn-scp error:  " + copy_error + "Process exited with status 1", ""}),
       {"{h1}: scp file to server failed: Process exited with status 1",
        "{h1}: scp file to server: scp: missing/{a}: No such file or directory", "*",
        copy_error + "Process exited with status 1"},
       // The create command runs beside the upload, so it has run by then.
       {Lines{"ver", "scp -tr missing/{a}", "mkdir -p site", "rm -rf missing/{a}"}}},
      {"a sink that ends at once, while the OS probe still runs, fails the upload with its status",
       {"--host", "{e1}", "--target", "site"},
       {"case $cmd in ver) sleep 0.3;; 'scp -tr '*) echo 'scp: not found' >&2; exit 127;; esac"},
       Concat(kJobStart,
              {"remote server os type is unix", "scp file to server.",
               "quarn-scp error:  " + copy_error + "Process exited with status 127", ""}),
       {"{h1}: scp file to server failed: Process exited with status 127",
        "{h1}: scp file to server: scp: not found", copy_error + "Process exited with status 127"},
       {Lines{"ver", "scp -tr {a}", "mkdir -p site", "rm -rf {a}"}}},
      {"a failing create on one of two hosts rolls both back",
       {"--host", "{e1},{e2}", "--target", "site"},
       {"",
        "case $cmd in 'mkdir -p '*) await_logged {log1} 'rm -rf ';"
        " echo \"mkdir: cannot create directory 'site': Permission denied\" >&2; exit 1;; esac"},
       Concat(Concat(kJobStart, Deployed("{h1}: ")),
              {"{h2}: remote server os type is unix", "{h2}: scp file to server.",
               "{h2}: create folder site", "quarn-scp error:  Process exited with status 1",
               kRollback, "{h1}: remove file {a}", "{h2}: remove file {a}"}),
       {"{h2}: create folder site failed: Process exited with status 1",
        "{h2}: create folder site: mkdir: cannot create directory 'site': Permission denied",
        "Process exited with status 1"},
       {Concat(kDeployedCommands, kRollbackCommands),
        Concat({"ver", "scp -tr {a}", "mkdir -p site"}, kRollbackCommands)}},
      {"a create that writes to standard error fails the host with that text",
       {"--host", "{e1}", "--target", "site"},
       {"case $cmd in 'mkdir -p '*) echo 'mkdir: quota nearly full' >&2;; esac"},
       Concat(kJobStart,
              {"remote server os type is unix", "scp file to server.", "create folder site",
               "quarn-scp error:  mkdir: quota nearly full", "", kRollback, "remove file {a}"}),
       {"{h1}: create folder site failed: exited with status 0 but wrote to standard error",
        "{h1}: create folder site: mkdir: quota nearly full", "mkdir: quota nearly full"},
       {Concat({"ver", "scp -tr {a}", "mkdir -p site"}, kRollbackCommands)}},
      {"an unpack that writes to standard error only shows it and the host goes on",
       {"--host", "{e1}", "--target", "site"},
       {"case $cmd in 'tar '*) echo 'unpacked 4 files';"
        " echo 'tar: Ignoring unknown extended header keyword' >&2;; esac"},
       Concat(
           Concat(kJobStart,
                  {"remote server os type is unix", "scp file to server.", "create folder site",
                   "untar file {a}", "output:  unpacked 4 files", "",
                   "error:  tar: Ignoring unknown extended header keyword", "", "remove file {a}"}),
           kBanner),
       {},
       {kDeployedCommands}},
      {"a failing unpack shows both outputs, then fails the host",
       {"--host", "{e1}", "--target", "site"},
       {"case $cmd in 'tar '*) echo 'unpacked 1 file'; echo 'tar: write error' >&2; exit 2;; esac"},
       Concat(kJobStart,
              {"remote server os type is unix", "scp file to server.", "create folder site",
               "untar file {a}", "output:  unpacked 1 file", "", "error:  tar: write error", "",
               "quarn-scp error:  Process exited with status 2", kRollback, "remove file {a}"}),
       {"{h1}: untar file {a} failed: Process exited with status 2",
        "{h1}: untar file {a}: tar: write error", "Process exited with status 2"},
       {Concat({"ver", "scp -tr {a}", "mkdir -p site", "tar -zxf {a} -C site"},
               kRollbackCommands)}},
      {"a failing target removal leaves the later targets alone",
       {"--host", "{e1}", "--target", "first", "--target", "second", "--rm"},
       {"case $cmd in 'rm -rf first') echo \"rm: cannot remove 'first': busy\" >&2; exit 1;; esac"},
       Concat(
           kJobStart,
           {"remote server os type is unix", "scp file to server.", "Remove target folder: first",
            "quarn-scp error:  Process exited with status 1", kRollback, "remove file {a}"}),
       {"{h1}: remove target folder first failed: Process exited with status 1",
        "{h1}: remove target folder first: rm: cannot remove 'first': busy",
        "Process exited with status 1"},
       {Concat({"ver", "scp -tr {a}", "rm -rf first"}, kRollbackCommands)}},
      {"a rollback that fails on the second host cleans the third too and returns the second's "
       "error",
       {"--host", "{e1},{e2},{e3}", "--target", "site"},
       {"",
        "case $cmd in 'rm -rf '*.tar.gz) await_logged {log1} 'rm -rf ';"
        " await_logged {log3} 'rm -rf '; echo \"rm: refusal $(times_run)\" >&2; exit 0;; esac",
        ""},
       Concat(Concat(Concat(Concat(kJobStart, Deployed("{h1}: ")), Deployed("{h2}: ")),
                     Deployed("{h3}: ")),
              {"quarn-scp error:  rm: refusal 1", "", kRollback, "{h1}: remove file {a}",
               "{h2}: remove file {a}", "{h3}: remove file {a}"}),
       {"{h2}: remove file {a} failed: exited with status 0 but wrote to standard error",
        "{h2}: remove file {a}: rm: refusal 1",
        "{h2}: remove file {a} failed: exited with status 0 but wrote to standard error",
        "{h2}: remove file {a}: rm: refusal 2", "rm: refusal 2"},
       {Concat(kDeployedCommands, kRollbackCommands), Concat(kDeployedCommands, kRollbackCommands),
        Concat(kDeployedCommands, kRollbackCommands)},
       {0, 1, 0}},
      {"a command that outlasts its time limit",
       {"--host", "{e1}", "--target", "site", "--command.timeout", "2s"},
       {"case $cmd in 'tar '*) sleep 8; exit 0;; esac"},
       Concat(kJobStart, {"remote server os type is unix", "scp file to server.",
                          "create folder site", "untar file {a}",
                          "quarn-scp error:  Run Command Timeout", kRollback, "remove file {a}"}),
       {"{h1}: untar file {a} failed: Run Command Timeout", "Run Command Timeout"},
       {Concat({"ver", "scp -tr {a}", "mkdir -p site", "tar -zxf {a} -C site"},
               kRollbackCommands)}},
      {"a refused login is the host's upload error, met at the probe: no other step's line",
       {"--host", "{e1}", "--target", "site", "--key-path", "{otherkey}"},
       {},
       Concat(kJobStart, {"quarn-scp error:  " + copy_error + kAuthFailure, ""}),
       {copy_error + kAuthFailure},
       {}},
      {"an unreachable port is the host's upload error, met at the probe",
       {"--host", "{closed}", "--target", "site"},
       {},
       Concat(kJobStart, {"quarn-scp error:  error copy file to dest: " + std::string(kNoHost) +
                              ", error message: " + kRefused,
                          ""}),
       {"error copy file to dest: " + std::string(kNoHost) + ", error message: " + kRefused},
       {}},
  };

  const std::map<std::string, std::string> hosts_values = {
      {"{h1}", hosts[0]->address()},    {"{h2}", hosts[1]->address()},
      {"{h3}", hosts[2]->address()},    {"{e1}", hosts[0]->entry()},
      {"{e2}", hosts[1]->entry()},      {"{e3}", hosts[2]->entry()},
      {"{log1}", hosts[0]->log_path()}, {"{log2}", hosts[1]->log_path()},
      {"{log3}", hosts[2]->log_path()}, {"{otherkey}", other_key},
      {"{closed}", closed_entry}};
  const Lines addresses = {hosts[0]->address(), hosts[1]->address(), hosts[2]->address()};

  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      hosts[i]->Reset();
      if (!c.rules[i].empty()) hosts[i]->SetRules(Fill(c.rules[i], hosts_values));
    }
    Workspace ws;
    ProgramRun run = ws.Run(Concat(
        {"--username", hosts[0]->user(), "--key-path", hosts[0]->key_path(), "--source", "dist"},
        Fill(c.args, hosts_values)));
    std::map<std::string, std::string> values = hosts_values;
    values["{a}"] = ArchiveName(run.out);
    values["{tmp}"] = ws.tmp_dir();
    ASSERT_FALSE(values["{a}"].empty()) << run.out << run.err;

    EXPECT_EQ(LinesByHost(run.out, addresses), LinesByHost(Joined(Fill(c.out, values)), addresses))
        << run.out;
    EXPECT_EQ(run.exit_status, c.err.empty() ? 0 : 1);
    EXPECT_TRUE(LinesMatch(LinesOf(support::Undated(run.err)), Fill(c.err, values))) << run.err;
    if (!c.err.empty()) {
      EXPECT_TRUE(IsFatalLine(LastLine(run.err), Fill(c.err.back(), values))) << run.err;
    }
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      SCOPED_TRACE(hosts[i]->address());
      EXPECT_EQ(hosts[i]->Commands(), Fill(c.commands[i], values));
      EXPECT_EQ(hosts[i]->LeftArchives().size(), c.archives_left[i]);
    }
  }
}

// A command that fails shows its exit status alone in the error line, and
// what it wrote to standard error on the program's standard error, with its
// host and step; with --debug the host's lines also show it. Here a target
// that cannot be made: a file stands where its parent would be.
TEST(DebugTest, AFailedCommandShowsWhatItWroteToStandardError) {
  TempDir root;
  auto host = Host::Start("127.0.0.76", root.path());
  const std::string cause = "mkdir: cannot create directory ";
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "with --debug" : "without");
    host->Reset();
    WriteFile(host->work_dir() + "/blocked", "a file, not a directory\n");
    Workspace ws;
    Lines args = {"--host",         host->entry(), "--username", host->user(), "--key-path",
                  host->key_path(), "--source",    "dist",       "--target",   "blocked/site"};
    if (debug) args.push_back("--debug");
    ProgramRun run = ws.Run(args);
    EXPECT_EQ(run.exit_status, 1);
    const Lines err = LinesOf(support::Undated(run.err));
    ASSERT_EQ(err.size(), 3u) << run.err;
    const std::string step = host->address() + ": create folder blocked/site";
    EXPECT_EQ(err[0], step + " failed: Process exited with status 1");
    EXPECT_TRUE(err[1].starts_with(step + ": " + cause)) << err[1];
    EXPECT_TRUE(err[1].ends_with(": Not a directory")) << err[1];
    EXPECT_EQ(err[2], "Process exited with status 1");
    const std::size_t created = run.out.find("\ncreate folder blocked/site\n");
    const std::size_t shown = run.out.find("\nerror:  " + cause);
    const std::size_t red = run.out.find("\nquarn-scp error:  Process exited with status 1\n");
    ASSERT_NE(red, std::string::npos) << run.out;
    if (!debug) {
      EXPECT_EQ(run.out.find(cause), std::string::npos) << run.out;
      continue;
    }
    ASSERT_NE(shown, std::string::npos) << run.out;
    EXPECT_LT(created, shown) << run.out;
    EXPECT_LT(shown, red) << run.out;
    const std::string line = run.out.substr(shown + 1, run.out.find('\n', shown + 1) - shown - 1);
    EXPECT_TRUE(line.ends_with(": Not a directory")) << line;
  }
}

// A remote step that fails on a real host, without --debug: the program's
// standard error names the host and the step with the exit status, then
// what the remote side said about it; the error line is as it always was.
// A login without root cannot make the target in a folder of root's; an
// upload fills a small tmpfs, whose sink says so in the SCP protocol alone.
TEST(RemoteMessageTest, AFailedStepNamesItsHostStepAndTheRemoteMessage) {
  std::string why;
  if (!fixture::HomeNamespaceSupported("tmpfs", &why)) GTEST_SKIP() << why;
  TempDir root;
  auto host = Host::Start("127.0.0.77", root.path());
  const std::string h = host->address();
  const std::string nobody = "exec setpriv --reuid=65534 --regid=65534 --clear-groups";
  struct Case {
    std::string name;
    Lines args;
    std::string rules;
    // Standard error, undated: each line's start and end ("{a}" the archive).
    std::vector<std::pair<std::string, std::string>> err;
  } cases[] = {
      {"a login without root, in a folder of root's",
       {"--target", "locked/site"},
       nobody + " /bin/sh -c \"$cmd\"",
       {{h + ": create folder locked/site failed: Process exited with status 1", ""},
        {h + ": create folder locked/site: mkdir: cannot create directory ", ": Permission denied"},
        {"Process exited with status 1", ""}}},
      {"an upload that fills a tmpfs of 64 KiB",
       {"--target", "site", "--tar.tmp-path", "small/"},
       "case $cmd in 'scp -tr '*) mkdir -p small; exec unshare --mount /bin/sh -c"
       " 'mount -t tmpfs -o size=64k tmpfs small && exec /bin/sh -c \"$1\"' sh \"$cmd\";; esac",
       {{h + ": scp file to server failed: Process exited with status 1", ""},
        {h + ": scp file to server: scp: small/{a}: No space left on device", ""},
        {"error copy file to dest: " + h + ", error message: Process exited with status 1", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host->Reset();
    host->SetRules(c.rules);
    std::filesystem::create_directory(host->work_dir() + "/locked");
    ASSERT_EQ(chown(host->work_dir().c_str(), 65534, 65534), 0);
    Workspace ws;
    AddRandomFile(ws, 1 << 20);
    ProgramRun run = ws.Run(Concat({"--host", host->entry(), "--username", host->user(),
                                    "--key-path", host->key_path(), "--source", "dist"},
                                   c.args));
    EXPECT_EQ(run.exit_status, 1);
    const Lines err = LinesOf(support::Undated(run.err));
    EXPECT_EQ(err.size(), c.err.size()) << run.err << run.out;
    if (err.size() != c.err.size()) continue;
    for (std::size_t i = 0; i < err.size(); ++i) {
      const auto& [start, end] = c.err[i];
      const std::string filled = Fill(start, {{"{a}", ArchiveName(run.out)}});
      EXPECT_TRUE(end.empty() ? err[i] == filled
                              : err[i].starts_with(filled) && err[i].ends_with(end))
          << err[i];
    }
    EXPECT_EQ(run.out.find("denied"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("No space"), std::string::npos) << run.out;
  }
}

// A jump host's failure names the jump host: it used to read as the
// target's, which was never contacted.
TEST(JumpHostFailureTest, TheErrorLineNamesTheJumpHost) {
  TempDir root;
  auto hosts = StartHosts({"127.0.0.78", "127.0.0.79"}, root.path());
  const Host& jump = *hosts[0];
  const Host& target = *hosts[1];
  TempDir keys;
  const std::string other_key = keys.path() + "/other_key";
  std::string why;
  ASSERT_TRUE(fixture::GenerateKey(other_key, "ed25519", "", "", &why)) << why;
  const struct {
    std::string name;
    Lines args;
    std::string cause;
  } cases[] = {
      {"a host key other than the pinned one",
       {"--proxy.key-path", jump.key_path(), "--proxy.fingerprint", "SHA256:not-the-jump-hosts"},
       "ssh: handshake failed: ssh: host key fingerprint mismatch"},
      {"a refused login",
       {"--proxy.key-path", other_key},
       "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none publickey], "
       "no supported methods remain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = Workspace().Run(
        Concat({"--host", target.entry(), "--username", target.user(), "--key-path",
                jump.key_path(), "--source", "dist", "--target", "site", "--proxy.host",
                jump.address(), "--proxy.port", jump.port(), "--proxy.username", jump.user()},
               c.args));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(IsFatalLine(LastLine(run.err), "error copy file to dest: " + target.address() +
                                                   ", error message: jump host " + jump.entry() +
                                                   ": " + c.cause + "\n"))
        << run.err;
    EXPECT_EQ(target.Connections(), 0);
  }
}

// Standard error with the date and time cut off each line, which must begin
// with them.
std::string WithoutDates(const std::string& err) {
  static const std::regex kDated("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (.*)");
  std::istringstream lines(err);
  std::string result;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    result += std::regex_match(line, match, kDated) ? match[1].str() : "undated: " + line;
    result += '\n';
  }
  return result;
}

// A passphrase-protected key, given as text or as a file, is decrypted from
// the start of the job; what the job shows is as when each connection
// decrypted it: with the right passphrase a deployment, with a wrong one
// (and an agent that logs in, since a job with no other credential fails
// before anything is packed) the key check's warning and the key's log line
// on the connection that reads it.
TEST(PassphraseKeyTest, KeyDecryptedAheadDeploysOrFailsAsBefore) {
  TempDir root;
  auto host = Host::Start("127.0.0.75", root.path());
  TempDir keys;
  const std::string key = keys.path() + "/encrypted";
  std::string why;
  ASSERT_TRUE(fixture::GenerateKey(key, "ed25519", "right words", "", &why)) << why;
  host->Authorize(key);
  auto agent = fixture::Agent::Start({host->key_path()}, &why);
  ASSERT_NE(agent, nullptr) << why;
  const struct {
    std::string option, value, named, key_line;
  } forms[] = {
      {"--ssh-key", ReadFile(key), "ssh-key",
       "ssh.ParsePrivateKey: x509: decryption password incorrect\n"},
      {"--key-path", key, "key-path \"" + key + "\"",
       "getKeyFile error: x509: decryption password incorrect\n"},
  };
  for (const auto& form : forms) {
    struct Case {
      std::string name, passphrase;
      Lines env;
      std::string err;  // with every date and time cut off
    } cases[] = {
        {"right passphrase", "right words", {}, ""},
        {"wrong passphrase",
         "wrong words",
         {"SSH_AUTH_SOCK=" + agent->socket_path()},
         "warning: ssh-passphrase does not decrypt the key in " + form.named +
             "; logging in without it\n" + form.key_line},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(form.option + ", " + c.name);
      host->Reset();
      Workspace ws;
      ProgramRun run =
          ws.Run({"--username", host->user(), form.option, form.value, "--ssh-passphrase",
                  c.passphrase, "--host", host->entry(), "--source", "dist", "--target", "site"},
                 c.env);
      const std::string archive = ArchiveName(run.out);
      ASSERT_FALSE(archive.empty()) << run.out << run.err;
      const std::map<std::string, std::string> values = {{"{a}", archive}, {"{tmp}", ws.tmp_dir()}};
      EXPECT_EQ(run.out, Joined(Fill(Concat(kJobStart, Concat(Deployed(""), kBanner)), values)));
      EXPECT_EQ(WithoutDates(run.err), c.err) << run.err;
      EXPECT_EQ(run.exit_status, 0);
    }
  }
}

}  // namespace
}  // namespace quarn::e2e
