#include "plugin/fleet/kept_links.h"

#include <utility>

namespace quarn::plugin {

void KeptLinks::SetKeeping(bool keeping) {
  sync::MutexLock lock(&mu_);
  keeping_ = keeping;
}

bool KeptLinks::Keeping() const {
  sync::MutexLock lock(&mu_);
  return keeping_ && !closed_;
}

void KeptLinks::Keep(const std::string& host_entry, std::unique_ptr<KeptLink> link) {
  {
    sync::MutexLock lock(&mu_);
    if (keeping_ && !closed_) {
      links_[host_entry] = std::move(link);
      return;
    }
  }
  // Closed outside the lock: a connection's close may wait on its jump host.
  link.reset();
}

std::unique_ptr<KeptLink> KeptLinks::Take(const std::string& host_entry) {
  sync::MutexLock lock(&mu_);
  auto found = links_.find(host_entry);
  if (found == links_.end()) return nullptr;
  std::unique_ptr<KeptLink> link = std::move(found->second);
  links_.erase(found);
  return link;
}

void KeptLinks::CloseAll() {
  std::map<std::string, std::unique_ptr<KeptLink>> closing;
  {
    sync::MutexLock lock(&mu_);
    closed_ = true;
    closing.swap(links_);
  }
}

}  // namespace quarn::plugin
