// The atomic release's stage checks, switch and prune passes, and clean-ups.

#include "plugin/host/release.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "command/release_rollback.h"
#include "logger/logger.h"
#include "plugin/fleet/cleanup.h"
#include "plugin/fleet/fanout.h"
#include "plugin/fleet/host_visits.h"
#include "plugin/fleet/step_gate.h"
#include "plugin/host/command_result.h"
#include "plugin/host/create_beside.h"
#include "plugin/host/host_link.h"
#include "plugin/host/host_settings.h"
#include "plugin/host/progress.h"
#include "plugin/host/release_shared.h"
#include "plugin/host/user_command.h"
#include "plugin/job/at_once.h"
#include "plugin/job/plugin.h"
#include "sshsession/channel/exit_report.h"
#include "sshsession/host_session.h"
#include "text/quote.h"

namespace quarn::plugin {
namespace {

using command::ReleaseLayout;
using command::Word;
using sshsession::RunResult;
using Clock = std::chrono::steady_clock;
using Step = ReleaseFleet::Step;

Error Stopped() { return Error("stopped: the job is ending"); }

// A word as an error line shows it: a line feed in a target would start a
// line of its own in the job's log.
std::string InError(const Word& word) { return text::Shown(word.text()); }

// The release's folder `name` of a layout, as a word.
Error FolderWord(const ReleaseLayout& layout, const std::string& name, Word* word) {
  return Word::Quote(command::kUnix, "release", layout.releases_path + "/" + name, word);
}

// The release name a link's content names, when it is one of this target's.
std::string ReleaseOf(const ReleaseLayout& layout, const std::string& content) {
  const std::string prefix = layout.releases_name + "/";
  return content.starts_with(prefix) ? content.substr(prefix.size()) : content;
}

// The release the target's link named before the switch; none where the
// target was a real folder or nothing.
std::string LinkedRelease(const ReleaseFleet::Target& target) {
  return target.previous.empty() ? std::string() : ReleaseOf(target.layout, target.previous);
}

// The release that is the previous one once the target has switched: the
// one its real folder moved into, or its link's.
std::string PreviousRelease(const ReleaseFleet::Target& target) {
  return target.moved_folder.empty() ? LinkedRelease(target) : target.moved_folder;
}

// Whether nothing of a command reached the host: its connection failed
// before the command went out.
bool Unsent(const RunResult& result) {
  return result.Err.kind() == Error::Kind::kTransient || result.Err.kind() == Error::Kind::kUnsent;
}

// Leaves a target whose lock may be the job's to the clean-up, which
// releases it if it is.
void AddMaybeLocked(ReleaseFleet& fleet, const std::string& entry, const ReleaseLayout& layout) {
  ReleaseFleet::Target maybe_locked;
  maybe_locked.layout = layout;
  fleet.AddTarget(entry, std::move(maybe_locked));
}

// A holder as a line shows it: a release name as it is, any other text
// quoted, since it comes from the host.
std::string Shown(const std::string& holder) {
  return command::IsReleaseName(holder) ? holder : text::Quote(holder);
}

// A connection to one host for a pass's visit: the one the pass before kept
// (see KeepLink), else one of its own, kept in turn for the next pass. Its
// lines go to `held`, or straight out without one. Once a command has found
// the host unreachable, the later ones are not sent: each would wait for
// the connection again.
class HostVisit {
 public:
  HostVisit(const Plugin& job, const HostEntry& host, std::string* held, bool clean_up)
      : job_(job), entry_(host), host_(host.host), held_(held), link_(TakeLink(job, host)) {
    // A clean-up makes one attempt per connection, as the rollback does: the
    // job has failed already.
    if (clean_up) link_->settings.ConnectRetries = 0;
  }
  ~HostVisit() { KeepLink(job_, entry_, std::move(link_)); }
  HostVisit(const HostVisit&) = delete;
  HostVisit& operator=(const HostVisit&) = delete;

  sshsession::HostSession& session() { return link_->session; }

