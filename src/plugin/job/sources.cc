// The source list: patterns expanded into what the local packing takes in
// and leaves out, and the packing command's arguments.

#include "plugin/job/sources.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "glob/glob.h"
#include "logger/logger.h"
#include "output/output.h"
#include "plugin/job/ownership.h"
#include "text/join.h"
#include "text/quote.h"
#include "text/space.h"

namespace quarn::plugin {

SourceLists globList(const std::vector<std::string>& patterns) {
  SourceLists lists;
  for (const std::string& entry : patterns) {
    const std::string given(text::TrimSpace(entry));
    const bool exclusion = given.starts_with('!');
    const std::string pattern = exclusion ? given.substr(1) : given;
    std::vector<std::string>* into = exclusion ? &lists.Exclusions : &lists.Inclusions;
    const std::size_t before = into->size();
    if (Error err = glob::Expand(pattern, into); !err.ok()) {
      output::Stdout("Glob error for " + text::Quote(pattern) + ": " + err.text() + "\n");
      continue;
    }
    if (into->size() > before) continue;
    const bool named = !exclusion && !glob::HasWildcard(pattern);
    (named ? lists.Missing : lists.Unmatched).push_back(given);
  }
  return lists;
}

namespace {

// The working directory as the sources' messages name it: quoted only when
// it holds a character that would not show.
std::string WorkingDirectory() {
  std::error_code unknown;
  const std::string dir = std::filesystem::current_path(unknown).string();
  return text::HoldsNonPrintable(dir) ? text::Quote(dir) : dir;
}

std::string QuotedList(const std::vector<std::string>& entries) {
  std::vector<std::string> quoted;
  for (const std::string& entry : entries) quoted.push_back(text::Quote(entry));
  return text::Join(quoted, ", ");
}

}  // namespace

// A name that is not there is a typo or a build step that did not run:
// `source: dist,missing-dir` deployed dist alone and exited 0. A selection
// of nothing ended in tar's "Cowardly refusing to create an empty archive",
// which named neither the entries nor the directory.
Error CheckSources(const SourceLists& sources, const std::vector<std::string>& entries) {
  const std::string dir = WorkingDirectory();
  if (!sources.Missing.empty()) {
    return Error(std::string(sources.Missing.size() == 1 ? "Error: source " : "Error: sources ") +
                 QuotedList(sources.Missing) + " not found in " + dir);
  }
  if (sources.Inclusions.empty()) {
    return Error("Error: the sources select nothing to pack in " + dir +
                 (entries.empty() ? "" : ": " + QuotedList(entries)));
  }
  for (const std::string& entry : sources.Unmatched) {
    logger::Log("warning: source " + text::Quote(entry) + " matches nothing in " + dir);
  }
  return {};
}

namespace {

bool AnyHolds(const std::vector<std::string>& paths, std::string_view chars) {
  return std::ranges::any_of(paths, [chars](const std::string& path) {
    return path.find_first_of(chars) != std::string::npos;
  });
}

}  // namespace

// The names are the checkout's, so tar must take each as just that name. Each
// guard below stands only where a name needs it, so the usual command line
// stays as it was:
// - GNU tar matches an exclusion as a wildcard pattern, so "!secret*" left a
//   file named "secret[1].txt" in the archive;
// - it reads escapes in a name, so a file named "dist/\056\056\057x" packed
//   "dist/../x", from outside the sources;
// - it reads any argument that begins with "-" as an option, wherever it
//   stands: a file named "--checkpoint-action=exec=sh x" ran x. "--" ends the
//   options; a "./" in front of such a name would add a path element that the
//   hosts' --strip-components then counts. An exclusion is safe as it is:
//   tar takes the argument after "--exclude" as its value.
std::vector<std::string> buildTarArgs(const Plugin& job, const SourceLists& sources,
                                      const std::string& local_archive) {
  const Config& config = job.Config;
  std::vector<std::string> args;
  if (AnyHolds(sources.Exclusions, "*?[\\")) args.push_back("--no-wildcards");
  if (AnyHolds(sources.Inclusions, "\\")) args.push_back("--no-unquote");
  for (const std::string& path : sources.Exclusions) args.insert(args.end(), {"--exclude", path});
  if (config.TarDereference) args.push_back("--dereference");
  for (std::string& arg : OwnershipArgs(config)) args.push_back(std::move(arg));
  args.insert(args.end(), {"-zcf", local_archive});
  if (std::ranges::any_of(sources.Inclusions,
                          [](const std::string& path) { return path.starts_with('-'); })) {
    args.push_back("--");
  }
  args.insert(args.end(), sources.Inclusions.begin(), sources.Inclusions.end());
  return args;
}

}  // namespace quarn::plugin
