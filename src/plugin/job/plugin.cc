#include "plugin/job/plugin.h"

namespace quarn::plugin {

Error ArchiveWord(const Plugin& job, std::string_view os_type, command::Word* word) {
  return command::Word::Quote(os_type, "remote archive path", job.DestFile, word);
}

}  // namespace quarn::plugin
