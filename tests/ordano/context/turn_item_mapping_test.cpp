/*
 * Checks how one history item, given as JSON, becomes the turn item a client is shown, or none. A
 * table row goes through mapped(), which parses the item, blanks a freshly made id and writes the
 * result back as JSON, so that a row can be compared as plain text. Because that blanking hides
 * whether two ids differ, a separate test parses the same message twice and compares the ids
 * themselves. The last test calls the two text recognisers directly, which shows which of them
 * claims a text where the table shows just "none".
 */
#include "ordano/context/turn_item_mapping.h"

#include <gtest/gtest.h>

#include "history_fixtures.h"

namespace {

using namespace history_fixtures;

// The mapped item as JSON with its id blanked when it is a fresh UUID, or
// "none".
std::string mapped(const std::string& json) {
  const auto out = ordano::parse_turn_item(item(json));
  if (!out) return "none";
  // The parsed result is const, so the id is blanked in a copy.
  ordano::TurnItem copy = *out;
  // The generic lambda is compiled for each alternative of the variant, so each needs a string
  // member called id. A new alternative without one stops this test from compiling.
  std::visit(
      [](auto& record) {
        // UUID text has 36 characters, and its version digit follows two groups and two hyphens: 8
        // + 1 + 4 + 1 = 14. An id taken from the item, such as "m1" or "r", fails the length check
        // and stays visible in the comparison.
        if (record.id.size() == 36 && record.id[14] == '4') record.id = "<v4>";
      },
      copy.value);
  return quenlor::codec::to_json_text(copy);
}

// The parts are pasted in as raw JSON, so a row with several parts writes the commas between them
// itself.
std::string user(const std::string& parts) { return R"({"type":"message","role":"user","content":[)" + parts + "]}"; }
// Nothing is escaped here. The rows write \\n in C++ so that the JSON holds the escape \n, which
// parsing turns into a real line break.
std::string text(const std::string& t) { return R"({"type":"input_text","text":")" + t + R"("})"; }

TEST(TurnItemMapping, Table) {
  struct Case {
    std::string item;
    std::string turn_item;
  };
  // One context part is enough to drop a whole message: the row with "first" and then an
  // environment context gives "none". An unclosed "<environment_context" is ordinary text and is
  // kept. Roles are matched with their case, so "User" gives "none" although "user" maps.
  const Case cases[] = {
      {user(text("hello")), R"({"type":"UserMessage","id":"<v4>","content":[{"type":"text","text":"hello"}]})"},
      {user(R"({"type":"input_text","text":"a","metadata":{"rawPromptLength":1}})"),
       R"({"type":"UserMessage","id":"<v4>","content":[{"type":"text","text":"a","metadata":{"rawPromptLength":1}}]})"},
      // Context the session wrote itself.
      {user(text("# AGENTS.md instructions for /w\\n\\n<INSTRUCTIONS>\\nX\\n</INSTRUCTIONS>")), "none"},
      {user(text("<user_instructions>old")), "none"},
      {user(text("<skill>\\n<name>plan</name>")), "none"},
      {user(text("first") + "," + text("  <environment_context>\\n  <cwd>/w</cwd>")), "none"},
      {user(text("<USER_SHELL_COMMAND>\\n<command>ls</command>")), "none"},
      {user(text("\\t<user_shell_command>")), "none"},
      {user(text("<environment_context")), R"({"type":"UserMessage","id":"<v4>","content":[{"type":"text","text":"<environment_context"}]})"},
      // Images keep their URL only; output text is dropped unless it is context.
      {user(R"({"type":"input_image","image_url":"data:x","metadata":{"clientMessageId":"m"}})"),
       R"({"type":"UserMessage","id":"<v4>","content":[{"type":"image","image_url":"data:x"}]})"},
      {user(R"({"type":"output_text","text":"said"},)" + text("asked")),
       R"({"type":"UserMessage","id":"<v4>","content":[{"type":"text","text":"asked"}]})"},
      {user(R"({"type":"output_text","text":"<ENVIRONMENT_CONTEXT>"})"), "none"},
      {user(R"({"type":"output_text","text":"only"})"), R"({"type":"UserMessage","id":"<v4>","content":[]})"},
      {R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"done"},{"type":"input_text","text":"x"}]})",
       R"({"type":"AgentMessage","id":"<v4>","content":[{"type":"Text","text":"done"}]})"},
      {R"({"type":"message","id":"m1","role":"assistant","content":[]})", R"({"type":"AgentMessage","id":"m1","content":[]})"},
      {R"({"type":"message","role":"developer","content":[{"type":"input_text","text":"x"}]})", "none"},
      {R"({"type":"message","role":"User","content":[{"type":"input_text","text":"x"}]})", "none"},
      {R"({"type":"reasoning","id":"r","summary":[{"type":"summary_text","text":"a"},{"type":"summary_text","text":"b"}],"encrypted_content":null})",
       R"({"type":"Reasoning","id":"r","summary_text":["a","b"],"raw_content":[]})"},
      {R"({"type":"reasoning","id":"r","summary":[],"content":[{"type":"reasoning_text","text":"x"},{"type":"text","text":"y"}],"encrypted_content":"e"})",
       R"({"type":"Reasoning","id":"r","summary_text":[],"raw_content":["x","y"]})"},
      {R"({"type":"web_search_call","id":"w","action":{"type":"search","query":"q"}})", R"({"type":"WebSearch","id":"w","query":"q"})"},
      {R"({"type":"web_search_call","action":{"type":"search"}})", R"({"type":"WebSearch","id":"","query":""})"},
      {R"({"type":"web_search_call","id":"w","action":{"type":"open_page","url":"u"}})", "none"},
      {quenlor::codec::to_json_text(fc("a")), "none"},
      {quenlor::codec::to_json_text(fco("a")), "none"},
      {quenlor::codec::to_json_text(ghost()), "none"},
  };
  // The comparison is on text, so key order counts as well as the values. The input item is
  // printed on a mismatch because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(mapped(c.item), c.turn_item) << c.item;
}

TEST(TurnItemMapping, FreshIdEachTime) {
  const auto once = ordano::parse_turn_item(msg("user"));
  const auto twice = ordano::parse_turn_item(msg("user"));
  // Fatal, because both optionals are dereferenced on the next line.
  ASSERT_TRUE(once && twice);
  EXPECT_NE(once->id(), twice->id());
}

TEST(TurnItemMapping, Recognisers) {
  struct Case {
    std::string text;
    bool session;
    bool shell;
  };
  // A marker counts at the start of the text, after white space, and needs its closing bracket:
  // "x<environment_context>" and "<environment_context" both fail. Shell command text is no
  // session prefix, so a caller who wants to drop both kinds has to ask both functions.
  const Case cases[] = {
      {"<environment_context>", true, false},
      {"  \n\u3000<Environment_Context>rest", true, false},  // Unicode white space, ASCII case
      {"<environment_context", false, false},
      {"x<environment_context>", false, false},
      {"<user_shell_command>", false, true},
      {" <USER_SHELL_COMMAND>\n<command>", false, true},
      {"<user_shell_comman", false, false},
      {"", false, false},
      {"   ", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ordano::is_session_prefix(c.text), c.session) << c.text;
    EXPECT_EQ(ordano::is_user_shell_command_text(c.text), c.shell) << c.text;
  }
}

}  // namespace
