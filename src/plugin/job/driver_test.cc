#include "plugin/job/driver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/job/outcome.h"
#include "plugin/job/plugin.h"
#include "plugin/job/trim.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarn::plugin {
namespace {

// What the stand-in workers saw, shared with threads that may outlive a test.
struct Calls {
  std::mutex mu;
  std::vector<std::string> entries;
  std::set<std::string> dest_files;
  std::set<std::string> archives;  // the local archives the workers found in place
  int rollbacks = 0;
  std::vector<std::string> events;  // "ended HOST", "removed HOST" and "rollback", as they happen

  void Record(const std::string& event) {
    std::lock_guard<std::mutex> guard(mu);
    events.push_back(event);
  }
};

// The local archive path that the "tar all files into" line names, or "" when
// there is no such line or the file name is not ten letters and ".tar.gz".
std::string LocalArchive(const std::string& out) {
  const std::string prefix = "tar all files into ";
  std::size_t start = out.find(prefix);
  if (start == std::string::npos) return "";
  start += prefix.size();
  std::string path = out.substr(start, out.find('\n', start) - start);
  std::string name = path.substr(path.rfind('/') + 1);
  bool letters =
      std::all_of(name.begin(), name.begin() + std::min<std::size_t>(10, name.size()),
                  [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  return name.size() == 17 && letters && name.ends_with(".tar.gz") ? path : "";
}

// Whether `err` holds exactly these dated log lines, in this order.
bool IsLog(const std::string& err, const std::vector<std::string>& texts) {
  std::istringstream lines(err);
  std::string line;
  for (const std::string& text : texts) {
    // "YYYY/MM/DD HH:MM:SS " is 20 characters.
    if (!std::getline(lines, line) || line.size() < 20 || line.substr(20) != text) return false;
  }
  return !std::getline(lines, line);
}

// A job in a temporary working directory with a few source files, a
// temporary directory given by TMPDIR and a stand-in tar that records its
// arguments, one per line, and creates the archive.
class JobTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    for (const char* sub : {"tmp", "bin", "skip", "keep"}) ASSERT_EQ(mkdir(sub, 0755), 0);
    for (const char* file : {"b.txt", "a.txt", "C.txt", "notes.md", "keep/x"})
      std::ofstream(file) << "x";
    FakeTar("0");
    ASSERT_EQ(setenv("TMPDIR", (dir_ + "/tmp/").c_str(), 1), 0);
    agent_.Unset();

    job_.Config.Host = {"h1"};
    job_.Config.Port = 22;
    job_.Config.Password = "secret";
    job_.Config.Source = {"*.txt"};
    job_.Config.Target = {"/srv"};
    job_.Config.TarExec = dir_ + "/bin/tar";
  }
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

  void FakeTar(const std::string& exit_code) {
    std::string path = dir_ + "/bin/tar";
    std::ofstream(path) << "#!/bin/sh\n"
                           "printf '%s\\n' \"$@\" > '"
                        << dir_
                        << "/tar-args'\n"
                           "while [ $# -gt 0 ]; do [ \"$1\" = -zcf ] && : > \"$2\"; shift; done\n"
                           "exit "
                        << exit_code << "\n";
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }

  // The arguments the stand-in tar got, or "" when it did not run.
  std::string TarArgs() { return support::ReadFile(dir_ + "/tar-args"); }

  // Runs the job with stand-ins: hosts in fail_with report that error, the
  // others succeed; the rollback returns rollback_error; removals succeed.
  Error Run(std::map<std::string, Error> fail_with = {}, Error rollback_error = {}) {
    auto calls = calls_;
    HostWorker worker = [calls, fail_with](const Plugin& job, const HostEntry& host,
                                           const std::string& archive, StepGate&) {
      const std::string& entry = host.entry;
      {
        std::lock_guard<std::mutex> guard(calls->mu);
        calls->entries.push_back(entry);
        calls->dest_files.insert(job.DestFile);
        if (access(archive.c_str(), F_OK) == 0) calls->archives.insert(archive);
      }
      auto failure = fail_with.find(entry);
      return failure == fail_with.end() ? Error() : failure->second;
    };
    return RunWith(
        worker, [](const Plugin&, const BegunUpload&) { return Error(); }, rollback_error);
  }

  Error RunWith(const HostWorker& worker, const UploadRemoval& remove, Error rollback_error = {}) {
    auto calls = calls_;
    Rollback rollback = [calls, rollback_error](const Plugin&, StepGate&) {
      {
        std::lock_guard<std::mutex> guard(calls->mu);
        ++calls->rollbacks;
      }
      calls->Record("rollback");
      return rollback_error;
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Error err = RunJob(job_, {.worker = worker, .rollback = rollback, .remove_upload = remove});
    err_ = testing::internal::GetCapturedStderr();
    out_ = testing::internal::GetCapturedStdout();
    return err;
  }

  support::ScopedEnv path_{"PATH"}, tmpdir_{"TMPDIR"}, agent_{"SSH_AUTH_SOCK"};
  support::TempDir temp_{"job_test"};
  const std::string dir_ = temp_.path();
  char old_cwd_[4096];
  Plugin job_;
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  std::string out_, err_;
};

// An agent's socket is a credential; anything else SSH_AUTH_SOCK names is
// not.
TEST_F(JobTest, SettingsChecksComeFirstAndPrintNothing) {
  const std::string socket_path = dir_ + "/agent.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string password = "", key = "", key_path = "";
    std::vector<std::string> source = {}, target = {}, host = {};
    std::string error = "";
    std::int64_t release_keep = 0;
    std::string agent_socket = "";  // SSH_AUTH_SOCK, unset when empty
    std::string tar_mode = "";
    std::string command_stage = "";
    std::vector<std::string> release_shared = {};
    bool rollback = false;
    bool dry_run = false;
  };
  // A row with a key, a source, a target and a host, which pass the checks
  // before the one it is about.
  auto complete = [](Case c) {
    c.key = "k";
    c.source = {"a.txt"};
    c.target = {"/srv"};
    c.host = {"h"};
    return c;
  };
  const Case cases[] = {
      {.error = "Error: can't connect without a private SSH key or password"},
      {.error = "Error: can't connect without a private SSH key or password",
       .agent_socket = dir_ + "/a.txt"},
      {.target = {"/srv"},
       .host = {"h"},
       .error = "missing source or target config",
       .agent_socket = socket_path},
      {.password = " ",
       .target = {"/srv"},
       .host = {"h"},
       .error = "missing source or target config"},
      {.key = "k", .source = {"a.txt"}, .host = {"h"}, .error = "missing source or target config"},
      {.key_path = "/id",
       .source = {"  "},
       .target = {" "},
       .host = {" ", "\t", "\u3000"},
       .error = "Error: missing server host"},
      complete({.error = "release.keep must be 0 or more, not -1", .release_keep = -1}),
      complete({.error = "tar.mode \"755 \" is not an octal mode up to 7777 or a symbolic one "
                         "such as u=rwX,go=rX",
                .tar_mode = "755 "}),
      complete({.error = "command.stage runs in a staged release: it needs release.keep above 0",
                .command_stage = "npm ci"}),
      complete({.error = "release.shared links into each staged release: it needs release.keep "
                         "above 0",
                .release_shared = {".env"}}),
      complete({.error = "release.shared: entry 1 of 2 is empty",
                .release_keep = 1,
                .release_shared = {"", ".env"}}),
      complete({.error = "release.shared: \"/etc/app.env\" is an absolute path; a shared path is "
                         "relative to the target",
                .release_keep = 1,
                .release_shared = {"/etc/app.env"}}),
      // A rollback needs no source, but a target, release.keep and no dry run.
      {.key = "k",
       .host = {"h"},
       .error = "missing source or target config",
       .release_keep = 1,
       .rollback = true},
      {.key = "k",
       .target = {"/srv"},
       .host = {"h"},
       .error = "release.rollback switches back between releases: it needs release.keep above 0",
       .rollback = true},
      complete({.error = "release.rollback uploads nothing and switches back: it cannot be a dry "
                         "run",
                .release_keep = 1,
                .rollback = true,
                .dry_run = true}),
  };
  for (const Case& c : cases) {
    job_.Config.Password = c.password;
    job_.Config.Key = c.key;
    job_.Config.KeyPath = c.key_path;
    job_.Config.Source = c.source;
    job_.Config.Target = c.target;
    job_.Config.Host = c.host;
    job_.Config.ReleaseKeep = c.release_keep;
    if (c.agent_socket.empty()) {
      agent_.Unset();
    } else {
      agent_.Set(c.agent_socket);
    }
    job_.Config.TarMode = c.tar_mode;
    job_.Config.CommandStage = c.command_stage;
    job_.Config.ReleaseShared = c.release_shared;
    job_.Config.ReleaseRollback = c.rollback;
    job_.Config.DryRun = c.dry_run;
    EXPECT_EQ(Run().text(), c.error);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(job_.DestFile, "");
  }
  EXPECT_EQ(TarArgs(), "");
  EXPECT_TRUE(calls_->entries.empty());
  close(listener);
}

// The host check names a refused entry by its place alone, since it may be a
// secret (a .host file that held a key, a variable meant for a password): the
// summary names no host either, whichever check fails first.
TEST_F(JobTest, TheSummaryNamesNoHostWhileAnEntryIsRefused) {
  const struct {
    std::string password;  // empty: the credentials check fails first
    std::vector<std::string> host;
    std::string error;
    std::vector<std::string> rows;
  } cases[] = {
      {"secret",
       {"web-1", "PLUGIN_PASSWORD=hunter2"},
       "Error: host entry 2 of 2 holds \"=\", which no host name or address has",
       {}},
      {"",
       {"-----BEGIN OPENSSH PRIVATE KEY-----", "web-1"},
       "Error: can't connect without a private SSH key or password",
       {}},
      {"",
       {"web-1", "web-2"},
       "Error: can't connect without a private SSH key or password",
       {"web-1", "web-2"}},
  };
  agent_.Unset();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.host));
    job_.Config.Password = c.password;
    job_.Config.Host = c.host;
    job_.Summary = std::make_shared<summary::Record>();
    EXPECT_EQ(Run().text(), c.error);
    std::vector<std::string> rows;
    for (const summary::HostRow& row : job_.Summary->Snapshot({}).hosts) rows.push_back(row.host);
    EXPECT_EQ(rows, c.rows);
  }
  EXPECT_TRUE(calls_->entries.empty());
}

