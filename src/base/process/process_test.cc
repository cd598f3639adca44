#include "process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::process {
namespace {

class ProcessTest : public testing::Test {
 protected:
  // Writes an executable shell script and returns its path.
  std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(support::WriteFile(path, "#!/bin/sh\n" + body + "\n", mode)) << path;
    return path;
  }

  std::string Read(const std::string& name) { return support::ReadFile(dir_ + "/" + name); }

  support::ScopedEnv path_{"PATH"};
  support::TempDir temp_{"process_test"};
  const std::string dir_ = temp_.path();
};

TEST_F(ProcessTest, HowTheProgramEnded) {
  struct Case {
    const char* body;
    std::string text;
    int status;
  };
  const Case cases[] = {
      {"exit 0", "", 0},
      {"exit 2", "exit status 2", 2},
      {"exit 255", "exit status 255", 255},
      {"kill -KILL $$", "signal: killed", 255},
      {"kill -TERM $$", "signal: terminated", 255},
      {"kill -HUP $$", "signal: hangup", 255},
  };
  for (const Case& c : cases) {
    Error err = process::Run(Script("ends", c.body), {});
    EXPECT_EQ(err.text(), c.text) << c.body;
    EXPECT_EQ(err.kind(), c.text.empty() ? Error::Kind::kNone : Error::Kind::kProcess) << c.body;
    EXPECT_EQ(err.exit_status(), c.status) << c.body;
  }
}

// The program ignores SIGPIPE, so that a lost reader of its output cannot end
// a deploy; what it starts ends on SIGPIPE as programs always have.
TEST_F(ProcessTest, TheProgramGetsTheDefaultActionOfSigpipe) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  Error err = process::Run(Script("pipe", "kill -PIPE $$"), {});
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(err.text(), "signal: broken pipe");
}

TEST_F(ProcessTest, PassesArgumentsSharesStdoutAndGivesNoInput) {
  std::string tool = Script("tool",
                            "cd \"$(dirname \"$0\")\"\n"
                            "printf '%s\\n' \"$0\" \"$@\" > args\n"
                            "readlink /proc/self/fd/0 > stdin\n"
                            "echo written-by-tool");
  testing::internal::CaptureStdout();
  Error err = process::Run(tool, {"-zcf", "with blank", ""});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(Read("args"), tool + "\n-zcf\nwith blank\n\n");
  EXPECT_EQ(Read("stdin"), "/dev/null\n");
  EXPECT_EQ(out, "written-by-tool\n");
}

