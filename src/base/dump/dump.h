#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "duration/duration.h"

namespace quarn::dump {

struct Field;

// One value of a structure to show: a record with named fields, a text, an
// integer, a duration, a boolean, a list, or a secret. A secret carries no
// content at all, so the dump cannot show it.
class Node {
 public:
  static Node Record(std::string type, std::vector<Field> fields);
  static Node Text(std::string text);
  static Node Int(std::int64_t value);
  static Node Duration(duration::Duration value);
  static Node Bool(bool value);
  // A list without entries shows as one that was never given.
  static Node List(std::string type, std::vector<Node> entries);
  static Node TextList(std::string type, const std::vector<std::string>& entries);
  static Node Secret();

 private:
  friend class Renderer;
  enum class Kind { kRecord, kText, kInt, kDuration, kBool, kList, kSecret };

  // Defined where Field is complete: clang instantiates the members'
  // destructors at an inline constructor, and Field is incomplete here.
  explicit Node(Kind kind);

  Kind kind_;
  std::string text_;  // the type of a record or list, or the characters of a text
  std::int64_t number_ = 0;
  bool flag_ = false;
  std::vector<Field> fields_;
  std::vector<Node> entries_;
};

struct Field {
  std::string name;
  Node value;
};

enum class Colour { kOn, kOff };

// The multi-line rendering of node, without a final line feed. Nested values
// are indented three spaces per level. A text is shown between double quotes
// as it is, unless it holds a character that would not show (a control
// character, a byte that is not UTF-8: text::HoldsNonPrintable), which would
// break the dump's lines or drive the terminal: then it is written as
// text::Quote writes it, every such character escaped. With kOn every token is
// wrapped in a 24-bit foreground colour, and the separators ": " and ","
// stay plain.
std::string Render(const Node& node, Colour colour);

}  // namespace quarn::dump
