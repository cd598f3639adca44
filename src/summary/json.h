#pragma once

#include <string>

#include "summary/record.h"

namespace quarn::summary {

// The run as a JSON report, one object ended by a line feed: "hosts", one
// object per host in the summary's order with "host", "os_type", "result"
// (ResultWord), "error", "seconds" and "release"; then "archive_bytes",
// "seconds" (the whole run) and "error" (the run's). A value the run does not
// have is null: the OS type of a host no probe reached, the error of a host
// that did not fail, the seconds of one that never began, a release outside
// releases, the size of an archive never packed, the error of a run that
// succeeded. Seconds have three decimals. Strings are JSON strings of the
// values in UTF-8: '"', '\' and every control character escaped (\n, \t,
// \u001b, and \u007f for DEL), and each byte that is no part of valid UTF-8
// written as \ufffd, so any JSON reader takes the whole file.
std::string Json(const RunReport& run);

}  // namespace quarn::summary
