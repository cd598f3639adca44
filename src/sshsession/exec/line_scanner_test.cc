#include "sshsession/exec/line_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::sshsession {
namespace {

struct Scanned {
  std::vector<std::string> lines;
  bool ended = false;
};

// Feeds the chunks one after the other, taking every line as soon as it is
// complete, then finishes the stream when asked to.
Scanned Scan(const std::vector<std::string>& chunks, bool finish) {
  LineScanner scanner;
  Scanned out;
  auto drain = [&] {
    std::string line;
    for (;;) {
      LineScanner::Next next = scanner.Take(&line);
      if (next == LineScanner::Next::kLine) {
        out.lines.push_back(line);
        continue;
      }
      out.ended = next == LineScanner::Next::kEnd;
      return;
    }
  };
  for (const std::string& chunk : chunks) {
    scanner.Feed(chunk);
    drain();
  }
  if (finish) {
    scanner.Finish();
    drain();
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  bool finish;
  std::vector<std::string> lines;
  bool ended;
};

class LineScannerCases : public testing::TestWithParam<Case> {};

TEST_P(LineScannerCases, DeliversLines) {
  const Case& c = GetParam();
  Scanned got = Scan(c.chunks, c.finish);
  EXPECT_EQ(got.lines, c.lines);
  EXPECT_EQ(got.ended, c.ended);
}

const std::string kLongest(LineScanner::kMaxLine - 1, 'x');
const std::string kTooLong(LineScanner::kMaxLine, 'y');

INSTANTIATE_TEST_SUITE_P(
    All, LineScannerCases,
    testing::Values(
        Case{"CrLfAndLastPiece", {"a\r\n\r\nb"}, true, {"a", "", "b"}, true},
        Case{"OnlyOneCrRemoved", {"a\r\r\nb\rc\n"}, true, {"a\r", "b\rc"}, true},
        Case{"LoneCrAtEndIsEmptyLine", {"a\n\r"}, true, {"a", ""}, true},
        Case{"NothingAtAll", {}, true, {}, true},
        Case{"LineSplitAcrossChunks",
             {"he", "ll", "o\r", "\nwor", "ld\n"},
             true,
             {"hello", "world"},
             true},
        Case{"PartialLineWaitsForMore", {"abc\nde"}, false, {"abc"}, false},
        Case{"LongestLineWhole", {kLongest + "\n", "next\n"}, true, {kLongest, "next"}, true},
        Case{"LongestLineAsLastPiece", {"a\n", kLongest}, true, {"a", kLongest}, true},
        Case{"TooLongLineStopsStream", {"a\n", kTooLong + "\n", "after\n"}, true, {"a"}, true},
        Case{"TooLongLineStopsWithoutEnd", {kTooLong}, false, {}, true},
        Case{"LongestLineWithCrIsTooLong", {kLongest + "\r\n", "after\n"}, true, {}, true},
        Case{"TooLongInSmallChunks",
             {"ok\n", std::string(40000, 'z'), std::string(40000, 'z'), "\nlater\n"},
             true,
             {"ok"},
             true}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(LineScanner, PendingCountsUndeliveredBytes) {
  LineScanner scanner;
  scanner.Feed("0123456789abcde\nrest");
  EXPECT_EQ(scanner.pending(), 20u);
  std::string line;
  ASSERT_EQ(scanner.Take(&line), LineScanner::Next::kLine);
  EXPECT_EQ(scanner.pending(), 4u);
  EXPECT_EQ(scanner.Take(&line), LineScanner::Next::kWait);
  scanner.Feed("\n");
  ASSERT_EQ(scanner.Take(&line), LineScanner::Next::kLine);
  EXPECT_EQ(line, "rest");
  EXPECT_EQ(scanner.pending(), 0u);
}

TEST(LineScanner, StoppedScannerDropsWhatFollows) {
  LineScanner scanner;
  scanner.Feed(kTooLong);
  std::string line;
  ASSERT_EQ(scanner.Take(&line), LineScanner::Next::kEnd);
  EXPECT_TRUE(scanner.stopped());
  scanner.Feed("late\n");
  scanner.Finish();
  EXPECT_EQ(scanner.Take(&line), LineScanner::Next::kEnd);
  EXPECT_EQ(scanner.pending(), 0u);
}

}  // namespace
}  // namespace quarn::sshsession