  RunResult Run(const std::string& cmd) {
    if (unreachable_) {
      RunResult unsent;
      unsent.Err = unreachable_error_;
      return unsent;
    }
    return Reached(link_->session.Run(cmd, {job_.Config.CommandTimeout}));
  }
  // As Run, with `side` beside it where it can start so (see
  // HostSession::RunBeside); *beside holds its result then.
  RunResult RunBeside(const std::string& cmd, const std::string& side,
                      std::optional<RunResult>* beside) {
    beside->reset();
    if (unreachable_) return Run(cmd);
    return Reached(link_->session.RunBeside(cmd, side, {job_.Config.CommandTimeout}, beside));
  }
  void Log(std::initializer_list<std::string_view> parts) const { log(job_, host_, parts, held_); }
  void LogError(const std::string& what, const RunResult& result) const {
    Log({"error:", what + ": " + CommandError(result).text()});
  }

 private:
  // Notes a command that found the host unreachable.
  RunResult Reached(RunResult result) {
    if (Unsent(result)) {
      unreachable_ = true;
      unreachable_error_ = result.Err;
    }
    return result;
  }

  const Plugin& job_;
  const HostEntry entry_;
  const std::string host_;
  std::string* const held_;
  std::unique_ptr<HostLink> link_;
  bool unreachable_ = false;
  Error unreachable_error_;
};

// Runs a step on the shared paths, if it has a command: its lines once it has
// succeeded, else its error line.
void RunSharedStep(HostVisit& visit, const SharedStep& step) {
  if (step.cmd.empty()) return;
  RunResult result = visit.Run(step.cmd);
  if (!result.Err.ok()) {
    visit.LogError(step.what, result);
    return;
  }
  for (const std::string& line : step.lines) visit.Log({line});
}

// One host's part of the switch pass: every target switched.
Error SwitchHost(const Plugin& job, const HostEntry& host, StepGate& gate) {
  if (!gate.Open()) return Stopped();
  ReleaseFleet& fleet = *job.Releases;
  FleetWork at_work(fleet, host.entry);
  const auto hosts = fleet.Hosts({host});
  if (hosts.empty()) return {};
  const std::vector<ReleaseFleet::Target>& targets = hosts.front().second;
  HostVisit visit(job, host, nullptr, false);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const ReleaseFleet::Target& target = targets[i];
    Word moved;
    const bool moves = !target.moved_folder.empty();
    if (moves) {
      if (Error err = FolderWord(target.layout, target.moved_folder, &moved); !err.ok()) return err;
    }
    if (!fleet.SwitchBegins(host.entry, i)) return Stopped();
    // The prune's listing goes with the switch, which does not touch the
    // releases folder unless a real folder moves into it; a rollback prunes
    // nothing.
    const std::string cmd = command::SwitchCmd(target.layout, moves ? &moved : nullptr);
    std::optional<RunResult> listed;
    RunResult result = moves || job.Config.ReleaseRollback
                           ? visit.Run(cmd)
                           : visit.RunBeside(cmd, command::ListReleasesCmd(target.layout), &listed);
    command::ReleaseListing listing;
    if (listed && listed->Err.ok() && command::ParseReleaseListing(listed->Stdout, &listing)) {
      fleet.Listed(host.entry, i, std::move(listing));
    }
    fleet.SwitchEnded(host.entry, i,
                      result.Err.ok()                 ? Step::kRan
                      : result.Done || Unsent(result) ? Step::kRefused
                                                      : Step::kSent);
    if (!result.Err.ok()) {
      Error err("switch " + InError(target.layout.target) + " to release " +
                fleet.SwitchesTo(target) + " on " + host.host + ": " + CommandError(result).text());
      // After a signal, the summary says the job was cancelled.
      if (!fleet.Cancelled()) job.Summary->HostEnded(host.entry, err);
      return err;
    }
    if (moves) {
      visit.Log({"move folder", target.layout.target.text(), "into release", moved.text()});
    }
    visit.Log({"switch", target.layout.target.text(), "to release", fleet.SwitchesTo(target)});
  }
  return {};
}

// The target's lock released, once the job is done with it; a failure is
// shown.
void ReleaseLock(HostVisit& visit, const ReleaseFleet::Target& target) {
  RunResult unlocked = visit.Run(command::ReleaseLockCmd(target.layout, 0));
  if (!unlocked.Err.ok()) {
    visit.LogError("release the lock " + target.layout.lock.text(), unlocked);
  }
}

// The target's releases: as listed beside its switch, else listed now;
// false, with its error line, where the listing failed.
bool ListReleases(HostVisit& visit, const ReleaseFleet::Target& target,
                  command::ReleaseListing* listing) {
  if (target.listing) {
    *listing = *target.listing;
    return true;
  }
  RunResult listed = visit.Run(command::ListReleasesCmd(target.layout));
  if (listed.Err.ok() && command::ParseReleaseListing(listed.Stdout, listing)) return true;
  visit.LogError("list the releases in " + target.layout.releases.text(), listed);
  return false;
}

// The plan's folders to remove and names to record, as words.
Error PlanWords(const ReleaseLayout& layout, const command::PrunePlan& plan,
                std::vector<Word>* remove, std::vector<Word>* record) {
  remove->resize(plan.remove.size());
  record->resize(plan.record.size());
  for (std::size_t i = 0; i < remove->size(); ++i) {
    if (Error err = FolderWord(layout, plan.remove[i], &(*remove)[i]); !err.ok()) return err;
  }
  for (std::size_t i = 0; i < record->size(); ++i) {
    Error err = Word::Quote(command::kUnix, "release", plan.record[i], &(*record)[i]);
    if (!err.ok()) return err;
  }
  return {};
}

// The prune's and the lock's release's results, as each would read as a
// command of its own, from their one command's (PruneAndReleaseLockCmd).
// Where the prune's status is missing, each reads as the whole.
void SplitPruneResult(RunResult ran, RunResult* pruned, RunResult* unlocked) {
  command::PruneAnswer answer;
  if (!command::ParsePruneAnswer(ran.Stdout, &answer)) {
    *pruned = ran;
    *unlocked = std::move(ran);
    return;
  }
  sshsession::ExitReport end;
  end.status = answer.status;
  pruned->Stderr = std::move(answer.output);
  pruned->Done = true;
  pruned->Err = sshsession::ExitError(end);
  *unlocked = std::move(ran);
  unlocked->Stdout.clear();
}

// Prunes the target's releases, and releases its lock in the same command;
// false where it got not so far (the listing or the plan's words failed,
// each said in a line), and the lock is still held.
bool PruneTarget(const ReleaseFleet& fleet, HostVisit& visit, const ReleaseFleet::Target& target) {
  const std::string releases = target.layout.releases.text();
  command::ReleaseListing listing;
  if (!ListReleases(visit, target, &listing)) return false;
  std::vector<std::string> made = {fleet.name()};
  if (!target.moved_folder.empty()) made.push_back(target.moved_folder);
  const command::PrunePlan plan =
      command::PlanPrune(listing, made, fleet.name(), PreviousRelease(target), fleet.keep());
  std::vector<Word> remove, record;
  if (Error err = PlanWords(target.layout, plan, &remove, &record); !err.ok()) {
    visit.Log({"error:", "prune " + releases + ": " + err.text()});
    return false;
  }
  RunResult pruned, unlocked;
  SplitPruneResult(visit.Run(command::PruneAndReleaseLockCmd(target.layout, remove, record)),
                   &pruned, &unlocked);
  if (pruned.Err.ok()) {
    for (const Word& folder : remove) visit.Log({"remove old release", folder.text()});
  } else {
    visit.LogError("prune " + releases, pruned);
  }
  if (!unlocked.Err.ok()) {
    visit.LogError("release the lock " + target.layout.lock.text(), unlocked);
  }
  return true;
}

// After every host has switched: the releases beyond the kept ones go, the
// manifest names what stays, and the lock is released, whatever the prune
// gave. A failure is shown, and the host stays on its new release.
void PruneHost(const Plugin& job, const HostEntry& host,
               const std::vector<ReleaseFleet::Target>& targets, std::string* held) {
  const ReleaseFleet& fleet = *job.Releases;
  HostVisit visit(job, host, held, false);
  for (const ReleaseFleet::Target& target : targets) {
    RunSharedStep(visit, RepointShared(target));
    if (!PruneTarget(fleet, visit, target)) ReleaseLock(visit, target);
  }
}

// After a rollback's switch: no release is removed, since the one it left
// may be wanted again (a deploy later prunes it as any other); only the
// locks go.
void UnlockHost(const Plugin& job, const HostEntry& host,
                const std::vector<ReleaseFleet::Target>& targets, std::string* held) {
  HostVisit visit(job, host, held, false);
  for (const ReleaseFleet::Target& target : targets) ReleaseLock(visit, target);
}

// One host's command.after, in each target in turn; its failure is the
// host's in the summary.
Error AfterHost(const Plugin& job, const HostEntry& host) {
  const ReleaseFleet& fleet = *job.Releases;
  const auto hosts = fleet.Hosts({host});
  if (hosts.empty()) return {};
  HostVisit visit(job, host, nullptr, false);
  for (const ReleaseFleet::Target& target : hosts.front().second) {
    const Word& link = target.layout.target;
    Word name;
    Error err = Word::Quote(command::kUnix, "release", fleet.SwitchesTo(target), &name);
    if (!err.ok()) return err;
    err = RunUserCommand(job, host.host, visit.session(), "command.after", link,
                         {{command::kTargetVariable, link}, {command::kReleaseVariable, name}},
                         job.Config.CommandAfter);
    if (!err.ok()) {
      job.Summary->HostEnded(host.entry, err);
      return err;
    }
  }
  return {};
}

// The switch back of one target whose switch began, and the line that says
// it is done: its real folder moved back, or its link pointed at its
// previous content (or removed, when there was none). Each command holds
// whether the switch had run, and takes the prepared link first, so that a
// switch still to come fails.
Error SwitchBackCmd(const ReleaseFleet::Target& target, std::string* cmd, std::string* line) {
  const std::string& word = target.layout.target.text();
  Word content;
  if (!target.moved_folder.empty()) {
    if (Error err = FolderWord(target.layout, target.moved_folder, &content); !err.ok()) return err;
    *line = "move release " + content.text() + " back to folder " + word;
    *cmd = command::RestoreFolderCmd(target.layout, content);
  } else if (target.previous.empty()) {
    *line = "remove link " + word;
    *cmd = command::RestoreLinkCmd(target.layout, nullptr);
  } else {
    if (Error err = Word::Quote(command::kUnix, "link", target.previous, &content); !err.ok()) {
      return err;
    }
    *line = "switch " + word + " back to release " + ReleaseOf(target.layout, target.previous);
    *cmd = command::RestoreLinkCmd(target.layout, &content);
  }
  return {};
}

// One host's clean-up after a failure or a signal: every target whose
// switch began goes back to what it was before, each line written once its
// command has succeeded; the new release leaves every target that is surely
// off it (on one that may still be live, it stays); then the lock goes, and
// the folders the stage made that are left empty.
void CleanUpHost(const Plugin& job, const HostEntry& host,
                 std::vector<ReleaseFleet::Target> targets, std::string* held) {
  ReleaseFleet& fleet = *job.Releases;
  HostVisit visit(job, host, held, true);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    ReleaseFleet::Target& target = targets[i];
    if (target.switched == Step::kNone) continue;
    std::string cmd, line;
    if (Error err = SwitchBackCmd(target, &cmd, &line); !err.ok()) {
      visit.Log({"error:", err.text()});
      continue;
    }
    fleet.SwitchedBack(host.entry, i, Step::kSent);
    RunResult result = visit.Run(cmd);
    target.switched_back = result.Err.ok()                 ? Step::kRan
                           : result.Done || Unsent(result) ? Step::kRefused
                                                           : Step::kSent;
    fleet.SwitchedBack(host.entry, i, target.switched_back);
    if (result.Err.ok()) {
      visit.Log({line});
    } else {
      visit.LogError(line, result);
    }
  }
  for (const ReleaseFleet::Target& target : targets) {
    if (ReleaseFleet::OnNow(target) != ReleaseFleet::On::kPrevious) continue;
    RunSharedStep(visit, RestoreShared(target));
    // A rollback made no release: only its prepared link goes, unsaid.
    if (job.Config.ReleaseRollback) {
      RunResult dropped = visit.Run(command::DropPreparedLinkCmd(target.layout));
      if (!dropped.Err.ok()) {
        visit.LogError("remove the prepared link " + target.layout.next_link.text(), dropped);
      }
      continue;
    }
    RunResult result = visit.Run(command::DiscardReleaseCmd(target.layout));
    if (result.Err.ok()) {
      visit.Log({"remove release", target.layout.release.text()});
    } else {
      visit.LogError("remove release " + target.layout.release.text(), result);
    }
  }
  for (const ReleaseFleet::Target& target : targets) {
    RunResult result = visit.Run(command::ReleaseLockCmd(target.layout, target.made_parents));
    if (!result.Err.ok()) visit.LogError("release the lock " + target.layout.lock.text(), result);
  }
}

