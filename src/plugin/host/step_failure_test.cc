#include "plugin/host/step_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::plugin {
namespace {

using Lines = std::vector<std::string>;

TEST(StepFailureLinesTest, TheStatusThenTheFirstLinesOfWhatTheHostWrote) {
  const std::string kStep = "web-1: create folder site";
  const std::string e_acute = "\xc3\xa9";
  std::string accents = "a";
  for (int i = 0; i < 600; ++i) accents += e_acute;
  std::string cut_accents = "a";
  for (int i = 0; i < 511; ++i) cut_accents += e_acute;  // 1,023 bytes
  const struct {
    const char* name;
    std::string status, output;
    Lines lines;  // after "web-1: create folder site"
  } cases[] = {
      {"nothing written",
       "Process exited with status 1",
       "",
       {" failed: Process exited with status 1"}},
      {"one line, the status's first line alone",
       "mkdir: quota nearly full\nsecond",
       "mkdir: cannot create directory 'site': Permission denied\n",
       {" failed: mkdir: quota nearly full",
        ": mkdir: cannot create directory 'site': Permission denied"}},
      {"empty lines skipped, a last line without its line feed",
       "Process exited with status 2",
       "\n\nfirst\n\nsecond",
       {" failed: Process exited with status 2", ": first", ": second"}},
      {"seven lines: five shown",
       "Process exited with status 1",
       "1\n2\n3\n4\n5\n6\n7\n",
       {" failed: Process exited with status 1", ": 1", ": 2", ": 3", ": 4", ": 5",
        ": … 2 more lines"}},
      {"a long line cut between two characters, the rest counted",
       "Process exited with status 1",
       accents + "\nnext\n",
       {" failed: Process exited with status 1", ": " + cut_accents + "…", ": … 1 more line"}},
      {"what would not show, quoted",
       "Process exited with status 1",
       "\x1b[31mred\x1b[0m\rforged\n",
       {" failed: Process exited with status 1", ": \"\\x1b[31mred\\x1b[0m\\rforged\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines expected;
    for (const std::string& line : c.lines) expected.push_back(kStep + line);
    EXPECT_EQ(StepFailureLines("web-1", "create folder site", c.status, c.output), expected);
  }
}

}  // namespace
}  // namespace quarn::plugin
