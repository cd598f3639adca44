// The whole program against real OpenSSH servers with hostile target and
// temporary paths: on a host whose commands run through bash, and on hosts
// whose login shell is bash, fish or tcsh in the default locale and in
// multibyte ones, each value lands at its literal path and nothing else runs
// (a Windows host's values are in windows_e2e_test.cc).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hosts.h"
#include "fixture/home_namespace.h"
#include "support/locales.h"
#include "text/quote.h"

namespace quarn::e2e {
namespace {

std::vector<std::string> Credentials(const Host& host) {
  return {"--username", host.user(),  "--key-path", host.key_path(),
          "--host",     host.entry(), "--source",   "dist"};
}

// The sample files as they land in `target`.
Lines SampleIn(const std::string& target) {
  Lines files;
  for (const auto& [path, content] : kSampleFiles) files.push_back(target + "/" + path);
  return files;
}

Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines as the host's command log holds them: a command with a line
// feed in it spans two.
Lines AsLogged(const Lines& commands) {
  Lines lines;
  std::istringstream log(Joined(commands));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::string HomeOf(const Host& host) { return host.work_dir() + ".home"; }

// The progress lines show the word as text::Shown writes it: escaped and in
// double quotes when it holds a control byte or one that is not UTF-8 (that
// rule is tested in text's tests and deploy_test.cc).
struct TargetCase {
  std::string target;
  std::string word;  // how the command lines write it
};

// The unpack command into the target: one with a backslash gets
// --no-unquote, since GNU tar would read its escapes.
std::string UnpackCommand(const std::string& archive, const TargetCase& c) {
  const bool escapes = c.target.find('\\') != std::string::npos;
  return "tar -zxf " + archive + (escapes ? " --no-unquote" : "") + " -C " + c.word;
}

// Targets that must each land at their literal path: a marker file,
// directories of a brace expansion or a word split off would show among the
// host's files. A byte from 0x80 up may start a two-byte character whose
// second byte is 0x5C, the backslash: 0x81 does in GBK and Shift_JIS, 0xE0 in
// all three multibyte locales below, 0xA4 in GBK and Big5.
const TargetCase kHostileTargets[] = {
    {"site", "site"},
    {"my dir", "my\\ dir"},
    {"50%=b:c@d+e", "50%=b:c@d+e"},
    {"app;touch pwned", "app\\;touch\\ pwned"},
    {"$(touch pwned)", "\\$\\(touch\\ pwned\\)"},
    {"`touch pwned`", "\\`touch\\ pwned\\`"},
    {"nl\ntouch pwned", "nl'\n'touch\\ pwned"},
    {"a|touch pwned", "a\\|touch\\ pwned"},
    {"a&&touch pwned", "a\\&\\&touch\\ pwned"},
    {"a>pwned", "a\\>pwned"},
    {"{b..c}", "\\{b..c\\}"},
    {"it's \"q\"", "it\\'s\\ \\\"q\\\""},
    {"-v", "./-v"},
    {"%self", "\\%self"},
    {"a\x81;touch pwned", "'a\x81;touch pwned'"},
    {"a\x81>pwned", "'a\x81>pwned'"},
    {"x\xe0;touch pwned", "'x\xe0;touch pwned'"},
    {"\xa4|touch pwned", "'\xa4|touch pwned'"},
    {"a\xe0\\;touch pwned", "'a\xe0'\\\\';touch pwned'"},
    {"it\xe0's;touch pwned", "'it\xe0'\"'\"'s;touch pwned'"},
    {"\xe0\\';touch pwned;'", "'\xe0'\\\\''\"'\"';touch pwned;'\"'\"''"},
    {"\xe0$(touch pwned)`touch pwned`", "'\xe0$(touch pwned)`touch pwned`'"},
    {"\xe0!!&&touch pwned", "'\xe0'\\!''\\!'&&touch pwned'"},
    {"nl\xe0\ntouch pwned", "'nl\xe0\ntouch pwned'"},
    {"%self\xe0", "'%self\xe0'"},
    {"-\xe0", "./'-\xe0'"},
    {"esc\x1b[2Jx", "esc\\\x1b\\[2Jx"},
};

// Each target's commands and progress lines hold exactly its word, and its
// files land at the literal path.
TEST(HostileTargetsTest, EachLandsAtItsLiteralPathAndNothingElseRuns) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "bash");
  const auto& cases = kHostileTargets;
  Workspace ws;
  Lines args = Credentials(*host);
  for (const auto& c : cases) args.insert(args.end(), {"--target", c.target});
  args.insert(args.end(), {"--target", "~/home app"});
  ProgramRun run = ws.Run(args);
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out << run.err;

