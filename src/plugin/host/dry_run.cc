// The dry run on one host: two commands, the OS probe and the check, and
// what the check's findings mean for a deployment.

#include "plugin/host/dry_run.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "output/output.h"
#include "plugin/host/command_result.h"
#include "plugin/host/host_settings.h"
#include "plugin/host/progress.h"
#include "plugin/job/release_fleet.h"
#include "sshsession/host_session.h"
#include "text/byte_size.h"
#include "text/join.h"
#include "text/quote.h"

namespace quarn::plugin {
namespace {

using command::CheckReport;
using command::PathCheck;
using command::Word;

constexpr const char* kWindowsFault = "dry run does not check Windows hosts";

// The folder that holds `path`, as dirname names it: "." for a bare name,
// "/" for one in the root.
std::string Parent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  path = path.substr(0, slash);
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path.empty() ? "/" : std::string(path);
}

// The lines show a path as the word its command would use.
std::string Shown(std::string_view value) {
  Word word;
  if (!Word::Quote(command::kUnix, "path", value, &word).ok()) return text::Quote(value);
  return word.text();
}

// The nearest existing entry of a checked path, as the lines show it.
std::string NearestShown(const Word& path, const PathCheck& check) {
  std::string value = path.value();
  for (int i = 0; i < check.levels_up; ++i) value = Parent(value);
  return Shown(value);
}

// Why nothing can be made at the checked path; empty when it can.
std::string CannotWrite(const Word& path, const PathCheck& check, const std::string& user) {
  switch (check.access) {
    case PathCheck::Access::kWritable:
      return "";
    case PathCheck::Access::kNotWritable:
      return NearestShown(path, check) + " is not writable by " + user;
    case PathCheck::Access::kNotFolder:
      break;
  }
  return NearestShown(path, check) + " is not a folder";
}

// What the check found at a path, for a line: "folder", "new in /srv".
std::string WhatIsThere(const Word& path, const PathCheck& check) {
  if (check.levels_up > 0) return "new in " + NearestShown(path, check);
  return check.kind == PathCheck::Kind::kLinkToFolder ? "link to a folder" : "folder";
}

// Where a release puts `what`: "links in .", "releases new in /srv".
std::string Where(const std::string& what, const Word& path, const PathCheck& check) {
  return what + (check.levels_up > 0 ? " new in " : " in ") + NearestShown(path, check);
}

// What a deployment would put on each file system, by df's name of it.
class Room {
 public:
  void Add(const PathCheck& at, std::uint64_t bytes) {
    if (!at.file_system.empty()) need_[at.file_system] += bytes;
  }
  // Whether all that is put on the path's file system fits there (true
  // when df gave no reading).
  bool Fits(const PathCheck& at) const {
    return !Known(at) || need_.at(at.file_system) <= *at.free_kib * 1024;
  }
  // "28.0 KiB needed of 59.3 GiB free", or that df did not say.
  std::string Text(const PathCheck& at) const {
    if (!Known(at)) return "free room not known";
    return text::ByteSize(need_.at(at.file_system)) + " needed of " +
           text::ByteSize(*at.free_kib * 1024) + " free";
  }

