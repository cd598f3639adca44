#include "command/release.h"

#include <algorithm>
#include <cstdint>

namespace quarn::command {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Error ShellQuote(std::string_view what, std::string_view value, Word* word) {
  return Word::Quote(kUnix, what, value, word);
}

}  // namespace

Error MakeReleaseLayout(std::string_view target, std::string_view release, ReleaseLayout* layout) {
  if (!WholeTargetRefusal(target).empty()) {
    return Error("target " + std::string(target) + " cannot be replaced by a link to a release");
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
      {&out.content, releases_name + "/" + std::string(release)},
      {&out.tmp_link, base + hidden + "." + std::string(release) + ".tmp"},
      {&out.next_link, base + hidden + "." + std::string(release) + ".link"},
  };
  for (const auto& [word, value] : words) {
    if (Error err = ShellQuote("target", value, word); !err.ok()) return err;
  }
  *layout = std::move(out);
  return {};
}

std::string TargetStateCmd(const ReleaseLayout& layout) {
  const std::string& t = layout.target.text();
  return "if [ -L " + t + " ]; then echo link && readlink " + t + "; elif [ -d " + t +
         " ]; then echo dir; elif [ -e " + t + " ]; then echo other; else echo none; fi";
}

std::string PrepareSwitchCmd(const ReleaseLayout& layout) {
  return "mkdir -p " + layout.parent.text() + " && ln -s " + layout.content.text() + " " +
         layout.tmp_link.text() + " && mv -T " + layout.tmp_link.text() + " " +
         layout.next_link.text();
}

std::string SwitchCmd(const ReleaseLayout& layout, const Word* moved) {
  std::string cmd;
  if (moved != nullptr) {
    cmd = "mv -T " + layout.target.text() + " " + moved->text() + " && ";
  }
  return cmd + "mv -T " + layout.next_link.text() + " " + layout.target.text();
}

std::string RestoreLinkCmd(const ReleaseLayout& layout, const Word* content) {
  if (content == nullptr) return "rm -f " + layout.target.text();
  return "rm -f " + layout.tmp_link.text() + " && ln -s " + content->text() + " " +
         layout.tmp_link.text() + " && mv -T " + layout.tmp_link.text() + " " +
         layout.target.text();
}

std::string RestoreFolderCmd(const ReleaseLayout& layout, const Word& moved) {
  return "if [ -d " + moved.text() + " ]; then rm -f " + layout.target.text() + " && mv -T " +
         moved.text() + " " + layout.target.text() + "; fi";
}

std::string DiscardReleaseCmd(const ReleaseLayout& layout) {
  return "rm -rf " + layout.release.text() + " " + layout.tmp_link.text() + " " +
         layout.next_link.text() + " && { rmdir " + layout.releases.text() +
         " 2>/dev/null || true; }";
}

std::string ListReleasesCmd(const ReleaseLayout& layout) {
  return "ls -1 " + layout.releases.text();
}

bool IsReleaseName(std::string_view name) {
  constexpr std::string_view kStamp = "00000000T000000.000Z-";
  if (name.size() <= kStamp.size()) return false;
  for (std::size_t i = 0; i < kStamp.size(); ++i) {
    if (kStamp[i] == '0' ? !IsDigit(name[i]) : name[i] != kStamp[i]) return false;
  }
  return std::all_of(name.begin() + kStamp.size(), name.end(), IsLetter);
}

std::vector<std::string> ReleasesToPrune(const std::vector<std::string>& listed,
                                         std::string_view live, std::string_view previous,
                                         std::int64_t keep) {
  std::vector<std::string> others;
  bool previous_listed = false;
  for (const std::string& name : listed) {
    if (name == previous) previous_listed = true;
    if (IsReleaseName(name) && name != live && name != previous) others.push_back(name);
  }
  std::sort(others.begin(), others.end(), std::greater<>());
  const std::int64_t kept_others = std::max<std::int64_t>(keep - (previous_listed ? 1 : 0), 0);
  if (static_cast<std::int64_t>(others.size()) <= kept_others) return {};
  return {others.begin() + kept_others, others.end()};
}

std::string RemoveFoldersCmd(const std::vector<Word>& folders) {
  std::string cmd = "rm -rf";
  for (const Word& folder : folders) cmd += " " + folder.text();
  return cmd;
}

}  // namespace quarn::command
