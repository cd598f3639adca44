#pragma once

#include <string_view>

namespace quarn::summary {

// Appends text to the file that GITHUB_STEP_SUMMARY names, when it names one,
// with a single write, so a reader never sees part of it and the text of a
// run that ends right after is complete. Creates the file if it is missing.
// A file that cannot be written is passed over in silence: the summary
// never changes a run's output or outcome.
void AppendToStepSummary(std::string_view text);

}  // namespace quarn::summary
