#pragma once

// This process's threads and open descriptors now, for a test to compare
// before and after the code it checks.

namespace quarn::support {

// ThreadSanitizer starts a thread of its own along with the process's first
// thread; so the first call starts and joins one thread, and the sanitizer's
// is in every count.
int ThreadCount();

// The open descriptors (the entries of /proc/self/fd, less the one that reads it).
int DescriptorCount();

}  // namespace quarn::support
