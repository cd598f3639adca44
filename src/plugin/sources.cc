// The source list: patterns expanded into what the local packing takes in
// and leaves out, and the packing command's arguments.

#include "plugin/sources.h"

#include <algorithm>
#include <string>
#include <vector>

#include "glob/glob.h"
#include "output/output.h"
#include "plugin/plugin.h"
#include "plugin/trim.h"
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

std::vector<std::string> Plugin::buildTarArgs(const std::string& local_archive) const {
  SourceLists sources = globList(trimValues(Config.Source));
  std::vector<std::string> args;
  for (const std::string& path : sources.Exclusions) args.insert(args.end(), {"--exclude", path});
  if (Config.TarDereference) args.push_back("--dereference");
  args.insert(args.end(), {"-zcf", local_archive});
  // tar reads any argument that begins with "-" as an option, wherever it
  // stands: a checked-out file named "--checkpoint-action=exec=sh x" ran x.
  // "--" ends the options, and is left out when no name needs it, so the usual
  // command line stays as it was. A "./" in front of such a name would add a
  // path element that the hosts' --strip-components then counts. An exclusion
  // is safe as it is: tar takes the argument after "--exclude" as its value.
  if (std::ranges::any_of(sources.Inclusions,
                          [](const std::string& path) { return path.starts_with('-'); })) {
    args.push_back("--");
  }
  args.insert(args.end(), sources.Inclusions.begin(), sources.Inclusions.end());
  return args;
}

}  // namespace quarn::plugin
