#pragma once

#include <string>

#include "summary/record.h"

namespace quarn::summary {

// The run as Markdown for a job summary: a heading, one table row per host
// (host, OS type, result, seconds), then the run's error, the archive's size
// and the run's time. Whole and self-contained, so it can be appended to a
// file that holds other steps' summaries. Cells and the error hold only their
// value's first line, up to a carriage return or line feed, with Markdown's
// special characters escaped, so no value adds a row or a line.
std::string Markdown(const RunReport& run);

}  // namespace quarn::summary
