// The whole program against a Windows host: a real OpenSSH server whose
// command-interpreter lines (the probe, mkdir, DEL) Wine's cmd runs, while
// tar and the scp sink read their command lines as Windows programs do (see
// host.sh). A removal never asks, each value cmd.exe can take lands at its
// literal path, and each it cannot fails the host before any command.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

Lines Credentials(const Host& host) {
  return {"--username", host.user(),  "--key-path", host.key_path(),
          "--host",     host.entry(), "--source",   "dist"};
}

Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The sample files as they land in `target`, a Windows path: a backslash
// separates folders there.
Lines SampleIn(std::string target) {
  std::replace(target.begin(), target.end(), '\\', '/');
  Lines files;
  for (const auto& [path, content] : kSampleFiles) files.push_back(target + "/" + path);
  return files;
}

// Files at `paths` under the host's working directory, folders made.
void AddFiles(const Host& host, const Lines& paths) {
  for (const std::string& path : paths) {
    std::filesystem::create_directories(
        std::filesystem::path(host.work_dir() + "/" + path).parent_path());
    WriteFile(host.work_dir() + "/" + path, "old\n");
  }
}

// A command that asks a question, with its input at its end, holds the host
// until its time limit: 10 s here, where the job takes about one.
const Lines kTimeLimit = {"--command.timeout", "10s"};

// `--rm` over a target whose old files sit in subfolders empties it without
// a question, then fills it anew; over a target not yet there it removes
// nothing, not even the files of that name in the folders below.
TEST(WindowsHostTest, RemovesOnlyTheOldTargetWithoutAskingAndDeploys) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "windows");
  const Lines others = {"other/site", "other/deep/site"};
  AddFiles(*host, Concat({"my dir/old.txt", "my dir/sub/deeper/old.txt", "my dir/dist/index.html"},
                         others));
  Workspace ws;
  ProgramRun run = ws.Run(Concat(Concat(Credentials(*host), kTimeLimit),
                                 {"--target", "my dir", "--target", "site", "--rm"}));
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out;
  const std::map<std::string, std::string> values = {{"{a}", archive}};

  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(
      run.out,
      Joined(Concat(Concat(JobStart(ws, archive),
                           Fill({"remote server os type is windows", "scp file to server.",
                                 "Remove target folder: \"my dir\"", "create folder \"my dir\"",
                                 "untar file {a}", "Remove target folder: site",
                                 "create folder site", "untar file {a}", "remove file {a}"},
                                values)),
                    kBanner)));
  EXPECT_EQ(host->Commands(),
            Fill({"ver", "scp -tr {a}", "if exist \"my dir\" DEL /F /S /Q \"my dir\"",
                  "if not exist \"my dir\" mkdir \"my dir\"", "tar -zxf {a} -C \"my dir\"",
                  "if exist site DEL /F /S /Q site", "if not exist site mkdir site",
                  "tar -zxf {a} -C site", "if exist {a} DEL /F /S /Q {a}"},
                 values));
  EXPECT_EQ(FilesUnder(host->work_dir()),
            Sorted(Concat(Concat(SampleIn("my dir"), SampleIn("site")), others)));
  EXPECT_EQ(ReadFile(host->work_dir() + "/my dir/dist/index.html"),
            kSampleFiles.at("dist/index.html"));
}

// The after command runs under cmd in the target, the target in the quotes
// of set, whatever cmd would read in it bare. The value is in the
// environment from then on (cmd expands a %NAME% of the line itself before
// any of the line runs).
TEST(WindowsHostTest, TheAfterCommandRunsInTheTargetWithItsValueSet) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "windows");
  const std::string target = "my dir & co";
  Workspace ws;
  ProgramRun run =
      ws.Run(Concat(Concat(Credentials(*host), kTimeLimit),
                    {"--target", target, "--command.after", "set QUARN_TARGET>seen.txt"}));
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("run command.after in \"my dir & co\"\n"), std::string::npos) << run.out;
  const std::string seen = ReadFile(host->work_dir() + "/" + target + "/seen.txt");
  EXPECT_EQ(seen.substr(0, seen.find_first_of("\r\n")), "QUARN_TARGET=" + target);
}

TEST(WindowsHostTest, RollbackAfterAFailedUnpackRemovesTheArchive) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "windows");
  host->SetRules("case $cmd in 'tar '*) echo 'tar: broken archive' >&2; exit 2;; esac");
  Workspace ws;
  ProgramRun run = ws.Run(Concat(Concat(Credentials(*host), kTimeLimit), {"--target", "site"}));
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out;
  const std::map<std::string, std::string> values = {{"{a}", archive}};

  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_TRUE(IsFatalLine(LastLine(run.err), "Process exited with status 2")) << run.err;
  EXPECT_EQ(host->Commands(), Fill({"ver", "scp -tr {a}", "if not exist site mkdir site",
                                    "tar -zxf {a} -C site", "ver", "if exist {a} DEL /F /S /Q {a}"},
                                   values));
  EXPECT_EQ(host->LeftArchives(), Lines{});
  EXPECT_EQ(FilesUnder(host->work_dir()), Lines{});
}

