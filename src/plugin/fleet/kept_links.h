#pragma once

// Each host's connection kept from one of a release's passes to the next,
// so that the switch and prune passes need no login of their own: a login
// costs a key exchange, a signature check and eight or more round trips.

#include <map>
#include <memory>
#include <string>

#include "sync/mutex.h"

namespace quarn::plugin {

// A host's connection as the host layer keeps it; this layer only holds it.
class KeptLink {
 public:
  virtual ~KeptLink() = default;
};

// Every call is thread-safe; a link taken is its taker's alone until it is
// kept again. Links are kept only while keeping is on: the driver turns it
// on where the pool serves every host at once, so that the idle connections
// between the passes hold no more than the stage held; past that bound
// each host of a pass connects as it always did. Once closed, the store
// keeps nothing more.
class KeptLinks {
 public:
  void SetKeeping(bool keeping) EXCLUDES(mu_);
  // Whether a link kept now is kept: keeping is on and the store open.
  bool Keeping() const EXCLUDES(mu_);

  // Keeps `link` for the host's next pass; closes it instead when keeping
  // is off or the store is closed.
  void Keep(const std::string& host_entry, std::unique_ptr<KeptLink> link) EXCLUDES(mu_);
  // The host's kept link, handed over once; null when none.
  std::unique_ptr<KeptLink> Take(const std::string& host_entry) EXCLUDES(mu_);
  // Closes every link kept (on this thread) and keeps none from now on.
  void CloseAll() EXCLUDES(mu_);

 private:
  mutable sync::Mutex mu_;
  bool keeping_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
  std::map<std::string, std::unique_ptr<KeptLink>> links_ GUARDED_BY(mu_);
};

}  // namespace quarn::plugin
