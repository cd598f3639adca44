#include "plugin/host/release_shared.h"

#include <utility>

#include "plugin/host/command_result.h"
#include "plugin/host/progress.h"
#include "text/quote.h"

namespace quarn::plugin {
namespace {

using command::LiveSite;
using command::SharedEntry;
using command::SharedOutcome;
using Step = SharedOutcome::Step;

// Where the live site's copies are: the real folder at the target, or the
// release its link names; none behind a link this program did not make.
LiveSite LiveOf(const ReleaseFleet::Target& target) {
  if (!target.moved_folder.empty()) return {LiveSite::Kind::kFolder, target.moved_folder};
  const std::string prefix = target.layout.releases_name + "/";
  if (!target.previous.starts_with(prefix)) return {};
  const std::string release = target.previous.substr(prefix.size());
  if (release.empty() || release == "." || release == ".." ||
      release.find('/') != std::string::npos) {
    return {};
  }
  return {LiveSite::Kind::kRelease, release};
}

// Why the linking stopped at `entry`, when its line said so.
std::string Refusal(const SharedEntry& entry, Step step, bool live) {
  const std::string kind = entry.path.folder ? "shared folder " : "shared file ";
  const std::string path = kind + entry.path.Shown();
  // As the error line shows them: a line feed in a word would start a line.
  const std::string shared = text::Shown(entry.shared.text());
  const std::string live_path = text::Shown(entry.live.text());
  switch (step) {
    case Step::kMissing:
      return path + " is missing: put it in " + shared + " (looked there" +
             (live ? " and in " + live_path : "") + ")";
    case Step::kNotFolder:
      return path + " is no folder in " + shared;
    case Step::kNotFile:
      return path + " is a folder in " + shared;
    case Step::kLiveNotFolder:
      return path + " is no folder in the live site: " + live_path;
    case Step::kLiveNotFile:
      return path + " is a folder in the live site: " + live_path;
    default:
      return {};
  }
}

}  // namespace

Error LinkSharedPaths(const Plugin& job, const HostEntry& host, std::size_t target,
                      const CommandRunner& run) {
  ReleaseFleet& fleet = *job.Releases;
  const auto hosts = fleet.Hosts({host});
  if (hosts.empty() || hosts.front().second.size() <= target) return {};
  const ReleaseFleet::Target& staged = hosts.front().second[target];
  const std::string failed = "release.shared: " + host.host + ": target " +
                             text::Shown(staged.layout.target.text()) + ": ";
  command::SharedLayout layout;
  if (Error err =
          command::MakeSharedLayout(staged.layout, job.SharedPaths, LiveOf(staged), &layout);
      !err.ok()) {
    return Error(failed + err.text());
  }
  sshsession::RunResult result = run(command::LinkSharedCmd(layout));
  std::vector<SharedOutcome> outcomes;
  const bool read = command::ParseSharedAnswer(result.Stdout, &outcomes);
  fleet.SharedLinked(host.entry, target, layout, outcomes);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const SharedEntry& entry = layout.entries[i];
    if (outcomes[i].step == Step::kMoved) {
      log(job, host.host, {"move", entry.live.text(), "into shared", entry.shared.text()});
    }
    if (outcomes[i].step == Step::kMade) {
      log(job, host.host, {"create shared folder", entry.shared.text()});
    }
    if (std::string why = Refusal(entry, outcomes[i].step, layout.live); !why.empty()) {
      return Error(failed + why);
    }
    // The link comes last in each entry's part: the next entry's line says
    // it was made, and so does the command's success for the last one.
    if (i + 1 < outcomes.size() || result.Err.ok()) {
      log(job, host.host, {"link", entry.link.text(), "to shared", entry.shared.text()});
    }
  }
  if (!result.Err.ok()) {
    return Error(failed + "link the shared paths: " + CommandError(result).text());
  }
  if (!read) {
    return Error(failed + "link the shared paths: an answer of another program's: " +
                 text::Quote(result.Stdout.substr(0, result.Stdout.find('\n'))));
  }
  return {};
}

SharedStep RestoreShared(const ReleaseFleet::Target& target) {
  SharedStep step{.cmd = command::RestoreSharedCmd(target.shared, target.shared_outcomes)};
  for (std::size_t i = target.shared_outcomes.size(); i-- > 0;) {
    if (target.shared_outcomes[i].step != Step::kMoved || i >= target.shared.entries.size()) {
      continue;
    }
    const SharedEntry& entry = target.shared.entries[i];
    step.lines.push_back("move shared " + entry.shared.text() + " back to " + entry.live.text());
  }
  step.what = "take back the shared paths of " + target.layout.target.text();
  return step;
}

SharedStep RepointShared(const ReleaseFleet::Target& target) {
  return {.cmd = command::RepointSharedCmd(target.shared, target.shared_outcomes),
          .what = "point the links in release " + target.moved_folder + " at " +
                  target.shared.folder.text()};
}

}  // namespace quarn::plugin
