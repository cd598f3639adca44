#include "dump/dump.h"

namespace quarn::dump {
namespace {

struct Colour {
  int r, g, b;
};

constexpr Colour kTypeName{0, 150, 199};
constexpr Colour kFieldName{189, 176, 194};
constexpr Colour kBrace{185, 86, 86};
constexpr Colour kQuote{112, 214, 255};
constexpr Colour kTextChars{138, 201, 38};
constexpr Colour kNumber{10, 178, 242};
constexpr Colour kBoolean{249, 87, 56};
constexpr Colour kNoValue{219, 57, 26};

constexpr const char* kSecretMask = "******";
constexpr const char* kNoValueMarker = "nil";

std::string Paint(Colour c, const std::string& token) {
  return "\x1b[38;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
         std::to_string(c.b) + "m" + token + "\x1b[0m";
}

std::string Indent(int level) { return std::string(static_cast<size_t>(level) * 3, ' '); }

}  // namespace

class Renderer {
 public:
  static std::string Value(const Node& node, int level) {
    switch (node.kind_) {
      case Node::Kind::kRecord:
        return Record(node, level);
      case Node::Kind::kText:
        return Text(node.text_);
      case Node::Kind::kSecret:
        return Text(kSecretMask);
      case Node::Kind::kInt:
        return Paint(kNumber, std::to_string(node.number_));
      case Node::Kind::kDuration:
        return Paint(kNumber, duration::Format(duration::Duration{node.number_}));
      case Node::Kind::kBool:
        return Paint(kBoolean, node.flag_ ? "true" : "false");
      case Node::Kind::kList:
        return List(node, level);
    }
    return "";
  }

 private:
  static std::string Text(const std::string& text) {
    std::string out = Paint(kQuote, "\"");
    if (!text.empty()) out += Paint(kTextChars, text);
    return out + Paint(kQuote, "\"");
  }

  // One field or entry on a line of its own, ended by a comma. Appending piece
  // by piece also keeps GCC 12 from a false -Wrestrict report on "\n" + text.
  static void AppendLine(std::string& out, int level, const std::string& item) {
    out += '\n';
    out += Indent(level);
    out += item;
    out += ',';
  }

  static std::string Close(std::string& out, int level) {
    out += '\n';
    out += Indent(level);
    out += Paint(kBrace, "}");
    return out;
  }

  static std::string Record(const Node& node, int level) {
    std::string out = Paint(kTypeName, node.text_) + " " + Paint(kBrace, "{");
    for (const Field& field : node.fields_) {
      AppendLine(out, level + 1,
                 Paint(kFieldName, field.name) + ": " + Value(field.value, level + 1));
    }
    return Close(out, level);
  }

  static std::string List(const Node& node, int level) {
    std::string out = Paint(kTypeName, node.text_) + Paint(kBrace, "(");
    if (node.entries_.empty()) return out + Paint(kNoValue, kNoValueMarker) + Paint(kBrace, ")");
    out += Paint(kNumber, std::to_string(node.entries_.size())) + Paint(kBrace, ")") + " " +
           Paint(kBrace, "{");
    for (const Node& entry : node.entries_) AppendLine(out, level + 1, Value(entry, level + 1));
    return Close(out, level);
  }
};

Node::Node(Kind kind) : kind_(kind) {}

Node Node::Record(std::string type, std::vector<Field> fields) {
  Node node(Kind::kRecord);
  node.text_ = std::move(type);
  node.fields_ = std::move(fields);
  return node;
}

Node Node::Text(std::string text) {
  Node node(Kind::kText);
  node.text_ = std::move(text);
  return node;
}

Node Node::Int(std::int64_t value) {
  Node node(Kind::kInt);
  node.number_ = value;
  return node;
}

Node Node::Duration(duration::Duration value) {
  Node node(Kind::kDuration);
  node.number_ = value.count();
  return node;
}

Node Node::Bool(bool value) {
  Node node(Kind::kBool);
  node.flag_ = value;
  return node;
}

Node Node::List(std::string type, std::vector<Node> entries) {
  Node node(Kind::kList);
  node.text_ = std::move(type);
  node.entries_ = std::move(entries);
  return node;
}

Node Node::TextList(std::string type, const std::vector<std::string>& entries) {
  std::vector<Node> nodes;
  for (const std::string& entry : entries) nodes.push_back(Text(entry));
  return List(std::move(type), std::move(nodes));
}

Node Node::Secret() { return Node(Kind::kSecret); }

std::string Render(const Node& node) { return Renderer::Value(node, 0); }

}  // namespace quarn::dump
