// The host key check of the whole program: the value that the manual's
// recipe prints deploys, a runner's ~/.ssh/known_hosts or the known-hosts
// lines vouch for a host or have it refused before any login, a fingerprint
// list pins each host of a fleet, and strict-host-keys refuses a host or jump
// host that nothing vouches for.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hosts.h"
#include "fixture/sshd.h"
#include "support/log_lines.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace quarn::e2e {
namespace {

using fixture::Sshd;

// A server whose sessions run in a working directory of their own.
struct Server {
  TempDir work{"quarn-host-key"};
  std::unique_ptr<Sshd> sshd;

  explicit Server(const std::vector<std::string>& host_key_types) {
    fixture::SshdOptions options;
    options.host_key_types = host_key_types;
    options.work_dir = work.path();
    std::string why;
    sshd = Sshd::Start(options, &why);
    EXPECT_NE(sshd, nullptr) << why;
  }

  // A deployment of the workspace's "dist" into "site".
  std::vector<std::string> Deploy(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {
        "--host",     "127.0.0.1",  "--port",     sshd->port_text(),
        "--username", sshd->user(), "--key-path", sshd->client_key_path(),
        "--source",   "dist",       "--target",   "site"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// The login requests the server has seen so far.
int LoginRequests(const Sshd& sshd) {
  return support::Occurrences(sshd.ReadLog(), "userauth-request");
}

// The manual's recipe for the value of --fingerprint, as it stands there
// ("for t in ..." to "done"), run against port and host in place of its
// example's 22 and web-1.example.com.
std::string ManualRecipe(const std::string& port, const std::string& host) {
  std::string page = ReadFile(QUARN_SOURCE_DIR "/doc/quarn-scp.1.in");
  size_t begin = page.find("for t in ");
  size_t end = page.find("done\n", begin);
  if (begin == std::string::npos || end == std::string::npos) return "echo no recipe in the manual";
  std::string recipe = page.substr(begin, end + 5 - begin);
  auto replace_all = [&recipe](const std::string& from, const std::string& to) {
    for (size_t at = recipe.find(from); at != std::string::npos;
         at = recipe.find(from, at + to.size())) {
      recipe.replace(at, from.size(), to);
    }
  };
  replace_all("\\-", "-");  // roff's hyphen-minus
  replace_all("-p 22 ", "-p " + port + " ");
  replace_all("web-1.example.com", host);
  return recipe;
}

TEST(FingerprintRecipeTest, ItsValueDeploysWhateverKeysTheServerHas) {
  struct Case {
    std::vector<std::string> host_key_types;
    std::string key_type;  // the last field of the line the recipe prints
  } cases[] = {
      {{"ecdsa", "rsa", "ed25519"}, "(ECDSA)"},
      {{"rsa", "ed25519"}, "(RSA)"},
      {{"ed25519"}, "(ED25519)"},
  };
  for (const Case& c : cases) {
    Server server(c.host_key_types);
    ASSERT_NE(server.sshd, nullptr);
    support::ProgramRun recipe =
        support::RunProgram({"/bin/sh", "-c", ManualRecipe(server.sshd->port_text(), "127.0.0.1")});
    // "256 SHA256:... [127.0.0.1]:PORT (ECDSA)": the value is the second field.
    std::istringstream fields(recipe.out);
    std::string bits, fingerprint, name, key_type;
    fields >> bits >> fingerprint >> name >> key_type;
    EXPECT_EQ(key_type, c.key_type) << recipe.out;
    Workspace ws;
    ProgramRun run = ws.Run(server.Deploy({"--fingerprint", fingerprint}));
    EXPECT_EQ(run.exit_status, 0) << c.key_type << "\n" << run.out << run.err;
    EXPECT_EQ(run.err, "") << c.key_type;
    EXPECT_EQ(ReadFile(server.work / "site/dist/index.html"), kSampleFiles.at("dist/index.html"))
        << c.key_type;
  }
}

TEST(KnownHostsTest, TheRunnersKnownHostsVouchOrRefuse) {
  Server server({"ed25519"});
  Server other({"ed25519"});
  ASSERT_TRUE(server.sshd && other.sshd);
  const std::string name = "[127.0.0.1]:" + server.sshd->port_text();
  const std::string peer = "127.0.0.1:" + server.sshd->port_text();
  const std::string warning = "warning: host key of " + peer + " is not verified: ssh-ed25519 " +
                              server.sshd->HostFingerprint("ed25519") +
                              " (no known_hosts entry); pin it with --fingerprint\n";
  const std::string mismatch =
      "error copy file to dest: 127.0.0.1, error message: ssh: handshake failed: ssh: host key "
      "fingerprint mismatch\n";
  struct Case {
    std::string name;
    std::string known_hosts;
    std::string target;  // "site", or where a file stands in the way
    int exit_status;
    std::string err;  // without the dates
    int logins = 0;   // at least
  } cases[] = {
      {"listed, hashed", fixture::HashKnownHosts(server.sshd->KnownHostsEntries(name)), "site", 0,
       "", 1},
      {"listed with another key", other.sshd->KnownHostsEntries(name), "site", 1,
       "host key of " + peer + " is ssh-ed25519 " + server.sshd->HostFingerprint("ed25519") +
           ", but known_hosts lists another key of that type for it\n" + mismatch},
      {"not listed", "", "site", 0, warning, 1},
      // The step fails and the rollback goes over the host's connection: one
      // warning, one login.
      {"not listed, rolled back", "", "blocked", 1,
       warning + "127.0.0.1: create folder blocked failed: Process exited with status 1\n"
                 "127.0.0.1: create folder blocked: mkdir: cannot create directory 'blocked': "
                 "File exists\nProcess exited with status 1\n",
       1},
  };
  for (const Case& c : cases) {
    TempDir home("quarn-home");
    std::filesystem::create_directories(home / ".ssh");
    ASSERT_TRUE(support::WriteFile(home / ".ssh/known_hosts", c.known_hosts));
    ASSERT_TRUE(support::WriteFile(server.work / "blocked", "in the way"));
    const int requests_before = LoginRequests(*server.sshd);
    const int logins_before = server.sshd->Logins();
    Workspace ws;
    std::vector<std::string> args = server.Deploy();
    args.back() = c.target;
    ProgramRun run = ws.Run(args, {"HOME=" + home.path()});
    EXPECT_EQ(run.exit_status, c.exit_status) << c.name << "\n" << run.out << run.err;
    EXPECT_EQ(support::Undated(run.err), c.err) << c.name;
    EXPECT_GE(server.sshd->Logins() - logins_before, c.logins) << c.name;
    if (c.exit_status == 0) {
      // Standard output says nothing of the host key.
      EXPECT_EQ(run.out, Joined(DeployedToOneHost(ws, ArchiveName(run.out), "site"))) << c.name;
    }
    if (c.err.find(mismatch) != std::string::npos) {
      EXPECT_EQ(LoginRequests(*server.sshd), requests_before) << c.name << ": a login was tried";
    }
  }
}

// A home whose ~/.ssh/known_hosts lists nothing.
struct EmptyHome {
  TempDir home{"quarn-home"};
  EmptyHome() {
    std::filesystem::create_directories(home / ".ssh");
    EXPECT_TRUE(support::WriteFile(home / ".ssh/known_hosts", ""));
  }
  std::string env() const { return "HOME=" + home.path(); }
};

const std::string kMismatchLine = "ssh: handshake failed: ssh: host key fingerprint mismatch\n";

TEST(FingerprintListTest, EachHostPassesWithItsOwnKeyWhateverTypeItOffersFirst) {
  Server ecdsa_first({"ecdsa", "ed25519"});
  Server ed25519_only({"ed25519"});
  ASSERT_TRUE(ecdsa_first.sshd && ed25519_only.sshd);
  std::string why;
  ASSERT_TRUE(ed25519_only.sshd->AuthorizeKey(ecdsa_first.sshd->client_key_path(), &why)) << why;
  const std::string hosts =
      "127.0.0.1:" + ecdsa_first.sshd->port_text() + ",127.0.0.1:" + ed25519_only.sshd->port_text();
  // The Ed25519 keys an admin reads from /etc/ssh/ssh_host_ed25519_key.pub,
  // one per line as a pipeline writes a list.
  const std::string pins = ecdsa_first.sshd->HostFingerprint("ed25519") + "\n" +
                           ed25519_only.sshd->HostFingerprint("ed25519") + "\n";
  std::vector<std::string> args = ecdsa_first.Deploy();
  args[1] = hosts;
  args.erase(args.begin() + 2, args.begin() + 4);  // no --port: each entry has its own
  EmptyHome home;
  Workspace ws;
  ProgramRun run = ws.Run(args, {home.env(), "PLUGIN_FINGERPRINT=" + pins});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "") << "no warning: both hosts are pinned";
  for (const Server* server : {&ecdsa_first, &ed25519_only}) {
    EXPECT_EQ(ReadFile(server->work / "site/dist/index.html"), kSampleFiles.at("dist/index.html"));
  }

  // A list without the second host's key refuses that host, before login.
  const int requests_before = LoginRequests(*ed25519_only.sshd);
  Workspace again;
  run = again.Run(
      args, {home.env(), "PLUGIN_FINGERPRINT=" + ecdsa_first.sshd->HostFingerprint("ed25519") +
                             "," + ecdsa_first.sshd->HostFingerprint("ecdsa")});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("host key of 127.0.0.1:" + ed25519_only.sshd->port_text() +
                         " is ssh-ed25519 " + ed25519_only.sshd->HostFingerprint("ed25519") +
                         ", not the --fingerprint value\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(kMismatchLine), std::string::npos) << run.err;
  EXPECT_EQ(LoginRequests(*ed25519_only.sshd), requests_before);
}

TEST(KnownHostsOptionTest, ItsLinesVouchForTheHostOrRefuseItBeforeLogin) {
  Server server({"ecdsa", "ed25519"});
  Server other({"ecdsa", "ed25519"});
  ASSERT_TRUE(server.sshd && other.sshd);
  const std::string name = "[127.0.0.1]:" + server.sshd->port_text();
  struct Case {
    std::string name, lines;
    int exit_status;
  } cases[] = {
      {"its keys", server.sshd->KnownHostsEntries(name), 0},
      {"another host's keys under its name", other.sshd->KnownHostsEntries(name), 1},
  };
  for (const Case& c : cases) {
    EmptyHome home;
    Workspace ws;
    const int requests_before = LoginRequests(*server.sshd);
    ProgramRun run = ws.Run(server.Deploy(), {home.env(), "PLUGIN_KNOWN_HOSTS=" + c.lines});
    EXPECT_EQ(run.exit_status, c.exit_status) << c.name << "\n" << run.out << run.err;
    if (c.exit_status == 0) {
      EXPECT_EQ(run.err, "") << c.name;
    } else {
      EXPECT_NE(run.err.find(", but known_hosts lists another key of that type for it\n"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(LoginRequests(*server.sshd), requests_before) << c.name << ": a login was tried";
    }
  }
}

TEST(StrictHostKeysTest, AnUnlistedHostOrJumpHostIsRefusedBeforeLogin) {
  Server target({"ed25519"});
  Server jump({"ed25519"});
  ASSERT_TRUE(target.sshd && jump.sshd);
  const std::string unknown =
      "ssh: handshake failed: ssh: host key is unknown and strict-host-keys is set\n";
  // The line ssh-keyscan would give for the key: name, type, Base64.
  auto line = [](const Server& server) {
    std::string entry = server.sshd->KnownHostsEntries("[127.0.0.1]:" + server.sshd->port_text());
    return entry.substr(0, entry.find(' ', entry.find(' ', entry.find(' ') + 1) + 1));
  };
  EmptyHome home;
  {
    Workspace ws;
    ProgramRun run = ws.Run(target.Deploy({"--strict-host-keys"}), {home.env()});
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("its known_hosts line: " + line(target) + "\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(unknown), std::string::npos) << run.err;
    EXPECT_EQ(LoginRequests(*target.sshd), 0);
  }
  {
    const int target_connections = target.sshd->Connections();
    Workspace ws;
    ProgramRun run = ws.Run(
        target.Deploy({"--strict-host-keys", "--known-hosts", line(target), "--proxy.host",
                       "127.0.0.1", "--proxy.port", jump.sshd->port_text(), "--proxy.username",
                       jump.sshd->user(), "--proxy.key-path", jump.sshd->client_key_path()}),
        {home.env()});
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("host key of jump host 127.0.0.1:" + jump.sshd->port_text() +
                           " is ssh-ed25519 " + jump.sshd->HostFingerprint("ed25519") +
                           ", which no fingerprint and no known_hosts line vouches for; its "
                           "known_hosts line: " +
                           line(jump) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(LoginRequests(*jump.sshd), 0);
    EXPECT_EQ(target.sshd->Connections(), target_connections) << "the target was reached";
  }
  {
    // Both listed in the one setting: the deploy goes through.
    Workspace ws;
    ProgramRun run =
        ws.Run(target.Deploy({"--strict-host-keys", "--known-hosts",
                              line(target) + "\n" + line(jump), "--proxy.host", "127.0.0.1",
                              "--proxy.port", jump.sshd->port_text(), "--proxy.username",
                              jump.sshd->user(), "--proxy.key-path", jump.sshd->client_key_path()}),
               {home.env()});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace quarn::e2e
