#include "dump/dump.h"

#include <gtest/gtest.h>

#include "support/dump_text.h"

namespace quarn::dump {
namespace {

std::string Fg(const char* rgb, const char* token) {
  return std::string("\x1b[38;2;") + rgb + "m" + token + "\x1b[0m";
}

TEST(Dump, LayoutOfNestedRecordsAndLists) {
  Node node = Node::Record(
      "pkg.Outer",
      {{"Name", Node::Text("a \"b\"\n")},
       {"Inner", Node::Record("pkg.Inner", {{"Port", Node::Int(-22)},
                                            {"Wait", Node::Duration(std::chrono::minutes(10))},
                                            {"Items", Node::TextList("[]string", {"x", ""})}})},
       {"None", Node::TextList("[]string", {})},
       {"On", Node::Bool(true)},
       {"Off", Node::Bool(false)},
       {"Empty", Node::Text("")}});
  EXPECT_EQ(Render(node, Colour::kOff),
            "pkg.Outer {\n"
            "   Name: \"a \\\"b\\\"\\n\",\n"
            "   Inner: pkg.Inner {\n"
            "      Port: -22,\n"
            "      Wait: 10m0s,\n"
            "      Items: []string(2) {\n"
            "         \"x\",\n"
            "         \"\",\n"
            "      },\n"
            "   },\n"
            "   None: []string(nil),\n"
            "   On: true,\n"
            "   Off: false,\n"
            "   Empty: \"\",\n"
            "}");
}

TEST(Dump, EveryTokenColouredSeparatorsPlain) {
  Node node = Node::Record("T", {{"a", Node::Int(1)},
                                 {"b", Node::Text("x")},
                                 {"c", Node::Bool(false)},
                                 {"d", Node::TextList("L", {})},
                                 {"e", Node::TextList("L", {"y"})},
                                 {"f", Node::Duration(std::chrono::seconds(30))}});
  const std::string type = "0;150;199", field = "189;176;194", brace = "185;86;86",
                    quote = "112;214;255", chars = "138;201;38", number = "10;178;242",
                    boolean = "249;87;56", none = "219;57;26";
  auto q = [&](const char* token) { return Fg(quote.c_str(), token); };
  EXPECT_EQ(Render(node, Colour::kOn),
            Fg(type.c_str(), "T") + " " + Fg(brace.c_str(), "{") + "\n   " +
                Fg(field.c_str(), "a") + ": " + Fg(number.c_str(), "1") + ",\n   " +
                Fg(field.c_str(), "b") + ": " + q("\"") + Fg(chars.c_str(), "x") + q("\"") +
                ",\n   " + Fg(field.c_str(), "c") + ": " + Fg(boolean.c_str(), "false") + ",\n   " +
                Fg(field.c_str(), "d") + ": " + Fg(type.c_str(), "L") + Fg(brace.c_str(), "(") +
                Fg(none.c_str(), "nil") + Fg(brace.c_str(), ")") + ",\n   " +
                Fg(field.c_str(), "e") + ": " + Fg(type.c_str(), "L") + Fg(brace.c_str(), "(") +
                Fg(number.c_str(), "1") + Fg(brace.c_str(), ")") + " " + Fg(brace.c_str(), "{") +
                "\n      " + q("\"") + Fg(chars.c_str(), "y") + q("\"") + ",\n   " +
                Fg(brace.c_str(), "}") + ",\n   " + Fg(field.c_str(), "f") + ": " +
                Fg(number.c_str(), "30s") + ",\n" + Fg(brace.c_str(), "}"));
}

TEST(Dump, SecretsShowTheMaskOnly) {
  Node node = Node::Record("T", {{"Password", Node::Secret()}});
  EXPECT_EQ(Render(node, Colour::kOff), "T {\n   Password: \"******\",\n}");
}

// A text that would not show as it is gets every such character escaped, as
// error texts quote values; any other text stays as it is.
TEST(Dump, TextsThatWouldNotShowAreEscaped) {
  struct Case {
    std::string text;
    const char* shown;
  } cases[] = {
      {"plain \"quoted\" \\ caf\u00e9", "\"plain \"quoted\" \\ caf\u00e9\""},
      {"a\nb", R"("a\nb")"},
      {"\x1b[2Jx", R"("\x1b[2Jx")"},
      {"say \"hi\"\r", R"("say \"hi\"\r")"},
      {"\xff", R"("\xff")"},
      {"next\u0085line", R"("next\u0085line")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(Node::Text(c.text), Colour::kOff), c.shown) << c.shown;
    EXPECT_EQ(support::WithoutColour(Render(Node::Text(c.text), Colour::kOn)), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace quarn::dump
