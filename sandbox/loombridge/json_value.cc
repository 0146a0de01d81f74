/*
 * Turns JSON text into a tree of Value objects by recursive descent and looks things up in it.
 * Parse clears the result and runs a Parser, whose single position at_ only moves forward, apart
 * from one step back in String; Array and Object call Parse again for their children. Lookups that
 * miss return a shared null value, so chained access needs no check at each step. After a failed
 * parse the result may hold a partial tree.
 */
#include "sandbox/loombridge/json_value.h"

#include <cstdlib>
#include <cstring>

namespace json {

namespace {
// A static, so the reference returned for a missing member stays valid after the call.
const Value& NullValue() {
  static const Value null;
  return null;
}
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}
}  // namespace

// Searches in text order, so of duplicate keys the first one counts.
const Value& Value::operator[](const char* key) const {
  if (kind_ == Kind::kObject)
    for (const auto& member : members_)
      if (member.first == key) return member.second;
  return NullValue();
}

const Value& Value::At(size_t index) const {
  return kind_ == Kind::kArray && index < items_.size() ? items_[index] : NullValue();
}

// Tells a member whose value is null from one that is absent, which operator[] cannot.
bool Value::Has(const char* key) const {
  if (kind_ != Kind::kObject) return false;
  for (const auto& member : members_)
    if (member.first == key) return true;
  return false;
}

const std::string& Value::Text() const { return kind_ == Kind::kString ? text_ : EmptyText(); }

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // Anything but whitespace after the value fails: "{} x" is refused.
  bool Document(Value* out) {
    if (!Parse(out, 0)) return false;
    SkipSpace();
    return at_ == text_.size();
  }

 private:
  // Bounds the recursion and so the stack. The outermost value has depth 0, so a value inside 64
  // containers still parses and one inside 65 does not.
  static constexpr int kMaxDepth = 64;

  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool Literal(const char* word) {
    size_t length = std::char_traits<char>::length(word);
    // compare shortens the range at the end of the text, so a cut-off word such as "tru" is simply
    // unequal.
    if (text_.compare(at_, length, word) != 0) return false;
    at_ += length;
    return true;
  }

  bool Parse(Value* out, int depth) {
    if (depth > kMaxDepth) return false;
    SkipSpace();
    if (at_ >= text_.size()) return false;
    char c = text_[at_];
    if (c == '{') return Object(out, depth);
    if (c == '[') return Array(out, depth);
    if (c == '"') {
      out->kind_ = Value::Kind::kString;
      return String(&out->text_);
    }
    if (c == 't' || c == 'f') {
      out->kind_ = Value::Kind::kBool;
      out->boolean_ = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    // Sets no kind, because out is a fresh Value and already null.
    if (c == 'n') return Literal("null");
    return Number(out);
  }

  // Collects characters that can occur in a number and lets strtod judge them: "1-2" is taken
  // whole, strtod stops at the second sign, and the leftover fails it.
  bool Number(Value* out) {
    size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    size_t digits = at_;
    while (at_ < text_.size() && std::strchr("0123456789.eE+-", text_[at_])) ++at_;
    // Also where a character that starts no JSON value ends up, since Parse sends everything else
    // here.
    if (at_ == digits) return false;
    std::string number = text_.substr(start, at_ - start);
    char* end = nullptr;
    out->number_ = std::strtod(number.c_str(), &end);
    out->kind_ = Value::Kind::kNumber;
    return end && *end == '\0';
  }

  bool Hex4(unsigned* code) {
    if (at_ + 4 > text_.size()) return false;
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[at_++];
      *code <<= 4;
      if (h >= '0' && h <= '9') *code |= h - '0';
      else if (h >= 'a' && h <= 'f') *code |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') *code |= h - 'A' + 10;
      else return false;
    }
    return true;
  }

  // Expects a code point without surrogates, which String has replaced. U+00E9 becomes 0xC3 0xA9.
  static void AppendUtf8(std::string* out, unsigned code) {
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool String(std::string* out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '"') return true;
      // Raw control characters are refused; they must come escaped.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      char escape = text_[at_++];
      switch (escape) {
        case '"': case '\\': case '/': *out += escape; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          unsigned code;
          if (!Hex4(&code)) return false;
          // A high surrogate needs a low one right behind it: D83D and DE00 give 0x10000 + (0x3D
          // << 10) + 0x200 = 0x1F600.
          if (code >= 0xD800 && code < 0xDC00 && text_.compare(at_, 2, "\\u") == 0) {
            size_t back = at_;
            at_ += 2;
            unsigned low;
            if (Hex4(&low) && low >= 0xDC00 && low < 0xE000)
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            else
              at_ = back;  // a lone high surrogate stays one (as U+FFFD below)
          }
          if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
          AppendUtf8(out, code);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool Array(Value* out, int depth) {
    out->kind_ = Value::Kind::kArray;
    ++at_;
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
    while (true) {
      // The element is parsed in place. Its pointer stays valid because this vector does not grow
      // again until the element is done.
      out->items_.emplace_back();
      if (!Parse(&out->items_.back(), depth + 1)) return false;
      SkipSpace();
      if (at_ >= text_.size()) return false;
      char c = text_[at_++];
      if (c == ']') return true;
      // After a comma another value must follow: in "[1,]" Parse meets the bracket and fails.
      if (c != ',') return false;
    }
  }

  bool Object(Value* out, int depth) {
    out->kind_ = Value::Kind::kObject;
    ++at_;
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
    while (true) {
      SkipSpace();
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      std::string key;
      if (!String(&key)) return false;
      SkipSpace();
      if (at_ >= text_.size() || text_[at_++] != ':') return false;
      // Duplicate keys are all kept, in text order.
      out->members_.emplace_back(std::move(key), Value());
      if (!Parse(&out->members_.back().second, depth + 1)) return false;
      SkipSpace();
      if (at_ >= text_.size()) return false;
      char c = text_[at_++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  // A reference, so the text must outlive the parser.
  const std::string& text_;
  size_t at_ = 0;
};

bool Parse(const std::string& text, Value* out) {
  *out = Value();
  Parser parser(text);
  return parser.Document(out);
}

}  // namespace json
