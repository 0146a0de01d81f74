#include "sandbox/loombridge/json_message.h"

#include <cstdlib>

namespace json {
namespace {

constexpr int kMaxDepth = 64;

// The code unit of the escape "\uXXXX" at text[at], or -1.
long Escape(const std::string& text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  char digits[5] = {text[at + 2], text[at + 3], text[at + 4], text[at + 5], 0};
  char* end = nullptr;
  const long unit = std::strtol(digits, &end, 16);
  return end == digits + 4 ? unit : -1;
}

bool High(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool Low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with each lone surrogate escape made U+FFFD; false when it
// nests deeper than kMaxDepth (strings are skipped: their brackets are text).
bool Prepare(const std::string& text, std::string* prepared) {
  prepared->clear();
  prepared->reserve(text.size());
  int depth = 0;
  bool inString = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (!inString) {
      if (c == '"') inString = true;
      if (c == '[' || c == '{') {
        if (++depth > kMaxDepth) return false;
      } else if (c == ']' || c == '}') {
        --depth;
      }
      *prepared += c;
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      const long unit = Escape(text, at);
      if (High(unit) && Low(Escape(text, at + 6))) {
        prepared->append(text, at, 12);
        at += 11;
        continue;
      }
      if (High(unit) || Low(unit)) {
        *prepared += "\\ufffd";
        at += 5;
        continue;
      }
      // Any other escape whole, so that an escaped quote ends nothing.
      *prepared += c;
      if (at + 1 < text.size()) *prepared += text[++at];
      continue;
    }
    *prepared += c;
  }
  return true;
}

}  // namespace

bool Parse(const std::string& text, Value* out) {
  std::string prepared;
  if (!Prepare(text, &prepared)) {
    *out = Value();
    return false;
  }
  *out = Value::parse(prepared, nullptr, /*allow_exceptions=*/false);
  return !out->is_discarded();
}

}  // namespace json
