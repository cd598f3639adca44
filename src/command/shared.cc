/*
 * Turns the entries of release.shared into shell command lines that link shared paths into a
 * release, and into others that take this back. ParseSharedPaths normalizes the entries, and
 * MakeSharedLayout quotes the paths into a SharedLayout, so that the command builders only join
 * text. What the linking prints comes back through ParseSharedAnswer as outcomes. RestoreSharedCmd
 * and RepointSharedCmd pair outcomes with entries by index, so they need the layout that the
 * linking was built from. The functions here only build and read text; running the commands is
 * left to the caller.
 */
#include "command/shared.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "text/quote.h"

namespace quarn::command {
namespace {

// MakeSharedLayout cuts this off a releases folder's name to get the stem that the shared folder's
// name is built on.
constexpr std::string_view kReleasesSuffix = ".releases";

Error Refused(std::string_view entry, std::string_view why) {
  return Error("release.shared: " + text::Quote(entry) + " " + std::string(why));
}

// The path's elements, without empty and "." ones.
std::vector<std::string> Elements(std::string_view path) {
  std::vector<std::string> elements;
  while (!path.empty()) {
    const std::size_t slash = std::min(path.find('/'), path.size());
    const std::string_view element = path.substr(0, slash);
    if (!element.empty() && element != ".") elements.emplace_back(element);
    // The last element has no slash after it, so the step is capped at what is left: for "a/b" it
    // takes 2 characters, then 1. Removing more than the view holds is undefined.
    path.remove_prefix(std::min(slash + 1, path.size()));
  }
  return elements;
}

// Looks at the raw entry as well as at its elements, since Elements drops marks that some refusals
// depend on. `path` is written only on success.
Error ParseEntry(std::string_view entry, SharedPath* path) {
  if (entry.starts_with('/')) {
    return Refused(entry, "is an absolute path; a shared path is relative to the target");
  }
  const std::vector<std::string> elements = Elements(entry);
  // Even a ".." that would stay inside the target, as in "a/../b", is refused, so paths can later
  // be compared as plain text.
  if (std::ranges::find(elements, "..") != elements.end()) {
    return Refused(entry, "holds a .. element, which leaves the target");
  }
  if (elements.empty()) return Refused(entry, "names the whole target");
  // This takes the raw entry: "a/." has the one element "a" and would otherwise pass as that path.
  // It comes before the check for a leading "~" so that a bare "~" gets its own message.
  if (std::string_view refusal = WholeTargetRefusal(entry); !refusal.empty()) {
    return Refused(entry, refusal);
  }
  // "~/.env" reads as a home's file; here it would be a folder named "~".
  if (elements.front().starts_with('~')) return Refused(entry, "begins with a home directory");
  SharedPath read;
  // The elements no longer show a trailing slash, so the kind comes from the entry: "var/./cache/"
  // gives the path "var/cache" and a folder.
  read.folder = entry.ends_with('/');
  for (const std::string& element : elements) {
    read.path += (read.path.empty() ? "" : "/") + element;
  }
  *path = std::move(read);
  return {};
}

// `value` as a word of the shared paths' commands.
Error Quoted(const std::string& value, Word* word) {
  return Word::Quote(kUnix, "release.shared", value, word);
}

// `n` steps up: "../../".
std::string Up(std::size_t n) {
  std::string up;
  for (std::size_t i = 0; i < n; ++i) up += "../";
  return up;
}

// The folders from `folder` down to the one that holds `elements`' last,
// with `folder` itself when `with_top`, deepest first.
std::vector<std::string> FoldersAbove(const std::string& folder,
                                      const std::vector<std::string>& elements, bool with_top) {
  // For the folder S and the elements a, b, c the result is S/a/b, S/a, S, or without the top
  // S/a/b, S/a. With the top it is never empty, so callers may take its front().
  std::vector<std::string> folders;
  if (with_top) folders.push_back(folder);
  std::string at = folder;
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
    at += "/" + elements[i];
    folders.push_back(at);
  }
  std::reverse(folders.begin(), folders.end());
  return folders;
}

Error QuotedAll(const std::vector<std::string>& values, std::vector<Word>* words) {
  words->assign(values.size(), Word());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (Error err = Quoted(values[i], &(*words)[i]); !err.ok()) return err;
  }
  return {};
}