TEST_F(JobTest, PacksTheSourcesAndDeploysToEveryNonBlankHost) {
  job_.Config.Host = {" h1 ", "", "h2:2222", "\t"};
  job_.Config.Source = {" *.txt ", "!skip", "  ", "keep", "![x", "nothing*"};
  job_.Config.TarTmpPath = "/var/tmp/";
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(IsLog(err_, {"warning: source \"nothing*\" matches nothing in " +
                           std::filesystem::current_path().string()}))
      << err_;

  const std::string archive = LocalArchive(out_);
  ASSERT_NE(archive, "") << out_;
  const std::string name = archive.substr(archive.rfind('/') + 1);
  EXPECT_EQ(archive, dir_ + "/tmp/" + name);  // one separator after TMPDIR's trailing one
  EXPECT_EQ(TarArgs(), "--exclude\nskip\n-zcf\n" + archive + "\nC.txt\na.txt\nb.txt\nkeep\n");
  EXPECT_EQ(out_, "quarn-scp version: " + std::string(kVersion) +
                      "\n"
                      "tar all files into " +
                      archive +
                      "\n"
                      "Glob error for \"[x\": syntax error in pattern\n"
                      "===================================================\n"
                      "\u2705 Successfully executed transfer data to all host\n"
                      "===================================================\n");
  EXPECT_EQ(job_.DestFile, "/var/tmp/" + name);
  std::sort(calls_->entries.begin(), calls_->entries.end());
  EXPECT_EQ(calls_->entries, (std::vector<std::string>{"h1", "h2:2222"}));
  EXPECT_EQ(calls_->dest_files, std::set<std::string>{job_.DestFile});
  EXPECT_EQ(calls_->archives, std::set<std::string>{archive});
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/tmp"));  // the local archive goes with the job
  EXPECT_EQ(calls_->rollbacks, 0);
}