 private:
  bool Known(const PathCheck& at) const {
    return at.free_kib.has_value() && need_.contains(at.file_system);
  }
  std::map<std::string, std::uint64_t> need_;
};

// One target's checked paths.
struct CheckedTarget {
  const TargetPaths& paths;
  const PathCheck& target;
  const PathCheck* parent;
  const PathCheck* releases;
  // Where it unpacks: the target in place, the releases folder with a release.
  const PathCheck& unpack() const { return releases != nullptr ? *releases : target; }
};

// One line of the plan: what is checked, then what was found and "ok", or
// "would fail: " and the faults.
void PlanLine(const Plugin& job, const std::string& host, const std::string& subject,
              const std::string& found, const std::vector<std::string>& faults,
              std::string* lines) {
  const std::string verdict =
      faults.empty() ? found + ": ok" : "would fail: " + text::Join(faults, "; ");
  log(job, host, {"dry run " + subject + ":", verdict}, lines);
}

// The faults and the facts of one target.
void PlanTarget(const Plugin& job, const std::string& host, const CheckedTarget& t,
                const Room& room, const std::string& user, HostPlan* plan) {
  std::vector<std::string> faults;
  std::string found;
  const Word& target = t.paths.target;
  if (job.Releases) {
    if (t.target.kind == PathCheck::Kind::kOther) {
      faults.push_back(target.text() + " is neither a folder nor a link");
    }
    if (std::string why = CannotWrite(*t.paths.parent, *t.parent, user); !why.empty()) {
      faults.push_back(why);
    }
    // Where the releases folder is missing, it is made where the links are.
    if (t.releases->levels_up == 0) {
      if (std::string why = CannotWrite(*t.paths.releases, *t.releases, user); !why.empty()) {
        faults.push_back(why);
      }
    }
    if (t.parent->takes_links == false) {
      faults.push_back("the file system of " + NearestShown(*t.paths.parent, *t.parent) +
                       " takes no symbolic links");
    }
    found = Where("releases", *t.paths.releases, *t.releases) + ", " +
            Where("links", *t.paths.parent, *t.parent) + ", writable by " + user + ", " +
            (t.parent->takes_links.value_or(false) ? "takes symbolic links"
                                                   : "symbolic links not known");
  } else if (t.parent != nullptr) {  // rm removes the target, then makes it anew
    if (std::string why = CannotWrite(*t.paths.parent, *t.parent, user); !why.empty()) {
      faults.push_back(why);
    }
    found = "removed and made anew in " + NearestShown(*t.paths.parent, *t.parent) +
            ", writable by " + user;
  } else {
    if (std::string why = CannotWrite(target, t.target, user); !why.empty()) {
      faults.push_back(why);
    }
    found = WhatIsThere(target, t.target) + ", writable by " + user;
  }
  if (faults.empty() && !room.Fits(t.unpack()))
    faults.push_back("no room: " + room.Text(t.unpack()));
  PlanLine(job, host, "target " + target.text(), found + ", " + room.Text(t.unpack()), faults,
           &plan->lines);
  for (const std::string& fault : faults)
    plan->faults.push_back("target " + target.text() + ": " + fault);
}

// The upload's folder, the tar program and scp.
void PlanUpload(const Plugin& job, const std::string& host, const Word& archive,
                const PathCheck& upload, const CheckReport& report, const Room& room,
                const std::string& user, HostPlan* plan) {
  std::vector<std::string> faults;
  const std::string folder = Shown(Parent(archive.value()));
  if (upload.levels_up == 0) {
    faults.push_back(archive.text() + " exists already");
  } else if (upload.levels_up > 1) {
    faults.push_back("upload folder " + folder + " does not exist");
  } else if (std::string why = CannotWrite(archive, upload, user); !why.empty()) {
    faults.push_back(why);
  } else if (!room.Fits(upload)) {
    faults.push_back("no room: " + room.Text(upload));
  }
  if (!report.tar_found) faults.push_back("tar.exec " + Shown(job.Config.TarExec) + " not found");
  if (!report.scp_found) faults.push_back("scp not found");
  PlanLine(job, host, "upload to " + folder,
           "writable by " + user + ", " + room.Text(upload) + "; " + Shown(job.Config.TarExec) +
               " and scp found",
           faults, &plan->lines);
  for (const std::string& fault : faults) plan->faults.push_back("upload: " + fault);
}

// A line for a host that fails before its check, and its fault.
Error Failed(const Plugin& job, const std::string& host, const Error& fault, std::string* lines) {
  log(job, host, {"dry run: would fail:", fault.text()}, lines);
  output::Stdout(*lines);
  return fault;
}

}  // namespace

Error PathsToCheck(const Plugin& job, std::vector<TargetPaths>* out) {
  std::vector<TargetPaths> targets;
  for (const std::string& value : job.Config.Target) {
    TargetPaths& paths = targets.emplace_back();
    if (job.Releases) {
      command::ReleaseLayout layout;
      if (Error err = command::MakeReleaseLayout(value, job.Releases->name(), &layout); !err.ok()) {
        return Error("release.keep: " + err.text());
      }
      paths.target = layout.target;
      paths.parent = layout.parent;
      paths.releases = layout.releases;
      continue;
    }
    if (Error err = Word::Quote(command::kUnix, "target", value, &paths.target); !err.ok()) {
      return err;
    }
    if (job.Config.Remove) {
      Word parent;
      if (Error err = Word::Quote(command::kUnix, "target", Parent(value), &parent); !err.ok()) {
        return err;
      }
      paths.parent = parent;
    }
  }
  *out = std::move(targets);
  return {};
}

