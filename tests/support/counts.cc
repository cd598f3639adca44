/*
 * Counts this process's threads and descriptors by listing directories under /proc/self.
 */
#include "support/counts.h"

#include <filesystem>
#include <mutex>
#include <thread>

namespace quarn::support {
namespace {

int CountEntries(const char* dir) {
  int count = 0;
  // The iterator skips . and .., so they need no correction.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}

}  // namespace

int ThreadCount() {
  static std::once_flag first_thread;
  // Later calls skip this.
  std::call_once(first_thread, [] { std::thread([] {}).join(); });
  return CountEntries("/proc/self/task");
}

int DescriptorCount() { return CountEntries("/proc/self/fd") - 1; }

}  // namespace quarn::support