TEST_F(JobTest, DereferenceOwnershipAndDebugEchoWithTheConfiguredName) {
  ASSERT_EQ(setenv("PATH", (dir_ + "/bin:/usr/bin:/bin").c_str(), 1), 0);
  ASSERT_EQ(unsetenv("TMPDIR"), 0);
  job_.Config.TarExec = "tar";
  job_.Config.TarDereference = true;
  job_.Config.TarOwner = "www-data:33";
  job_.Config.TarGroup = "+33";
  job_.Config.TarMode = "u=rwX,go=rX";
  job_.Config.Debug = true;
  job_.Config.Source = {"a.txt", "!notes.md"};
  ASSERT_TRUE(Run().ok());

  const std::string archive = LocalArchive(out_);
  ASSERT_EQ(archive.rfind("/tmp/", 0), 0u) << out_;
  EXPECT_EQ(TarArgs(),
            "--exclude\nnotes.md\n--dereference\n--owner=www-data:33\n--group=33\n"
            "--mode=u=rwX,go=rX\n-zcf\n" +
                archive + "\na.txt\n");
  EXPECT_NE(out_.find("\n$ tar --exclude notes.md --dereference --owner=www-data:33 --group=33 "
                      "--mode=u=rwX,go=rX -zcf " +
                      archive + " a.txt\n"),
            std::string::npos)
      << out_;
}

// tar takes each name as that very name; the guards stand only where a name
// needs them (without such names the list is as above).
TEST_F(JobTest, NamesAreNeverReadAsOptionsPatternsOrEscapes) {
  for (const char* file :
       {"-leading.txt", "--checkpoint=1.txt", "-skip.txt", "s[1].md", "back\\slash.md"}) {
    std::ofstream(file) << "x";
  }
  const struct {
    std::vector<std::string> sources;
    std::string args;  // "{a}" for the archive
  } cases[] = {
      {{"*.txt", "!-skip.txt"},
       "--exclude -skip.txt -zcf {a} -- --checkpoint=1.txt -leading.txt -skip.txt C.txt a.txt "
       "b.txt"},
      {{"a.txt", "!s\\[*"}, "--no-wildcards --exclude s[1].md -zcf {a} a.txt"},
      {{"a.txt", "!back*"}, "--no-wildcards --exclude back\\slash.md -zcf {a} a.txt"},
      {{"back*", "s\\[*"}, "--no-unquote -zcf {a} back\\slash.md s[1].md"},
  };
  job_.Config.Debug = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    job_.Config.Source = c.sources;
    ASSERT_TRUE(Run().ok());
    std::string args = c.args;
    args.replace(args.find("{a}"), 3, LocalArchive(out_));
    std::string lines = args + " ";
    std::replace(lines.begin(), lines.end(), ' ', '\n');
    EXPECT_EQ(TarArgs(), lines);
    EXPECT_NE(out_.find("\n$ " + job_.Config.TarExec + " " + args + "\n"), std::string::npos)
        << out_;
  }
}

