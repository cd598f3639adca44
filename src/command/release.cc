#include "command/release.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

#include "text/quote.h"

namespace quarn::command {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Error ShellQuote(std::string_view what, std::string_view value, Word* word) {
  return Word::Quote(kUnix, what, value, word);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `path` without its last component and the slashes before it; empty when
// nothing is left that mkdir -p could make.
std::string_view Above(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view above = path.substr(0, slash);
  while (above.ends_with('/')) above.remove_suffix(1);
  return above;
}

// Whether mkdir -p may make `folder`: not the root, nor a home, nor a name
// that only steps ("." and "..").
bool MayBeMade(std::string_view folder) {
  if (folder.empty() || folder == "/") return false;
  if (folder.starts_with('~') && folder.find('/') == std::string_view::npos) return false;
  const std::size_t slash = folder.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  return last != "." && last != "..";
}

Error ParentWords(std::string_view parent, std::vector<Word>* words) {
  for (std::string_view folder = parent; MayBeMade(folder); folder = Above(folder)) {
    Word word;
    if (Error err = ShellQuote("target", folder, &word); !err.ok()) return err;
    words->push_back(std::move(word));
  }
  return {};
}

// Prints what the target is now: "none", "dir", "other", or "link" and on
// the next line the link's content.
std::string TargetStateCmd(const ReleaseLayout& layout) {
  const std::string& t = layout.target.text();
  return "if [ -L " + t + " ]; then echo link && readlink " + t + "; elif [ -d " + t +
         " ]; then echo dir; elif [ -e " + t + " ]; then echo other; else echo none; fi";
}

std::string Joined(const std::vector<Word>& words) {
  std::string text;
  for (const Word& word : words) text += " " + word.text();
  return text;
}

}  // namespace

std::string MissingFoldersCmd(const std::vector<Word>& folders) {
  if (folders.empty()) return "echo 0";
  std::string cmd;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    cmd += (i == 0 ? "if [ -d " : "; elif [ -d ") + folders[i].text() + " ]; then echo " +
           std::to_string(i);
  }
  return cmd + "; else echo " + std::to_string(folders.size()) + "; fi";
}

Error MakeReleaseLayout(std::string_view target, std::string_view release, ReleaseLayout* layout) {
  if (!WholeTargetRefusal(target).empty()) {
    return Error("target " + text::Shown(target) + " cannot be replaced by a link to a release");
  }
  std::string_view link = target;
  while (link.size() > 1 && link.ends_with('/')) link.remove_suffix(1);
  const std::size_t slash = link.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? link : link.substr(slash + 1);
  std::string parent = slash == std::string_view::npos ? "." : std::string(link.substr(0, slash));
  if (slash == 0) parent = "/";
  const std::string base = parent == "/" ? "/" : parent + "/";
  const std::string hidden = "." + std::string(name);
  const std::string releases_name = hidden + ".releases";
  ReleaseLayout out;
  out.releases_path = base + releases_name;
  out.releases_name = releases_name;
  const struct {
    Word* word;
    std::string value;
  } words[] = {
      {&out.target, std::string(link)},
      {&out.parent, parent},
      {&out.releases, out.releases_path},
      {&out.release, out.releases_path + "/" + std::string(release)},
      {&out.name, std::string(release)},
      {&out.content, releases_name + "/" + std::string(release)},
      {&out.tmp_link, base + hidden + "." + std::string(release) + ".tmp"},
      {&out.next_link, base + hidden + "." + std::string(release) + ".link"},
      {&out.lock, out.releases_path + ".lock"},
      {&out.manifest, out.releases_path + "/.manifest"},
      {&out.manifest_tmp, out.releases_path + "/.manifest.tmp"},
  };
  for (const auto& [word, value] : words) {
    if (Error err = ShellQuote("target", value, word); !err.ok()) return err;
  }
  if (Error err = ParentWords(parent, &out.parents); !err.ok()) return err;
  *layout = std::move(out);
  return {};
}