// Runs `visit` on every host with targets, side by side, the lines in host
// order, until `until` when there is one; `what` names the pass.
void VisitReleaseHosts(
    const Plugin& job, const std::string& what,
    std::function<void(const Plugin& job, const HostEntry& host,
                       std::vector<ReleaseFleet::Target> targets, std::string* held)>
        visit,
    std::optional<Clock::time_point> until) {
  auto hosts =
      std::make_shared<std::vector<std::pair<HostEntry, std::vector<ReleaseFleet::Target>>>>(
          job.Releases->Hosts(job.Hosts));
  std::erase_if(*hosts, [](const auto& host) { return host.second.empty(); });
  if (hosts->empty()) return;
  // The pool's threads may outlive this call: they share the snapshot.
  auto snapshot = std::make_shared<const Plugin>(job);
  Error none_fits;
  std::size_t at_once = HostsAtOnce(ThroughJumpHost(job.Config), hosts->size(), &none_fits);
  // The prune pass is one of the deploy's; a clean-up within `until` is not.
  if (!until) at_once = AtMostMaxParallel(job.Config, at_once);
  const std::string bound = until ? std::to_string(kCleanupBound.count()) + "s" : "";
  Error err = VisitHosts(
      hosts->size(), at_once,
      [snapshot, hosts, visit](std::size_t i, std::string* held) {
        const HostEntry& host = (*hosts)[i].first;
        FleetWork at_work(*snapshot->Releases, host.entry);
        Error failed = CatchResourceFailure([&] {
          visit(*snapshot, host, (*hosts)[i].second, held);
          return Error();
        });
        if (!failed.ok()) log(*snapshot, host.host, {"error:", failed.text()}, held);
      },
      until,
      [&](std::size_t i) {
        std::string line;
        log(job, (*hosts)[i].first.host, {"error: no answer within", bound}, &line);
        return line;
      });
  if (!err.ok()) logger::Log("could not " + what + ": " + err.text());
}

