// The DevTools protocol's JSON, read and written with nlohmann-json (Debian's
// nlohmann-json3-dev), with the few reads the bridge makes: a member that
// the protocol left out, or a value of another type, reads as null, empty
// or 0, never as an error.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace json {

using Value = nlohmann::json;

inline const Value& Member(const Value& object, const char* key) {
  static const Value kNull;
  if (!object.is_object()) return kNull;
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

inline bool Has(const Value& object, const char* key) {
  return object.is_object() && object.contains(key);
}

// The text of a string; empty for anything else.
inline std::string Text(const Value& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

inline long long Integer(const Value& value) {
  return value.is_number() ? value.get<long long>() : 0;
}

// False for text that is not exactly one JSON value (whitespace around it
// allowed) or that nests deeper than 64. A lone surrogate escape (a
// JavaScript string may hold one, and Chromium sends it escaped as it is)
// reads as U+FFFD, where nlohmann-json would refuse the whole message.
bool Parse(const std::string& text, Value* out);

// The text of a value to send: a string that is not UTF-8 goes with
// replacement characters rather than stopping the bridge.
inline std::string Dump(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace json
