#pragma once

// A host's connection kept once its worker has stopped on a failure, so that
// the clean-up after it removes the archive over that connection instead of
// connecting again (a login costs a key exchange and several round trips).

#include <string>

#include "error/error.h"

namespace quarn::plugin {

// Used by one thread at a time: the worker hands it over and never touches
// it again. Where the connection was lost meanwhile, the removal connects
// afresh as any step does.
class KeptHost {
 public:
  virtual ~KeptHost() = default;
  // The rollback's visit: as removeAllDestFile makes on a host, its
  // progress line appended to *held.
  virtual Error Clean(std::string* held) = 0;
  // The removal after a failed upload or a signal, without a progress line.
  virtual Error RemoveUpload() = 0;
};

}  // namespace quarn::plugin
