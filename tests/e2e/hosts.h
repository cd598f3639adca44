#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/program.h"
#include "fixture/sshd.h"
#include "support/files.h"

namespace quarn::e2e {

using support::ReadFile;
using support::WriteFile;

// One remote host of a test: a throw-away sshd whose sessions run in a
// working directory of their own through host.sh, which records each command
// and applies the rules a test sets.
class Host {
 public:
  // Starts the host on `address`; "windows" makes it answer like a Windows
  // host, "bash" runs its commands through bash with a home directory of its
  // own beside the working directory (see host.sh).
  static std::unique_ptr<Host> Start(const std::string& address, const std::string& root_dir,
                                     const std::string& os_type = "unix");
  // The same host with its sshd not started: its port refuses connections
  // until Listen starts it (see fixture::Sshd::Prepare).
  static std::unique_ptr<Host> Prepare(const std::string& address, const std::string& root_dir,
                                       const std::string& os_type = "unix");
  void Listen() const;
  // A Unix-like host with a small tmpfs mounted at each of these folders of
  // its working directory (targets relative to it), in its sshd's mount
  // namespace; root only (see fixture::SshdOptions::tmpfs).
  static std::unique_ptr<Host> StartWithTmpfs(const std::string& address,
                                              const std::string& root_dir,
                                              std::vector<fixture::TmpfsMount> tmpfs);
  // An absolute path as the host's sessions see it.
  std::string SeenPath(const std::string& path) const { return sshd_->SeenPath(path); }

  const std::string& address() const { return address_; }
  std::string port() const;
  std::string entry() const { return address_ + ":" + port(); }  // host entry with its port
  const std::string& work_dir() const { return work_dir_; }
  const std::string& log_path() const { return log_path_; }
  std::string user() const;
  std::string key_path() const;
  // Lets the key pair beside private_key_path log in too.
  void Authorize(const std::string& private_key_path) const;

  // The commands the host was given, in the order they started. A deploy
  // starts the upload's sink beside the OS probe, and the sink runs on until
  // the upload ends, beside the first create command: its process may log
  // after either, so it is listed right after the probe.
  std::vector<std::string> Commands() const;
  // How many logins its server has accepted.
  int Logins() const;
  // How many connections its server has taken, whatever became of them.
  int Connections() const { return sshd_->Connections(); }
  // A shell snippet that host.sh sources before each command (see host.sh).
  void SetRules(const std::string& snippet) const;
  // Back to an empty working directory, no log, no rules.
  void Reset() const;
  // Names of the archives ("*.tar.gz") left in the working directory.
  std::vector<std::string> LeftArchives() const;
  // The sshd processes of the connections whose command line contains
  // `command_text` (see fixture::Sshd::ConnectionProcesses).
  std::vector<pid_t> ConnectionProcesses(const std::string& command_text) const {
    return sshd_->ConnectionProcesses(command_text);
  }

 private:
  static std::unique_ptr<Host> Create(const std::string& address, const std::string& root_dir,
                                      const std::string& os_type, bool listening,
                                      std::vector<fixture::TmpfsMount> tmpfs = {});

  std::unique_ptr<fixture::Sshd> sshd_;
  std::string address_;
  std::string work_dir_;
  std::string log_path_;
};

// Starts one Unix-like host on each address, all at once; the first host's
// client key logs in on all of them.
std::vector<std::unique_ptr<Host>> StartHosts(const std::vector<std::string>& addresses,
                                              const std::string& root_dir);

// The pipeline side of a job: a working directory with a small sample tree
// and a temporary directory for the local archive.
class Workspace {
 public:
  Workspace();
  const std::string& dir() const { return dir_; }
  const std::string& tmp_dir() const { return tmp_dir_; }

  // Runs the program there, with TMPDIR set to tmp_dir().
  ProgramRun Run(const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}) const;
  // The same through a shell (see RunQuarnThrough).
  ProgramRun RunThrough(const std::string& shell, const std::vector<std::string>& args) const;
  // The same, returning while the program runs.
  StartedProgram Start(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) const;

 private:
  TempDir root_;
  std::string dir_;
  std::string tmp_dir_;
};

// Adds the file "dist/random.bin" of `bytes` random bytes to the workspace,
// so that its archive is as large and an upload of it takes a while.
void AddRandomFile(const Workspace& ws, std::size_t bytes);

// Files of the sample tree, relative to the workspace, with their content.
extern const std::map<std::string, std::string> kSampleFiles;

// The archive's file name, taken from the job's "tar all files into" line.
std::string ArchiveName(const std::string& out);

// Output lines sorted by their host prefix ("" for lines without one); the
// lines of each host keep their order. `hosts` are the prefixes to look for.
std::map<std::string, std::vector<std::string>> LinesByHost(const std::string& out,
                                                            const std::vector<std::string>& hosts);

// The three lines that end a successful job.
extern const std::vector<std::string> kBanner;

// True when `err` is one fatal log line: date, time, a blank and `text`, ended
// by one line feed.
bool IsFatalLine(const std::string& err, const std::string& text);

// The last line of `err`, its line feed included: the fatal line, after the
// dated lines before it (such as those of a remote step that failed).
std::string LastLine(const std::string& err);
// True when `err` is exactly these dated log lines, in this order.
bool IsLog(const std::string& err, const std::vector<std::string>& texts);

// The files under `dir`, relative to it, sorted.
std::vector<std::string> FilesUnder(const std::string& dir);

using Lines = std::vector<std::string>;

Lines Concat(Lines a, const Lines& b);
// The lines, each ended by a line feed.
std::string Joined(const Lines& lines);
// Each line with every placeholder (a key of `values`, such as "{a}") replaced.
Lines Fill(Lines lines, const std::map<std::string, std::string>& values);
std::string Fill(std::string text, const std::map<std::string, std::string>& values);

// The lines of a job that packed into `archive` in the workspace's temporary
// directory, before any host line.
Lines JobStart(const Workspace& ws, const std::string& archive);
// The whole output of a job that deployed `archive` into `target` on its one
// host: the job's start, the host's steps (without a prefix) and the banner.
Lines DeployedToOneHost(const Workspace& ws, const std::string& archive, const std::string& target);

}  // namespace quarn::e2e
