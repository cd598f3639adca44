#include "sshsession/upload/scp_replies.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::sshsession {
namespace {

// The sink's answers as they come, in pieces: its acknowledgements (zero
// bytes) are no messages; an error reply's message runs to its line feed.
TEST(ScpRepliesTest, KeepsTheErrorRepliesThenStandardError) {
  ScpReplies replies;
  replies.Output(0, std::string("\0\0\1", 3) + "scp: small/a.tar.gz: No sp");
  replies.Output(1, "sh: 1: warning\n");
  replies.Output(0, "ace left on device\n");
  replies.Output(0, std::string("\0\2", 2) + "scp: protocol error");  // cut off by the sink's end
  EXPECT_EQ(replies.Messages(),
            "scp: small/a.tar.gz: No space left on device\nscp: protocol error\nsh: 1: warning\n");
  EXPECT_EQ(ScpReplies().Messages(), "");
}

TEST(ScpRepliesTest, KeepsABoundedStartOfEach) {
  ScpReplies replies;
  replies.Output(0, "\1" + std::string(3 * ScpReplies::kKept, 'x') + "\n");
  replies.Output(1, std::string(3 * ScpReplies::kKept, 'y'));
  const std::string messages = replies.Messages();
  EXPECT_LE(messages.size(), 2 * ScpReplies::kKept + 2);
  EXPECT_TRUE(messages.starts_with("xxx")) << messages.substr(0, 10);
  EXPECT_NE(messages.find("yyy"), std::string::npos);
}

}  // namespace
}  // namespace quarn::sshsession