  Lines lines = {"remote server os type is unix", "scp file to server."};
  Lines commands = {"ver", "scp -tr " + archive};
  Lines files;
  for (const auto& c : cases) {
    lines.insert(lines.end(), {"create folder " + text::Shown(c.word), "untar file " + archive});
    commands.insert(commands.end(), {"mkdir -p " + c.word, UnpackCommand(archive, c)});
    files = Concat(files, SampleIn(c.target));
  }
  lines.insert(lines.end(),
               {"create folder ~/home\\ app", "untar file " + archive, "remove file " + archive});
  commands.insert(
      commands.end(),
      {"mkdir -p ~/home\\ app", "tar -zxf " + archive + " -C ~/home\\ app", "rm -rf " + archive});

  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, Joined(Concat(Concat(JobStart(ws, archive), lines), kBanner)));
  // No escape reaches the log, and no line feed of a target ends a line.
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_NE(run.out.find("\ncreate folder \"esc\\\\\\x1b\\\\[2Jx\"\n"), std::string::npos);
  EXPECT_NE(run.out.find("\ncreate folder \"nl'\\n'touch\\\\ pwned\"\n"), std::string::npos);
  EXPECT_EQ(host->Commands(), AsLogged(commands));
  EXPECT_EQ(FilesUnder(host->work_dir()), Sorted(files));
  EXPECT_EQ(FilesUnder(HomeOf(*host)), Sorted(SampleIn("home app")));
}

// The tar program's name is one word too: a program whose name holds ";"
// (here a link to tar) runs as that one program, on the host as in the
// local packing, and nothing else runs.
TEST(HostileTargetsTest, TheTarProgramIsOneWord) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "bash");
  const std::string tar = root.path() + "/tar;touch pwned;:";
  std::filesystem::create_symlink("/usr/bin/tar", tar);
  Workspace ws;
  Lines args = Credentials(*host);
  args.insert(args.end(), {"--target", "site", "--tar.exec", tar});
  ProgramRun run = ws.Run(args);

  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(FilesUnder(host->work_dir()), Sorted(SampleIn("site")));
  EXPECT_EQ(FilesUnder(HomeOf(*host)), Lines{}) << Joined(host->Commands());
}

