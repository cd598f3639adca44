// The source list: patterns expanded into what the local packing takes in
// and leaves out, and the packing command's arguments.

#include "plugin/job/sources.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "glob/glob.h"
#include "output/output.h"
#include "plugin/job/trim.h"
#include "text/quote.h"
#include "text/space.h"

namespace quarn::plugin {

SourceLists globList(const std::vector<std::string>& patterns) {
  SourceLists lists;
  for (const std::string& entry : patterns) {
    std::string pattern(text::TrimSpace(entry));
    std::vector<std::string>* into = &lists.Inclusions;
    if (!pattern.empty() && pattern[0] == '!') {
      pattern.erase(0, 1);
      into = &lists.Exclusions;
    }
    if (Error err = glob::Expand(pattern, into); !err.ok()) {
      output::Stdout("Glob error for " + text::Quote(pattern) + ": " + err.text() + "\n");
    }
  }
  return lists;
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
std::vector<std::string> buildTarArgs(const Plugin& job, const std::string& local_archive) {
  const Config& config = job.Config;
  SourceLists sources = globList(trimValues(config.Source));
  std::vector<std::string> args;
  if (AnyHolds(sources.Exclusions, "*?[\\")) args.push_back("--no-wildcards");
  if (AnyHolds(sources.Inclusions, "\\")) args.push_back("--no-unquote");
  for (const std::string& path : sources.Exclusions) args.insert(args.end(), {"--exclude", path});
  if (config.TarDereference) args.push_back("--dereference");
  args.insert(args.end(), {"-zcf", local_archive});
  if (std::ranges::any_of(sources.Inclusions,
                          [](const std::string& path) { return path.starts_with('-'); })) {
    args.push_back("--");
  }
  args.insert(args.end(), sources.Inclusions.begin(), sources.Inclusions.end());
  return args;
}

}  // namespace quarn::plugin
