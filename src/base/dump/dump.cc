#include "dump/dump.h"

#include "text/quote.h"

namespace quarn::dump {
namespace {

struct Rgb {
  int r, g, b;
};

constexpr Rgb kTypeName{0, 150, 199};
constexpr Rgb kFieldName{189, 176, 194};
constexpr Rgb kBrace{185, 86, 86};
constexpr Rgb kQuote{112, 214, 255};
constexpr Rgb kTextChars{138, 201, 38};
constexpr Rgb kNumber{10, 178, 242};
constexpr Rgb kBoolean{249, 87, 56};
constexpr Rgb kNoValue{219, 57, 26};

constexpr const char* kSecretMask = "******";
constexpr const char* kNoValueMarker = "nil";

std::string Indent(int level) { return std::string(static_cast<size_t>(level) * 3, ' '); }

}  // namespace

class Renderer {
 public:
  explicit Renderer(Colour colour) : colour_(colour) {}

  std::string Value(const Node& node, int level) const {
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
  std::string Paint(Rgb c, const std::string& token) const {
    if (colour_ == Colour::kOff) return token;
    return "\x1b[38;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
           std::to_string(c.b) + "m" + token + "\x1b[0m";
  }

  std::string Text(const std::string& text) const {
    std::string out = Paint(kQuote, "\"");
    if (text::HoldsNonPrintable(text)) {
      const std::string quoted = text::Quote(text);
      out += Paint(kTextChars, quoted.substr(1, quoted.size() - 2));
    } else if (!text.empty()) {
      out += Paint(kTextChars, text);
    }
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

  std::string Close(std::string& out, int level) const {
    out += '\n';
    out += Indent(level);
    out += Paint(kBrace, "}");
    return out;
  }

  std::string Record(const Node& node, int level) const {
    std::string out = Paint(kTypeName, node.text_) + " " + Paint(kBrace, "{");
    for (const Field& field : node.fields_) {
      AppendLine(out, level + 1,
                 Paint(kFieldName, field.name) + ": " + Value(field.value, level + 1));
    }
    return Close(out, level);
  }

  std::string List(const Node& node, int level) const {
    std::string out = Paint(kTypeName, node.text_) + Paint(kBrace, "(");
    if (node.entries_.empty()) return out + Paint(kNoValue, kNoValueMarker) + Paint(kBrace, ")");
    out += Paint(kNumber, std::to_string(node.entries_.size())) + Paint(kBrace, ")") + " " +
           Paint(kBrace, "{");
    for (const Node& entry : node.entries_) AppendLine(out, level + 1, Value(entry, level + 1));
    return Close(out, level);
  }

  Colour colour_;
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

std::string Render(const Node& node, Colour colour) { return Renderer(colour).Value(node, 0); }

}  // namespace quarn::dump
