#pragma once

#include "sync/thread_annotations.h"

namespace quarn::sync {

// A part that one thread at a time plays, such as driving a libssh session,
// which must never be used by two threads. It is handed over by starting and
// joining threads, not by locking, so it costs nothing at run time: it only
// lets clang check that what belongs to the part (GUARDED_BY the role) is
// touched only in functions that REQUIRE it, and that those run only where a
// RolePlayed scope says this thread plays it. Constructors and destructors
// are not checked; the one that joins the thread may touch everything.
class CAPABILITY("role") ThreadRole {
 public:
  ThreadRole() = default;
  ThreadRole(const ThreadRole&) = delete;
  ThreadRole& operator=(const ThreadRole&) = delete;

  void Take() ACQUIRE() {}
  void Leave() RELEASE() {}
};

// This thread plays the role for the scope.
class SCOPED_CAPABILITY RolePlayed {
 public:
  explicit RolePlayed(ThreadRole* role) ACQUIRE(role) : role_(role) { role_->Take(); }
  ~RolePlayed() RELEASE() { role_->Leave(); }
  RolePlayed(const RolePlayed&) = delete;
  RolePlayed& operator=(const RolePlayed&) = delete;

 private:
  ThreadRole* const role_;
};

}  // namespace quarn::sync
