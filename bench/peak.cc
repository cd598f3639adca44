// Peak resources of a group of processes, for the benchmark: runs a command
// in a session of its own and samples every process of that session every
// 20 ms until the command ends. Prints "threads descriptors rss_kib" (the
// highest sums over the session seen in one sample) to the file given, and
// exits with the command's status.
//
//   peak OUT-FILE COMMAND [ARG...]

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Sums {
  long threads = 0, descriptors = 0, rss_kib = 0;
};

long CountEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  long n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Sums over the processes whose session id is sid (field 6 of /proc/PID/stat;
// threads field 20, resident pages field 24).
Sums Sample(pid_t sid) {
  static const long page_kib = sysconf(_SC_PAGESIZE) / 1024;
  Sums sums;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return sums;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    std::ifstream in(dir + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string f[23];  // fields 3 to 25
    for (auto& field : f) fields >> field;
    if (std::atol(f[3].c_str()) != sid) continue;
    sums.threads += std::atol(f[17].c_str());
    sums.rss_kib += std::atol(f[21].c_str()) * page_kib;
    sums.descriptors += CountEntries(dir + "/fd");
  }
  closedir(proc);
  return sums;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak OUT-FILE COMMAND [ARG...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  Sums peak;
  int status = 0;
  for (;;) {
    Sums now = Sample(child);
    if (now.threads > peak.threads) peak.threads = now.threads;
    if (now.descriptors > peak.descriptors) peak.descriptors = now.descriptors;
    if (now.rss_kib > peak.rss_kib) peak.rss_kib = now.rss_kib;
    if (waitpid(child, &status, WNOHANG) == child) break;
    usleep(20000);
  }
  std::ofstream(argv[1]) << peak.threads << ' ' << peak.descriptors << ' ' << peak.rss_kib << '\n';
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