// A checked-out name with a line feed or an escape cannot forge a line of the
// log through the debug echo; tar still gets the name as it is.
TEST_F(JobTest, DebugEchoQuotesNamesThatHoldControlCharacters) {
  const std::string forged = "x\n::error::forged.txt";
  const std::string escape = "y\x1b[2J.txt";
  for (const std::string& file : {forged, escape}) std::ofstream(file) << "x";
  job_.Config.Debug = true;
  job_.Config.Source = {"x*", "y*", "a.txt"};  // "[" would start a set
  ASSERT_TRUE(Run().ok());
  EXPECT_NE(out_.find("-zcf " + LocalArchive(out_) +
                      " \"x\\n::error::forged.txt\" \"y\\x1b[2J.txt\" a.txt\n"),
            std::string::npos)
      << out_;
  EXPECT_EQ(out_.find("\n::error::"), std::string::npos) << out_;
  EXPECT_EQ(out_.find('\x1b'), std::string::npos) << out_;
  EXPECT_NE(TarArgs().find(forged), std::string::npos);
}

TEST_F(JobTest, AFailingTarEndsTheJob) {
  FakeTar("2");
  Error err = Run();
  EXPECT_EQ(err.text(), "exit status 2");
  EXPECT_EQ(err.kind(), Error::Kind::kProcess);
  EXPECT_EQ(err.exit_status(), 2);
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 2);  // the version and tar lines only
  EXPECT_TRUE(calls_->entries.empty());
  EXPECT_EQ(calls_->rollbacks, 0);
}