// The words of one entry; `live_folder` is where the live site's copy is
// looked for (none when empty) and `live_up` how many folders the folder
// holding it lies below the target's parent.
Error MakeEntry(const ReleaseLayout& release, const std::string& shared_folder,
                const std::string& shared_name, const SharedPath& path, const LiveSite& live,
                const std::string& live_folder, SharedEntry* entry) {
  const std::vector<std::string> elements = Elements(path.path);
  // The way from the target's parent down to the shared copy; a link's content is this with steps
  // up before it.
  const std::string tail = shared_name + "/" + path.path;
  // The release folder lies two below the parent, the target one.
  const std::string content = Up(elements.size() + 1) + tail;
  // Filled aside and moved out at the end, so that a value that cannot be quoted leaves `*entry`
  // as it was.
  SharedEntry out;
  out.path = path;
  const std::string& release_folder = release.release.value();
  const std::vector<std::string> link_above = FoldersAbove(release_folder, elements, true);
  const struct {
    Word* word;
    std::string value;
  } words[] = {
      {&out.shared, shared_folder + "/" + path.path},
      {&out.link, release_folder + "/" + path.path},
      {&out.link_above, link_above.front()},
      {&out.content, content},
  };
  for (const auto& [word, value] : words) {
    if (Error err = Quoted(value, word); !err.ok()) return err;
  }
  if (Error err = QuotedAll(FoldersAbove(shared_folder, elements, true), &out.shared_above);
      !err.ok()) {
    return err;
  }
  if (!live_folder.empty()) {
    std::vector<std::string> above = FoldersAbove(live_folder, elements, false);
    // Outermost folder first, so that LiveTest stops at the highest link instead of testing paths
    // that lead through it.
    std::reverse(above.begin(), above.end());
    const bool folder = live.kind == LiveSite::Kind::kFolder;
    if (Error err = Quoted(live_folder + "/" + path.path, &out.live); !err.ok()) return err;
    if (Error err = QuotedAll(above, &out.live_above); !err.ok()) return err;
    // A link left in a real target folder sits one level higher than one in a release: for
    // "storage/logs" it needs 2 steps up to the parent, where the release's needs 3.
    if (Error err = Quoted(folder ? Up(elements.size()) + tail : content, &out.live_content);
        !err.ok()) {
      return err;
    }
    // For the other kinds `moved` stays empty, and RepointSharedCmd skips the entry by that.
    if (folder) {
      const std::string moved = release.releases_path + "/" + live.release + "/" + path.path;
      if (Error err = Quoted(moved, &out.moved); !err.ok()) return err;
    }
  }
  *entry = std::move(out);
  return {};
}

// Says what the shared folder has at the entry's place, or fails.
std::string KeptCmd(const SharedEntry& entry) {
  const std::string& s = entry.shared.text();
  // The -d test follows links, so a link to a folder counts as kept too.
  if (entry.path.folder) {
    return "if [ -d " + s + " ]; then echo kept; else echo notfolder; exit 1; fi";
  }
  // The folder test comes first because -e holds for a folder as well. The last branch is for a
  // link that leads nowhere: LinkEntryCmd gets here by -L, yet -e fails. The exit ends the whole
  // command line, so no later entry runs.
  return "if [ -d " + s + " ]; then echo notfile; exit 1; elif [ -e " + s +
         " ]; then echo kept; else echo missing; exit 1; fi";
}

// Whether the live site has a real copy there, below real folders only.
std::string LiveTest(const SharedEntry& entry) {
  std::string test;
  for (const Word& folder : entry.live_above) test += "[ ! -L " + folder.text() + " ] && ";
  return test + "[ ! -L " + entry.live.text() + " ] && [ -e " + entry.live.text() + " ]";
}

// Moves the live copy into the shared folder and leaves a link in its place.
std::string MoveCmd(const SharedEntry& entry) {
  const std::string &l = entry.live.text(), &s = entry.shared.text();
  // The kind is checked before anything moves, so a mismatch leaves the live copy in its place.
  const std::string kind = entry.path.folder
                               ? "{ [ -d " + l + " ] || { echo livenotfolder; exit 1; }; }"
                               : "{ [ ! -d " + l + " ] || { echo livenotfile; exit 1; }; }";
  // With -T the destination is the name itself, never a folder to put something into. The word
  // "moved" is said only once the link stands; if ln fails, the copy goes back and no word is
  // printed, which later reads as kUnknown.
  return kind + " && mv -T " + l + " " + s + " && { ln -sT " + entry.live_content.text() + " " + l +
         " || { mv -T " + s + " " + l + "; exit 1; }; } && echo moved";
}

