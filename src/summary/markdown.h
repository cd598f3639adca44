#pragma once

#include <string>

#include "summary/record.h"

namespace quarn::summary {

// The run as Markdown for a job summary: a heading, one table row per host
// (host, OS type, result, seconds), then the run's error, the archive's size
// and the run's time. Whole and self-contained, so it can be appended to a
// file that holds other steps' summaries. Cells and the error hold only their
// value's first line, up to a carriage return or line feed, shown as it
// stands, so no value adds a row, a line, a link, HTML or emphasis: with
// Markdown's special characters escaped ("a\|b" for a|b), or, where it
// holds what a renderer makes a link of whatever is escaped (an "@", "://"
// or "www."), as a code span ("`deploy@web.example.com`") whose fence is
// longer than any run of backticks it holds, in a cell each "|" as "\|". A
// value of plain text is written as it is.
std::string Markdown(const RunReport& run);

}  // namespace quarn::summary