// The local archive holds the sources: it goes when the job ends, whatever
// the end (a signal's is in the end-to-end tests).
TEST_F(JobTest, TheLocalArchiveGoesWhateverTheEnd) {
  const struct {
    const char* name;
    std::string tar_exit;
    Error worker_error;
  } cases[] = {
      {"success", "0", Error()},
      {"a host's failure", "0", Error("Process exited with status 1")},
      {"an upload's failure", "0", Error::Copy("h1", "scp: disk full")},
      {"tar's failure", "2", Error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTar(c.tar_exit);
    calls_ = std::make_shared<Calls>();
    Error err = Run({{"h1", c.worker_error}});
    EXPECT_EQ(err.ok(), c.tar_exit == "0" && c.worker_error.ok()) << err.text();
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/tmp"));
    EXPECT_EQ(calls_->archives.size(), c.tar_exit == "0" ? 1u : 0u);
  }
}

// A name without pattern characters must exist (a dangling link does); a
// selection of nothing is one error; either ends the job after its first two
// lines, before tar runs. Patterns and exclusions that match nothing are
// warnings of a job that goes on.
TEST_F(JobTest, SourcesThatSelectNothingAreNamedBeforeTarRuns) {
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  const std::string cwd = std::filesystem::current_path();
  const struct {
    std::vector<std::string> sources;
    std::string error;                  // empty: the job succeeds
    std::vector<std::string> log = {};  // its dated lines
    std::string glob_errors = "";       // lines after the job's first two
  } cases[] = {
      {{"a.txt", " gone ", "keep/gone.md", "dangling"},
       "Error: sources \"gone\", \"keep/gone.md\" not found in " + cwd},
      {{"a.txt", "!gone"}, "", {"warning: source \"!gone\" matches nothing in " + cwd}},
      {{"*.none", "a.txt", "!*.none", "k?ep/*.md"},
       "",
       {"warning: source \"*.none\" matches nothing in " + cwd,
        "warning: source \"!*.none\" matches nothing in " + cwd,
        "warning: source \"k?ep/*.md\" matches nothing in " + cwd}},
      {{"*.none", "!a.txt", "[x"},
       "Error: the sources select nothing to pack in " + cwd + ": \"*.none\", \"!a.txt\", \"[x\"",
       {},
       "Glob error for \"[x\": syntax error in pattern\n"},
      {{" ", ""}, "Error: the sources select nothing to pack in " + cwd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources.front());
    std::filesystem::remove(dir_ + "/tar-args");
    job_.Config.Source = c.sources;
    Error err = Run();
    EXPECT_EQ(err.text(), c.error);
    EXPECT_TRUE(IsLog(err_, c.log)) << err_;
    const std::string first_lines = "quarn-scp version: " + std::string(kVersion) +
                                    "\ntar all files into " + LocalArchive(out_) + "\n";
    if (c.error.empty()) {
      EXPECT_NE(TarArgs(), "");
      EXPECT_TRUE(out_.starts_with(first_lines + c.glob_errors)) << out_;
    } else {
      EXPECT_EQ(TarArgs(), "");
      EXPECT_EQ(out_, first_lines + c.glob_errors);
    }
  }
}

TEST_F(JobTest, MissingTarIsAPlainErrorAndLeavesNoArchive) {
  ASSERT_EQ(setenv("PATH", (dir_ + "/skip").c_str(), 1), 0);
  job_.Config.TarExec = "tar";
  Error err = Run();
  EXPECT_EQ(err.text(), "exec: \"tar\": executable file not found in $PATH");
  EXPECT_EQ(err.kind(), Error::Kind::kPlain);
  EXPECT_TRUE(calls_->entries.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/tmp"));
}

// With GNU tar itself: the archive is its owner's only whatever the umask,
// and tar's gzip is pigz when PATH has one. Each case gives PATH a "pigz" or
// only a "gzip", a stand-in that notes the name it ran under and the
// directory it was found in, then runs the real gzip.
TEST_F(JobTest, RealTarWritesAnOwnerOnlyArchiveThroughPigzWhenThereIsOne) {
  const std::string real_tar = "/bin/tar", real_gzip = "/bin/gzip";
  ASSERT_EQ(access(real_tar.c_str(), X_OK), 0);
  struct Case {
    const char* name;
    const char* stand_in;  // put alone into a directory first on PATH
    bool private_dir;      // the stand-in ran from tar's private directory
  };
  const Case cases[] = {
      {"pigz on PATH", "pigz", true},
      {"no pigz", "gzip", false},
  };
  const mode_t old_umask = umask(022);
  for (const Case& c : cases) {
    const std::string bin = dir_ + "/bin-" + c.stand_in;
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0) << c.name;
    std::ofstream(bin + "/" + c.stand_in) << "#!/bin/sh\n"
                                             "echo \"${0##*/} ${0%/*}\" >> '"
                                          << dir_
                                          << "/gzip-runs'\n"
                                             "exec "
                                          << real_gzip << " \"$@\"\n";
    ASSERT_EQ(chmod((bin + "/" + c.stand_in).c_str(), 0755), 0);
    // Without pigz, the stand-in gzip must be the only gzip and pigz nowhere.
    ASSERT_EQ(setenv("PATH", (bin + (c.private_dir ? ":/usr/bin:/bin" : "")).c_str(), 1), 0);
    std::filesystem::remove(dir_ + "/gzip-runs");
    job_.Config.TarExec = real_tar;
    job_.Config.Source = {"a.txt", "keep"};

    // The archive as the hosts get it: its mode, and whether it unpacks.
    auto seen = std::make_shared<std::pair<mode_t, int>>(0, -1);
    HostWorker worker = [seen, real_tar, real_gzip](const Plugin&, const HostEntry&,
                                                    const std::string& archive, StepGate&) {
      struct stat info;
      if (stat(archive.c_str(), &info) == 0) seen->first = info.st_mode & 07777;
      seen->second = std::system(
          (real_gzip + " -t " + archive + " && " + real_tar + " -tzf " + archive + " >/dev/null")
              .c_str());
      return Error();
    };
    ASSERT_TRUE(RunWith(worker, [](const Plugin&, const BegunUpload&) { return Error(); }).ok())
        << c.name << ": " << out_;
    EXPECT_EQ(seen->first, 0600u) << c.name;
    EXPECT_EQ(seen->second, 0) << c.name;
    std::istringstream run(support::ReadFile(dir_ + "/gzip-runs"));
    std::string ran_as, ran_from;
    run >> ran_as >> ran_from;
    EXPECT_EQ(ran_as, "gzip") << c.name;
    if (c.private_dir) {
      EXPECT_EQ(ran_from.rfind(dir_ + "/tmp/", 0), 0u) << c.name << ": " << ran_from;
    } else {
      EXPECT_EQ(ran_from, bin) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/tmp"))
        << c.name << ": the archive or the private directory stays";
  }
  umask(old_umask);
}

TEST_F(JobTest, OutcomeOfAWorkerFailure) {
  struct Case {
    const char* name;
    Error worker_error, rollback_error;
    bool rolls_back;
    Error returned;
  };
  const Error copy = Error::Copy("h1", "scp: permission denied");
  const Error plain("Process exited with status 2");
  const Case cases[] = {
      {"upload failure", copy, Error("unused"), false, copy},
      {"wrapped upload failure", copy.Wrap("h1: "), Error("unused"), false, copy.Wrap("h1: ")},
      {"other failure", plain, Error(), true, plain},
      {"other failure, failing rollback", plain, Error("rm: busy"), true, Error("rm: busy")},
  };
  for (const Case& c : cases) {
    calls_ = std::make_shared<Calls>();
    job_.DestFile.clear();
    Error err = Run({{"h1", c.worker_error}}, c.rollback_error);
    EXPECT_EQ(err.text(), c.returned.text()) << c.name;
    EXPECT_EQ(err.kind(), c.returned.kind()) << c.name;
    EXPECT_EQ(calls_->rollbacks, c.rolls_back ? 1 : 0) << c.name;
    std::string expected_tail = ErrorLine(c.worker_error, false);
    if (c.rolls_back) expected_tail += "quarn-scp rollback: remove all target tmp file\n";
    ASSERT_GE(out_.size(), expected_tail.size()) << c.name;
    EXPECT_EQ(out_.substr(out_.size() - expected_tail.size()), expected_tail) << c.name;
    EXPECT_EQ(out_.find("Successfully"), std::string::npos) << c.name;
  }
}

TEST_F(JobTest, TheFirstErrorWinsAndTheOthersAreNotAwaited) {
  // Every worker fails; exactly one error is taken and the job returns while
  // the others stay blocked on the queue.
  std::map<std::string, Error> failures;
  for (int i = 0; i < 20; ++i) {
    std::string host = "h";
    host += std::to_string(i);  // not "h" + ...: a false -Wrestrict of GCC 12 in Release
    job_.Config.Host.push_back(host);
    failures[host] = Error::Copy(host, "refused");
  }
  Error err = Run(failures);
  ASSERT_EQ(err.kind(), Error::Kind::kCopy);
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'),
            2 + 2);  // one error line and its empty line
  EXPECT_NE(out_.find(ErrorLine(err, false)), std::string::npos);
}

TEST_F(JobTest, AnUploadFailureRemovesTheArchiveWhereverAnUploadBegan) {
  // h1's upload fails; h2's is still running and ends only after the gate has
  // closed; h3 was never reached, so it records no upload. A removal on h2
  // must wait for its upload to end.
  struct Case {
    const char* name;
    Error h2_removal;
    bool h2_hangs;
    std::vector<std::string> log;  // "{a}" stands for the remote archive path
  };
  const Case cases[] = {
      {"both removals succeed", Error(), false, {}},
      {"a failing removal is logged",
       Error("rm: busy\n"),
       false,
       {"could not remove {a} from h2:2222: rm: busy"}},
      {"a removal that never answers is given up",
       Error(),
       true,
       {"could not remove {a} from h2:2222: no answer within 5s"}},
  };
  job_.Config.Host = {"h1", "h2:2222", "h3"};
  job_.Config.Protocol = "tcp";
  const Error copy = Error::Copy("h1", "scp: disk full");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_ = std::make_shared<Calls>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto h2_began = std::make_shared<std::latch>(1);
    auto calls = calls_;  // the stand-ins may outlive the case
    HostWorker worker = [calls, copy, h2_began](const Plugin&, const HostEntry& host,
                                                const std::string&, StepGate& gate) {
      const std::string& entry = host.entry;
      std::size_t ticket = 0;
      if (entry != "h3" && !gate.BeginUpload({host, "unix", {}}, &ticket)) return Error("late");
      if (entry == "h2:2222") h2_began->count_down();
      if (entry == "h1") {
        h2_began->wait();
        gate.UploadEnded(ticket);
        return copy;
      }
      while (gate.Open()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (entry == "h3") return Error("stopped");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      calls->Record("ended " + entry);
      gate.UploadEnded(ticket);
      return Error("stopped");
    };
    UploadRemoval remove = [calls, c, released](const Plugin&, const BegunUpload& upload) {
      if (upload.host.entry == "h2:2222" && c.h2_hangs) released.wait();
      calls->Record("removed " + upload.host.entry);
      return upload.host.entry == "h2:2222" ? c.h2_removal : Error();
    };
    const auto start = std::chrono::steady_clock::now();
    Error err = RunWith(worker, remove);
    const auto took = std::chrono::steady_clock::now() - start;
    release->set_value();

    EXPECT_EQ(err.text(), copy.text());
    EXPECT_EQ(err.kind(), Error::Kind::kCopy);
    EXPECT_EQ(calls_->rollbacks, 0);
    ASSERT_TRUE(out_.ends_with(ErrorLine(copy, false))) << out_;
    EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 2 + 2) << out_;
    std::vector<std::string> log = c.log;
    for (std::string& line : log) line.replace(line.find("{a}"), 3, job_.DestFile);
    EXPECT_TRUE(IsLog(err_, log)) << err_;
    EXPECT_LT(took, std::chrono::seconds(15));
    std::lock_guard<std::mutex> guard(calls_->mu);
    std::vector<std::string> events = calls_->events;
    auto removed_h1 = std::find(events.begin(), events.end(), "removed h1");
    EXPECT_NE(removed_h1, events.end());
    if (!c.h2_hangs) {
      auto ended_h2 = std::find(events.begin(), events.end(), "ended h2:2222");
      auto removed_h2 = std::find(events.begin(), events.end(), "removed h2:2222");
      EXPECT_LT(ended_h2, removed_h2) << "h2's removal came before its upload ended";
      EXPECT_NE(removed_h2, events.end());
    }
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("removed h3"); }),
              0);
  }
}