std::string LockCmd(const ReleaseLayout& layout, std::string_view then) {
  const std::string& lock = layout.lock.text();
  const std::string& t = layout.target.text();
  // -T: a folder of that name must fail it, not take the link inside.
  const std::string take = "ln -sT " + layout.name.text() + " " + lock;
  std::string locked = "echo locked && " + TargetStateCmd(layout);
  // Only a target that is nothing, a folder or a link goes on.
  if (!then.empty()) {
    locked += " && { [ -L " + t + " ] || [ -d " + t + " ] || [ ! -e " + t + " ]; } && " +
              std::string(then);
  }
  // Where the lock vanished between the first ln and the test, the second
  // takes it; where a name that is no link stands there, it says why not.
  return "case x in x) ;; esac; " + MissingFoldersCmd(layout.parents) + "; mkdir -p " +
         layout.parent.text() + " && if " + take + " 2>/dev/null || { [ ! -L " + lock + " ] && " +
         take + "; }; then " + locked + "; else echo held && readlink " + lock + "; fi";
}

std::string StageCmd(const ReleaseLayout& layout) {
  return LockCmd(layout,
                 PrepareSwitchCmd(layout) + " && echo prepared && " + mkdircmd(layout.release));
}

bool ReadCount(const std::string& line, std::size_t* count) {
  const char* const end = line.data() + line.size();
  const auto [at, error] = std::from_chars(line.data(), end, *count);
  return error == std::errc() && at == end;
}

bool ParseLockAnswer(const std::string& out, LockAnswer* answer) {
  const std::vector<std::string> lines = Lines(out);
  if (lines.size() < 3 || lines[0].empty() ||
      !std::all_of(lines[0].begin(), lines[0].end(), IsDigit)) {
    return false;
  }
  LockAnswer read;
  if (!ReadCount(lines[0], &read.missing_parents)) return false;
  if (lines[1] == "held") {
    read.holder = lines[2];
  } else if (lines[1] == "locked") {
    read.taken = true;
    read.state = lines[2];
    std::size_t next = 3;
    if (read.state == "link") {
      if (lines.size() < 4) return false;
      read.link = lines[3];
      next = 4;
    }
    read.prepared = lines.size() > next && lines[next] == "prepared";
  } else {
    return false;
  }
  *answer = std::move(read);
  return true;
}

std::string TakeOverLockCmd(const ReleaseLayout& layout, const Word& holder) {
  return "if [ \"$(readlink " + layout.lock.text() + ")\" = " + holder.text() + " ]; then rm -f " +
         layout.lock.text() + "; fi";
}

std::string ReleaseLockCmd(const ReleaseLayout& layout, std::size_t made_parents) {
  std::string cmd = "if [ \"$(readlink " + layout.lock.text() + ")\" = " + layout.name.text() +
                    " ]; then rm -f " + layout.lock.text() + "; fi";
  made_parents = std::min(made_parents, layout.parents.size());
  if (made_parents == 0) return cmd;
  const std::vector<Word> made(layout.parents.begin(), layout.parents.begin() + made_parents);
  return cmd + " && { rmdir" + Joined(made) + " 2>/dev/null || true; }";
}

std::string PrepareSwitchCmd(const ReleaseLayout& layout) {
  return "ln -s " + layout.content.text() + " " + layout.tmp_link.text() + " && mv -T " +
         layout.tmp_link.text() + " " + layout.next_link.text();
}

std::string SwitchCmd(const ReleaseLayout& layout, const Word* moved) {
  const std::string link = "mv -T " + layout.next_link.text() + " " + layout.target.text();
  if (moved == nullptr) return link;
  return "mv -T " + layout.target.text() + " " + moved->text() + " && { " + link + " || { mv -T " +
         moved->text() + " " + layout.target.text() + "; exit 1; }; }";
}

std::string RestoreLinkCmd(const ReleaseLayout& layout, const Word* content) {
  const std::string pull = "rm -f " + layout.next_link.text();
  if (content == nullptr) return pull + " " + layout.target.text();
  return pull + " " + layout.tmp_link.text() + " && ln -s " + content->text() + " " +
         layout.tmp_link.text() + " && mv -T " + layout.tmp_link.text() + " " +
         layout.target.text();
}

std::string RestoreFolderCmd(const ReleaseLayout& layout, const Word& moved) {
  return "rm -f " + layout.next_link.text() + " && if [ -d " + moved.text() + " ]; then rm -f " +
         layout.target.text() + " && mv -T " + moved.text() + " " + layout.target.text() + "; fi";
}

