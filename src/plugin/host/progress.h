#pragma once

// The progress lines of the steps on the hosts.

#include <initializer_list>
#include <string>
#include <string_view>

#include "plugin/job/plugin.h"

namespace quarn::plugin {

// Writes one progress line: the parts joined by blanks, prefixed with the
// host part and ": " unless the job has exactly one host entry (counted
// before blank entries are dropped). With `held`, the line is appended there
// instead, to be written later.
void log(const Plugin& job, const std::string& host, std::initializer_list<std::string_view> parts,
         std::string* held = nullptr);

}  // namespace quarn::plugin
