#pragma once

// The progress lines of the steps on the hosts.

#include <initializer_list>
#include <string>
#include <string_view>

#include "plugin/job/plugin.h"

namespace quarn::plugin {

// Writes one progress line: the parts joined by blanks, each as
// text::Shown writes it (a target with an escape or a line feed shows it
// escaped), prefixed with the host part and ": " unless the job has exactly
// one host entry (counted before blank entries are dropped). With `held`,
// the line is appended there instead, to be written later.
void log(const Plugin& job, const std::string& host, std::initializer_list<std::string_view> parts,
         std::string* held = nullptr);

// Writes what a remote command wrote, `label` ("output: ", "error: ") and
// then `text` as it came, in a progress line of log's form. Its line feeds,
// its own last one too, stay: the lines are the host's.
void logOutput(const Plugin& job, const std::string& host, std::string_view label,
               std::string_view text, std::string* held = nullptr);

}  // namespace quarn::plugin
