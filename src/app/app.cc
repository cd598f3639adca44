#include "app/app.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/options.h"
#include "cli/option_file.h"
#include "cli/unknown_variables.h"
#include "envfile/envfile.h"
#include "limits/limits.h"
#include "logger/logger.h"
#include "output/output.h"
#include "plugin/job/plugin.h"
#include "signals/signals.h"
#include "text/quote.h"

extern char** environ;

namespace quarn::app {
namespace {

constexpr const char* kName = "Quarn SCP";
constexpr const char* kFixedEnvFile = "/run/quarn/env";
constexpr const char* kEnvFileVariable = "PLUGIN_ENV_FILE";

const cli::Command kHelpCommand{
    .names = {"help", "h"},
    .usage = "Shows a list of commands or help for one command",
    .arguments = "[command]",
};

int CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

bool IsHelpCommand(const std::string& arg) {
  for (const std::string& name : kHelpCommand.names) {
    if (arg == name) return true;
  }
  return false;
}

// The help command's answer for a topic: the command's own help, or the
// message for a topic that names no command.
Error ShowTopic(const cli::App& app, const std::string& topic, const Writer& out) {
  if (!IsHelpCommand(topic)) return Error("No help topic for '" + topic + "'");
  out(cli::CommandHelp(app, kHelpCommand));
  return Error();
}

// A usage error: its message and the help screen on standard output, then
// the fatal line.
Ending UsageError(const cli::App& app, const Error& err, const Writer& out) {
  out("Incorrect Usage: " + err.text() + "\n\n");
  out(cli::HelpScreen(app));
  return Ending::Fatal(err.text());
}

Ending EndingOfJob(const Error& err) {
  if (err.ok()) return Ending::Success();
  // A failed local program ends ours with its status, its text undated.
  if (err.kind() == Error::Kind::kProcess) {
    return Ending::WithMessage(err.text() + "\n", err.exit_status());
  }
  return Ending::Fatal(err.text());
}

// Colour unless NO_COLOR is set and not empty, whether or not standard output
// is a terminal.
dump::Colour DumpColour(const cli::Sources& sources) {
  std::optional<std::string> no_colour = sources.variable("NO_COLOR");
  return no_colour && !no_colour->empty() ? dump::Colour::kOff : dump::Colour::kOn;
}

std::optional<std::string> ProcessVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

cli::App Application(int year) {
  return cli::App{
      .name = kName,
      .usage = "Copy files and artifacts via SSH.",
      .version = plugin::kVersion,
      .banner =
          {
              R"(    ____                                             _____    _____   _____)",
              R"(   / __ \                                           / ____|  / ____| |  __ \)",
              R"(  | |  | |  _   _    ____   ____   _____           | (___   | |      | |__) |)",
              R"(  | |  | | | | | |  / _  | |  __| |  _  \   _____   \___ \  | |      |  ___/)",
              R"(  | |__| | | |_| | | (_| | | |    | | | |  <_____>  ____) | | |____  | |)",
              R"(   \___\_\  \___/   \__/_| |_|    |_| |_|          |_____/   \_____| |_|)",
          },
      .authors = {{.name = "quarn-scp developers", .email = "dev@quarn.dev"}},
      .copyright = "Copyright (c) " + std::to_string(year) + " quarn-scp developers",
      .commands = {kHelpCommand},
      .options = Options(),
      .repository_label = "Source",
      .repository_address = "https://git.quarn.dev/quarn-scp",
  };
}

Ending HandleArguments(const std::vector<std::string>& args, const Context& context) {
  const cli::App app = Application(CurrentYear());
  cli::Values values;
  if (Error err = cli::Parse(app.options, args, context.sources, &values); !err.ok()) {
    return UsageError(app, err, context.out);
  }
  if (context.parsed) context.parsed(values);
  const std::vector<std::string>& rest = values.Args();

  if (values.Bool("help")) {
    if (rest.empty()) {
      context.out(cli::HelpScreen(app));
      return Ending::Success();
    }
    Error err = ShowTopic(app, rest.front(), context.out);
    return err.ok() ? Ending::Success() : Ending::Fatal(err.text());
  }
  if (values.Bool("version")) {
    context.out(app.name + " version " + app.version + "\n");
    return Ending::Success();
  }
  if (!rest.empty() && IsHelpCommand(rest.front())) {
    if (rest.size() == 1) {
      context.out(cli::HelpScreen(app));
      return Ending::Success();
    }
    Error err = ShowTopic(app, rest[1], context.out);
    return err.ok() ? Ending::Success() : Ending::WithMessage(err.text() + "\n", 3);
  }
  // An argument after the options is no source or target: "quarn-scp dist
  // host:/srv" would run without them and fail on something else.
  if (!rest.empty()) {
    return UsageError(app,
                      Error("unexpected argument " + text::Quote(rest.front()) +
                            ": give the sources with --source and the targets with --target"),
                      context.out);
  }
  return EndingOfJob(RunAction(values, context.out, context.job, DumpColour(context.sources)));
}

Error LoadEnvironmentFiles(const std::string& fixed_path, const Warner& warn) {
  // The named file is the pipeline's own: without it the job would run on
  // settings it was not given, a pinned fingerprint among them.
  if (std::optional<std::string> named = ProcessVariable(kEnvFileVariable)) {
    if (named->empty())
      return Error(std::string("Error: ") + kEnvFileVariable + " is set but empty");
    if (Error err = envfile::Load(*named, envfile::Mode::kKeepExisting); !err.ok()) {
      return err.Wrap(std::string("Error: ") + kEnvFileVariable + " " + text::Quote(*named) + ": ");
    }
  }
  struct stat info;
  if (::stat(fixed_path.c_str(), &info) == 0) {
    if (Error err = envfile::Load(fixed_path, envfile::Mode::kOverride); !err.ok()) {
      warn("warning: environment file " + text::Quote(fixed_path) + " skipped: " + err.text());
    }
  }
  return Error();
}

void OpenClosedStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is fd: those below it are open by now.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      output::Stderr("quarn-scp: cannot open /dev/null for closed descriptor " +
                     std::to_string(fd) + "\n");
      std::_Exit(1);
    }
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void WarnOfUnknownVariables() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    names.emplace_back(*entry, std::strcspn(*entry, "="));
  }
  std::sort(names.begin(), names.end());
  for (const cli::UnknownVariable& unknown :
       cli::FindUnknownVariables(Options(), names, {"PLUGIN_", "INPUT_"}, {kEnvFileVariable})) {
    logger::Log("unknown setting " + unknown.name + " ignored" +
                (unknown.nearest.empty() ? "" : "; did you mean " + unknown.nearest + "?"));
  }
}

