#include "sshsession/channel/exit_report.h"

#include <gtest/gtest.h>

namespace quarn::sshsession {
namespace {

struct Case {
  ExitReport report;
  const char* text;  // empty = success
};

class ExitErrorCases : public testing::TestWithParam<Case> {};

TEST_P(ExitErrorCases, Text) {
  Error err = ExitError(GetParam().report);
  EXPECT_EQ(err.text(), GetParam().text);
  EXPECT_EQ(err.ok(), std::string(GetParam().text).empty());
}

INSTANTIATE_TEST_SUITE_P(
    All, ExitErrorCases,
    testing::Values(
        Case{{0u, "", ""}, ""}, Case{{0u, "TERM", "ignored"}, ""},
        Case{{2u, "", ""}, "Process exited with status 2"},
        Case{{4294967295u, "", ""}, "Process exited with status 4294967295"},
        Case{{std::nullopt, "KILL", ""}, "Process exited with status 137 from signal KILL"},
        Case{{std::nullopt, "HUP", ""}, "Process exited with status 129 from signal HUP"},
        Case{{std::nullopt, "SEGV", "core dumped"},
             "Process exited with status 139 from signal SEGV. Reason was: core dumped"},
        Case{{std::nullopt, "USR1", ""}, "Process exited with status 128 from signal USR1"},
        Case{{1u, "TERM", "bye"}, "Process exited with status 1 from signal TERM. Reason was: bye"},
        Case{{std::nullopt, "", ""},
             "wait: remote command exited without exit status or exit signal"},
        Case{{std::nullopt, "", "a reason without a signal"},
             "wait: remote command exited without exit status or exit signal"}));

}  // namespace
}  // namespace quarn::sshsession
