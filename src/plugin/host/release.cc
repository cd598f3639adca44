// The atomic release's stage checks, switch pass and clean-ups.

#include "plugin/host/release.h"

#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "plugin/fleet/cleanup.h"
#include "plugin/fleet/fanout.h"
#include "plugin/fleet/step_gate.h"
#include "plugin/host/command_result.h"
#include "plugin/host/host_settings.h"
#include "plugin/host/progress.h"
#include "plugin/job/plugin.h"
#include "sshsession/host_session.h"

namespace quarn::plugin {
namespace {

using command::ReleaseLayout;
using command::Word;
using sshsession::RunResult;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The release's folder `name` of a layout, as a word.
Error FolderWord(const ReleaseLayout& layout, const std::string& name, Word* word) {
  return Word::Quote(command::kUnix, "release", layout.releases_path + "/" + name, word);
}

// What the target pointed at before the switch: a link's content, the
// release its real folder moved into, or nothing.
std::optional<std::string> PreviousContent(const ReleaseFleet::Target& target) {
  if (!target.moved_folder.empty()) return target.layout.releases_name + "/" + target.moved_folder;
  if (!target.previous.empty()) return target.previous;
  return std::nullopt;
}

// The release name a link's content names, when it is one of this target's.
std::string ReleaseOf(const ReleaseLayout& layout, const std::string& content) {
  const std::string prefix = layout.releases_name + "/";
  return content.starts_with(prefix) ? content.substr(prefix.size()) : content;
}

// The release a host ends on after a failure, for the summary: none where
// the target was a real folder or nothing.
std::string PreviousRelease(const ReleaseFleet::Target& target) {
  return target.previous.empty() ? std::string() : ReleaseOf(target.layout, target.previous);
}

// A connection to one host for a pass's visit; closed with the visit.
class HostVisit {
 public:
  HostVisit(const Plugin& job, const HostEntry& host)
      : job_(job), host_(host.host), settings_(hostSettings(job, host)), session_(settings_) {}

  RunResult Run(const std::string& cmd) { return session_.Run(cmd, {job_.Config.CommandTimeout}); }
  void Log(std::initializer_list<std::string_view> parts) const { log(job_, host_, parts); }

 private:
  const Plugin& job_;
  const std::string host_;
  sshsession::MakeConfig settings_;
  sshsession::HostSession session_;
};

// Removes the releases beyond the kept ones; a failure is shown, and the
// host stays on its new release.
void Prune(const ReleaseFleet& fleet, const ReleaseFleet::Target& target, HostVisit& visit) {
  RunResult listed = visit.Run(command::ListReleasesCmd(target.layout));
  if (!listed.Err.ok()) return visit.Log({"error:", CommandError(listed).text()});
  std::optional<std::string> previous = PreviousContent(target);
  const std::vector<std::string> old =
      command::ReleasesToPrune(Lines(listed.Stdout), fleet.name(),
                               previous ? ReleaseOf(target.layout, *previous) : "", fleet.keep());
  if (old.empty()) return;
  std::vector<Word> folders(old.size());
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (Error err = FolderWord(target.layout, old[i], &folders[i]); !err.ok()) return;
    visit.Log({"remove old release", folders[i].text()});
  }
  RunResult removed = visit.Run(command::RemoveFoldersCmd(folders));
  if (!removed.Err.ok()) visit.Log({"error:", CommandError(removed).text()});
}

// One host's part of the switch pass: every target switched, then pruned.
Error SwitchHost(const Plugin& job, const HostEntry& host, StepGate& gate) {
  if (!gate.Open()) return Error("stopped: the job is ending");
  ReleaseFleet& fleet = *job.Releases;
  fleet.Began(host.entry);
  struct EndGuard {
    ReleaseFleet& fleet;
    ~EndGuard() { fleet.Ended(); }
  } guard{fleet};
  const auto hosts = fleet.Hosts({host});
  if (hosts.empty()) return {};
  const std::vector<ReleaseFleet::Target>& targets = hosts.front().second;
  HostVisit visit(job, host);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const ReleaseFleet::Target& target = targets[i];
    Word moved;
    if (!target.moved_folder.empty()) {
      if (Error err = FolderWord(target.layout, target.moved_folder, &moved); !err.ok()) return err;
      visit.Log({"move folder", target.layout.target.text(), "into release", moved.text()});
    }
    if (!fleet.SwitchBegins(host.entry, i)) return Error("stopped: the job is ending");
    RunResult result = visit.Run(
        command::SwitchCmd(target.layout, target.moved_folder.empty() ? nullptr : &moved));
    if (!result.Err.ok()) {
      Error err("switch " + target.layout.target.text() + " to release " + fleet.name() + ": " +
                CommandError(result).text());
      job.Summary->HostEnded(host.entry, err);
      return err;
    }
    visit.Log({"switch", target.layout.target.text(), "to release", fleet.name()});
  }
  // A cancelled job switches this host back: its old releases stay.
  if (fleet.Cancelled()) return Error("stopped: the job is ending");
  for (const ReleaseFleet::Target& target : targets) Prune(fleet, target, visit);
  return {};
}

// The switch back of one target whose switch began: its real folder moved
// back, or its link pointed at its previous content (or removed, when there
// was none). Each command holds whether the switch had run.
std::string SwitchBackCmd(const ReleaseFleet::Target& target, HostVisit& visit) {
  const std::string& word = target.layout.target.text();
  Word content;
  if (!target.moved_folder.empty()) {
    if (!FolderWord(target.layout, target.moved_folder, &content).ok()) return "";
    visit.Log({"move release", content.text(), "back to folder", word});
    return command::RestoreFolderCmd(target.layout, content);
  }
  if (target.previous.empty()) {
    visit.Log({"remove link", word});
    return command::RestoreLinkCmd(target.layout, nullptr);
  }
  if (!Word::Quote(command::kUnix, "link", target.previous, &content).ok()) return "";
  visit.Log({"switch", word, "back to release", ReleaseOf(target.layout, target.previous)});
  return command::RestoreLinkCmd(target.layout, &content);
}