TEST_F(ProcessTest, NameWithoutSlashIsLookedUpInPath) {
  ASSERT_EQ(mkdir((dir_ + "/first").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/second").c_str(), 0755), 0);
  Script("first/quarn-tool", "exit 9", 0644);  // not executable: skipped
  Script("second/quarn-tool", "echo \"$0\" > \"$(dirname \"$0\")/../ran\"");
  std::string path = dir_ + "/first:" + dir_ + "/second:/usr/bin:/bin";
  ASSERT_EQ(setenv("PATH", path.c_str(), 1), 0);

  Error err = process::Run("quarn-tool", {});
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(Read("ran"), dir_ + "/second/quarn-tool\n");

  err = process::Run("quarn-no-such-tool", {});
  EXPECT_EQ(err.text(), "exec: \"quarn-no-such-tool\": executable file not found in $PATH");
  EXPECT_EQ(err.kind(), Error::Kind::kPlain);
}

TEST_F(ProcessTest, PathFirstLeadsTheProgramsPathButNotItsLookup) {
  ASSERT_EQ(mkdir((dir_ + "/first").c_str(), 0755), 0);
  Script("first/quarn-tool", "exit 0");
  Script("quarn-tool", "printf '%s\\n' \"$PATH\" > \"$(dirname \"$0\")/path\"");
  ASSERT_EQ(setenv("PATH", (dir_ + ":/usr/bin:/bin").c_str(), 1), 0);

  Error err = process::Run("quarn-tool", {}, {.path_first = dir_ + "/first"});
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(Read("path"), dir_ + "/first:" + dir_ + ":/usr/bin:/bin\n");
  EXPECT_EQ(std::getenv("PATH"), dir_ + ":/usr/bin:/bin");  // ours stays as it was
}

// Neither the program nor what it starts (tar's gzip) gets a variable that
// is withheld, whatever its value; every other one comes through as it is.
TEST_F(ProcessTest, WithheldVariablesReachNoChild) {
  support::ScopedEnv secret("QUARN_TEST_SECRET", "s3cret"), empty("QUARN_TEST_EMPTY", "");
  support::ScopedEnv kept("QUARN_TEST_KEPT", "a=b"), twin("QUARN_TEST_SECRET_NOT", "kept");
  Script("quarn-tool", "cd \"$(dirname \"$0\")\"\nenv > env\nsh -c env > child-env");
  ASSERT_EQ(setenv("PATH", (dir_ + ":/usr/bin:/bin").c_str(), 1), 0);

  Error err = process::Run(
      "quarn-tool", {},
      {.path_first = "/opt/first", .withheld = {"QUARN_TEST_SECRET", "QUARN_TEST_EMPTY"}});
  ASSERT_TRUE(err.ok()) << err.text();
  for (const char* file : {"env", "child-env"}) {
    const std::string env = "\n" + Read(file);
    EXPECT_EQ(env.find("s3cret"), std::string::npos) << file << ":\n" << env;
    EXPECT_EQ(env.find("QUARN_TEST_EMPTY"), std::string::npos) << file;
    EXPECT_NE(env.find("\nQUARN_TEST_KEPT=a=b\n"), std::string::npos) << file;
    EXPECT_NE(env.find("\nQUARN_TEST_SECRET_NOT=kept\n"), std::string::npos) << file;
    EXPECT_NE(env.find("\nPATH=/opt/first:" + dir_ + ":"), std::string::npos) << file;
  }
  EXPECT_STREQ(std::getenv("QUARN_TEST_SECRET"), "s3cret");  // ours keeps it
}

TEST_F(ProcessTest, MatchInARelativePathEntryIsRefused) {
  Script("quarn-tool", "touch \"$(dirname \"$0\")/ran\"");
  char old_cwd[4096];
  ASSERT_EQ(getcwd(old_cwd, sizeof old_cwd), old_cwd);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  for (const char* path : {":/usr/bin:/bin", ".:/usr/bin:/bin", "/usr/bin::/bin"}) {
    ASSERT_EQ(setenv("PATH", path, 1), 0);
    Error err = process::Run("quarn-tool", {});
    EXPECT_EQ(err.text(),
              "exec: \"quarn-tool\": cannot run executable found relative to current directory")
        << path;
  }
  EXPECT_EQ(access((dir_ + "/ran").c_str(), F_OK), -1);
  ASSERT_EQ(chdir(old_cwd), 0);
}

TEST_F(ProcessTest, NameWithSlashIsUsedAsPath) {
  Script("quarn-tool", "exit 0");
  // Found in PATH, but a name with "/" is never looked up there.
  std::string path = dir_ + ":/usr/bin:/bin";
  ASSERT_EQ(setenv("PATH", path.c_str(), 1), 0);
  Error err = process::Run("./quarn-tool", {});
  EXPECT_EQ(err.text(), "fork/exec ./quarn-tool: no such file or directory");
  EXPECT_EQ(err.kind(), Error::Kind::kPlain);
}

// Whether the process exists and has not ended (a zombie has ended).
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  std::getline(stat, fields);
  const std::size_t state = fields.rfind(") ");
  return state != std::string::npos && fields[state + 2] != 'Z';
}

// Whether the process has ended within a few seconds.
bool Ends(pid_t pid) {
  for (int i = 0; i < 300 && Alive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !Alive(pid);
}

// EndAll for good stops this process from starting programs, so each case
// runs in a child process of its own.
TEST_F(ProcessTest, EndAllEndsTheProgramsProcessGroupsAndAnyLaterStart) {
  struct Case {
    const char* name;
    const char* body;  // writes the PID of a member of its group to "member"
    const char* text;  // how Run says the program ended
  };
  const Case cases[] = {
      {"a program and the child it waits for", "sleep 30 & echo $! > \"${0%/*}/member\"; wait",
       "signal: terminated"},
      {"a program that ignores SIGTERM",
       "trap '' TERM; sleep 30 & echo $! > \"${0%/*}/member\"; wait", "signal: killed"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = Script("packs", c.body);
    const std::string member = dir_ + "/member";
    std::filesystem::remove(member);
    EXPECT_EXIT(
        {
          Error ended;
          std::thread runner([&] { ended = process::Run(program, {}); });
          while (Read("member").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          const pid_t child = std::stoi(Read("member"));
          process::EndAll(std::chrono::milliseconds(300));
          runner.join();
          Error later = process::Run(program, {});
          const bool ok = ended.text() == c.text && Ends(child) &&
                          later.text() == "fork/exec " + program + ": the program is ending";
          if (!ok) {
            fprintf(stderr, "ended: %s; later: %s\n", ended.text().c_str(), later.text().c_str());
          }
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace quarn::process
