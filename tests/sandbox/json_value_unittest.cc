// The stand-in bridge reads every DevTools message with this reader: what
// Chromium sends must come out right, and nothing malformed may crash it.
#include "sandbox/loombridge/json_value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonValue, ReadsADevToolsEvent) {
  // An event as Chromium sends it, escapes and all.
  const std::string text =
      R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[)"
      R"({"type":"string","value":"hash\"In\\Base64\/\u4e2d\ud83d\ude00"},{"type":"number",)"
      R"("value":42,"description":"42"}],"executionContextId":1,"timestamp":1.7e12},)"
      R"("sessionId":"A1B2"})";
  json::Value message;
  ASSERT_TRUE(json::Parse(text, &message));
  EXPECT_EQ("Runtime.consoleAPICalled", message["method"].Text());
  EXPECT_EQ("A1B2", message["sessionId"].Text());
  const json::Value& args = message["params"]["args"];
  ASSERT_EQ(2u, args.Size());
  EXPECT_EQ("hash\"In\\Base64/\xE4\xB8\xAD\xF0\x9F\x98\x80", args.At(0)["value"].Text());
  EXPECT_EQ(42, args.At(1)["value"].Integer());
  EXPECT_EQ(1.7e12, message["params"]["timestamp"].Number());
  // What is not there reads as null, at any depth, never as a fault.
  EXPECT_TRUE(message["params"]["frame"]["url"].IsNull());
  EXPECT_EQ("", message["nothing"].Text());
  EXPECT_TRUE(args.At(7).IsNull());
  EXPECT_FALSE(message.Has("id"));
}

TEST(JsonValue, LoneSurrogatesBecomeReplacementCharacters) {
  json::Value value;
  ASSERT_TRUE(json::Parse(R"(["\ud800x","\udc00"])", &value));
  EXPECT_EQ("\xEF\xBF\xBDx", value.At(0).Text());
  EXPECT_EQ("\xEF\xBF\xBD", value.At(1).Text());
}

TEST(JsonValue, RefusesWhatIsNotOneValue) {
  const char* const kBad[] = {
      "",       "{",        "}",         "[1,]",        "{\"a\"}",   "{\"a\":}",
      "{a:1}",  "\"open",   "\"\\x\"",   "\"\\u12\"",   "tru",       "nul",
      "-",      "1 2",      "[1] x",     "\"a\nb\"",    "{\"a\":1,}", "[\"\\ud800\\u\"]",
  };
  for (const char* text : kBad) {
    json::Value value;
    EXPECT_FALSE(json::Parse(text, &value)) << text;
  }
}

TEST(JsonValue, NestingIsBounded) {
  json::Value value;
  EXPECT_TRUE(json::Parse(std::string(60, '[') + std::string(60, ']'), &value));
  // Far deeper than any DevTools message: refused, without running out of stack.
  EXPECT_FALSE(json::Parse(std::string(100000, '[') + std::string(100000, ']'), &value));
}

}  // namespace