TEST_F(JobTest, AnUploadStillRunningDuringTheRollbackIsRemovedOnceItEnds) {
  // h1 fails after its upload with an error that rolls back; h2's upload is
  // still running then and puts its file in place only after the rollback
  // has visited h2. h2 gets one more removal once its upload has ended; h1,
  // whose upload had ended, gets none beyond the rollback's; and no host
  // starts a step once the job has failed.
  struct Case {
    const char* name;
    Error rollback_error;
  };
  const Case cases[] = {{"the rollback succeeds", Error()},
                        {"the rollback fails", Error("rm: busy")}};
  job_.Config.Host = {"h1", "h2"};
  const Error failure("Process exited with status 2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_ = std::make_shared<Calls>();
    auto h2_began = std::make_shared<std::latch>(1);
    auto calls = calls_;  // the stand-ins may outlive the case
    HostWorker worker = [calls, failure, h2_began](const Plugin&, const HostEntry& host,
                                                   const std::string&, StepGate& gate) {
      const std::string& entry = host.entry;
      std::size_t ticket = 0;
      if (!gate.BeginUpload({host, "unix", {}}, &ticket)) return Error("late");
      if (entry == "h1") {
        gate.UploadEnded(ticket);
        h2_began->wait();
        return failure;
      }
      h2_began->count_down();
      while (gate.Open()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      calls->Record("ended " + entry);
      gate.UploadEnded(ticket);
      if (gate.Open()) calls->Record("next step on " + entry);
      return Error("stopped");
    };
    UploadRemoval remove = [calls](const Plugin&, const BegunUpload& upload) {
      calls->Record("removed " + upload.host.entry);
      return Error();
    };
    Error err = RunWith(worker, remove, c.rollback_error);

    EXPECT_EQ(err.text(), (c.rollback_error.ok() ? failure : c.rollback_error).text());
    EXPECT_EQ(calls_->rollbacks, 1);
    std::lock_guard<std::mutex> guard(calls_->mu);
    EXPECT_EQ(calls_->events, (std::vector<std::string>{"rollback", "ended h2", "removed h2"}));
  }
}

// A dry run packs with the real tar to count the archive, then checks every
// host, none stopping another; no deployment step runs, and the local
// archive goes again.
TEST_F(JobTest, ADryRunChecksEveryHostAndNamesThoseThatWouldFail) {
  ASSERT_EQ(mkdir("keep/sub", 0755), 0);
  std::ofstream("keep/sub/five") << "12345";
  job_.Config.TarExec = "tar";
  job_.Config.DryRun = true;
  job_.Config.Source = {"*.txt", "keep"};
  for (const std::set<std::string>& failing :
       {std::set<std::string>{}, std::set<std::string>{"h3", "h1"}}) {
    SCOPED_TRACE(failing.size());
    job_.Config.Host = {"h1", "h2", "h3"};
    calls_ = std::make_shared<Calls>();
    auto calls = calls_;
    auto counted = std::make_shared<std::vector<PackedArchive>>(3);
    DryRunWorker check = [calls, counted, failing](const Plugin&, const HostEntry& host,
                                                   const PackedArchive& packed, StepGate&) {
      calls->Record("checked " + host.entry);
      (*counted)[host.entry[1] - '1'] = packed;
      return failing.contains(host.entry) ? Error("target /srv: no room") : Error();
    };
    HostWorker worker = [calls](const Plugin&, const HostEntry&, const std::string&, StepGate&) {
      calls->Record("deployed");
      return Error();
    };
    testing::internal::CaptureStdout();
    Error err = RunJob(job_, {.worker = worker,
                              .rollback =
                                  [calls](const Plugin&, StepGate&) {
                                    calls->Record("rollback");
                                    return Error();
                                  },
                              .remove_upload = {},
                              .dry_run = check});
    out_ = testing::internal::GetCapturedStdout();

    const std::string archive = LocalArchive(out_);
    ASSERT_NE(archive, "") << out_;
    const std::string outcome =
        failing.empty() ? "quarn-scp dry run: 3 hosts would pass\n"
                        : "quarn-scp error:  dry run: 2 of 3 hosts would fail: h1, h3\n";
    EXPECT_EQ(err.text(), failing.empty() ? "" : "dry run: 2 of 3 hosts would fail: h1, h3");
    const std::string packed_line = "dry run: 5 files, 2 folders, 9 B (28 KiB on disk); archive ";
    const std::size_t at = out_.find(packed_line);
    ASSERT_NE(at, std::string::npos) << out_;
    EXPECT_EQ(out_.substr(0, at), "quarn-scp version: " + std::string(kVersion) +
                                      "\ntar all files into " + archive + "\n");
    EXPECT_TRUE(out_.ends_with(", removed\n" + outcome)) << out_;
    for (const PackedArchive& packed : *counted) {
      EXPECT_EQ(packed.files, 5u);
      EXPECT_EQ(packed.folders, 2u);
      EXPECT_EQ(packed.bytes, 9u);
      EXPECT_EQ(packed.room, 7 * kBlockBytes);
      EXPECT_GT(packed.archive_bytes, 0u);
    }
    std::lock_guard<std::mutex> guard(calls_->mu);
    std::sort(calls_->events.begin(), calls_->events.end());
    EXPECT_EQ(calls_->events, (std::vector<std::string>{"checked h1", "checked h2", "checked h3"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/tmp")) << "the archive and its listing went";
  }
}

// A rollback packs nothing and needs no source: every host is checked, and
// only once all have passed does the switch pass run, then the after
// commands. A failed check switches nothing and removes no archive: its
// clean-up is the releases' alone.
TEST_F(JobTest, ARollbackPacksNothingAndSwitchesOnlyOnceEveryHostHasPassed) {
  job_.Config.Source = {};
  job_.Config.ReleaseKeep = 1;
  job_.Config.ReleaseRollback = true;
  for (const std::set<std::string>& failing :
       {std::set<std::string>{}, std::set<std::string>{"h2"}}) {
    SCOPED_TRACE(failing.size());
    job_.Config.Host = {"h1", "h2", "h3"};
    job_.DestFile.clear();
    calls_ = std::make_shared<Calls>();
    auto calls = calls_;
    auto record = [calls](const std::string& event) {
      return [calls, event](const Plugin&) {
        calls->Record(event);
        return Error();
      };
    };
    ReleaseSteps release{
        .switch_all = record("switch"),
        .switch_back = [calls](const Plugin&) { calls->Record("switch back"); },
        .discard = [calls](const Plugin&,
                           std::chrono::steady_clock::time_point) { calls->Record("discard"); },
        .cancel = nullptr,
        .after = record("after"),
        // The failing host fails once the others have passed.
        .check_rollback =
            [calls, failing, passed = std::make_shared<std::latch>(3 - failing.size())](
                const Plugin& job, const HostEntry& host, StepGate&) {
              calls->Record(job.Releases ? "checked " + host.entry : "no release state");
              if (!failing.contains(host.entry)) {
                passed->count_down();
                return Error();
              }
              passed->wait();
              return Error("release.rollback: h2: no release before");
            }};
    testing::internal::CaptureStdout();
    Error err =
        RunJob(job_, {.worker =
                          [calls](const Plugin&, const HostEntry&, const std::string&, StepGate&) {
                            calls->Record("deployed");
                            return Error();
                          },
                      .rollback =
                          [calls](const Plugin&, StepGate&) {
                            calls->Record("rollback");
                            return Error();
                          },
                      .remove_upload = {},
                      .release = release});
    out_ = testing::internal::GetCapturedStdout();

    EXPECT_EQ(TarArgs(), "") << "no tar ran";
    EXPECT_TRUE(out_.starts_with("quarn-scp version: " + std::string(kVersion) +
                                 "\nroll every host back to the release before its live one\n"))
        << out_;
    std::lock_guard<std::mutex> guard(calls_->mu);
    const std::vector<std::string> checks(calls_->events.begin(), calls_->events.begin() + 3);
    EXPECT_EQ(std::set<std::string>(checks.begin(), checks.end()),
              (std::set<std::string>{"checked h1", "checked h2", "checked h3"}));
    const std::vector<std::string> then(calls_->events.begin() + 3, calls_->events.end());
    if (failing.empty()) {
      EXPECT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(then, (std::vector<std::string>{"switch", "after"}));
      EXPECT_NE(out_.find("Successfully"), std::string::npos) << out_;
    } else {
      EXPECT_EQ(err.text(), "release.rollback: h2: no release before");
      EXPECT_EQ(then, std::vector<std::string>{"discard"});
      EXPECT_TRUE(out_.ends_with(ErrorLine(err, false))) << out_;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/tmp"));
  }
}

TEST(ErrorLineTest, TwoBlanksAfterTheColonAndColourAroundTheText) {
  EXPECT_EQ(ErrorLine(Error("boom"), false), "quarn-scp error:  boom\n");
  EXPECT_EQ(ErrorLine(Error("boom"), true), "\x1b[31mquarn-scp error:  boom\x1b[0m\n");
  // A text ending in a line feed leaves an empty line; with colour the reset
  // sequence starts it.
  Error copy = Error::Copy("h", "m");
  EXPECT_EQ(ErrorLine(copy, false),
            "quarn-scp error:  error copy file to dest: h, error message: m\n\n");
  EXPECT_EQ(ErrorLine(copy, true),
            "\x1b[31mquarn-scp error:  error copy file to dest: h, error message: m\n\x1b[0m\n");
}

TEST(TrimValuesTest, UnicodeWhiteSpaceAndEmptyEntries) {
  const std::vector<std::string> values = {
      " a ",     "",      "\t\n\v\f\r", "\u00a0b\u2003", "\u3000",
      "c\u0085", " d e ", "\xa0x\xc2",  "\u200bz",
  };
  // U+200B (zero width space) is not white space; lone bytes are not either.
  EXPECT_EQ(trimValues(values),
            (std::vector<std::string>{"a", "b", "c", "d e", "\xa0x\xc2", "\u200bz"}));
}

}  // namespace
}  // namespace quarn::plugin