// Prints a count and then one step word, the pair that ParseSharedAnswer reads. The link into the
// release comes after the word, so that if it fails, the outcome still tells RestoreSharedCmd what
// to take back.
std::string LinkEntryCmd(const SharedEntry& entry, bool live) {
  const std::string& s = entry.shared.text();
  // The count has to come before mkdir -p, which would leave no folder missing. The front of
  // shared_above is the deepest folder, so one mkdir -p makes them all.
  std::string cmd = MissingFoldersCmd(entry.shared_above) + " && mkdir -p " +
                    entry.shared_above.front().text() + " && if [ -L " + s + " ] || [ -e " + s +
                    " ]; then " + KeptCmd(entry) + "; ";
  if (live) cmd += "elif " + LiveTest(entry) + "; then " + MoveCmd(entry) + "; ";
  cmd +=
      entry.path.folder ? "else mkdir " + s + " && echo made; fi" : "else echo missing; exit 1; fi";
  // A path of one element has the release itself as its link's folder.
  if (entry.path.path.find('/') != std::string::npos) {
    cmd += " && mkdir -p " + entry.link_above.text();
  }
  // Without -f, ln fails when the release already has something in this place, instead of
  // replacing it.
  return cmd + " && ln -sT " + entry.content.text() + " " + entry.link.text();
}

// Puts a copy that moved back in the live site, where its link still is:
// as it was left, or pointed from the release the folder moved into (a
// switch back after the prune began).
std::string MoveBackCmd(const SharedEntry& entry) {
  const std::string &l = entry.live.text(), &s = entry.shared.text();
  const std::string read = "[ \"$(readlink " + l + ")\" = ";
  std::string ours = read + entry.live_content.text() + " ]";
  // The two contents differ only for a real target folder, whose links RepointSharedCmd may have
  // rewritten to the release's form.
  if (entry.live_content.text() != entry.content.text()) {
    ours = "{ " + ours + " || " + read + entry.content.text() + " ]; }";
  }
  // When the link was replaced or the shared copy is itself a link, the `if` ends with status 0:
  // nothing moves and the steps after it still run.
  ours = "[ -L " + l + " ] && " + ours + " && [ ! -L " + s + " ]";
  if (!entry.path.folder) {
    // A file's rename replaces the link in one step.
    return "if " + ours + " && [ -e " + s + " ] && [ ! -d " + s + " ]; then mv -T " + s + " " + l +
           "; fi";
  }
  // rename(2) puts no folder in place of a link: the link goes first.
  return "if " + ours + " && [ -d " + s + " ]; then rm -f " + l + " && { mv -T " + s + " " + l +
         " || { ln -sT " + entry.live_content.text() + " " + l + "; exit 1; }; }; fi";
}

// The words that the commands above echo. A word without a row here makes ParseSharedAnswer refuse
// the whole answer; kUnknown has none because it stands for a word that was not printed.
const std::pair<std::string_view, SharedOutcome::Step> kSteps[] = {
    {"kept", SharedOutcome::Step::kKept},
    {"moved", SharedOutcome::Step::kMoved},
    {"made", SharedOutcome::Step::kMade},
    {"missing", SharedOutcome::Step::kMissing},
    {"notfolder", SharedOutcome::Step::kNotFolder},
    {"notfile", SharedOutcome::Step::kNotFile},
    {"livenotfolder", SharedOutcome::Step::kLiveNotFolder},
    {"livenotfile", SharedOutcome::Step::kLiveNotFile},
};

}  // namespace

Error ParseSharedPaths(const std::vector<std::string>& entries, std::vector<SharedPath>* paths) {
  std::vector<SharedPath> read;
  if (entries.size() == 1 && entries.front().empty()) {
    paths->clear();
    return {};
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].empty()) {
      return Error("release.shared: entry " + std::to_string(i + 1) + " of " +
                   std::to_string(entries.size()) + " is empty");
    }
    SharedPath path;
    if (Error err = ParseEntry(entries[i], &path); !err.ok()) return err;
    for (const SharedPath& before : read) {
      // Only the path counts, not the kind: ".env" and "./.env/" name the same place.
      if (before.path == path.path) return Refused(entries[i], "is given twice");
      const auto inside = [](const SharedPath& outer, const SharedPath& inner) {
        // The added "/" makes the match end at a whole element, so "storage-old" does not lie
        // inside "storage".
        return inner.path.starts_with(outer.path + "/");
      };
      if (inside(before, path)) return Refused(entries[i], "lies inside " + before.Shown());
      if (inside(path, before)) return Refused(before.Shown(), "lies inside " + path.Shown());
    }
    read.push_back(std::move(path));
  }
  *paths = std::move(read);
  return {};
}

