// Skills, message-history lookups and custom prompts: required lists,
// optional members left out or written null, positional forms, u64 counts
// in JSON and BSON, and paths that must be UTF-8 to be written.
#include <gtest/gtest.h>

#include <string>

#include "ordano/records/history_prompts.h"
#include "ordano/records/skills.h"
#include "record_rows.h"

namespace skills_history_test {

using namespace ordano;
using record_rows::check_rows;
using record_rows::kSame;

TEST(SkillMetadata, TheShortDescriptionIsLeftOutWhenAbsent) {
  constexpr const char* kScopes = "expected one of `user`, `repo`, `system`, `admin`";
  const std::string repo = std::string("error: unknown variant `Repo`, ") + kScopes;
  const std::string caps = std::string("error: unknown variant `REPO`, ") + kScopes;
  check_rows<SkillMetadata>({
      {R"({"scope":"repo","path":"/w/.ordano/skills/a/SKILL.md","description":"d","name":"a"})",
       R"({"name":"a","description":"d","path":"/w/.ordano/skills/a/SKILL.md","scope":"repo"})"},
      {R"({"name":"a","description":"d","short_description":null,"path":"/p","scope":"user","version":2})",
       R"({"name":"a","description":"d","path":"/p","scope":"user"})"},
      {R"({"name":"a","description":"d","short_description":"s","path":"/p","scope":"admin"})",
       R"({"name":"a","description":"d","short_description":"s","path":"/p","scope":"admin"})"},
      {R"({"name":"a","description":"d","path":"/p","scope":"system"})",
       R"({"name":"a","description":"d","path":"/p","scope":"system"})"},
      {R"({"name":"a","description":"d","path":"/p","scope":{"repo":null}})",
       R"({"name":"a","description":"d","path":"/p","scope":"repo"})"},
      {R"({"name":"a","description":"d","path":"/p","scope":"Repo"})", repo.c_str()},
      {R"({"name":"a","description":"d","path":"/p","scope":"REPO"})", caps.c_str()},
      {R"({"name":"a","description":"d","path":"/p","scope":"project"})",
       (std::string("error: unknown variant `project`, ") + kScopes).c_str()},
      {R"({"name":"a","description":"d","path":"/p","scope":1})",
       "error: invalid type: integer `1`, expected string or map"},
      {R"({"name":"a"})", "error: missing field `description`"},
      {R"({"name":"a","description":"d"})", "error: missing field `path`"},
      {R"({"name":"a","name":"b","description":"d","path":"/p","scope":"user"})", "error: duplicate field `name`",
       nullptr, nullptr},
      {R"({"name":"a","description":"d","path":5,"scope":"user"})",
       "error: invalid type: integer `5`, expected path string"},
      // The positional form may end where the short description stands.
      {R"(["a","d"])", "error: invalid length 3, expected struct SkillMetadata with 5 elements"},
      {R"(["a","d",null,"/p","repo"])", R"({"name":"a","description":"d","path":"/p","scope":"repo"})"},
      {R"(["a","d",null,"/p","repo",1])", "error: invalid length 6, expected 5 elements in sequence",
       "error: invalid length 6, expected fewer elements in array"},
  });
}

TEST(SkillsListEntry, ListsAreRequiredAndAlwaysWritten) {
  check_rows<SkillsListEntry>({
      {R"({"cwd":"/w","skills":[],"errors":[]})", R"({"cwd":"/w","skills":[],"errors":[]})"},
      {R"({"cwd":"/w","skills":[]})", "error: missing field `errors`"},
      {R"({"cwd":"/w","skills":null,"errors":[]})", "error: invalid type: null, expected a sequence", kSame,
       "error: invalid type: unit value, expected a sequence"},
      {R"({"cwd":"/w","skills":[],"errors":[{"path":3,"message":"m"}]})",
       "error: invalid type: integer `3`, expected path string"},
      {R"({"cwd":"/w","skills":[],"errors":[{"path":"/p/SKILL.md","message":"no front matter"}]})",
       R"({"cwd":"/w","skills":[],"errors":[{"path":"/p/SKILL.md","message":"no front matter"}]})"},
  });
  check_rows<ListSkillsResponseEvent>({
      {R"({"skills":[]})", R"({"skills":[]})"},
      {R"({"skills":[{"cwd":"/b","skills":[],"errors":[]},{"cwd":"/a","skills":[],"errors":[]}]})",
       R"({"skills":[{"cwd":"/b","skills":[],"errors":[]},{"cwd":"/a","skills":[],"errors":[]}]})"},
      {"{}", "error: missing field `skills`"},
      {"[[],1]", "error: invalid length 2, expected 1 element in sequence",
       "error: invalid length 2, expected fewer elements in array"},
  });
}

TEST(HistoryEntry, ALookupRepeatsItsRequest) {
  check_rows<GetHistoryEntryResponseEvent>({
      {R"({"offset":0,"log_id":7})", R"({"offset":0,"log_id":7})"},
      {R"({"offset":0,"log_id":7,"entry":null})", R"({"offset":0,"log_id":7})"},
      {R"({"entry":{"text":"hi","ts":0,"conversation_id":"c","x":1},"log_id":7,"offset":3})",
       R"({"offset":3,"log_id":7,"entry":{"conversation_id":"c","ts":0,"text":"hi"}})"},
      {R"({"offset":0,"log_id":18446744073709551615})", R"({"offset":0,"log_id":18446744073709551615})", kSame,
       nullptr},
      {R"({"offset":-1,"log_id":7})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"offset":5.0,"log_id":7})", "error: invalid type: floating point `5.0`, expected u64"},
      {R"({"offset":"5","log_id":7})", "error: invalid type: string \"5\", expected u64"},
      {R"({"log_id":7})", "error: missing field `offset`"},
      {R"({"offset":0,"log_id":7,"entry":{"session_id":"c","ts":1,"text":"t"}})",
       "error: missing field `conversation_id`"},
      {R"({"offset":0,"log_id":7,"entry":{"conversation_id":"c","ts":1}})", "error: missing field `text`"},
      {R"({"offset":0,"log_id":7,"entry":"c"})", "error: invalid type: string \"c\", expected struct HistoryEntry"},
      {"[0,7,null]", R"({"offset":0,"log_id":7})"},
      {"[0,7]", "error: invalid length 2, expected struct GetHistoryEntryResponseEvent with 3 elements"},
      {"[0,7,null,1]", "error: invalid length 4, expected 3 elements in sequence",
       "error: invalid length 4, expected fewer elements in array"},
  });
  // A count past the signed range is JSON only: BSON has no unsigned integers.
  const GetHistoryEntryResponseEvent big{std::uint64_t{1} << 63, 1, std::nullopt};
  EXPECT_EQ(quenlor::codec::to_json_text(big), R"({"offset":9223372036854775808,"log_id":1})");
  EXPECT_NE(record_rows::bson_write_failure(big), "written");
  EXPECT_EQ(quenlor::codec::to_tagged_json_text("type", GetHistoryEntryResponseEvent::event_tag, big),
            R"({"type":"get_history_entry_response","offset":9223372036854775808,"log_id":1})");
}

TEST(CustomPrompt, AllFiveKeysAreAlwaysWritten) {
  check_rows<CustomPrompt>({
      {R"({"name":"fix","path":"/h/prompts/fix.md","content":"Fix it.","tags":["x"]})",
       R"({"name":"fix","path":"/h/prompts/fix.md","content":"Fix it.","description":null,"argument_hint":null})"},
      {R"({"name":"fix","path":"/p","content":"c","description":"d","argument_hint":"[file]"})",
       R"({"name":"fix","path":"/p","content":"c","description":"d","argument_hint":"[file]"})"},
      {R"({"name":"fix","path":"/p","description":"d"})", "error: missing field `content`"},
      {R"(["fix","/p","c"])", "error: invalid length 3, expected struct CustomPrompt with 5 elements"},
      {R"(["fix","/p","c",null,null])",
       R"({"name":"fix","path":"/p","content":"c","description":null,"argument_hint":null})"},
      {R"(["fix","/p","c",null,null,1])", "error: invalid length 6, expected 5 elements in sequence",
       "error: invalid length 6, expected fewer elements in array"},
  });
  check_rows<ListCustomPromptsResponseEvent>({
      {R"({"custom_prompts":[]})", R"({"custom_prompts":[]})"},
      {"{}", "error: missing field `custom_prompts`"},
      {R"({"custom_prompts":null})", "error: invalid type: null, expected a sequence", kSame,
       "error: invalid type: unit value, expected a sequence"},
      {R"({"custom_prompts":[{"name":"a","path":"/a","content":"c"},{"name":"b","path":"/b"}]})",
       "error: missing field `content`"},
  });
  ListCustomPromptsResponseEvent event;
  event.custom_prompts.push_back(CustomPrompt{"a", std::string("/p/\xff.md"), "c", std::nullopt, std::nullopt});
  EXPECT_EQ(record_rows::bson_write_failure(event), "path contains invalid UTF-8 characters");
  EXPECT_THROW(quenlor::codec::to_json_text(event), quenlor::codec::CodecError);
  event.custom_prompts.clear();
  EXPECT_EQ(quenlor::codec::to_tagged_json_text("type", ListCustomPromptsResponseEvent::event_tag, event),
            R"({"type":"list_custom_prompts_response","custom_prompts":[]})");
}

}  // namespace skills_history_test
