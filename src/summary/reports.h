#pragma once

// Every report of a run, written once its outcome is known.

#include <string>

#include "error/error.h"
#include "summary/record.h"

namespace quarn::summary {

// The files a run's reports go to besides the job summary (options
// report.json and report.markdown); an empty one is not written.
struct ReportFiles {
  std::string json = {};
  std::string markdown = {};

  bool operator==(const ReportFiles&) const = default;
};

// Writes the run's reports, ended with run_error, once per record
// (Record::ReportOnce), all from one Snapshot: its Markdown (markdown.h)
// appended to the file GITHUB_STEP_SUMMARY names (AppendToStepSummary), and
// to the files of `files` its JSON report (json.h) and its Markdown, each
// replacing the file whole (ReplaceFile). A named file that cannot be
// written gets one dated line on standard error, and the run's output and
// outcome stay as they are:
//   warning: no report written: write out/report.json: no such file or directory
void WriteReports(Record& record, const Error& run_error, const ReportFiles& files);

}  // namespace quarn::summary