// A removal with glob characters, or with a backslash before a blank, takes
// the one folder of that literal name and leaves the folders it would match
// or split off; a target whose escapes GNU tar would read as
// "www/app/../other" is unpacked into the folder of its literal name.
TEST(HostileTargetsTest, RemovalTakesOnlyTheLiteralFolder) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "bash");
  const Lines kept = {"app1/keep.txt", "app2/keep.txt",    "other/keep.txt",
                      "x\\/keep.txt",  "www/app/keep.txt", "www/other/keep.txt"};
  for (const std::string& file : Concat(kept, {"app*/old.txt", "app?/old.txt", "x\\ other/old"})) {
    std::filesystem::create_directories(
        std::filesystem::path(host->work_dir() + "/" + file).parent_path());
    WriteFile(host->work_dir() + "/" + file, "old\n");
  }
  const TargetCase cases[] = {{"app*", "app\\*"},
                              {"app?", "app\\?"},
                              {"x\\ other", "x\\\\\\ other"},
                              {"www/app\\057..\\057other", "www/app\\\\057..\\\\057other"}};
  Workspace ws;
  Lines args = Concat(Credentials(*host), {"--rm"});
  for (const auto& c : cases) args.insert(args.end(), {"--target", c.target});
  ProgramRun run = ws.Run(args);
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out << run.err;

  Lines lines = {"remote server os type is unix", "scp file to server."};
  Lines commands = {"ver", "scp -tr " + archive};
  Lines files = kept;
  for (const auto& c : cases) {
    lines.insert(lines.end(), {"Remove target folder: " + c.word, "create folder " + c.word,
                               "untar file " + archive});
    commands.insert(commands.end(),
                    {"rm -rf " + c.word, "mkdir -p " + c.word, UnpackCommand(archive, c)});
    files = Concat(files, SampleIn(c.target));
  }
  lines.push_back("remove file " + archive);
  commands.push_back("rm -rf " + archive);

  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, Joined(Concat(Concat(JobStart(ws, archive), lines), kBanner)));
  EXPECT_EQ(host->Commands(), commands);
  EXPECT_EQ(FilesUnder(host->work_dir()), Sorted(files));
}

// --rm never removes a home or the folder that holds a target: each such
// target ends the program with status 1 before any host is contacted, and
// the login's home (the host's own, see host.sh) keeps its files. The root
// and "~USER", which name this machine's own folders, are left to
// checks_test.cc, lest a fault here remove them.
TEST(HostileTargetsTest, RemovalOfAHomeIsRefusedBeforeAnyConnection) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "bash");
  std::filesystem::create_directories(HomeOf(*host) + "/.ssh");
  WriteFile(HomeOf(*host) + "/.ssh/authorized_keys", "kept\n");
  WriteFile(host->work_dir() + "/kept.txt", "kept\n");
  const struct {
    std::string target;
    std::string refusal;
  } cases[] = {
      {"~", "is a home directory"}, {"~/", "is a home directory"}, {".", "ends in . or .."},
      {"./", "ends in . or .."},    {"..", "ends in . or .."},     {"~/.", "ends in . or .."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Workspace ws;
    ProgramRun run = ws.Run(Concat(Credentials(*host), {"--rm", "--target", c.target}));
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_TRUE(IsFatalLine(
        run.err, "Error: target \"" + c.target + "\" " + c.refusal + ", which --rm never removes"))
        << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(host->Connections(), 0);
  EXPECT_EQ(FilesUnder(HomeOf(*host)), Lines{".ssh/authorized_keys"});
  EXPECT_EQ(FilesUnder(host->work_dir()), Lines{"kept.txt"});
}

// A release's link cannot take the place of a home or of a folder that holds
// the target: such a target ends the program with status 1 before anything
// is packed or any host is contacted, --rm or not.
TEST(HostileTargetsTest, AReleaseRefusesAHomeOrDotsBeforeAnyConnection) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "bash");
  WriteFile(host->work_dir() + "/kept.txt", "kept\n");
  const struct {
    std::string target;
    bool remove;
  } cases[] = {{"~", false}, {"~/", true}, {".", false}, {"site/..", false}, {"~/.", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Workspace ws;
    std::vector<std::string> args =
        Concat(Credentials(*host), {"--release.keep", "2", "--target", c.target});
    if (c.remove) args.push_back("--rm");
    ProgramRun run = ws.Run(args);
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_TRUE(IsFatalLine(
        run.err, "release.keep: target " + c.target + " cannot be replaced by a link to a release"))
        << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(host->Connections(), 0);
  EXPECT_EQ(FilesUnder(host->work_dir()), Lines{"kept.txt"});
}

// The error line of a release option shows a target as text::Shown does:
// a word in single quotes keeps its line feed, which would start a line of
// the runner's log, here a forged "::warning::" command.
TEST(HostileTargetsTest, AReleaseErrorLineShowsTheTargetOnItsOwnLine) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "bash");
  const std::string target = "x\xe0\n::warning::forged";
  const std::string shown = text::Shown("'" + target + "'");
  const struct {
    std::vector<std::string> options;
    std::string error;
    bool target_is_a_file = false;
  } cases[] = {
      {{},
       "release.keep: " + host->address() + ": target " + shown + " is neither a folder nor a link",
       true},
      {{"--release.rollback"},
       "release.rollback: " + host->address() + ": target " + shown +
           " is no link into its releases folder "},
      {{"--release.shared", ".env"},
       "release.shared: " + host->address() + ": target " + shown +
           ": shared file .env is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.target_is_a_file) WriteFile(host->work_dir() + "/" + target, "a file\n");
    Workspace ws;
    ProgramRun run = ws.Run(
        Concat(Concat(Credentials(*host), {"--release.keep", "2", "--target", target}), c.options));
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("\n::"), std::string::npos) << run.err;
    std::filesystem::remove(host->work_dir() + "/" + target);
  }
}

