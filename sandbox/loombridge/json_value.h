// A small JSON reader for the DevTools messages the stand-in bridge receives:
// objects, arrays, strings (escapes and surrogate pairs to UTF-8), numbers,
// true, false, null. Nesting deeper than 64 or any malformed text fails.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace json {

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  // The member of an object, or a null value when there is none.
  const Value& operator[](const char* key) const;
  const Value& At(size_t index) const;
  size_t Size() const { return kind_ == Kind::kArray ? items_.size() : 0; }
  bool Has(const char* key) const;
  // The text of a string; empty for anything else.
  const std::string& Text() const;
  long long Integer() const { return kind_ == Kind::kNumber ? static_cast<long long>(number_) : 0; }
  double Number() const { return number_; }
  bool Boolean() const { return kind_ == Kind::kBool && boolean_; }

 private:
  friend class Parser;
  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  double number_ = 0;
  std::string text_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> members_;
};

// False for text that is not exactly one JSON value (whitespace around it allowed).
bool Parse(const std::string& text, Value* out);

}  // namespace json