// Every host's summary row names the release its first target is on now,
// and a host back on its previous release everywhere counts as rolled back;
// but a rollback's host that began no switch changed nothing, and counts
// as stopped.
void RecordReleases(const Plugin& job) {
  const ReleaseFleet& fleet = *job.Releases;
  for (const auto& [host, targets] : fleet.Hosts(job.Hosts)) {
    bool back = true;
    bool untouched = true;
    for (const ReleaseFleet::Target& target : targets) {
      back = back && ReleaseFleet::OnNow(target) == ReleaseFleet::On::kPrevious;
      untouched = untouched && target.switched == Step::kNone;
    }
    if (back && job.Config.ReleaseRollback && untouched) {
      job.Summary->HostUntouched(host.entry);
    } else if (back) {
      job.Summary->HostReverted(host.entry);
    }
    if (targets.empty()) continue;
    switch (ReleaseFleet::OnNow(targets[0])) {
      case ReleaseFleet::On::kPrevious:
        job.Summary->HostRelease(host.entry, LinkedRelease(targets[0]));
        break;
      case ReleaseFleet::On::kNew:
        job.Summary->HostRelease(host.entry, fleet.SwitchesTo(targets[0]));
        break;
      case ReleaseFleet::On::kEither:
        job.Summary->HostRelease(host.entry, "unknown");
        break;
    }
  }
}