// Every target whose switch began goes back to what it was before.
void SwitchBack(const Plugin& job) {
  const ReleaseFleet& fleet = *job.Releases;
  for (const auto& [host, targets] : fleet.Hosts(job.Hosts)) {
    bool any = false;
    for (const ReleaseFleet::Target& target : targets) any = any || target.switch_begun;
    if (!any) continue;
    HostVisit visit(job, host);
    for (const ReleaseFleet::Target& target : targets) {
      if (!target.switch_begun) continue;
      const std::string cmd = SwitchBackCmd(target, visit);
      if (cmd.empty()) continue;
      RunResult result = visit.Run(cmd);
      if (!result.Err.ok()) visit.Log({"error:", CommandError(result).text()});
    }
  }
}

// Every host's summary row names the release its first target ends on.
void RecordReleases(const Plugin& job, bool switched) {
  const ReleaseFleet& fleet = *job.Releases;
  for (const auto& [host, targets] : fleet.Hosts(job.Hosts)) {
    if (!switched) job.Summary->HostReverted(host.entry);
    if (targets.empty()) continue;
    job.Summary->HostRelease(host.entry, switched ? fleet.name() : PreviousRelease(targets[0]));
  }
}

void Discard(const Plugin& job) {
  const ReleaseFleet& fleet = *job.Releases;
  for (const auto& [host, targets] : fleet.Hosts(job.Hosts)) {
    if (targets.empty()) continue;
    HostVisit visit(job, host);
    for (const ReleaseFleet::Target& target : targets) {
      visit.Log({"remove release", target.layout.release.text()});
      RunResult result = visit.Run(command::DiscardReleaseCmd(target.layout));
      if (!result.Err.ok()) visit.Log({"error:", CommandError(result).text()});
    }
  }
}

}  // namespace

ReleaseStage::ReleaseStage(const Plugin& job, const HostEntry& host)
    : job_(job), entry_(host.entry), host_(host.host) {
  job_.Releases->Began(entry_);
}

ReleaseStage::~ReleaseStage() { job_.Releases->Ended(); }

Error ReleaseStage::Prepare(std::string_view os_type, const CommandRunner& run,
                            std::vector<Word>* folders) {
  ReleaseFleet& fleet = *job_.Releases;
  if (os_type == command::kWindows) {
    return Error("release.keep: " + host_ + " is a Windows host; a release needs a Unix-like one");
  }
  for (const std::string& path : job_.Config.Target) {
    ReleaseFleet::Target target;
    if (Error err = command::MakeReleaseLayout(path, fleet.name(), &target.layout); !err.ok()) {
      return Error("release.keep: " + err.text());
    }
    const std::string word = target.layout.target.text();
    RunResult state = run(command::TargetStateCmd(target.layout));
    const std::vector<std::string> lines = Lines(state.Stdout);
    if (!state.Err.ok() || lines.empty()) {
      return Error("release.keep: target " + word + ": " + CommandError(state).text());
    }
    if (lines[0] == "other") {
      return Error("release.keep: target " + word + " is neither a folder nor a link");
    }
    if (lines[0] == "link" && lines.size() > 1) target.previous = lines[1];
    if (lines[0] == "dir") target.moved_folder = fleet.original_name();
    log(job_, host_, {"stage release", fleet.name(), "for", word});
    RunResult prepared = run(command::PrepareSwitchCmd(target.layout));
    folders->push_back(target.layout.release);
    fleet.AddTarget(entry_, std::move(target));  // so that the clean-up removes its links
    if (!prepared.Err.ok()) {
      return Error("release.keep: target " + word +
                   ": its folder takes no renamed link: " + CommandError(prepared).text());
    }
  }
  return {};
}

Error SwitchReleases(const Plugin& job) {
  auto snapshot = std::make_shared<const Plugin>(job);
  auto gate = std::make_shared<StepGate>();
  Error none_fits;
  const std::size_t at_once =
      HostsAtOnce(ThroughJumpHost(job.Config), job.Hosts.size(), &none_fits);
  if (!none_fits.ok()) return none_fits;
  Error err = FanOut(
      job.Hosts,
      [snapshot](const HostEntry& host, StepGate& host_gate) {
        return SwitchHost(*snapshot, host, host_gate);
      },
      gate, at_once);
  if (err.ok()) {
    RecordReleases(job, true);
    return {};
  }
  // No host starts its switch from now on; those switching finish first.
  gate->Close(0);
  job.Releases->AwaitIdle(std::chrono::steady_clock::now() + kCleanupBound);
  return err;
}

void SwitchBackReleases(const Plugin& job) {
  SwitchBack(job);
  Discard(job);
  RecordReleases(job, false);
}

void CancelReleases(const Plugin& job, std::chrono::steady_clock::time_point until) {
  job.Releases->Cancel();
  // A switch command already sent may still run; switched back before it
  // has, the host would end on the new release.
  job.Releases->AwaitIdle(until);
  SwitchBackReleases(job);
}

void DiscardReleases(const Plugin& job, std::chrono::steady_clock::time_point until) {
  job.Releases->AwaitIdle(until);
  Discard(job);
  RecordReleases(job, false);
}

}  // namespace quarn::plugin
