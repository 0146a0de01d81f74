// The stand-in bridge reads every DevTools message through nlohmann-json and
// these few reads: what Chromium sends must come out right, and nothing
// malformed may crash it.
#include "sandbox/loombridge/json_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonMessage, ReadsADevToolsEvent) {
  // An event as Chromium sends it, escapes and all.
  const std::string text =
      R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[)"
      R"({"type":"string","value":"hash\"In\\Base64\/\u4e2d\ud83d\ude00"},{"type":"number",)"
      R"("value":42,"description":"42"}],"executionContextId":1,"timestamp":1.7e12},)"
      R"("sessionId":"A1B2"})";
  json::Value message;
  ASSERT_TRUE(json::Parse(text, &message));
  EXPECT_EQ("Runtime.consoleAPICalled", json::Text(json::Member(message, "method")));
  EXPECT_EQ("A1B2", json::Text(json::Member(message, "sessionId")));
  const json::Value& args = json::Member(json::Member(message, "params"), "args");
  ASSERT_EQ(2u, args.size());
  EXPECT_EQ("hash\"In\\Base64/\xE4\xB8\xAD\xF0\x9F\x98\x80", json::Text(json::Member(args[0], "value")));
  EXPECT_EQ(42, json::Integer(json::Member(args[1], "value")));
  EXPECT_EQ(1.7e12, json::Member(json::Member(message, "params"), "timestamp").get<double>());
  // What is not there reads as null, at any depth, never as a fault.
  EXPECT_TRUE(json::Member(json::Member(json::Member(message, "params"), "frame"), "url").is_null());
  EXPECT_EQ("", json::Text(json::Member(message, "nothing")));
  EXPECT_EQ("", json::Text(json::Member(message, "params")));
  EXPECT_EQ(0, json::Integer(json::Member(message, "sessionId")));
  EXPECT_TRUE(json::Member(args, "x").is_null());
  EXPECT_FALSE(json::Has(message, "id"));
}

TEST(JsonMessage, LoneSurrogatesBecomeReplacementCharacters) {
  json::Value value;
  ASSERT_TRUE(json::Parse(R"(["\ud800x","\udc00","\ud83d\ude00","a\"\ud800"])", &value));
  EXPECT_EQ("\xEF\xBF\xBDx", json::Text(value[0]));
  EXPECT_EQ("\xEF\xBF\xBD", json::Text(value[1]));
  EXPECT_EQ("\xF0\x9F\x98\x80", json::Text(value[2])) << "a pair stays one character";
  EXPECT_EQ("a\"\xEF\xBF\xBD", json::Text(value[3]));
}

TEST(JsonMessage, RefusesWhatIsNotOneValue) {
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

TEST(JsonMessage, NestingIsBounded) {
  json::Value value;
  EXPECT_TRUE(json::Parse(std::string(60, '[') + std::string(60, ']'), &value));
  EXPECT_TRUE(json::Parse("[\"" + std::string(100, '[') + "\"]", &value)) << "brackets in a string";
  // Far deeper than any DevTools message: refused, without running out of stack.
  EXPECT_FALSE(json::Parse(std::string(100000, '[') + std::string(100000, ']'), &value));
}

TEST(JsonMessage, CommandsAreWrittenWhole) {
  const json::Value command = {{"id", 3}, {"method", "Page.navigate"},
                               {"params", {{"url", "https://x/\xE4\xB8\xAD\"q"}}}};
  EXPECT_EQ("{\"id\":3,\"method\":\"Page.navigate\",\"params\":{\"url\":\"https://x/\xE4\xB8\xAD\\\"q\"}}",
            json::Dump(command));
  // Bytes that are not UTF-8 go as U+FFFD, never as an exception.
  EXPECT_EQ("[\"a\xEF\xBF\xBD\"]", json::Dump(json::Value::array({"a\xFF"})));
}

}  // namespace