// A host whose login shell reads every command itself, in `locale` ("" for
// the default one) as sshd's SetEnv gives it.
struct LoginShellCase {
  std::string shell;
  std::string locale;
};

// Whether the host's shell reads `word` back as one literal word. tcsh
// ends a command at a line feed even inside single quotes, and under
// Shift_JIS, whose map puts the yen sign at 0x5C, reads no backslash as an
// escape: such words hold on the POSIX shells and fish only (see
// doc/security.md).
bool ReadsLiterally(const LoginShellCase& host, const std::string& word) {
  if (!host.shell.ends_with("/tcsh")) return true;
  if (word.find('\n') != std::string::npos) return false;
  return host.locale != "ja_JP.SJIS" || word.find('\\') == std::string::npos;
}

void PrintTo(const LoginShellCase& host, std::ostream* out) {
  *out << host.shell << (host.locale.empty() ? "" : " under " + host.locale);
}

class LoginShellTest : public testing::TestWithParam<LoginShellCase> {};

// The hostile targets, a temporary path and a tar program with ";" after a
// byte from 0x80 up in one job: every target's files land at its literal
// path, the archive is removed from its own, and nothing else runs.
TEST_P(LoginShellTest, HostileValuesLandAtTheirLiteralPaths) {
  const LoginShellCase& host = GetParam();
  std::string why;
  if (!fixture::HomeNamespaceSupported("sshd with a login shell", &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(std::filesystem::exists(host.shell)) << "scripts/install-deps.sh --for test";
  if (!host.locale.empty()) {
    ASSERT_EQ(support::MissingLocales({host.locale}), Lines{}) << "scripts/make-locales.sh";
  }
  fixture::SshdOptions options;
  options.login_shell = host.shell;
  if (!host.locale.empty()) options.config_lines = {"SetEnv SHLVL=1 LANG=" + host.locale};
  std::unique_ptr<fixture::Sshd> sshd = fixture::Sshd::Start(options, &why);
  ASSERT_NE(sshd, nullptr) << why;
  TrustHostKeys(sshd->KnownHostsEntries());
  TempDir root;
  const std::string tar = root.path() + "/tar\xe0;touch pwned;:";
  std::filesystem::create_symlink("/usr/bin/tar", tar);
  const std::string tmp_path = "t\xe0;touch pwned;-";

  Workspace ws;
  Lines args = {"--host",         sshd->address(), "--port",     sshd->port_text(),
                "--username",     sshd->user(),    "--key-path", sshd->client_key_path(),
                "--source",       "dist",          "--tar.exec", tar,
                "--tar.tmp-path", tmp_path};
  std::vector<TargetCase> cases;
  for (const TargetCase& c : kHostileTargets) {
    if (ReadsLiterally(host, c.word)) cases.push_back(c);
  }
  for (const auto& c : cases) args.insert(args.end(), {"--target", c.target});
  ProgramRun run = ws.Run(args);
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out << run.err;

  const std::string archive_word = "'" + tmp_path + archive + "'";
  Lines lines = {"remote server os type is unix", "scp file to server."};
  Lines files;
  for (const auto& c : cases) {
    lines.insert(lines.end(), {"create folder " + text::Shown(c.word),
                               "untar file " + text::Shown(archive_word)});
    files = Concat(files, SampleIn(c.target));
  }
  lines.push_back("remove file " + text::Shown(archive_word));
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, Joined(Concat(Concat(JobStart(ws, archive), lines), kBanner)));
  EXPECT_EQ(FilesUnder(sshd->home()), Sorted(files));
}

// bash, fish and tcsh, each in the default locale and in each multibyte one.
std::vector<LoginShellCase> ShellsAndLocales() {
  std::vector<LoginShellCase> hosts;
  for (const char* shell : {"/bin/bash", "/usr/bin/fish", "/usr/bin/tcsh"}) {
    hosts.push_back({shell, ""});
    for (const std::string& locale : support::kMultibyteLocales) hosts.push_back({shell, locale});
  }
  return hosts;
}

INSTANTIATE_TEST_SUITE_P(ShellsAndLocales, LoginShellTest, testing::ValuesIn(ShellsAndLocales()),
                         [](const testing::TestParamInfo<LoginShellCase>& info) {
                           const std::string& shell = info.param.shell;
                           std::string name =
                               shell.substr(shell.rfind('/') + 1) + "_" +
                               (info.param.locale.empty() ? "default" : info.param.locale);
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

struct TmpPathCase {
  std::string tmp_path;
  std::string target;
  std::string archive_word;  // "{a}" stands for the archive name
  std::string target_word;
};

// The upload, the unpack and the removal all take the archive path as one
// word, so that the unpack finds the archive where the upload wrote it and
// the removal leaves nothing; the sink of a path that the two shells are
// given in different words starts once the probe has told which shell runs
// it.
TEST(HostileTmpPathTest, TheArchiveGoesToItsLiteralPath) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "bash");
  const TmpPathCase cases[] = {
      {"t$(touch pwned)-", "site", "t\\$\\(touch\\ pwned\\)-{a}", "site"},
      {"t`touch pwned`;touch pwned;-", "site", "t\\`touch\\ pwned\\`\\;touch\\ pwned\\;-{a}",
       "site"},
      {"tmp dir/", "site", "tmp\\ dir/{a}", "site"},
      {"~/", "~/site", "~/{a}", "~/site"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmp_path);
    host->Reset();
    std::filesystem::create_directories(host->work_dir() + "/tmp dir");
    Workspace ws;
    ProgramRun run =
        ws.Run(Concat(Credentials(*host), {"--tar.tmp-path", c.tmp_path, "--target", c.target}));
    const std::string archive = ArchiveName(run.out);
    ASSERT_FALSE(archive.empty()) << run.out << run.err;
    const std::string a = Fill(c.archive_word, {{"{a}", archive}});
    const std::string& t = c.target_word;

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out,
              Joined(Concat(Concat(JobStart(ws, archive),
                                   {"remote server os type is unix", "scp file to server.",
                                    "create folder " + t, "untar file " + a, "remove file " + a}),
                            kBanner)));
    EXPECT_EQ(host->Commands(), (Lines{"ver", "scp -tr " + a, "mkdir -p " + t,
                                       "tar -zxf " + a + " -C " + t, "rm -rf " + a}));
    const bool home = c.target.starts_with("~/");
    EXPECT_EQ(FilesUnder(host->work_dir()), home ? Lines{} : SampleIn("site"));
    EXPECT_EQ(FilesUnder(HomeOf(*host)), home ? SampleIn("site") : Lines{});
  }
}

}  // namespace
}  // namespace quarn::e2e
