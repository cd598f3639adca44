#include "summary/json.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::summary {
namespace {

TEST(JsonTest, OneObjectPerHostThenTheRunsFigures) {
  RunReport run{
      .hosts =
          {{.host = "web-1:22", .os_type = "unix", .result = Result::kDeployed, .seconds = 1.25},
           {.host = "web-2",
            .result = Result::kFailed,
            .error = "error copy file to dest: web-2, error message: refused\n",
            .seconds = 0.0004},
           {.host = "web-3",
            .os_type = "unix",
            .result = Result::kFailed,
            .error = "Process exited with status 2",
            .seconds = 2,
            .release = "20261225T221900.042Z-AbCd"},
           {.host = "web-4", .result = Result::kNotReached, .release = ""},
           {.host = "web-5", .os_type = "unix", .result = Result::kRolledBack, .seconds = 3}},
      .archive_bytes = 1572864,
      .seconds = 4.56,
      .error = "Process exited with status 2"};
  EXPECT_EQ(Json(run),
            "{\n"
            "  \"hosts\": [\n"
            "    {\"host\": \"web-1:22\", \"os_type\": \"unix\", \"result\": \"deployed\", "
            "\"error\": null, \"seconds\": 1.250, \"release\": null},\n"
            "    {\"host\": \"web-2\", \"os_type\": null, \"result\": \"not reached\", "
            "\"error\": \"error copy file to dest: web-2, error message: refused\\n\", "
            "\"seconds\": 0.000, \"release\": null},\n"
            "    {\"host\": \"web-3\", \"os_type\": \"unix\", \"result\": \"failed\", "
            "\"error\": \"Process exited with status 2\", \"seconds\": 2.000, "
            "\"release\": \"20261225T221900.042Z-AbCd\"},\n"
            "    {\"host\": \"web-4\", \"os_type\": null, \"result\": \"not reached\", "
            "\"error\": null, \"seconds\": null, \"release\": null},\n"
            "    {\"host\": \"web-5\", \"os_type\": \"unix\", \"result\": \"rolled back\", "
            "\"error\": null, \"seconds\": 3.000, \"release\": null}\n"
            "  ],\n"
            "  \"archive_bytes\": 1572864,\n"
            "  \"seconds\": 4.560,\n"
            "  \"error\": \"Process exited with status 2\"\n"
            "}\n");
}

TEST(JsonTest, ARunThatEndedBeforeItsHostsHasAnEmptyListAndNoArchive) {
  EXPECT_EQ(Json(RunReport{.seconds = 0.01, .error = "Error: missing server host"}),
            "{\n  \"hosts\": [],\n  \"archive_bytes\": null,\n  \"seconds\": 0.010,\n"
            "  \"error\": \"Error: missing server host\"\n}\n");
  EXPECT_EQ(Json(RunReport{.archive_bytes = 0}),
            "{\n  \"hosts\": [],\n  \"archive_bytes\": 0,\n  \"seconds\": 0.000,\n"
            "  \"error\": null\n}\n");
}

TEST(JsonTest, ADryRunsHostsWouldPassOrWouldFail) {
  const RunReport run{
      .hosts = {{.host = "a", .os_type = "unix", .result = Result::kDeployed, .seconds = 1},
                {.host = "b", .os_type = "unix", .result = Result::kFailed, .error = "no room"},
                {.host = "c", .result = Result::kFailed, .error = "refused"}},
      .dry_run = true};
  const std::string json = Json(run);
  for (const std::string row :
       {"{\"host\": \"a\", \"os_type\": \"unix\", \"result\": \"would pass\", \"error\": null",
        "{\"host\": \"b\", \"os_type\": \"unix\", \"result\": \"would fail\", \"error\": \"no "
        "room\"",
        "{\"host\": \"c\", \"os_type\": null, \"result\": \"not reached\", \"error\": "
        "\"refused\""}) {
    EXPECT_NE(json.find(row), std::string::npos) << row << "\n" << json;
  }
}

// Values are bytes as they came; each comes out as a JSON string that any
// reader takes, in every field that holds text.
TEST(JsonTest, StringsEscapeQuotesBackslashesAndControlsAndReplaceBytesThatAreNoUtf8) {
  const struct {
    std::string value, written;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"l1\nl2\r\tx\b\f", "\"l1\\nl2\\r\\tx\\b\\f\""},
      {std::string("nul\0esc\x1b del\x7f", 13), "\"nul\\u0000esc\\u001b del\\u007f\""},
      {"caf\xc3\xa9 \xe2\x9c\x85 \xf0\x9f\x9a\x80",
       "\"caf\xc3\xa9 \xe2\x9c\x85 \xf0\x9f\x9a\x80\""},
      {"\xef\xbf\xbd is kept", "\"\xef\xbf\xbd is kept\""},
      {"latin1 caf\xe9", "\"latin1 caf\\ufffd\""},
      {"cut \xe2\x9c", "\"cut \\ufffd\\ufffd\""},
      {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
      {"\xff\xfe", "\"\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    RunReport run{.hosts = {{.host = c.value,
                             .os_type = c.value,
                             .result = Result::kFailed,
                             .error = c.value,
                             .seconds = 1,
                             .release = c.value}},
                  .seconds = 1,
                  .error = c.value};
    const std::string w = c.written;
    EXPECT_EQ(Json(run), "{\n  \"hosts\": [\n    {\"host\": " + w + ", \"os_type\": " + w +
                             ", \"result\": \"failed\", \"error\": " + w +
                             ", \"seconds\": 1.000, \"release\": " + w +
                             "}\n  ],\n  \"archive_bytes\": null,\n  \"seconds\": 1.000,\n"
                             "  \"error\": " +
                             w + "\n}\n")
        << c.written;
  }
}

}  // namespace
}  // namespace quarn::summary
