/*
 * Builds the command line and environment for quarn-scp and runs it to its end, in the background
 * or under a shell. Each way of running takes its arguments from QuarnArgv and its options from
 * QuarnOptions, which points HOME at one directory shared by the whole process. TrustHostKeys adds
 * host keys there, so a key must be added before the run that needs it.
 */
#include "e2e/program.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace quarn::e2e {
namespace {

// Settings reach the program through these prefixes, and a CI runner names
// its job summary file; the test's own environment (a runner's, say) must not
// leak any into the run.
bool IsSettingVariable(std::string_view entry) {
  // The last entry ends in "=", so it matches that one variable and not a longer name; the others
  // match whole families.
  for (std::string_view prefix :
       {"PLUGIN_", "SSH_", "SCP_", "TAR_", "PROXY_", "INPUT_", "GITHUB_STEP_SUMMARY="}) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

// The program's options: its environment without our settings, plus extra.
support::ProgramOptions QuarnOptions(const std::string& cwd,
                                     const std::vector<std::string>& extra) {
  support::ProgramOptions options{.cwd = cwd, .separate_err = true};
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    // A bare name marks a variable to drop: "TAR_EXEC=x" is passed on as "TAR_EXEC".
    if (IsSettingVariable(entry)) options.env.emplace_back(entry.substr(0, entry.find('=')));
  }
  options.env.push_back("HOME=" + KnownHostsHome());
  // Comes after HOME so that an entry of the caller's can replace it.
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  return options;
}

std::vector<std::string> QuarnArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUARN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

const std::string& KnownHostsHome() {
  static const TempDir home("quarn-home");
  return home.path();
}

void TrustHostKeys(const std::string& entries) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::filesystem::create_directories(KnownHostsHome() + "/.ssh");
  // The temporary stream closes within this statement, so the lines are written out before the
  // lock is released.
  std::ofstream(KnownHostsHome() + "/.ssh/known_hosts", std::ios::app) << entries;
}

ProgramRun RunQuarn(const std::string& cwd, const std::vector<std::string>& args,
                    const std::vector<std::string>& env) {
  return StartedProgram(cwd, args, env).Wait();
}

ProgramRun RunQuarnThrough(const std::string& shell, const std::string& cwd,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  // The final "sh" becomes $0; without it the binary's path would, and "$@" would lack the
  // program.
  std::vector<std::string> argv = {"/bin/sh", "-c", shell, "sh"};
  for (const std::string& arg : QuarnArgv(args)) argv.push_back(arg);
  return support::RunProgram(argv, QuarnOptions(cwd, env));
}

StartedProgram::StartedProgram(const std::string& cwd, const std::vector<std::string>& args,
                               const std::vector<std::string>& env)
    : support::StartedProgram(QuarnArgv(args), QuarnOptions(cwd, env)) {
  if (pid() <= 0) throw std::runtime_error("cannot start " QUARN_BINARY);
}

}  // namespace quarn::e2e