Error MakeSharedLayout(const ReleaseLayout& release, const std::vector<SharedPath>& paths,
                       const LiveSite& live, SharedLayout* layout) {
  // Both cuts go by length alone: releases_path has to end in this name, and this name in
  // kReleasesSuffix. From "www/.site.releases" they give ".site.shared" and "www/.site.shared".
  const std::string& releases_name = release.releases_name;
  // The releases folder is ".<name>.releases"; the shared one ".<name>.shared".
  const std::string shared_name =
      releases_name.substr(0, releases_name.size() - kReleasesSuffix.size()) + ".shared";
  const std::string& releases = release.releases_path;
  const std::string shared_folder =
      releases.substr(0, releases.size() - releases_name.size()) + shared_name;
  // Stays empty for kNone; MakeEntry then fills no live words, and the commands get no branch that
  // would use them.
  std::string live_folder;
  if (live.kind == LiveSite::Kind::kFolder) live_folder = release.target.value();
  if (live.kind == LiveSite::Kind::kRelease) live_folder = releases + "/" + live.release;
  SharedLayout out;
  out.live = !live_folder.empty();
  if (Error err = Quoted(shared_folder, &out.folder); !err.ok()) return err;
  out.entries.resize(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (Error err = MakeEntry(release, shared_folder, shared_name, paths[i], live, live_folder,
                              &out.entries[i]);
        !err.ok()) {
      return err;
    }
  }
  *layout = std::move(out);
  return {};
}

std::string LinkSharedCmd(const SharedLayout& layout) {
  std::string cmd;
  for (const SharedEntry& entry : layout.entries) {
    cmd += (cmd.empty() ? "" : " && ") + LinkEntryCmd(entry, layout.live);
  }
  return cmd;
}

// An answer that ends after a count is accepted, and its last outcome keeps kUnknown. On false,
// `outcomes` is left as it was.
bool ParseSharedAnswer(const std::string& out, std::vector<SharedOutcome>* outcomes) {
  std::vector<SharedOutcome> read;
  bool said = true;  // whether the last outcome has its step
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // A count is read only between entries, so a second count in a row goes on to the step search
    // and fails there.
    if (std::size_t count = 0; said && ReadCount(line, &count)) {
      read.push_back({.made_above = count});
      said = false;
      continue;
    }
    const auto named = [&line](const auto& step) { return step.first == line; };
    const auto step = std::ranges::find_if(kSteps, named);
    if (said || step == std::end(kSteps)) return false;
    read.back().step = step->second;
    said = true;
  }
  *outcomes = std::move(read);
  return true;
}

std::string RestoreSharedCmd(const SharedLayout& layout,
                             const std::vector<SharedOutcome>& outcomes) {
  std::vector<std::string> steps;
  // A linking that stopped early has fewer outcomes than entries; the entries after them were not
  // begun.
  const std::size_t known = std::min(outcomes.size(), layout.entries.size());
  // A later entry may lie in a folder that an earlier one made. For ".env" and then
  // "storage/logs/", the folder "storage" has to go before the shared folder that the first entry
  // made.
  for (std::size_t i = known; i-- > 0;) {
    const SharedEntry& entry = layout.entries[i];
    const SharedOutcome& outcome = outcomes[i];
    if (outcome.step == SharedOutcome::Step::kMoved && layout.live) {
      steps.push_back(MoveBackCmd(entry));
    }
    std::string made;
    if (outcome.step == SharedOutcome::Step::kMade) made += " " + entry.shared.text();
    // A folder can only be missing together with those below it, so the ones made are the first in
    // the deepest-first list: 1 of S/a, S is S/a. The entry's own folder stands before them, as
    // rmdir works through its operands in order.
    const std::size_t above = std::min(outcome.made_above, entry.shared_above.size());
    for (std::size_t j = 0; j < above; ++j) made += " " + entry.shared_above[j].text();
    // A folder that was filled since, or not made after all, makes rmdir fail; `|| true` lets the
    // steps after it run.
    if (!made.empty()) steps.push_back("{ rmdir" + made + " 2>/dev/null || true; }");
  }
  std::string cmd;
  for (const std::string& step : steps) cmd += (cmd.empty() ? "" : " && ") + step;
  return cmd;
}

std::string RepointSharedCmd(const SharedLayout& layout,
                             const std::vector<SharedOutcome>& outcomes) {
  std::string cmd;
  const std::size_t known = std::min(outcomes.size(), layout.entries.size());
  for (std::size_t i = 0; i < known; ++i) {
    const SharedEntry& entry = layout.entries[i];
    if (outcomes[i].step != SharedOutcome::Step::kMoved || entry.moved.text().empty()) continue;
    // In www/site the link for ".env" holds "../.site.shared/.env". Once the folder is
    // www/.site.releases/R-orig, that leads into .site.releases, so it becomes
    // "../../.site.shared/.env". A link with other content is left alone.
    const std::string& m = entry.moved.text();
    cmd += (cmd.empty() ? "" : " && ") +
           ("if [ -L " + m + " ] && [ \"$(readlink " + m + ")\" = " + entry.live_content.text() +
            " ]; then ln -sfT " + entry.content.text() + " " + m + "; fi");
  }
  return cmd;
}

}  // namespace quarn::command