void LimitMallocArenas() {
  // glibc gives every thread that allocates its own arena, and each arena keeps
  // what it once held: with one worker per host that multiplied the memory of a
  // job to 100 hosts by five. The workers mostly wait on the network.
  (void)::mallopt(M_ARENA_MAX, 2);
}

void WipeSecrets(const std::vector<cli::Values::Spot>& spots, char** args) {
  for (const cli::Values::Spot& spot : spots) {
    char* value = args[spot.arg] + spot.offset;
    std::memset(value, 'x', std::strlen(value));
  }
}

void End(const Ending& ending) {
  // Our own output is unbuffered; stdio is flushed in case a library wrote to it.
  std::fflush(nullptr);
  if (ending.fatal) logger::Fatal(ending.message);
  if (!ending.message.empty()) output::Stderr(ending.message);
  // Workers may block for ever in their hand-over (the fan-out takes only the
  // first report), so the process must end with _Exit: it neither waits for
  // them nor runs the destructors of statics they may still use, such as the
  // key cache.
  std::_Exit(ending.status);
}

void Main(int argc, char** argv, Job job, std::function<void(int signal)> cancel) {
  // First of all: threads started later inherit the blocked signals.
  signals::Watch(std::move(cancel));
  // A job to many hosts opens many connections at once.
  limits::RaiseDescriptorLimit();
  LimitMallocArenas();
  if (Error err = LoadEnvironmentFiles(kFixedEnvFile, logger::Log); !err.ok()) {
    End(Ending::Fatal(err.text()));
  }
  WarnOfUnknownVariables();
  Context context{
      .sources = {.variable = ProcessVariable, .file = cli::ReadOptionFile},
      .out = [](std::string_view text) { output::Stdout(text); },
      .job = std::move(job),
      .parsed = [argv](const cli::Values& values) { WipeSecrets(values.SecretSpots(), argv + 1); },
  };
  Ending ending =
      HandleArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), context);
  signals::AwaitCancellation();
  End(ending);
}

}  // namespace quarn::app
