// The whole program, given values that must not change what it does:
// checked-out names that tar could read as options, patterns or escapes,
// targets and report paths with a ";", a line feed or a leading "-", a host
// given twice and an output that goes away (against real OpenSSH servers),
// ports out of range, a .host file that is no small regular file, secrets in
// the environment of the local tar.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

std::vector<std::string> Credentials(const Host& host) {
  return {"--username", host.user(), "--key-path", host.key_path()};
}

// Each checkout on its own (tar stops at the first name it cannot read as an
// option, before it would run what another asks for), with the patterns of
// --source.
TEST(HostileNamesTest, ArePackedAsTheirOwnFilesAndRunNothing) {
  TempDir root;
  auto host = Host::Start("127.0.0.131", root.path());
  using Files = std::map<std::string, std::string>;
  const struct {
    std::string name;
    Files files;    // besides the sample tree; all arrive
    Files local;    // files that stay local
    Lines sources;  // patterns
  } cases[] = {
      {"tar's options to run a command",
       {{"--checkpoint=1", "one\n"},
        {"--checkpoint-action=exec=sh pwn.sh", "two\n"},
        {"pwn.sh", "touch pwned\n"}},
       {},
       {"*"}},
      {"names that begin with a dash, one of them excluded",
       {{"-leading.txt", "three\n"}},
       {{"-excluded.txt", "stays local\n"}},
       {"*", "!-excluded.txt"}},
      {"an excluded name that reads as a pattern",
       {{"secret1.txt", "four\n"}},
       {{"secret[1].txt", "stays local\n"}},
       {"*", "!secret\\[*"}},
      {"a name that reads as escapes for \"../\"",
       {{"dist/\\056\\056\\057outside.txt", "five\n"}},
       {{"outside.txt", "stays local\n"}},
       {"dist/*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->Reset();
    Workspace ws;
    for (const auto& files : {c.files, c.local}) {
      for (const auto& [name, content] : files) WriteFile(ws.dir() + "/" + name, content);
    }
    Lines args = Concat(Credentials(*host), {"--host", host->entry(), "--target", "site"});
    for (const std::string& pattern : c.sources) args.insert(args.end(), {"--source", pattern});

    ProgramRun run = ws.Run(args);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(std::filesystem::exists(ws.dir() + "/pwned"));
    Lines expected;
    for (const auto& files : {kSampleFiles, c.files}) {
      for (const auto& [name, content] : files) {
        expected.push_back("site/" + name);
        EXPECT_EQ(ReadFile(host->work_dir() + "/site/" + name), content) << name;
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesUnder(host->work_dir()), expected);
  }
}

// A listener on a loopback address and port that counts the connections
// that came, without waiting for any.
class Listener {
 public:
  Listener(const std::string& address, int port)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    listening_ =
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 16) == 0;
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool listening() const { return listening_; }
  int Connections() const {
    int count = 0;
    for (int fd; (fd = accept(fd_, nullptr, nullptr)) >= 0; ++count) close(fd);
    return count;
  }

 private:
  int fd_;
  bool listening_ = false;
};

// Every way a port reaches the job, for the target and the jump host: each
// bad value ends the program with status 1 and its error line before anything
// is packed or dialled. 99999 and -1 used to dial 34463 and 65535, where
// listeners wait (the time limits keep such a run short).
TEST(PortRangeTest, ABadPortIsAnErrorBeforeAnythingIsDialled) {
  const std::string address = "127.0.0.132";
  Listener wrapped(address, 99999 % 65536), negative(address, 65535);
  ASSERT_TRUE(wrapped.listening() && negative.listening());
  const std::string rule = " is not a decimal number from 1 to 65535";
  for (const std::string value : {"0", "65536", "99999", "-1", "abc"}) {
    const std::string quoted = "\"" + value + "\"";
    const struct {
      std::string name;
      Lines args, env;  // besides credentials, source and target
      std::string fatal;
    } cases[] = {
        {"--port",
         {"--host", address, "--port", value},
         {},
         value == "abc" ? "invalid value " + quoted + " for flag -port: parse error"
                        : "Error: port " + quoted + " of the port option" + rule},
        {"PLUGIN_PORT",
         {"--host", address},
         {"PLUGIN_PORT=" + value},
         value == "abc" ? "could not parse " + quoted +
                              " as int value from environment variable \"PLUGIN_PORT\" for flag "
                              "port: parsing " +
                              quoted + ": invalid syntax"
                        : "Error: port " + quoted + " of the port option" + rule},
        {"host:port",
         {"--host", address + ":" + value},
         {},
         "Error: port " + quoted + " of the host entry \"" + address + ":" + value + "\"" + rule},
        {"--proxy.port",
         {"--host", address, "--proxy.host", address, "--proxy.port", value},
         {},
         "Error: port " + quoted + " of the proxy.port option" + rule},
        {"PLUGIN_PROXY_PORT",
         {"--host", address, "--proxy.host", address},
         {"PLUGIN_PROXY_PORT=" + value},
         "Error: port " + quoted + " of the proxy.port option" + rule},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " " + value);
      Workspace ws;
      ProgramRun run = ws.Run(Concat({"--password", "x", "--source", "dist", "--target", "site",
                                      "--timeout", "1s", "--proxy.timeout", "1s"},
                                     c.args),
                              c.env);
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_TRUE(IsFatalLine(run.err, c.fatal)) << run.err;
      EXPECT_EQ(run.out.find("tar all files"), std::string::npos) << run.out;
      EXPECT_TRUE(std::filesystem::is_empty(ws.tmp_dir()));
    }
  }
  EXPECT_EQ(wrapped.Connections() + negative.Connections(), 0);
}

// A .host that a checkout made a link to a secret, a FIFO that no one
// writes, a file too large, or a small file that holds a secret: the
// program ends at once with status 1 and an error that names the file or
// the entry's place, shows nothing of what it holds, and dials none of the
// hosts it lists.
TEST(HostFileTest, OnlyASmallRegularFileOfHostNamesIsRead) {
  const std::string address = "127.0.0.135";
  Listener listed(address, 2222);
  ASSERT_TRUE(listed.listening());
  const std::string lines = address + ":2222\nPLUGIN_PASSWORD=hunter2\n";
  const std::string unread = "cannot read file \".host\" for flag host: ";
  const struct {
    std::string name;
    std::string fatal;
  } cases[] = {
      {"a link to a file", unread + "it is a symbolic link, not a regular file"},
      {"a FIFO", unread + "it is a FIFO, not a regular file"},
      {"17 MiB of entries", unread + "it is larger than 16 MiB"},
      {"a file with a secret",
       "Error: host entry 2 of 2 holds \"=\", which no host name or address has"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    const std::string host_file = ws.dir() + "/.host";
    if (c.name == "a link to a file") {
      WriteFile(ws.tmp_dir() + "/secret", lines);
      std::filesystem::create_symlink(ws.tmp_dir() + "/secret", host_file);
    } else if (c.name == "a FIFO") {
      ASSERT_EQ(mkfifo(host_file.c_str(), 0600), 0);
    } else if (c.name == "17 MiB of entries") {
      std::string large;
      while (large.size() < (17 << 20)) large += lines;
      WriteFile(host_file, large);
    } else {
      WriteFile(host_file, lines);
    }
    ProgramRun run =
        ws.Run({"--source", "dist", "--target", "site", "--timeout", "1s"}, {"PLUGIN_PASSWORD=x"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(IsFatalLine(run.err, c.fatal)) << run.err;
    EXPECT_EQ((run.out + run.err).find("hunter2"), std::string::npos);
    EXPECT_EQ(run.out.find("tar all files"), std::string::npos) << run.out;
  }
  EXPECT_EQ(listed.Connections(), 0);
}

// The local tar (and so its gzip, which it starts) is given the
// program's environment without a variable of a password, key or
// passphrase, under any of their names; the deploy logs in with them as
// before.
TEST(SecretsTest, TheLocalTarIsGivenNone) {
  TempDir root;
  auto host = Host::Start("127.0.0.136", root.path());
  const std::string record = root.path() + "/tar-environ";
  const std::string tar = root.path() + "/recording-tar";
  WriteFile(tar,
            "#!/bin/sh\ncase \" $* \" in *\" -zcf \"*) tr '\\0' '\\n' </proc/$$/environ >'" +
                record + "';; esac\nexec tar \"$@\"\n",
            0755);
  const Lines secrets = {"PLUGIN_PASSWORD",
                         "SSH_PASSWORD",
                         "INPUT_PASSWORD",
                         "PLUGIN_KEY",
                         "SSH_KEY",
                         "INPUT_KEY",
                         "PLUGIN_SSH_PASSPHRASE",
                         "PLUGIN_PASSPHRASE",
                         "SSH_PASSPHRASE",
                         "INPUT_PASSPHRASE",
                         "PLUGIN_PROXY_PASSWORD",
                         "PROXY_SSH_PASSWORD",
                         "INPUT_PROXY_PASSWORD",
                         "PLUGIN_PROXY_SSH_KEY",
                         "PLUGIN_PROXY_KEY",
                         "PROXY_SSH_KEY",
                         "INPUT_PROXY_KEY",
                         "PLUGIN_PROXY_SSH_PASSPHRASE",
                         "PLUGIN_PROXY_PASSPHRASE",
                         "PROXY_SSH_PASSPHRASE",
                         "INPUT_PROXY_PASSPHRASE"};
  // The key's own variable, and an empty passphrase ahead of the others (a
  // passphrase given for a key without one fails the login).
  Lines env = {"PLUGIN_SSH_KEY=" + ReadFile(host->key_path()),
               "PLUGIN_SSH_PASSPHRASE=", "QUARN_TEST_KEPT=kept"};
  for (const std::string& name : secrets) {
    if (name != "PLUGIN_SSH_PASSPHRASE") env.push_back(name + "=secret-" + name);
  }
  Workspace ws;
  ProgramRun run = ws.Run({"--username", host->user(), "--host", host->entry(), "--source", "dist",
                           "--target", "site", "--tar.exec", tar},
                          env);

  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(FilesUnder(host->work_dir()).size(), kSampleFiles.size());
  const std::string environ = "\n" + ReadFile(record);
  EXPECT_NE(environ.find("\nQUARN_TEST_KEPT=kept\n"), std::string::npos) << environ;
  EXPECT_EQ(environ.find("PRIVATE KEY"), std::string::npos);
  for (const std::string& name : Concat(secrets, {"PLUGIN_SSH_KEY"})) {
    EXPECT_EQ(environ.find("\n" + name + "="), std::string::npos) << name;
  }
  EXPECT_EQ(environ.find("secret-"), std::string::npos) << environ;
}

// Entries that name one host and port share its archive path: they are
// deployed once, by the first of them, with the lines of a job of several
// entries (each with the host's prefix).
TEST(RepeatedHostTest, IsDeployedOnce) {
  TempDir root;
  auto host = Host::Start("127.0.0.133", root.path());
  Workspace ws;
  ProgramRun run = ws.Run(
      Concat(Credentials(*host),
             {"--host",
              host->entry() + "," + host->entry() + ", " + host->entry() + " ," + host->address(),
              "--port", host->port(), "--source", "dist", "--target", "site"}));
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;

  auto lines = LinesByHost(run.out, {host->address()});
  EXPECT_EQ(lines[""], Concat(JobStart(ws, archive), kBanner));
  EXPECT_EQ(lines[host->address()],
            Fill(Lines{"remote server os type is unix", "scp file to server.", "create folder site",
                       "untar file {a}", "remove file {a}"},
                 {{"{a}", archive}}));
  EXPECT_EQ(host->Logins(), 1);
  EXPECT_EQ(host->LeftArchives(), Lines{});
  EXPECT_EQ(FilesUnder(host->work_dir()).size(), kSampleFiles.size());
}

// The values the program adds to what it runs and writes, given a ";", a
// line feed or a leading "-": a target is unpacked into as the folder it
// names, and command.after runs in it with the target in QUARN_TARGET (a
// leading "-" given as "./-…"), through the host's login shell; the report
// files are written at the paths named, relative to the job's folder, and
// nothing else is.
TEST(HostileValuesTest, TargetsAndReportPathsStayTheirOwnValues) {
  TempDir root;
  auto host = Host::Start("127.0.0.137", root.path());
  const std::string record = "printf '%s|%s\\n' \"$QUARN_TARGET\" \"${PWD##*/}\" > seen";
  const struct {
    std::string value;
    std::string quarn_target;  // as command.after sees it
  } cases[] = {
      {"a;touch pwned", "a;touch pwned"},
      {"a\ntouch pwned", "a\ntouch pwned"},
      {"-rf;touch pwned", "./-rf;touch pwned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    host->Reset();
    Workspace ws;
    const std::string json = c.value + ".json", markdown = c.value + ".md";
    ProgramRun run =
        ws.Run(Concat(Credentials(*host), {"--host", host->entry(), "--source", "dist", "--target",
                                           c.value, "--command.after", record, "--report.json",
                                           json, "--report.markdown", markdown}));
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;

    const std::string target = host->work_dir() + "/" + c.value;
    for (const auto& [name, content] : kSampleFiles) {
      EXPECT_EQ(ReadFile(target + "/" + name), content) << name;
    }
    EXPECT_EQ(ReadFile(target + "/seen"), c.quarn_target + "|" + c.value + "\n");
    EXPECT_EQ(FilesUnder(host->work_dir()).size(), kSampleFiles.size() + 1);
    EXPECT_NE(ReadFile(ws.dir() + "/" + json).find(host->address()), std::string::npos);
    EXPECT_NE(ReadFile(ws.dir() + "/" + markdown).find(host->address()), std::string::npos);
    Lines local;
    for (const auto& [name, content] : kSampleFiles) local.push_back(name);
    local.insert(local.end(), {json, markdown});
    std::sort(local.begin(), local.end());
    EXPECT_EQ(FilesUnder(ws.dir()), local);
  }
}

// The job is the deploy, not its log: a standard stream that is closed, or a
// reader of the output that leaves after a few lines, never stops it
// half-way, and its exit status is its own.
TEST(LostOutputTest, TheDeployCarriesOnToItsEnd) {
  TempDir root, status_dir;
  auto host = Host::Start("127.0.0.134", root.path());
  const std::string status = status_dir.path() + "/status";
  const struct {
    std::string name, redirections;
    int lines;  // that a reader takes before it leaves; 0 for none
  } cases[] = {
      {"standard output closed", ">&-", 0},
      {"every standard stream closed", "<&- >&- 2>&-", 0},
      {"a reader that leaves after 1 line", "", 1},
      {"a reader that leaves after 3 lines", "", 3},
      {"a reader that leaves after 5 lines", "", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->Reset();
    Workspace ws;
    std::string shell = "{ \"$@\" " + c.redirections + "; echo $? >'" + status + "'; }";
    if (c.lines > 0) shell += " | head -n " + std::to_string(c.lines);
    ProgramRun run = ws.RunThrough(
        shell, Concat(Credentials(*host),
                      {"--host", host->entry(), "--source", "dist", "--target", "site"}));
    EXPECT_EQ(ReadFile(status), "0\n") << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), c.lines) << run.out;
    EXPECT_EQ(host->Commands().size(), 5u);
    EXPECT_EQ(host->LeftArchives(), Lines{});
    EXPECT_EQ(FilesUnder(host->work_dir()).size(), kSampleFiles.size());
  }
}

}  // namespace
}  // namespace quarn::e2e