std::string DiscardReleaseCmd(const ReleaseLayout& layout) {
  return "rm -rf " + layout.release.text() + " " + layout.tmp_link.text() + " " +
         layout.next_link.text() + " && { rmdir " + layout.releases.text() +
         " 2>/dev/null || true; }";
}

std::string ListReleasesCmd(const ReleaseLayout& layout) {
  // A manifest that cannot be read fails the command: read as empty, it
  // would be written anew without the releases it named.
  return "ls -1 " + layout.releases.text() + " && echo / && if [ -e " + layout.manifest.text() +
         " ]; then cat " + layout.manifest.text() + "; fi";
}

bool ParseReleaseListing(const std::string& out, ReleaseListing* listing) {
  ReleaseListing read;
  bool separated = false;
  // "/" is no file name, so it cannot stand for one in the listing.
  for (std::string& line : Lines(out)) {
    if (!separated && line == "/") {
      separated = true;
    } else {
      (separated ? read.recorded : read.listed).push_back(std::move(line));
    }
  }
  if (!separated) return false;
  *listing = std::move(read);
  return true;
}

bool IsReleaseName(std::string_view name) {
  constexpr std::string_view kStamp = "00000000T000000.000Z-";
  if (name.size() <= kStamp.size()) return false;
  for (std::size_t i = 0; i < kStamp.size(); ++i) {
    if (kStamp[i] == '0' ? !IsDigit(name[i]) : name[i] != kStamp[i]) return false;
  }
  return std::all_of(name.begin() + kStamp.size(), name.end(), IsLetter);
}

PrunePlan PlanPrune(const ReleaseListing& listing, const std::vector<std::string>& made,
                    std::string_view live, std::string_view previous, std::int64_t keep) {
  const std::set<std::string> listed(listing.listed.begin(), listing.listed.end());
  std::set<std::string> kept;
  for (const std::string& name : listing.recorded) {
    if (IsReleaseName(name) && listed.contains(name)) kept.insert(name);
  }
  std::vector<std::string> candidates;
  for (const std::string& name : kept) {
    if (name != live && name != previous && name < live) candidates.push_back(name);
  }
  std::sort(candidates.begin(), candidates.end(), std::greater<>());
  const bool previous_listed = listed.contains(std::string(previous));
  const std::int64_t kept_others = std::max<std::int64_t>(keep - (previous_listed ? 1 : 0), 0);
  PrunePlan plan;
  if (static_cast<std::int64_t>(candidates.size()) > kept_others) {
    plan.remove.assign(candidates.begin() + kept_others, candidates.end());
  }
  for (const std::string& name : plan.remove) kept.erase(name);
  for (const std::string& name : made) {
    if (IsReleaseName(name)) kept.insert(name);
  }
  plan.record.assign(kept.begin(), kept.end());
  return plan;
}

std::string PruneCmd(const ReleaseLayout& layout, const std::vector<Word>& remove,
                     const std::vector<Word>& record) {
  std::string cmd;
  if (!remove.empty()) cmd = "rm -rf" + Joined(remove) + " && ";
  return cmd + "printf '%s\\n'" + Joined(record) + " >" + layout.manifest_tmp.text() +
         " && mv -f " + layout.manifest_tmp.text() + " " + layout.manifest.text();
}

std::string PruneAndReleaseLockCmd(const ReleaseLayout& layout, const std::vector<Word>& remove,
                                   const std::vector<Word>& record) {
  return "{ " + PruneCmd(layout, remove, record) + "; } 2>&1; echo $?; " +
         ReleaseLockCmd(layout, 0);
}

bool ParsePruneAnswer(const std::string& out, PruneAnswer* answer) {
  std::vector<std::string> lines = Lines(out);
  // An exit status has at most three digits.
  if (lines.empty() || lines.back().empty() || lines.back().size() > 3 ||
      !std::all_of(lines.back().begin(), lines.back().end(), IsDigit)) {
    return false;
  }
  PruneAnswer read;
  read.status = static_cast<std::uint32_t>(std::stoul(lines.back()));
  lines.pop_back();
  for (const std::string& line : lines) read.output += line + "\n";
  *answer = std::move(read);
  return true;
}

}  // namespace quarn::command