// The switch-back and the discard, side by side over the hosts, within
// kCleanupBound.
void CleanUp(const Plugin& job) {
  VisitReleaseHosts(job, "clean up the new releases", CleanUpHost, Clock::now() + kCleanupBound);
  if (job.Links) job.Links->CloseAll();
  RecordReleases(job);
}

}  // namespace

ReleaseStage::ReleaseStage(const Plugin& job, const HostEntry& host)
    : job_(job), entry_(host.entry), host_(host.host) {
  job_.Releases->Began(entry_);
}

ReleaseStage::~ReleaseStage() { job_.Releases->Ended(); }

Error TakeReleaseLock(const Plugin& job, const std::string& entry, const std::string& host,
                      std::string_view option, const command::ReleaseLayout& layout,
                      const CommandRunner& run, command::LockAnswer* answer) {
  // Once the job is ending, its clean-up may have read the fleet's locks.
  if (job.Releases->Stopped()) return Stopped();
  const std::string cmd = command::LockCmd(layout);
  RunResult result = run(cmd);
  return TakeReleaseLock(job, entry, host, option, layout, cmd, run, &result, answer);
}

Error TakeReleaseLock(const Plugin& job, const std::string& entry, const std::string& host,
                      std::string_view option, const command::ReleaseLayout& layout,
                      const std::string& cmd, const CommandRunner& run, RunResult* result,
                      command::LockAnswer* answer) {
  ReleaseFleet& fleet = *job.Releases;
  const std::string prefix = std::string(option) + ": ";
  const std::string& lock = layout.lock.text();
  for (bool taking_over = false;; taking_over = true) {
    if (!command::ParseLockAnswer(result->Stdout, answer)) {
      // A POSIX shell prints the first line whatever follows; these shells
      // refuse the command before any of it runs.
      if (result->Done && result->Stdout.empty()) {
        return Error(prefix + "the login shell on " + host +
                     " is no POSIX shell (a release's commands are written for sh, dash, bash, "
                     "zsh, ksh or ash)");
      }
      if (!Unsent(*result)) AddMaybeLocked(fleet, entry, layout);
      return Error(prefix + host + ": target " + InError(layout.target) + ": " +
                   CommandError(*result).text());
    }
    if (answer->taken) return {};
    if (taking_over || !fleet.IsStale(answer->holder)) {
      return Error(prefix + host + ": target " + InError(layout.target) + " is locked by release " +
                   Shown(answer->holder) + " of another job (" + InError(layout.lock) + ")");
    }
    Word holder;
    if (Error err = Word::Quote(command::kUnix, "lock", answer->holder, &holder); !err.ok()) {
      return err;
    }
    log(job, host, {"take over stale lock", lock, "of release", answer->holder});
    RunResult taken = run(command::TakeOverLockCmd(layout, holder));
    if (!taken.Err.ok()) {
      return Error(prefix + host + ": target " + InError(layout.target) +
                   ": cannot take over its lock " + InError(layout.lock) + ": " +
                   CommandError(taken).text());
    }
    // Once the job is ending, its clean-up may have read the fleet's locks.
    if (fleet.Stopped()) return Stopped();
    *result = run(cmd);
  }
}

