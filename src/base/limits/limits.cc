#include "limits/limits.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace quarn::limits {
namespace {

// The first line of a file; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string WholeFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A decimal number; false for anything else ("max", an empty text).
bool ParseCount(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// Keeps the tighter of room and `count` more under `limit`.
void Tighten(Room* room, std::uint64_t count, const std::string& limit) {
  if (count < room->count) *room = {count, limit};
}

// What is left of `max` once `used` is taken.
std::uint64_t Left(std::uint64_t max, std::uint64_t used) { return used < max ? max - used : 0; }

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    std::size_t to = text.find(separator, from);
    parts.emplace_back(text.substr(from, to - from));
    if (to == std::string_view::npos) return parts;
    from = to + 1;
  }
}

// The entries of a /proc directory whose names are process ids.
template <typename Visit>
void ForEachProcess(Visit visit) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::uint64_t pid = 0;
    if (ParseCount(entry->d_name, &pid)) visit(std::string("/proc/") + entry->d_name);
  }
  closedir(dir);
}

// The thread count of a process from its /proc/PID/stat: the 20th field,
// counted after the command name in parentheses (which may hold blanks).
std::uint64_t ThreadsOf(const std::string& proc_dir) {
  const std::string stat = FirstLine(proc_dir + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 3; i <= 20 && fields >> field; ++i) {
  }
  std::uint64_t threads = 0;
  return ParseCount(field, &threads) ? threads : 0;
}

// RLIMIT_NPROC counts every thread of the user's processes, ours included.
std::uint64_t UserThreads(uid_t uid) {
  std::uint64_t threads = 0;
  ForEachProcess([&](const std::string& proc_dir) {
    struct stat owner;
    if (stat(proc_dir.c_str(), &owner) == 0 && owner.st_uid == uid) threads += ThreadsOf(proc_dir);
  });
  return threads;
}

// The tasks running now, from the fourth field of /proc/loadavg
// ("running/total").
bool SystemTasks(std::uint64_t* tasks) {
  std::istringstream fields(FirstLine("/proc/loadavg"));
  std::string field;
  for (int i = 0; i < 4 && fields >> field; ++i) {
  }
  const std::size_t slash = field.find('/');
  return slash != std::string::npos && ParseCount(field.substr(slash + 1), tasks);
}

// A cgroup hierarchy that holds the pids controller: where it is mounted,
// which of its directories the mount shows, and the process's cgroup in it.
struct PidsHierarchy {
  std::string mount_point, mount_root, cgroup;
};

std::vector<PidsHierarchy> FindPidsHierarchies(const std::string& proc_self_cgroup,
                                               const std::string& mountinfo) {
  std::string v2_cgroup, v1_cgroup;
  for (const std::string& line : Split(proc_self_cgroup, '\n')) {
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) v2_cgroup = path;
    for (const std::string& controller : Split(controllers, ',')) {
      if (controller == "pids") v1_cgroup = path;
    }
  }
  std::vector<PidsHierarchy> found;
  for (const std::string& line : Split(mountinfo, '\n')) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS... - TYPE SOURCE SUPER-OPTIONS
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
    std::string id, parent, device, root, mount_point, type, source, options;
    if (!(head >> id >> parent >> device >> root >> mount_point)) continue;
    if (!(tail >> type >> source >> options)) continue;
    if (type == "cgroup2" && !v2_cgroup.empty()) {
      found.push_back({mount_point, root, v2_cgroup});
    } else if (type == "cgroup" && !v1_cgroup.empty()) {
      for (const std::string& option : Split(options, ',')) {
        if (option == "pids") found.push_back({mount_point, root, v1_cgroup});
      }
    }
  }
  return found;
}

// The directory of the process's cgroup under the mount point. A mount
// that shows only part of the hierarchy (a container's) starts at
// mount_root; one whose view cannot be matched is taken as the process's
// own cgroup.
std::string CgroupDir(const PidsHierarchy& hierarchy, const std::string& root) {
  std::string relative = hierarchy.cgroup;
  if (hierarchy.mount_root != "/") {
    if (relative.compare(0, hierarchy.mount_root.size(), hierarchy.mount_root) != 0) return "";
    relative.erase(0, hierarchy.mount_root.size());
  }
  return root + hierarchy.mount_point + (relative == "/" ? "" : relative);
}

}  // namespace

void RaiseDescriptorLimit() {
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

Room Descriptors() {
  Room room;
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return room;
  std::uint64_t open = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++open;
    }
    closedir(dir);
    --open;  // the directory being read
  }
  Tighten(&room, Left(files.rlim_cur, open), "RLIMIT_NOFILE " + std::to_string(files.rlim_cur));
  return room;
}

Room Threads() {
  Room room;
  rlimit processes;
  if (getuid() != 0 && getrlimit(RLIMIT_NPROC, &processes) == 0 &&
      processes.rlim_cur != RLIM_INFINITY) {
    Tighten(&room, Left(processes.rlim_cur, UserThreads(getuid())),
            "RLIMIT_NPROC " + std::to_string(processes.rlim_cur));
  }
  std::uint64_t tasks = 0;
  if (SystemTasks(&tasks)) {
    for (const char* name : {"threads-max", "pid_max"}) {
      std::uint64_t max = 0;
      if (ParseCount(FirstLine(std::string("/proc/sys/kernel/") + name), &max)) {
        Tighten(&room, Left(max, tasks), std::string("kernel.") + name + " " + std::to_string(max));
      }
    }
  }
  Room pids = CgroupPidsRoom(WholeFile("/proc/self/cgroup"), WholeFile("/proc/self/mountinfo"), "");
  Tighten(&room, pids.count, pids.limit);
  return room;
}

Room CgroupPidsRoom(const std::string& proc_self_cgroup, const std::string& mountinfo,
                    const std::string& root) {
  Room room;
  for (const PidsHierarchy& hierarchy : FindPidsHierarchies(proc_self_cgroup, mountinfo)) {
    std::string dir = CgroupDir(hierarchy, root);
    struct stat info;
    if (dir.empty() || stat(dir.c_str(), &info) != 0) dir = root + hierarchy.mount_point;
    const std::string top = root + hierarchy.mount_point;
    // Each level's limit holds for everything below it.
    for (;;) {
      std::uint64_t max = 0, current = 0;
      if (ParseCount(FirstLine(dir + "/pids.max"), &max) &&
          ParseCount(FirstLine(dir + "/pids.current"), &current)) {
        Tighten(&room, Left(max, current),
                "pids.max " + std::to_string(max) + " of " + dir.substr(root.size()));
      }
      if (dir.size() <= top.size()) break;
      dir.erase(dir.rfind('/'));
    }
  }
  return room;
}

}  // namespace quarn::limits
