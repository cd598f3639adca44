// The job driver: checks, archive name, local packing, fan-out and outcome.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "glob/path.h"
#include "output/output.h"
#include "plugin/job.h"
#include "plugin/plugin.h"
#include "process/process.h"
#include "random/random.h"

namespace quarn::plugin {
namespace {

constexpr int kArchiveNameLetters = 10;

// The settings checks, made on the values as given (a value of blanks counts
// as set). Host entries that are blank do not count.
Error CheckSettings(const Config& config, const std::vector<std::string>& hosts) {
  if (config.Key.empty() && config.Password.empty() && config.KeyPath.empty()) {
    return Error("Error: can't connect without a private SSH key or password");
  }
  if (config.Source.empty() || config.Target.empty()) return Error("missing source or target config");
  if (hosts.empty()) return Error("Error: missing server host");
  return {};
}

std::string LocalArchivePath(const std::string& archive_name) {
  const char* tmpdir = std::getenv("TMPDIR");
  return glob::Join(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp", archive_name);
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

void PrintBanner() {
  const std::string rule(51, '=');
  output::Stdout(rule + "\n\u2705 Successfully executed transfer data to all host\n" + rule + "\n");
}

}  // namespace

Error RunJob(Plugin& job, const HostWorker& worker, const Rollback& rollback) {
  const Config& config = job.Config;
  std::vector<std::string> hosts = trimValues(config.Host);
  if (Error err = CheckSettings(config, hosts); !err.ok()) return err;

  const std::string archive_name = random::String(kArchiveNameLetters) + ".tar.gz";
  job.DestFile = archive_name;
  const std::string local_archive = LocalArchivePath(archive_name);

  output::Stdout(std::string("quarn-scp version: ") + kVersion + "\n");
  output::Stdout("tar all files into " + local_archive + "\n");
  std::vector<std::string> args = job.buildTarArgs(local_archive);
  if (config.Debug) output::Stdout("$ " + CommandLine(config.TarExec, args) + "\n");
  if (Error err = process::Run(config.TarExec, args); !err.ok()) return err;

  job.DestFile = config.TarTmpPath + archive_name;
  Error err = FanOut(std::make_shared<const Plugin>(job), hosts, local_archive, worker);
  if (err.ok()) {
    PrintBanner();
    return {};
  }
  output::Stdout(ErrorLine(err, ColourOn()));
  if (err.kind() == Error::Kind::kCopy) return err;
  output::Stdout("quarn-scp rollback: remove all target tmp file\n");
  if (Error rollback_err = rollback(job); !rollback_err.ok()) return rollback_err;
  return err;
}

}  // namespace quarn::plugin
