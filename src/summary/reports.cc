#include "summary/reports.h"

#include <string_view>

#include "logger/logger.h"
#include "summary/json.h"
#include "summary/markdown.h"
#include "summary/report_file.h"
#include "summary/step_summary.h"

namespace quarn::summary {
namespace {

void WriteNamed(const std::string& path, std::string_view text) {
  if (path.empty()) return;
  if (Error err = ReplaceFile(path, text); !err.ok()) {
    logger::Log("warning: no report written: " + err.text());
  }
}

}  // namespace

void WriteReports(Record& record, const Error& run_error, const ReportFiles& files) {
  record.ReportOnce(run_error, [&files](const RunReport& run) {
    const std::string markdown = Markdown(run);
    AppendToStepSummary(markdown);
    WriteNamed(files.json, Json(run));
    WriteNamed(files.markdown, markdown);
  });
}

}  // namespace quarn::summary