std::vector<Word> CheckedPaths(const Word& archive, const std::vector<TargetPaths>& targets) {
  std::vector<Word> paths = {archive};
  for (const TargetPaths& target : targets) {
    paths.push_back(target.target);
    if (target.parent) paths.push_back(*target.parent);
    if (target.releases) paths.push_back(*target.releases);
  }
  return paths;
}

HostPlan PlanHost(const Plugin& job, const std::string& host, const PackedArchive& packed,
                  const Word& archive, const std::vector<TargetPaths>& targets,
                  const CheckReport& report) {
  const std::string user = job.Config.Username.empty() ? "the login user" : job.Config.Username;
  std::vector<CheckedTarget> checked;
  std::size_t next = 1;
  for (const TargetPaths& paths : targets) {
    const PathCheck& target = report.paths[next++];
    const PathCheck* parent = paths.parent ? &report.paths[next++] : nullptr;
    const PathCheck* releases = paths.releases ? &report.paths[next++] : nullptr;
    checked.push_back({paths, target, parent, releases});
  }
  Room room;
  room.Add(report.paths[0], BlockRoom(packed.archive_bytes));
  for (const CheckedTarget& target : checked) room.Add(target.unpack(), packed.room);
  HostPlan plan;
  PlanUpload(job, host, archive, report.paths[0], report, room, user, &plan);
  for (const CheckedTarget& target : checked) PlanTarget(job, host, target, room, user, &plan);
  return plan;
}

Error DryRunHost(const Plugin& job, const HostEntry& host, const PackedArchive& packed,
                 StepGate& gate) {
  const Error stopped("stopped: the job is ending");
  if (!gate.Open()) return stopped;
  sshsession::MakeConfig settings = hostSettings(job, host);
  sshsession::HostSession session(settings,
                                  [&gate](Duration pause) { return gate.StaysOpenFor(pause); });
  std::string lines;
  sshsession::RunResult probe =
      session.Run(std::string(command::kOsProbe), {job.Config.CommandTimeout});
  if (!gate.Open()) return stopped;
  if (!probe.Done) return Failed(job, host.host, probe.Err, &lines);
  const std::string_view os_type = command::OsTypeFromProbe(probe.Err.ok());
  job.Summary->HostOsType(host.entry, os_type);
  log(job, host.host, {"remote server os type is " + std::string(os_type)}, &lines);
  if (os_type == command::kWindows) return Failed(job, host.host, Error(kWindowsFault), &lines);
  std::vector<TargetPaths> targets;
  Word archive;
  Word tar;
  Error err = PathsToCheck(job, &targets);
  if (err.ok()) err = ArchiveWord(job, command::kUnix, &archive);
  if (err.ok()) err = Word::Quote(command::kUnix, "tar program", job.Config.TarExec, &tar);
  if (!err.ok()) return Failed(job, host.host, err, &lines);
  const std::vector<Word> paths = CheckedPaths(archive, targets);
  const std::string cmd = command::DryRunCheckCmd(tar, paths);
  if (job.Config.Debug) lines += "$ " + cmd + "\n";
  if (!gate.Open()) return stopped;
  sshsession::RunResult checked = session.Run(cmd, {job.Config.CommandTimeout});
  ShowFailureOutput(job, host.host, checked, &lines);
  command::CheckReport report;
  err = checked.Err.ok() ? command::ParseDryRunCheck(checked.Stdout, paths.size(), &report)
                         : CommandError(checked);
  if (!err.ok()) return Failed(job, host.host, Error("the check failed: " + err.text()), &lines);
  HostPlan plan = PlanHost(job, host.host, packed, archive, targets, report);
  output::Stdout(lines + plan.lines);
  if (plan.faults.empty()) return {};
  return Error(text::Join(plan.faults, "; "));
}

}  // namespace quarn::plugin
