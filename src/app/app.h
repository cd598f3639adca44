#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/action.h"
#include "cli/help.h"
#include "cli/parser.h"

namespace quarn::app {

// How the process is to end once the program has done its part.
struct Ending {
  int status = 0;
  std::string message;  // for standard error; empty for none
  bool fatal = false;   // the message goes out as the dated fatal log line, status 1

  static Ending Success() { return {}; }
  static Ending WithMessage(std::string text, int status) {
    return {status, std::move(text), false};
  }
  static Ending Fatal(std::string text) { return {1, std::move(text), true}; }
};

// What the program reads and writes, so that tests can stand in for it.
struct Context {
  cli::Sources sources;  // environment variables and the option file fallback
  Writer out;            // standard output
  Job job;               // the transfer job
  // Called with the options once parsed, before anything else happens; may be
  // empty. Main wipes the secret values out of the process's arguments here.
  std::function<void(const cli::Values&)> parsed = {};
};

// The program's description for the help screen, with the copyright of year.
cli::App Application(int year);

// Everything the program does with its arguments (without the program name):
// usage errors, help screen, version line, help command, or the action. An
// argument after the options is a usage error, unless it is the help
// command's.
Ending HandleArguments(const std::vector<std::string>& args, const Context& context);

// A dated warning line for standard error (logger::Log).
using Warner = std::function<void(std::string_view)>;

// Loads the file that PLUGIN_ENV_FILE names, keeping variables already set,
// then the file at fixed_path, if it exists, overriding them. A file that
// fails sets nothing. The named file failing (it is empty, missing,
// unreadable, or a line does not parse) is the error returned, before the
// fixed file is read: "Error: PLUGIN_ENV_FILE "ci.env": line 2: ...". The
// fixed file failing gets one warning through warn, and loading goes on.
Error LoadEnvironmentFiles(const std::string& fixed_path, const Warner& warn);

// Opens each of the standard descriptors 0, 1 and 2 that is closed on
// /dev/null, so that no file or socket opened later takes its number and
// gets the lines meant for that stream. Ends the process with status 1 when
// /dev/null cannot be opened. Call it first in main.
void OpenClosedStandardStreams();

// Writes a dated warning to standard error for every variable of the
// environment that is named like a pipeline's setting ("PLUGIN_", "INPUT_")
// but is no option's variable and not PLUGIN_ENV_FILE, in the order of their
// names, with the nearest option variable when one is near: a setting
// misspelt would otherwise be dropped without a word. Dated, as are the
// program's other warnings there. Names only: a value may be a secret.
void WarnOfUnknownVariables();

// Keeps the allocator from giving each of the many worker threads a memory
// arena of its own.
void LimitMallocArenas();

// Overwrites each secret value at spots in args (the arguments as parsed,
// without the program name) with as many "x", as database clients do, so
// that other local users no longer see it in /proc/PID/cmdline or in ps.
// What was parsed is a copy and stays intact.
void WipeSecrets(const std::vector<cli::Values::Spot>& spots, char** args);

// Writes the ending's message and ends the process at once with its status.
// Threads still running are cut off; nothing of ours is left buffered.
[[noreturn]] void End(const Ending& ending);

// The program entry: starts watching for the cancelling signals (SIGINT,
// SIGTERM, SIGHUP; cancel runs on the first, see signals::Watch), raises the
// file limit, loads the environment files (a failure of the named one ends
// the program with its fatal line), warns of unknown variables, runs
// the program with the process's environment and standard output, and ends,
// unless a signal's cancellation ends the process instead.
[[noreturn]] void Main(int argc, char** argv, Job job, std::function<void(int signal)> cancel);

}  // namespace quarn::app
