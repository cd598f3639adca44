#include "error/error.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(ErrorTest, DefaultIsSuccess) {
  Error err;
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(err.kind(), Error::Kind::kNone);
  EXPECT_TRUE(err.Wrap("ctx: ").ok());
}

TEST(ErrorTest, CopyErrorTextEndsWithLineFeedAndSurvivesWrapping) {
  Error err = Error::Copy("example.com", "dial tcp: refused");
  EXPECT_EQ(err.text(), "error copy file to dest: example.com, error message: dial tcp: refused\n");
  Error wrapped = err.Wrap("worker: ");
  EXPECT_EQ(wrapped.kind(), Error::Kind::kCopy);
  EXPECT_EQ(wrapped.text(), "worker: " + err.text());
}

TEST(ErrorTest, ProcessErrorKeepsItsExitStatus) {
  Error err = Error::Process("exit status 2", 2);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.exit_status(), 2);
  EXPECT_EQ(err.Wrap("x").exit_status(), 2);
}

TEST(ErrorTest, DetailIsNoPartOfTheTextAndSurvivesWrapping) {
  Error err = Error("Process exited with status 1").WithDetail("scp: disk full\n");
  EXPECT_EQ(err.text(), "Process exited with status 1");
  EXPECT_EQ(err.detail(), "scp: disk full\n");
  EXPECT_EQ(err.Wrap("upload: ").detail(), "scp: disk full\n");
  EXPECT_EQ(Error().WithDetail("nothing failed").detail(), "");
}

}  // namespace
}  // namespace quarn