Error ReleaseStage::Stage(std::size_t i, RunResult result, const CommandRunner& run) {
  ReleaseFleet& fleet = *job_.Releases;
  ReleaseFleet::Target target;
  target.layout = layouts_[i];
  command::LockAnswer answer;
  if (Error err = TakeReleaseLock(job_, entry_, host_, "release.keep", target.layout,
                                  command::StageCmd(target.layout), run, &result, &answer);
      !err.ok()) {
    return err;
  }
  const Word target_word = target.layout.target;  // target moves into the fleet below
  target.made_parents = answer.missing_parents;
  if (answer.state == "link") target.previous = answer.link;
  if (answer.state == "dir") target.moved_folder = fleet.original_name();
  fleet.AddTarget(entry_, std::move(target));  // so that the clean-up releases the lock
  if (answer.state == "other") {
    return Error("release.keep: " + host_ + ": target " + InError(target_word) +
                 " is neither a folder nor a link");
  }
  log(job_, host_, {"stage release", fleet.name(), "for", target_word.text()});
  if (!answer.prepared) {
    return Error("release.keep: " + host_ + ": target " + InError(target_word) +
                 ": its folder takes no renamed link: " + CommandError(result).text());
  }
  // From "prepared" on, the command's end is the release folder's creation's.
  RunResult& created = created_[i].emplace();
  created.Stderr = std::move(result.Stderr);
  created.Done = result.Done;
  created.Err = std::move(result.Err);
  return {};
}

Error ReleaseStage::Prepare(std::string_view os_type, const CommandRunner& run,
                            std::vector<Word>* folders, std::string* beside) {
  ReleaseFleet& fleet = *job_.Releases;
  beside->clear();
  if (os_type == command::kWindows) {
    return Error("release.keep: " + host_ + " is a Windows host; a release needs a Unix-like one");
  }
  for (const std::string& path : job_.Config.Target) {
    ReleaseLayout layout;
    if (Error err = command::MakeReleaseLayout(path, fleet.name(), &layout); !err.ok()) {
      return Error("release.keep: " + host_ + ": " + err.text());
    }
    folders->push_back(layout.release);
    layouts_.push_back(std::move(layout));
  }
  created_.resize(layouts_.size());
  for (std::size_t i = 0; i < layouts_.size(); ++i) {
    // Once the job is ending, its clean-up may have read the fleet's locks.
    if (fleet.Stopped()) return Stopped();
    const std::string cmd = command::StageCmd(layouts_[i]);
    if (i + 1 == layouts_.size() && StageBesideUpload(job_, job_.Config.Target[i], layouts_[i])) {
      *beside = cmd;
      return {};
    }
    if (Error err = Stage(i, run(cmd), run); !err.ok()) return err;
  }
  return {};
}