// A dry run stops at a Windows host's OS type: the command interpreter has
// no read-only test of write access or free space, so the host fails with
// that said, and nothing follows the probe.
TEST(WindowsHostTest, ADryRunFailsTheHostAfterItsProbe) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "windows");
  Workspace ws;
  ProgramRun run = ws.Run(Concat(Credentials(*host), {"--target", "site", "--dry-run"}));

  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_TRUE(
      run.out.ends_with("remote server os type is windows\n"
                        "dry run: would fail: dry run does not check Windows hosts\n"
                        "quarn-scp error:  dry run: 1 of 1 host would fail: " +
                        host->entry() + "\n"))
      << run.out;
  EXPECT_EQ(host->Commands(), Lines{"ver"});
  EXPECT_EQ(FilesUnder(host->work_dir()), Lines{});
}

struct AcceptedCase {
  std::string target;
  std::string word;  // how the command lines and the progress lines write it
};

// One job over every value that cmd.exe takes literally, in double quotes or
// plain: blanks, its own separators and escape, a leading "-", and folders
// separated by backslashes, in the targets and the temporary path (where a
// comma can go: a comma in a target's value starts another target).
TEST(WindowsQuotingTest, EachAcceptedValueLandsAtItsLiteralPath) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "windows");
  std::filesystem::create_directories(host->work_dir() + "/tmp, dir");
  const AcceptedCase cases[] = {
      {"my app", "\"my app\""},          {"two  blanks", "\"two  blanks\""},
      {"a&b^c(d)", "\"a&b^c(d)\""},      {"semi;x=y", "\"semi;x=y\""},
      {"tilde~hash#", "tilde~hash#"},    {"-lead", ".\\-lead"},
      {"-lead two", "\".\\-lead two\""}, {"deep\\er path\\x", "\"deep\\er path\\x\""},
  };
  Workspace ws;
  Lines args = Concat(Credentials(*host), {"--tar.tmp-path", "tmp, dir\\"});
  for (const auto& c : cases) args.insert(args.end(), {"--target", c.target});
  ProgramRun run = ws.Run(Concat(args, kTimeLimit));
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out << run.err;
  const std::string a = "\"tmp, dir\\" + archive + "\"";

  Lines lines = {"remote server os type is windows", "scp file to server."};
  Lines commands = {"ver", "scp -tr " + a};
  Lines files;
  for (const auto& c : cases) {
    lines.insert(lines.end(), {"create folder " + c.word, "untar file " + a});
    commands.insert(commands.end(), {"if not exist " + c.word + " mkdir " + c.word,
                                     "tar -zxf " + a + " -C " + c.word});
    files = Concat(files, SampleIn(c.target));
  }
  lines.push_back("remove file " + a);
  commands.push_back("if exist " + a + " DEL /F /S /Q " + a);

  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, Joined(Concat(Concat(JobStart(ws, archive), lines), kBanner)));
  EXPECT_EQ(host->Commands(), commands);
  EXPECT_EQ(FilesUnder(host->work_dir()), Sorted(files));
}

struct RefusedCase {
  std::string target;
  std::string error;  // "{c}" stands for " cannot be used on a Windows host"
};

// A value that cmd.exe cannot take literally fails the host before any
// command: the host sees its probe and the rollback's, and the rollback's
// removal of an archive that was never written.
TEST(WindowsQuotingTest, EachRefusedValueFailsTheHostBeforeAnyCommand) {
  TempDir root;
  auto host = Host::Start("127.0.0.1", root.path(), "windows");
  const RefusedCase cases[] = {
      {"a\"b", "target \"a\\\"b\": \"\\\"\"{c} (it would end the quotes)"},
      {"100%", "target \"100%\": \"%\"{c} (the command interpreter expands it even in quotes)"},
      {"a!b", "target \"a!b\": \"!\"{c} (the command interpreter expands it even in quotes)"},
      {"a*", "target \"a*\": \"*\"{c} (no Windows file name holds it)"},
      {"a?", "target \"a?\": \"?\"{c} (no Windows file name holds it)"},
      {"a<b", "target \"a<b\": \"<\"{c} (no Windows file name holds it)"},
      {"a>b", "target \"a>b\": \">\"{c} (no Windows file name holds it)"},
      {"a|b", "target \"a|b\": \"|\"{c} (no Windows file name holds it)"},
      {"a$(id)",
       "target \"a$(id)\": \"$\"{c} (a POSIX shell expands it even in quotes, on a Unix host "
       "that has a ver command)"},
      {"a`id`",
       "target \"a`id`\": \"`\"{c} (a POSIX shell expands it even in quotes, on a Unix host "
       "that has a ver command)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    host->Reset();
    Workspace ws;
    ProgramRun run = ws.Run(
        Concat(Concat(Credentials(*host), kTimeLimit), {"--target", "site", "--target", c.target}));
    const std::string archive = ArchiveName(run.out);
    ASSERT_FALSE(archive.empty()) << run.out << run.err;
    const std::string error = Fill(c.error, {{"{c}", " cannot be used on a Windows host"}});

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out,
              Joined(Concat(
                  JobStart(ws, archive),
                  {"remote server os type is windows", "quarn-scp error:  " + error,
                   "quarn-scp rollback: remove all target tmp file", "remove file " + archive})));
    EXPECT_TRUE(IsFatalLine(run.err, error)) << run.err;
    // A plain archive path's sink starts beside the probe, before a target
    // can be refused; it writes nothing without a file, and whether its
    // command is logged before the connection closes is left to timing.
    Lines commands = host->Commands();
    std::erase(commands, "scp -tr " + archive);
    EXPECT_EQ(commands, (Lines{"ver", "ver", "if exist " + archive + " DEL /F /S /Q " + archive}));
    EXPECT_EQ(FilesUnder(host->work_dir()), Lines{});
  }
}

}  // namespace
}  // namespace quarn::e2e
