// The source list: patterns expanded into what the local packing takes in
// and leaves out, and the packing command's arguments.

#include "plugin/sources.h"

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
  args.insert(args.end(), sources.Inclusions.begin(), sources.Inclusions.end());
  return args;
}

}  // namespace quarn::plugin