Error ReleaseStage::PrepareBeside(std::optional<RunResult> ran, const CommandRunner& run) {
  const ReleaseLayout& layout = layouts_.back();
  if (!ran) {
    AddMaybeLocked(*job_.Releases, entry_, layout);
    return Error("release.keep: " + host_ + ": target " + InError(layout.target) +
                 ": the connection ended before its stage command's end was reported");
  }
  return Stage(layouts_.size() - 1, *std::move(ran), run);
}

const RunResult* ReleaseStage::Created(std::size_t i) const {
  return i < created_.size() && created_[i] ? &*created_[i] : nullptr;
}

Error SwitchReleases(const Plugin& job) {
  auto snapshot = std::make_shared<const Plugin>(job);
  auto gate = std::make_shared<StepGate>();
  Error none_fits;
  const std::size_t at_once = HostsServedAtOnce(job, &none_fits);
  if (!none_fits.ok()) return none_fits;
  Error err = FanOut(
      job.Hosts,
      [snapshot](const HostEntry& host, StepGate& host_gate) {
        return SwitchHost(*snapshot, host, host_gate);
      },
      gate, at_once);
  if (!err.ok()) {
    // No host starts its switch from now on; those switching may finish.
    gate->Close(0);
    job.Releases->Stop();
    job.Releases->AwaitIdle(Clock::now() + kHostsWait);
    return err;
  }
  // A cancelled job switches every host back instead.
  if (job.Releases->Cancelled()) return {};
  if (job.Config.ReleaseRollback) {
    VisitReleaseHosts(job, "release the locks", UnlockHost, std::nullopt);
  } else {
    VisitReleaseHosts(job, "prune the old releases", PruneHost, std::nullopt);
  }
  RecordReleases(job);
  return {};
}

Error RunAfterCommands(const Plugin& job) {
  // The last pass: the connections kept for it close with it.
  struct CloseLinks {
    const std::shared_ptr<KeptLinks>& links;
    ~CloseLinks() {
      if (links) links->CloseAll();
    }
  } close{job.Links};
  if (job.Config.CommandAfter.empty() || !job.Releases->Settle()) return {};
  auto snapshot = std::make_shared<const Plugin>(job);
  // Each host's failure in its own slot: the tasks all succeed, so that the
  // fan-out waits for every host.
  auto failures = std::make_shared<std::vector<Error>>(job.Hosts.size());
  Error none_fits;
  const std::size_t at_once = HostsServedAtOnce(job, &none_fits);
  if (!none_fits.ok()) return none_fits;
  Error err = FanOut(
      job.Hosts,
      [snapshot, failures](const HostEntry& host, StepGate&) {
        const std::size_t at = static_cast<std::size_t>(
            std::find(snapshot->Hosts.begin(), snapshot->Hosts.end(), host) -
            snapshot->Hosts.begin());
        (*failures)[at] = AfterHost(*snapshot, host);
        return Error();
      },
      std::make_shared<StepGate>(), at_once);
  if (!err.ok()) return err;
  for (std::size_t i = 0; i < failures->size(); ++i) {
    if (!(*failures)[i].ok()) return (*failures)[i];
  }
  return {};
}

void SwitchBackReleases(const Plugin& job) { CleanUp(job); }

void CancelReleases(const Plugin& job, Clock::time_point until) {
  job.Releases->Cancel();
  // The after commands have begun on the new release: it stays.
  if (job.Releases->Settled()) return;
  job.Releases->AwaitIdle(until);
  CleanUp(job);
}

void DiscardReleases(const Plugin& job, Clock::time_point until) {
  job.Releases->Stop();
  job.Releases->AwaitIdle(until);
  CleanUp(job);
}

}  // namespace quarn::plugin
